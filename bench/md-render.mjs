#!/usr/bin/env node
// Cost of the Markdown engine against a bare markdown-it render of the same
// text, in one Chromium page. Prints figures only: nothing here passes or
// fails.
//
//   node bench/md-render.mjs [--rounds N] [--source FILE]
//
// Without --source the text is the Markdown documentation of the installed
// packages; a long document of your own (Chinese prose, tables) is better.
//
// What the editor pays on every edit is MdEngine.render(src) plus
// MdEngine.blockAnchors(src); the yardstick is markdownit() with its default
// options rendering the same text. All subjects run in the same page, round
// by round with the order rotating, after warm-up rounds; the tables show
// medians and minimums. No garbage collection is forced between samples: a
// full collection throws away much of what the JIT has learnt and makes the
// figures noisier, not steadier.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, startServer } from '../tests/support/page.mjs';
import { median, parseOptions, takeBytes } from './support.mjs';

const MODULES = fileURLToPath(new URL('../node_modules/', import.meta.url));
const PACKAGE_DOCS = ['markdown-it/README.md', 'markdown-it-anchor/README.md', 'markdown-it-footnote/README.md',
  'markdown-it-deflist/README.md', 'linkify-it/README.md', 'dompurify/README.md', 'html2canvas/CHANGELOG.md',
  'jspdf/README.md', 'ws/README.md'];
const KB = 1024;
const WARMUP = 8; // rounds before anything counts
const SIZES = [
  // [label, bytes, calls per sample, default rounds]
  ['10 KB', 10 * KB, 100, 21],
  ['100 KB', 100 * KB, 10, 15],
  ['1 MB', 1024 * KB, 1, 11],
];

// Subjects: [name, what it shows]. The first two are the comparison.
const SUBJECTS = [
  ['engine', 'MdEngine.render + MdEngine.blockAnchors'],
  ['bare', 'markdownit().render, default options'],
  ['render', 'MdEngine.render alone'],
  ['anchors', 'MdEngine.blockAnchors alone (block pass only)'],
  ['anchors-full', 'the same anchors from a full second parse'],
  ['bare-parse', 'markdownit().parse alone'],
];

// Runs in the page: defines the subjects and a timer. Every result goes to a
// sink so that no work can be optimised away.
function pageSetUp() {
  const bare = window.markdownit();
  const ROOTS = new Set(['paragraph_open', 'heading_open', 'fence', 'code_block', 'blockquote_open',
    'bullet_list_open', 'ordered_list_open', 'table_open', 'hr', 'dl_open', 'html_block', 'footnote_block_open']);
  const fullParseAnchors = (src) => MdEngine.md.parse(src, {})
    .filter((t) => t.level === 0 && t.map && ROOTS.has(t.type)).map((t) => t.map[0]);
  let sink = 0;
  const keep = (x) => { sink = (sink + x.length) | 0; };
  const subjects = {
    engine: (src) => { keep(MdEngine.render(src)); keep(MdEngine.blockAnchors(src)); },
    bare: (src) => keep(bare.render(src)),
    render: (src) => keep(MdEngine.render(src)),
    anchors: (src) => keep(MdEngine.blockAnchors(src)),
    'anchors-full': (src) => keep(fullParseAnchors(src)),
    'bare-parse': (src) => keep(bare.parse(src, {})),
  };
  window.benchRound = (names, src, calls) => names.map((name) => {
    const run = subjects[name];
    const t0 = performance.now();
    for (let i = 0; i < calls; i += 1) run(src);
    return (performance.now() - t0) / calls;
  });
  window.benchSink = () => sink;
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: null, source: null });
  if (options.help) {
    console.log('node bench/md-render.mjs [--rounds N] [--source FILE]\n' +
      '  --rounds N     measured rounds per size (default 21 / 15 / 11)\n' +
      '  --source FILE  Markdown to take the texts from (default: the installed packages\' documentation)');
    return;
  }
  const text = options.source ? readFileSync(options.source, 'utf8')
    : PACKAGE_DOCS.map((f) => readFileSync(join(MODULES, f), 'utf8')).join('\n\n');
  const sourceName = options.source || 'package documentation';
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    if (!(await page.evaluate(() => typeof MdEngine === 'object'))) throw new Error('MdEngine did not load');
    await page.evaluate(pageSetUp);
    const [chrome, version, plugins] = await page.evaluate(() => [
      navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0], MdEngine.version, MdEngine.enabledPlugins.join(', ')]);
    console.log(`source:  ${sourceName} (${(Buffer.byteLength(text) / KB).toFixed(0)} KB)`);
    console.log(`browser: ${chrome}; engine: ${version} with ${plugins}`);
    console.log(`load average at start: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);

    const names = SUBJECTS.map(([name]) => name);
    const rows = [];
    for (const [label, bytes, calls, defaultRounds] of SIZES) {
      const rounds = options.rounds || defaultRounds;
      const src = takeBytes(text, bytes);
      const times = Object.fromEntries(names.map((n) => [n, []]));
      for (let r = -WARMUP; r < rounds; r += 1) {
        // Rotate who goes first, so that no subject always follows the same one.
        const k = ((r % names.length) + names.length) % names.length;
        const order = [...names.slice(k), ...names.slice(0, k)];
        const result = await page.evaluate(([o, s, c]) => benchRound(o, s, c), [order, src, calls]);
        if (r >= 0) order.forEach((name, i) => times[name].push(result[i]));
      }
      rows.push({ label, rounds, calls, kb: Buffer.byteLength(src) / KB, times });
      console.log(`${label}: ${rounds} rounds of ${calls} call(s) per subject`);
    }

    const f = (x) => x.toFixed(x < 1 ? 3 : x < 10 ? 2 : 1);
    console.log('\nms per call: median (minimum)');
    console.log('size     engine: render + blockAnchors   bare markdownit().render   ratio of medians (of minimums)');
    for (const { label, times } of rows) {
      const [em, bm] = [median(times.engine), median(times.bare)];
      const [en, bn] = [Math.min(...times.engine), Math.min(...times.bare)];
      console.log(`${label.padEnd(8)} ${`${f(em)} (${f(en)})`.padEnd(32)} ${`${f(bm)} (${f(bn)})`.padEnd(26)} ` +
        `${(em / bm).toFixed(2)}x (${(en / bn).toFixed(2)}x)`);
    }
    console.log('\nwhere the time goes, ms per call: median');
    for (const [name, what] of SUBJECTS.slice(2)) console.log(`  ${name.padEnd(13)} ${what}`);
    console.log(`size     ${SUBJECTS.slice(2).map(([n]) => n.padStart(13)).join('')}`);
    for (const { label, times } of rows) {
      console.log(`${label.padEnd(8)} ${SUBJECTS.slice(2).map(([n]) => f(median(times[n])).padStart(13)).join('')}`);
    }
    console.log('\ntarget: the engine costs at most 1.3x the bare render');
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
