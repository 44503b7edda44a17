// The two PDF outputs of the export preview: the image PDF (html2canvas and
// jsPDF, checked with poppler), the print document of the vector path, and
// that no known attack vector runs in the preview or in the print document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageForFile } from '../support/page.mjs';
import { openExport } from '../support/pages.mjs';
import { VECTORS, confine, recordersScript, provokeAndInspect, ranAfter, sweepVectors } from '../support/xss.mjs';
import { holdsFor } from '../support/wait.mjs';

const TMP = mkdtempSync(join(tmpdir(), 'zorv-export-'));

// Lists of every kind the image path replaces markers for.
const LISTS = '<ol><li>一</li><li>二</li><li>三</li></ol>' +
  '<ul><li>外<ul><li>内</li></ul></li></ul>' +
  '<ul style="list-style:none"><li>无</li></ul>' +
  '<ol style="list-style-type:lower-roman;color:#333"><li>罗马</li></ol>';

const pagesDoc = (n, extra = '') => Array.from({ length: n },
  (_, i) => `<div style="height:980px;margin:0"><h2>第 ${i + 1} 页</h2>${extra}</div>`).join('');

// Records what html2canvas is asked to draw: the markers present at that
// moment, the page's transform, and the options.
// Init scripts also run in the frame html2canvas draws in: the spies keep to
// the page itself.
function canvasSpy() {
  if (window !== window.top) return;
  window.rendered = [];
  window.addEventListener('DOMContentLoaded', () => {
    const real = window.html2canvas;
    window.canvasPlan = null;
    window.html2canvas = (el, opts) => {
      window.rendered.push({
        page: el.getAttribute('data-page'),
        transform: el.style.transform,
        markers: Array.from(el.querySelectorAll('.pdf-mk'), (m) => m.textContent),
        stageClass: el.closest('.pdf-stage').className,
        opts,
      });
      if (window.canvasPlan) return Promise.reject(window.canvasPlan);
      return real(el, opts);
    };
  });
}

// The print panel's stand-in: records the document and the options;
// `nextPrint` settles at the next call.
function printSpy() {
  if (window !== window.top) return;
  window.printed = [];
  window.printPlan = null;
  let announce;
  window.nextPrint = new Promise((resolve) => { announce = resolve; });
  window.addEventListener('DOMContentLoaded', () => {
    PdfExport.printHtml = (html, opts) => {
      window.printed.push({ html, opts });
      announce();
      window.nextPrint = new Promise((resolve) => { announce = resolve; });
      if (window.printPlan === 'hold') return new Promise((resolve) => { window.releasePrint = resolve; });
      return window.printPlan ? Promise.reject(window.printPlan) : Promise.resolve(true);
    };
  });
}

const file = pageForFile({ init: [canvasSpy, printSpy] });

// A page that shows documents with the recorders in place, fetches nothing
// and never navigates away.
async function viewerPage() {
  const viewer = await file.env.browser.newPage();
  await viewer.addInitScript(recordersScript);
  await viewer.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest() && request.frame() === viewer.mainFrame()) {
      return request.url() === 'http://print.test/' ? route.fulfill({ contentType: 'text/html', body: '' }) : route.fulfill({ status: 204 });
    }
    return route.abort();
  });
  await viewer.goto('http://print.test/');
  return viewer;
}

async function takeAlert(page) {
  await page.waitForSelector('.ui-overlay');
  const text = await page.textContent('.ui-overlay .ui-msg');
  await page.click('.ui-overlay .ui-btn');
  return text;
}

async function exportImages(page) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.click('#ex-go')]);
  const file = join(TMP, download.suggestedFilename());
  await download.saveAs(file);
  await page.waitForFunction(() => !document.getElementById('ex-go').disabled);
  return { name: download.suggestedFilename(), file };
}

const pdfInfo = (file) => execFileSync('pdfinfo', [file], { encoding: 'utf8' });
const pdfPages = (file) => Number(/Pages:\s+(\d+)/.exec(pdfInfo(file))[1]);
// Width and height in points, each within a point of A4 (Chromium's own
// printing rounds the sheet to whole pixels).
const isA4 = (file) => {
  const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(pdfInfo(file));
  return Math.abs(w - 595.28) < 1 && Math.abs(h - 841.89) < 1;
};
const imageKinds = (file) => [...new Set(execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' })
  .split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/)[8]))];

