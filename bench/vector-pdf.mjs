// One-click vector PDF in the desktop program against Chromium's page.pdf,
// side by side in one run, on the same print document: the long real
// document (all pages) and a ten-page Chinese document.
//
//   node bench/vector-pdf.mjs [--rounds 3]
//
// For the program the time runs from the moment the save panel is answered
// to the hint that says where the file went: building the print document,
// the bridge, the hidden view's load, the print and the rename. For Chromium
// it runs from setContent of the same print document to the PDF's bytes.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { PlainRun } from '../tests/support/inspector.mjs';
import { LONG_DOCUMENT_MISSING, readLongDocument } from '../tests/support/pages.mjs';
import { makeUserHome, sleep, waitFor } from '../tests/support/program.mjs';
import { visibleWindows } from '../tests/support/desktop.mjs';
import { median, parseOptions } from './support.mjs';

const options = parseOptions(process.argv.slice(2), { rounds: 3 });
if (options.help) {
  console.log('node bench/vector-pdf.mjs [--rounds N]');
  process.exit(0);
}

if (!process.env.DISPLAY) {
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:', GTK_A11Y: 'none', NO_AT_BRIDGE: '1' },
  });
  process.exit(again.status ?? 1);
}

function chineseDocument() {
  const parts = ['# 十页中文文档'];
  for (let s = 1; s <= 18; s += 1) {
    parts.push(`## 第 ${s} 节 工作台的导出`);
    for (let p = 0; p < 4; p += 1) {
      parts.push('离线的桌面工作台把 Markdown 与网页文档排成纸张，导出为可以搜索的 PDF。' +
        '每一页都按所选纸张切分，页眉写文档名，页脚写页码，表格跨页时重复表头。'.repeat(3));
    }
  }
  return parts.join('\n\n');
}

const hintOf = (run) => run.evaluate(`document.getElementById('ex-hint').textContent`);

async function openExport(run, title, markdown) {
  await run.evaluate(`MD.loadExternal(${JSON.stringify(title)}, ${JSON.stringify(markdown)}); document.getElementById('btn-print-pdf').click(); true`);
  await waitFor(async () => (await hintOf(run)).startsWith('预览与导出结果一致'), 'the pages', 300000);
  return run.evaluate(`document.querySelectorAll('#ex-stage .pdf-page').length`);
}

async function oneClick(run, home, title) {
  // A file already there would make the save panel ask before replacing it.
  const file = join(home, `${title}.pdf`);
  rmSync(file, { force: true });
  // The last round's hint must not count as this round's.
  await run.evaluate(`document.getElementById('ex-hint').textContent = '';
    document.querySelector('input[name="ex-mode"][value="print"]').click();
    document.getElementById('ex-go').click(); true`);
  await waitFor(() => visibleWindows('^导出 PDF$').length === 1, 'the save dialog');
  await sleep(500);
  const started = performance.now();
  execFileSync('xdotool', ['key', 'Return']);
  await waitFor(async () => /^已导出|失败/.test(await hintOf(run)), 'the export', 600000);
  const ms = performance.now() - started;
  const hint = await hintOf(run);
  if (!hint.startsWith('已导出')) throw new Error(hint);
  return { ms, bytes: statSync(file).size, pages: pdfPages(file) };
}

// The print document the vector path builds, caught on its way to the panel.
async function printDocument(run) {
  return run.evaluate(`new Promise((resolve) => {
    const real = PdfExport.printHtml;
    PdfExport.printHtml = (html) => { PdfExport.printHtml = real; resolve(html); return Promise.resolve(true); };
    document.getElementById('ex-print').click();
  })`);
}

function pdfPages(file) {
  return Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);
}

async function chromiumPdf(browser, html, out) {
  const page = await browser.newPage();
  const started = performance.now();
  await page.setContent(html, { waitUntil: 'load' });
  const bytes = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  const ms = performance.now() - started;
  await page.close();
  writeFileSync(out, bytes);
  return { ms, bytes: bytes.length, pages: pdfPages(out) };
}

const documents = [['十页中文文档', chineseDocument()]];
if (!LONG_DOCUMENT_MISSING) documents.unshift(['长文档', readLongDocument()]);
else console.log(LONG_DOCUMENT_MISSING);

const user = makeUserHome({ prefix: 'zorvane-bench-' });
const scratch = mkdtempSync(join(tmpdir(), 'zorvane-bench-pdf-'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const run = await PlainRun.start({ env: user.env, cwd: user.home });
try {
  await run.waitForLoad();
  for (const [title, markdown] of documents) {
    const pages = await openExport(run, title, markdown);
    const html = await printDocument(run);
    const shell = [];
    const chrome = [];
    for (let round = 0; round < options.rounds; round += 1) {
      shell.push(await oneClick(run, user.home, title));
      chrome.push(await chromiumPdf(browser, html, join(scratch, `${round}.pdf`)));
    }
    const mib = (b) => (b / 1048576).toFixed(2);
    console.log(`\n${title}: ${pages} preview pages, print document ${mib(Buffer.byteLength(html))} MiB, ${options.rounds} rounds`);
    for (const [name, results] of [['zorvane one click', shell], ['chromium page.pdf', chrome]]) {
      console.log(`  ${name.padEnd(18)} median ${(median(results.map((r) => r.ms)) / 1000).toFixed(2)} s` +
        `  (${results.map((r) => (r.ms / 1000).toFixed(2)).join(', ')})  ${mib(results[0].bytes)} MiB  ${results[0].pages} pages`);
    }
    await run.evaluate(`ExportDialog.close(); true`);
  }
} finally {
  await run.quit();
  await browser.close();
  user.cleanup();
  rmSync(scratch, { recursive: true, force: true });
}
