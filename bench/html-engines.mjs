#!/usr/bin/env node
// Speed of the HTML editor's engines, in one Chromium page. Prints figures
// only: nothing here passes or fails.
//
//   node bench/html-engines.mjs [--rounds N] [--doc FILE]
//
// 1. HTML to Markdown: HTMLEditor.htmlToMd in plain and in keep mode against
//    turndown with its GFM plugin, on the same markup strings (each converter
//    parses the text itself): a long Markdown document rendered to HTML, and
//    a generated page of cards, flex rows, title bars and key-value tables.
// 2. Style scoping: HTMLEditor.scopeCss at a width on 100 KB, 1 MB and 4 MB
//    of style text; the time per MB should stay flat.
//
// Subjects alternate round by round with the order rotating, after warm-up
// rounds; the tables show medians and minimums.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, startServer } from '../tests/support/page.mjs';
import { median, parseOptions } from './support.mjs';

const ROOT = fileURLToPath(new URL('../', import.meta.url));
const KB = 1024;
const WARMUP = 3;

const fmt = (ms) => (ms >= 100 ? ms.toFixed(0) : ms >= 10 ? ms.toFixed(1) : ms.toFixed(2));
const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);

// A page of the kind the converter's recognisers are for: sections with a
// heading, a title bar, a flex row of cards, a grid of boxes with bold
// titles, a key-value table, a definition list, a list and a paragraph.
function cardsPage(sections) {
  const parts = [];
  for (let s = 0; s < sections; s += 1) {
    const cards = Array.from({ length: 4 }, (_, c) =>
      `<div class="card"><b>卡片 ${s}.${c}</b><span>说明文字，介绍这个模块做什么 ${c}</span></div>`).join('\n');
    const boxes = Array.from({ length: 3 }, (_, c) =>
      `<div class="box"><strong>Step ${c + 1}</strong><p>Short text for step ${c + 1} of section ${s}.</p></div>`).join('\n');
    parts.push(`<section class="sec">
<h2><span class="num">${s + 1}</span>第 ${s + 1} 部分：模块概览</h2>
<div class="prod__hd"><span>产品 ${s}</span><span class="tag">已完成</span><span class="tag">v${s}.0</span></div>
<div class="row">
${cards}
</div>
<div class="grid">
${boxes}
</div>
<table><tr><td>型号</td><td>ZV-${s}</td></tr><tr><td>尺寸</td><td>${s} × 20 mm</td></tr><tr><td>备注</td><td>：无</td></tr></table>
<dl><dt>术语 ${s}</dt><dd>：解释说明</dd><dt>Term</dt><dd>value <em>emphasis</em></dd></dl>
<ul><li>first <b>bold</b> item</li><li>second item<ul><li>nested</li></ul></li></ul>
<p>这是<b>重点（IMPORTANT）</b>内容, with a <a href="https://example.org/${s}">link</a> and <code>code()</code>.</p>
</section>`);
  }
  return `<!doctype html><html><head><title>Cards</title></head><body>${parts.join('\n')}</body></html>`;
}

const CARDS_CSS = `:root{--line:#e5e7eb;--pad:12px}
.row{display:flex;gap:12px;flex-wrap:wrap}
.card{padding:var(--pad);border:1px solid var(--line);border-radius:8px;background:#fff}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:8px}
.box{padding:8px;background:var(--bg, #f7f7f5)}
.prod__hd{display:flex;justify-content:space-between}
@media (max-width:700px){.grid{grid-template-columns:1fr}}`;