test('image PDF of pages 2 and 4 of 5: name, two A4 pages, hint, markers replaced while drawing and restored', async () => {
  const { page } = file.app;
  await openExport(page, { title: '报告', bodyHtml: pagesDoc(5, LISTS), wrap: false });
  const listStyles = () => page.$$eval('#ex-stage ol, #ex-stage ul', (ls) => ls.map((l) => l.getAttribute('style')));
  const before = await listStyles();
  await page.fill('#ex-range', '2,4');
  await page.evaluate(() => { window.rendered = []; });
  const { name, file: pdf } = await exportImages(page);

  assert.equal(name, '报告-第2、4页.pdf');
  assert.equal(pdfPages(pdf), 2);
  assert.ok(isA4(pdf), pdfInfo(pdf));
  assert.deepEqual(imageKinds(pdf), ['image'], 'lossless images');
  assert.equal(await page.textContent('#ex-hint'), '已导出第 2、4 页，共 2 页（原文档共 5 页） · 无损 PNG · 文字为图像层');

  const rendered = await page.evaluate(() => window.rendered);
  assert.deepEqual(rendered.map((r) => r.page), ['2', '4']);
  for (const r of rendered) {
    assert.equal(r.transform, 'none');
    assert.match(r.stageClass, /rasterizing/);
    // The page's copy holds its neighbours too, each with its lists.
    assert.ok(r.markers.length > 0 && r.markers.length % 6 === 0, String(r.markers));
    assert.deepEqual(r.markers.slice(0, 6), ['1.', '2.', '3.', '•', '◦', '•']);
    assert.deepEqual(r.opts, { scale: 2, backgroundColor: '#ffffff', logging: false, useCORS: true });
  }
  // Everything back as it was.
  assert.equal(await page.locator('#ex-stage .pdf-mk').count(), 0);
  assert.deepEqual(await listStyles(), before);
  assert.equal(await page.$eval('#ex-stage', (s) => s.className), 'pdf-stage');
  assert.match(await page.$eval('.pdf-page[data-page="2"]', (p) => p.style.transform), /^scale\(/);

  // The PDF's pages show what the preview shows: footers "2 / 5" and "4 / 5".
  // At 75% a page is 595 × 842 px, a sheet at 72 dpi, and fits the canvas.
  execFileSync('pdftoppm', ['-png', '-r', '72', pdf, join(TMP, 'sheet')]);
  await page.setViewportSize({ width: 1220, height: 1200 });
  await page.click('#ex-zoom button[data-v="0.75"]');
  for (const [n, sheet] of [[2, 'sheet-1.png'], [4, 'sheet-2.png']]) {
    const el = page.locator(`.pdf-page[data-page="${n}"]`);
    await el.scrollIntoViewIfNeeded();
    await page.evaluate(() => document.getElementById('ex-stage').classList.add('rasterizing'));
    const shot = (await el.screenshot()).toString('base64');
    await page.evaluate(() => document.getElementById('ex-stage').classList.remove('rasterizing'));
    const pdfPng = readFileSync(join(TMP, sheet)).toString('base64');
    const cmp = await page.evaluate(async ([a, b]) => {
      const load = (src) => new Promise((resolve) => { const img = new Image(); img.onload = () => resolve(img); img.src = `data:image/png;base64,${src}`; });
      const [ia, ib] = await Promise.all([load(a), load(b)]);
      const w = Math.min(ia.width, ib.width);
      const h = Math.min(ia.height, ib.height);
      const px = (img) => { const c = document.createElement('canvas'); c.width = w; c.height = h; const g = c.getContext('2d'); g.drawImage(img, 0, 0); return g.getImageData(0, 0, w, h).data; };
      const [pa, pb] = [px(ia), px(ib)];
      let diff = 0;
      let inkA = 0;
      let inkB = 0;
      for (let i = 0; i < pa.length; i += 4) {
        diff += Math.abs(pa[i] - pb[i]);
        if (pa[i] < 128) inkA += 1;
        if (pb[i] < 128) inkB += 1;
      }
      return { sizes: [ia.width, ia.height, ib.width, ib.height], mean: diff / (pa.length / 4), inkA, inkB };
    }, [shot, pdfPng]);
    assert.ok(Math.abs(cmp.sizes[0] - cmp.sizes[2]) <= 1 && Math.abs(cmp.sizes[1] - cmp.sizes[3]) <= 1, String(cmp.sizes));
    assert.ok(cmp.inkB > 100, `the PDF page has text (${cmp.inkB} dark pixels)`);
    assert.ok(cmp.mean < 4, `page ${n}: mean difference ${cmp.mean}`);
    // Text drawn at 75% and text drawn at 200% then scaled down differ in
    // their edges, not in where they are.
    assert.ok(cmp.inkB > 0.5 * cmp.inkA && cmp.inkB < 2 * cmp.inkA, `page ${n}: ink ${cmp.inkA} vs ${cmp.inkB}`);
  }
  await page.setViewportSize({ width: 1220, height: 800 });
  assert.deepEqual(file.app.problems(), []);
});

test('PNG up to ten selected pages, JPEG above; no pick means every page and the plain name', async () => {
  const { page } = file.app;
  await openExport(page, { title: '长文', bodyHtml: pagesDoc(11), wrap: false });
  const all = await exportImages(page);
  assert.equal(all.name, '长文.pdf');
  assert.equal(pdfPages(all.file), 11);
  assert.deepEqual(imageKinds(all.file), ['jpeg']);
  assert.equal(await page.textContent('#ex-hint'), '已导出 11 页 · JPEG 压缩 · 文字为图像层');

  await page.fill('#ex-range', '1-10');
  const ten = await exportImages(page);
  assert.equal(ten.name, '长文-第1-10页.pdf');
  assert.deepEqual(imageKinds(ten.file), ['image']);

  await page.fill('#ex-range', '7');
  const one = await exportImages(page);
  assert.equal(one.name, '长文-第7页.pdf');
  assert.equal(await page.textContent('#ex-hint'), '已导出第 7 页（原文档共 11 页） · 无损 PNG · 文字为图像层');
});

test('image PDF failures: alert and hint, and the preview is restored; a missing library or an empty pick stops early', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'f', bodyHtml: pagesDoc(2, LISTS), wrap: false });
  for (const [plan, message] of [[{ message: '画布太大' }, '导出失败：画布太大'], ['plain text', '导出失败：plain text']]) {
    await page.evaluate((p) => { window.canvasPlan = typeof p === 'string' ? p : new Error(p.message); }, plan);
    await page.click('#ex-go');
    assert.equal(await takeAlert(page), message);
    await page.waitForFunction(() => !document.getElementById('ex-go').disabled);
    assert.equal(await page.textContent('#ex-hint'), '导出失败，可直接改用「矢量版」');
    assert.equal(await page.locator('#ex-stage .pdf-mk').count(), 0);
    assert.equal(await page.$eval('#ex-stage', (s) => s.className), 'pdf-stage');
  }
  await page.evaluate(() => { window.canvasPlan = null; });

  await page.click('#ex-invert');
  await page.$eval('#ex-go', (b) => { b.disabled = false; });
  await page.click('#ex-go');
  assert.equal(await takeAlert(page), '没有选中任何页面，先在左边勾选要导出的页。');
  await page.click('#ex-all');

  const hint = await page.textContent('#ex-hint');
  await page.evaluate(() => { window.keptPdf = window.jspdf; window.jspdf = undefined; });
  await page.click('#ex-go');
  assert.equal(await takeAlert(page), 'PDF 组件未加载完成，请刷新页面后重试。');
  assert.equal(await page.textContent('#ex-hint'), hint);
  await page.evaluate(() => { window.jspdf = window.keptPdf; });
});

