#!/usr/bin/env node
// Opening the export preview until its pages are shown, against Chromium's
// own print-to-PDF of the same document, in one browser. Prints figures
// only: nothing here passes or fails.
//
//   node bench/export-pages.mjs --source FILE [--rounds N]
//
// Documents: --source (required: a long real Markdown document, rendered by
// the page's own engine) and a synthetic one of about 100 A4 pages (sections
// of headings, prose, lists, code, quotations and tables). For each round,
// in alternating order: `ExportDialog.open` until its promise settles and the
// stage has been painted (one animation frame after), and `page.pdf()` of a
// standalone document holding the same rendered body (PdfExport.buildDoc with
// the paper sheet, flattened, A4, 18 mm margins). Also the JS heap and the
// DOM node count once the preview is shown, for the synthetic document at
// 25, 50 and 100 pages, to show how they grow with pages.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, VIEWPORT, startServer } from '../tests/support/page.mjs';
import { median, parseOptions } from './support.mjs';

// About `pages` A4 pages of mixed Markdown.
function syntheticMd(pages) {
  const section = (i) => `## 第 ${i} 节 章节标题\n\n` +
    `${'这是一段用于基准测试的正文，包含 \`行内代码\`、**加粗**和[链接](https://example.org)。'.repeat(8)}\n\n` +
    '- 第一项\n  - 嵌套项目\n- 第二项\n\n' +
    `\`\`\`js\nfunction f${i}(x) {\n  return x * ${i};\n}\n\`\`\`\n\n` +
    `> 引用第 ${i} 节的一句话。\n\n` +
    '| 名称 | 数量 | 说明 |\n|---|---:|---|\n| 苹果 | 3 | 红色 |\n| 香蕉 | 5 | 黄色 |\n\n';
  return Array.from({ length: Math.round(pages * 1.55) }, (_, i) => section(i + 1)).join('');
}

// Runs in the page.
function pageSetUp() {
  window.benchBody = (md) => SafeHtml.html(MD.render(md));
  window.benchOpen = async (body) => {
    ExportDialog.close();
    const t0 = performance.now();
    await ExportDialog.open({ title: 'bench', bodyHtml: body, wrap: true });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const ms = performance.now() - t0;
    return { ms, pages: document.querySelectorAll('#ex-stage .pdf-page').length };
  };
  window.benchFootprint = async (body) => {
    await window.benchOpen(body);
    if (window.gc) window.gc();
    return {
      heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
      nodes: document.getElementsByTagName('*').length,
      pages: document.querySelectorAll('#ex-stage .pdf-page').length,
    };
  };
  window.benchDoc = async (body) => PdfExport.buildDoc({ title: 'bench', bodyHtml: body, wrap: true, paperCss: await PdfExport.loadPaperCss(), flat: true });
}

async function chromiumPrint(context, html) {
  const page = await context.newPage();
  await page.setContent(html);
  const t0 = performance.now();
  const pdf = await page.pdf({ format: 'A4', margin: { top: '18mm', bottom: '18mm', left: '18mm', right: '18mm' } });
  const ms = performance.now() - t0;
  await page.close();
  const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;
  return { ms, pages };
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: 5, source: null });
  if (options.help || !options.source) {
    console.log('usage: node bench/export-pages.mjs --source FILE [--rounds N]');
    process.exit(options.help ? 0 : 2);
  }
  const server = await startServer();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc', '--enable-precise-memory-info'],
  });
  try {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    await page.addInitScript(pageSetUp);
    await page.goto(server.url);
    console.log(`rounds ${options.rounds}, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);

    const docs = [
      ['source', readFileSync(options.source, 'utf8')],
      ['synthetic', syntheticMd(100)],
    ];
    const rows = [];
    for (const [label, md] of docs) {
      const body = await page.evaluate((src) => window.benchBody(src), md);
      const standalone = await page.evaluate((b) => window.benchDoc(b), body);
      await page.evaluate((b) => window.benchOpen(b), body);        // warm-up
      await chromiumPrint(context, standalone);
      const ours = [];
      const theirs = [];
      for (let r = 0; r < options.rounds; r += 1) {
        const order = r % 2 ? ['print', 'open'] : ['open', 'print'];
        for (const which of order) {
          if (which === 'open') ours.push(await page.evaluate((b) => window.benchOpen(b), body));
          else theirs.push(await chromiumPrint(context, standalone));
        }
      }
      const o = median(ours.map((x) => x.ms));
      const t = median(theirs.map((x) => x.ms));
      rows.push({ label, kb: Math.round(body.length / 1024), oursPages: ours[0].pages, ours: o, chromePages: theirs[0].pages, chrome: t });
    }
    console.log('\n| document | body | preview pages | open → pages shown | Chromium pages | Chromium print | preview / print |');
    console.log('|---|---|---|---|---|---|---|');
    for (const r of rows) {
      console.log(`| ${r.label} | ${r.kb} KB | ${r.oursPages} | ${Math.round(r.ours)} ms | ${r.chromePages} | ${Math.round(r.chrome)} ms | ${(r.ours / r.chrome).toFixed(2)} |`);
    }

    console.log('\n| synthetic pages | open → pages shown | per page | JS heap | per page | DOM elements | per page |');
    console.log('|---|---|---|---|---|---|---|');
    for (const size of [25, 50, 100]) {
      const body = await page.evaluate((src) => window.benchBody(src), syntheticMd(size));
      const times = [];
      for (let r = 0; r < options.rounds; r += 1) times.push((await page.evaluate((b) => window.benchOpen(b), body)).ms);
      const f = await page.evaluate((b) => window.benchFootprint(b), body);
      const ms = median(times);
      console.log(`| ${f.pages} | ${Math.round(ms)} ms | ${(ms / f.pages).toFixed(1)} ms | ${(f.heap / 1048576).toFixed(1)} MiB | ${(f.heap / 1024 / f.pages).toFixed(0)} KiB | ${f.nodes} | ${Math.round(f.nodes / f.pages)} |`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
