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
];

let written = 0;
for (const [from, to] of FILES) {
  const source = join(modules, from);
  if (!existsSync(source)) {
    console.error(`vendor: ${from} is missing; run npm ci first`);
    process.exit(1);
  }
  const bytes = readFileSync(source);
  const target = join(vendor, to);
  if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  written += 1;
}
if (written) console.log(`vendor: ${written} file(s) written to app/vendor/`);