test('vector path: the print document holds the picked pages with the paper named to the printer', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'a&b', bodyHtml: pagesDoc(3, LISTS), css: '.x{color:red}</style><script>window.alert(1)</script>', wrap: false });
  await page.check('input[name="ex-mode"][value="print"]');
  await page.evaluate(() => { window.printed = []; });
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 1);
  let printed = await page.evaluate(() => window.printed.pop());
  assert.deepEqual(printed.opts, { width: 794, paperMm: [210, 297] });
  assert.equal(await page.textContent('#ex-hint'), '已调起打印面板（全部 3 页），选「存储为 PDF」即可（文字可搜索）');

  await page.fill('#ex-range', '1,3');
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 1);
  printed = await page.evaluate(() => window.printed.pop());
  assert.equal(await page.textContent('#ex-hint'), '已调起打印面板（只含第 1、3 页），选「存储为 PDF」即可（文字可搜索）');
  const doc = printed.html;
  assert.ok(doc.startsWith('<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8"><title>a&amp;b-第1、3页</title>\n'));
  const styles = [...doc.matchAll(/<style>([^]*?)<\/style>\n/g)].map((m) => m[1]);
  assert.equal(styles.length, 7);
  const [fallback, paper, hljs, scoped, frame, pdfMode, rules] = styles;
  assert.equal(fallback, await page.evaluate(() => PdfExport.fallbackCss));
  assert.equal(paper, await page.evaluate(() => PdfExport.loadPaperCss()));
  assert.equal(hljs, await page.evaluate(() => PdfExport.hljsCss));
  // The pages' own sheets are those the preview shows them with, kept
  // inside their style elements in the document.
  const onScreen = await page.$eval('#ex-doc-style', (s) => s.textContent);
  assert.equal([frame, pdfMode, scoped].join('\n'), onScreen.replace(/<\/(style)/gi, '<\\/$1'));
  assert.match(frame, /^\.pdf-stage\{/);
  assert.match(scoped, /\.pdf-doc-scope \.x[^{]*\{color:red\}/);
  assert.doesNotMatch(scoped, /<\/style/i);
  assert.match(rules, /@page\{size:210mm 297mm;margin:0\}/);
  assert.match(rules, /\.pdf-page\{[^}]*width:210mm!important;height:296\.6mm!important;padding:18mm!important/);
  assert.match(rules, /\.pdf-page-body\{height:260\.6mm;overflow:hidden!important\}/);
  assert.ok(doc.endsWith('</div></body></html>'));

  // Loaded as a page and printed by Chromium: one sheet per picked page.
  const viewer = await viewerPage();
  await viewer.setContent(doc);
  assert.deepEqual(await viewer.$$eval('.pdf-page', (ps) => ps.map((p) => p.getAttribute('data-page'))), ['1', '3']);
  assert.deepEqual(await viewer.$$eval('.pdf-foot', (fs) => fs.map((f) => f.textContent)), ['1 / 3', '3 / 3']);
  assert.equal(await viewer.locator('.pdf-pick, .pdf-slot.off').count(), 0);
  const sheet = join(TMP, 'printed.pdf');
  writeFileSync(sheet, await viewer.pdf({ preferCSSPageSize: true }));
  assert.equal(pdfPages(sheet), 2);
  assert.ok(isA4(sheet), pdfInfo(sheet));
  assert.deepEqual(await ranAfter(viewer, 50), []);
  await viewer.close();

  // Letter.
  await page.click('#ex-size button[data-v="letter"]');
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 1);
  printed = await page.evaluate(() => window.printed.pop());
  assert.deepEqual(printed.opts, { width: 816, paperMm: [215.9, 279.4] });
  assert.match(printed.html, /@page\{size:215\.9mm 279\.4mm;margin:0\}/);
  assert.match(printed.html, /height:279mm!important/);
});

