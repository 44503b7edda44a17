// Copies the pinned browser builds of the page's libraries from node_modules
// into app/vendor/, at the paths index.html loads them from. Rewrites a file
// only when its bytes differ, so repeated set-ups leave the build untouched.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
const vendor = join(root, 'app', 'vendor');

const FILES = [
  ['@highlightjs/cdn-assets/styles/github.min.css', 'md/hljs-github.min.css'],
  ['markdown-it/dist/markdown-it.min.js', 'md/markdown-it.min.js'],
  ['markdown-it-task-lists/dist/markdown-it-task-lists.min.js', 'md/markdown-it-task-lists.min.js'],
  ['markdown-it-footnote/dist/markdown-it-footnote.min.js', 'md/markdown-it-footnote.min.js'],
  ['markdown-it-deflist/dist/markdown-it-deflist.min.js', 'md/markdown-it-deflist.min.js'],
  ['markdown-it-anchor/dist/markdownItAnchor.umd.js', 'md/markdown-it-anchor.umd.js'],
  ['@highlightjs/cdn-assets/highlight.min.js', 'md/highlight.min.js'],
  ['jspdf/dist/jspdf.umd.min.js', 'jspdf.umd.min.js'],
  ['html2canvas/dist/html2canvas.min.js', 'html2canvas.min.js'],
  ['dompurify/dist/purify.min.js', 'purify.min.js'],
  ['codemirror/lib/codemirror.js', 'codemirror/codemirror.js'],
  ['codemirror/lib/codemirror.css', 'codemirror/codemirror.css'],
  ['codemirror/addon/display/placeholder.js', 'codemirror/placeholder.js'],
];

function fail(message) {
  console.error(`vendor: ${message}`);
  process.exit(1);
}

function readModule(from) {
  const source = join(modules, from);
  if (!existsSync(source)) fail(`${from} is missing; run npm ci first`);
  return readFileSync(source);
}

let written = 0;
function writeVendor(to, bytes) {
  const target = join(vendor, to);
  if (existsSync(target) && readFileSync(target).equals(bytes)) return;
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  written += 1;
}

for (const [from, to] of FILES) writeVendor(to, readModule(from));

// The CJK emphasis plugin ships only as ES modules (with one dependency),
// and the page loads classic scripts. Each module becomes a function scope
// whose exports are handed on by name; the statements taken out are listed
// exactly, so a new version with another shape stops set-up here instead of
// giving the page a broken file.
function moduleBody(from, statements, exported) {
  let text = readModule(from).toString('utf8');
  for (const [statement, replacement] of statements) {
    if (!text.includes(statement)) fail(`${from} has changed shape: no \`${statement}\``);
    text = text.split(statement).join(replacement);
  }
  if (/^\s*(?:import|export)\b/m.test(text)) fail(`${from} has an import or export this step does not know`);
  return `(function () {\n${text}\nreturn { ${exported.join(', ')} };\n})()`;
}

const widths = moduleBody('get-east-asian-width/lookup.js', [
  ['export {isAmbiguous, isFullWidth, isWide, getCategory};', ''],
], ['getCategory']);
const widthIndex = moduleBody('get-east-asian-width/index.js', [
  ["import {getCategory, isAmbiguous, isFullWidth, isWide} from './lookup.js';",
    'var getCategory = lookup.getCategory;'],
  ['export function eastAsianWidthType(', 'function eastAsianWidthType('],
  ['export function eastAsianWidth(', 'function eastAsianWidth('],
  ["export {isFullWidth as _isFullWidth, isWide as _isWide} from './lookup.js';", ''],
], ['eastAsianWidthType']);
const cjkPlugin = moduleBody('markdown-it-cjk-friendly/dist/index.js', [
  ['import { eastAsianWidthType } from "get-east-asian-width";', 'var eastAsianWidthType = width.eastAsianWidthType;'],
  ['export { markdownItCjkFriendlyPlugin as default };', ''],
], ['markdownItCjkFriendlyPlugin']);
writeVendor('md/markdown-it-cjk-friendly.js', Buffer.from(
  '/* markdown-it-cjk-friendly with get-east-asian-width (both MIT), as one classic script. */\n' +
  '(function () {\n' +
  `var lookup = ${widths};\n` +
  `var width = ${widthIndex};\n` +
  `window.markdownitCjkFriendly = ${cjkPlugin}.markdownItCjkFriendlyPlugin;\n` +
  '})();\n'));
if (written) console.log(`vendor: ${written} file(s) written to app/vendor/`);