// Style text with everything the scoper meets: plain rules, grouped
// selectors, media queries at several widths (nested too), feature
// queries, font faces and keyframes.
function styleChunk(i) {
  return `/* block ${i} */
.doc-${i} h1, .doc-${i} h2 { font-size: 28px; margin: 0 0 12px; }
body.theme-${i} .card-${i} > .title + .meta { color: #333; }
.grid-${i} { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; }
html .nav-${i} a:hover, :root .x-${i} { color: var(--primary, #09f); }
@media (max-width: 900px) { .grid-${i} { grid-template-columns: 1fr 1fr; } .side-${i} { display: none; } }
@media screen and (min-width: 40em) and (max-width: 1200px) { .wrap-${i} { padding: 0 24px; } }
@media print { .no-print-${i} { display: none; } @media (min-width: 500px) { .p-${i} { margin: 0; } } }
@supports (display: grid) { .fallback-${i} { float: none; } @media (max-width: 600px) { .fb-${i} { gap: 4px; } } }
@font-face { font-family: "F${i}"; src: url(f${i}.woff2) format("woff2"); }
@keyframes spin-${i} { from { transform: rotate(0); } to { transform: rotate(360deg); } }
`;
}

function styleText(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const chunk = styleChunk(i);
    parts.push(chunk);
    size += chunk.length;
  }
  return parts.join('').slice(0, bytes);
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: 11, doc: null });
  if (options.help || !options.doc) {
    console.log('usage: node bench/html-engines.mjs --doc FILE [--rounds N]\n' +
      '  FILE: a long Markdown document (rendered to HTML as the first page)');
    if (!options.doc) process.exitCode = 2;
    return;
  }
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.addScriptTag({ content: readFileSync(`${ROOT}node_modules/turndown/lib/turndown.browser.umd.js`, 'utf8') });
    await page.addScriptTag({ content: readFileSync(`${ROOT}node_modules/turndown-plugin-gfm/dist/turndown-plugin-gfm.js`, 'utf8') });
    const versions = {
      chromium: browser.version(),
      turndown: JSON.parse(readFileSync(`${ROOT}node_modules/turndown/package.json`, 'utf8')).version,
      gfm: JSON.parse(readFileSync(`${ROOT}node_modules/turndown-plugin-gfm/package.json`, 'utf8')).version,
    };

    const docHtml = await page.evaluate((src) => (window.MdEngine
      ? MdEngine.render(src)
      : window.markdownit({ html: true }).render(src)), readFileSync(options.doc, 'utf8'));
    const pages = [
      ['long document', docHtml, ''],
      ['cards page', cardsPage(700), CARDS_CSS],
    ];

    console.log(`Chromium ${versions.chromium}, turndown ${versions.turndown} + turndown-plugin-gfm ${versions.gfm}`);
    console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}; ${WARMUP} warm-up + ${options.rounds} rounds each\n`);

    // ---------- HTML to Markdown ----------

    console.log('HTML to Markdown (ms per conversion of the whole page; median, min)');
    console.log(`${pad('page', 18)}${lpad('size', 9)}  ${pad('subject', 20)}${lpad('median', 9)}${lpad('min', 9)}${lpad('output', 10)}`);
    for (const [label, html, css] of pages) {
      const result = await page.evaluate(({ html, css, rounds, warmup }) => {
        const td = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
        td.use(turndownPluginGfm.gfm);
        const subjects = {
          'htmlToMd plain': () => HTMLEditor.htmlToMd(html),
          'htmlToMd keep': () => HTMLEditor.htmlToMd(html, { layoutMode: 'keep', css }),
          'turndown + gfm': () => td.turndown(html),
        };
        const names = Object.keys(subjects);
        const times = Object.fromEntries(names.map((n) => [n, []]));
        const sizes = {};
        for (let round = 0; round < warmup + rounds; round += 1) {
          for (let k = 0; k < names.length; k += 1) {
            const name = names[(round + k) % names.length];
            const t0 = performance.now();
            const out = subjects[name]();
            const ms = performance.now() - t0;
            sizes[name] = out.length;
            if (round >= warmup) times[name].push(ms);
          }
        }
        return { times, sizes };
      }, { html, css, rounds: options.rounds, warmup: WARMUP });
      const med = {};
      for (const [name, list] of Object.entries(result.times)) {
        med[name] = median(list);
        console.log(`${pad(label, 18)}${lpad(`${(html.length / KB).toFixed(0)} KB`, 9)}  ${pad(name, 20)}` +
          `${lpad(fmt(med[name]), 9)}${lpad(fmt(Math.min(...list)), 9)}${lpad(`${(result.sizes[name] / KB).toFixed(0)} KB`, 10)}`);
      }
      const td = med['turndown + gfm'];
      console.log(`${pad('', 29)}turndown / plain = ${(td / med['htmlToMd plain']).toFixed(2)}×, ` +
        `turndown / keep = ${(td / med['htmlToMd keep']).toFixed(2)}×\n`);
    }

    // ---------- Style scoping ----------

    console.log('scopeCss at a width of 658 px (ms per call: median, min; ms per MB from each)');
    console.log(`${pad('size', 10)}${lpad('median', 10)}${lpad('min', 10)}${lpad('ms/MB', 10)}${lpad('(min)', 10)}` +
      `${lpad('output', 10)}${lpad('yardstick', 12)}`);
    const perMb = [];
    const perMbMin = [];
    // Sizes alternate round by round like the converters above, so that no
    // size runs in a warmer or fuller heap than another. Small texts run
    // several times per sample, so that timer resolution weighs less. The
    // yardstick is a plainly linear pass over the same text (split at every
    // closing brace, append to each piece, join): its time per MB shows what
    // the heap and the caches add at each size, whatever the algorithm.
    const SIZES = [['100 KB', 100 * KB, 20], ['1 MB', 1024 * KB, 2], ['4 MB', 4096 * KB, 1]];
    const texts = SIZES.map(([, bytes]) => styleText(bytes));
    const scoped = await page.evaluate(({ texts, calls, rounds, warmup }) => {
      const subjects = [
        (text) => HTMLEditor.scopeCss(text, '#s', { mediaWidth: 658 }),
        (text) => text.split('}').map((piece) => `${piece} }`).join(''),
      ];
      const times = subjects.map(() => texts.map(() => []));
      const sizes = [];
      for (let round = 0; round < warmup + rounds; round += 1) {
        for (let k = 0; k < texts.length * subjects.length; k += 1) {
          const slot = (round + k) % (texts.length * subjects.length);
          const s = slot % subjects.length;
          const i = Math.floor(slot / subjects.length);
          const t0 = performance.now();
          for (let c = 0; c < calls[i]; c += 1) {
            const size = subjects[s](texts[i]).length;
            if (s === 0) sizes[i] = size;
          }
          if (round >= warmup) times[s][i].push((performance.now() - t0) / calls[i]);
        }
      }
      return { times, sizes };
    }, { texts, calls: SIZES.map(([, , calls]) => calls), rounds: options.rounds, warmup: WARMUP * 2 });
    const yardstick = [];
    SIZES.forEach(([label], i) => {
      const list = scoped.times[0][i];
      const m = median(list);
      const least = Math.min(...list);
      const mb = texts[i].length / (1024 * KB);
      perMb.push(m / mb);
      perMbMin.push(least / mb);
      yardstick.push(median(scoped.times[1][i]) / mb);
      console.log(`${pad(label, 10)}${lpad(fmt(m), 10)}${lpad(fmt(least), 10)}` +
        `${lpad(fmt(m / mb), 10)}${lpad(fmt(least / mb), 10)}${lpad(`${(scoped.sizes[i] / KB).toFixed(0)} KB`, 10)}` +
        `${lpad(fmt(yardstick[i]), 12)}`);
    });
    console.log(`ms/MB at 4 MB against 100 KB: ${(perMb[2] / perMb[0]).toFixed(2)}× from medians, ` +
      `${(perMbMin[2] / perMbMin[0]).toFixed(2)}× from minimums (1.00× is linear); ` +
      `yardstick ${(yardstick[2] / yardstick[0]).toFixed(2)}×`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