test('vector path: a page that continues a table opens with its header rows in the print document too', async () => {
  const { page } = file.app;
  const rows = Array.from({ length: 60 }, (_, i) => `<tr style="height:40px"><td>r${i}</td><td>v</td></tr>`).join('');
  const css = 'div,table{margin:0;padding:0}table{border-collapse:collapse;width:100%}td,th{border:1px solid #999;padding:0}';
  await openExport(page, { title: '长表', bodyHtml: `<div style="height:300px"></div><table><thead><tr style="height:60px"><th>列一</th><th>列二</th></tr></thead><tbody>${rows}</tbody></table>`, css, wrap: false });
  await page.check('input[name="ex-mode"][value="print"]');
  await page.evaluate(() => { window.printed = []; });
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 1);
  const { html } = await page.evaluate(() => window.printed.pop());

  // Laid out by Chromium as it prints: what shows at the top of each page's
  // text area, and just below the repeated band.
  const viewer = await viewerPage();
  await viewer.setContent(html);
  await viewer.emulateMedia({ media: 'print' });
  const tops = await viewer.evaluate(() => Array.from(document.querySelectorAll('.pdf-page'), (p) => {
    p.scrollIntoView();
    const body = p.querySelector('.pdf-page-body').getBoundingClientRect();
    const band = p.querySelector('.pdf-page-repeat');
    const at = (y) => {
      const el = document.elementFromPoint(body.left + 20, y);
      return el ? el.closest('th, td, div').textContent.trim().slice(0, 4) : null;
    };
    return { first: at(body.top + 30), below: band ? at(band.getBoundingClientRect().bottom + 20) : null };
  }));
  assert.equal(tops.length, 3);
  assert.deepEqual(tops[1], { first: '列一', below: 'r15' });
  assert.equal(tops[2].first, '列一');
  assert.match(tops[2].below, /^r\d+$/);
  assert.notEqual(tops[0].first, '列一');
  assert.equal(tops[0].below, null);
  await viewer.close();
});

test('vector path: a failure is reported, and a second export waits for the first', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'p', bodyHtml: pagesDoc(2), wrap: false });
  await page.check('input[name="ex-mode"][value="print"]');
  await page.evaluate(() => { window.printed = []; window.printPlan = new Error('打印服务不可用'); });
  await page.click('#ex-go');
  assert.equal(await takeAlert(page), '调起打印失败：打印服务不可用');
  await page.waitForFunction(() => document.getElementById('ex-hint').textContent === '调起打印失败，可改用「图片版」');

  await page.evaluate(() => { window.printed = []; window.printPlan = 'hold'; });
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 1);
  await page.click('#ex-go');
  await holdsFor(100);  // a second print, were the click not ignored, would have started
  assert.equal(await page.evaluate(() => window.printed.length), 1, 'ignored while the first runs');
  // The first export ends as the print answers, ahead of the next click.
  await page.evaluate(() => { window.releasePrint(true); window.printPlan = null; });
  await page.click('#ex-go');
  await page.waitForFunction(() => window.printed.length === 2);
  await page.check('input[name="ex-mode"][value="raster"]');
});

test('no vector of the corpus runs in the preview pages or in the print document', async () => {
  const xss = await file.env.open({ init: [recordersScript, printSpy] });
  const { page } = xss;
  await confine(page, file.env.server.origin);
  await page.evaluate(() => { window.printDocs = []; });
  const leaks = await sweepVectors(page, `
    await ExportDialog.open({ title: 'x', bodyHtml: '<p>前</p>' + payload + '<p>后</p>', css: payload, wrap: true });
    // The recorders stand in for the shell's bridge, so the print panel
    // is reached through its own action, as in the desktop program.
    window.printed = [];
    const printing = window.nextPrint;
    document.getElementById('ex-print').click();
    await Promise.race([printing, new Promise((r) => setTimeout(r, 5000))]);
    window.printDocs[index] = window.printed.length ? window.printed[0].html : null;
    // The pages themselves, not the badges beside them, get clicked.
    return [...document.querySelectorAll('#ex-stage .pdf-page'), document.querySelector('.pdf-measure')]
      .flatMap((root) => provoke(root));
  `);
  const docs = await page.evaluate(() => { ExportDialog.close(); return window.printDocs; });
  assert.equal(docs.filter(Boolean).length, VECTORS.length, 'every vector reached the print document');

  const viewer = await viewerPage();
  for (let n = 0; n < docs.length; n += 1) {
    await viewer.setContent(docs[n]);
    const found = await viewer.evaluate((inspect) => [
      ...Array.from(document.head.children).filter((el) => !/^(title|style)$/.test(el.localName) && !(el.localName === 'meta' && el.hasAttribute('charset'))).map((el) => `head <${el.localName}>`),
      // eslint-disable-next-line no-new-func
      ...new Function('root', `return (${inspect})(root);`)(document.body),
    ], provokeAndInspect.toString());
    const ran = await ranAfter(viewer, 20);
    if (found.length || ran.length) leaks.push(`print ${VECTORS[n].title}: ${[...found, ...ran].join(', ')}`);
  }
  const late = [...await ranAfter(viewer, 200), ...await ranAfter(page, 0)];
  if (late.length) leaks.push(`late: ${late.join(', ')}`);
  await viewer.close();
  await xss.close();
  assert.deepEqual(leaks, []);
});
