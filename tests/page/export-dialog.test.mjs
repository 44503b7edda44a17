// The export preview dialog: opening and closing, paper, margins and zoom,
// page picking in its three forms, the texts it shows, and that a page shows
// the same whether or not it carries a full copy of the document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { longMixedMarkdown, openExport, readBounds } from '../support/pages.mjs';

const file = pageForFile();

// n blocks of 980 px: one page each on A4 with normal margins.
const pagesDoc = (n) => Array.from({ length: n }, (_, i) => `<div style="height:980px;margin:0">页${i + 1}</div>`).join('');

// A paragraph of about five A4 pages, fewer on wider and taller paper.
const prose = `<p style="margin:0;line-height:25px">${'纸张上的一段文字，用来把页面填满。'.repeat(1100)}</p>`;

const selLine = (page) => page.textContent('#ex-sel');
const fieldText = (page) => page.inputValue('#ex-range');
const slotStates = (page) => page.$$eval('#ex-stage .pdf-slot', (slots) => slots.map((s) => (s.classList.contains('on') ? 1 : 0)).join(''));
const activeOf = (page, id) => page.$eval(`#${id} button.active`, (b) => b.getAttribute('data-v'));

async function takeAlert(page) {
  const box = page.locator('.ui-overlay .ui-msg');
  if (await box.count() === 0) return null;
  const text = await box.textContent();
  await page.click('.ui-overlay .ui-btn');
  return text;
}

test('an empty document raises an alert and opens nothing; titles are made safe for file names', async () => {
  const { page } = file.app;
  for (const body of ['', '<p> </p>\n<p></p>', '<div><span>  </span></div>']) {
    const opened = page.evaluate((b) => ExportDialog.open({ bodyHtml: b }), body);
    await page.waitForSelector('.ui-overlay');
    assert.equal(await takeAlert(page), '这个文档还是空的，没有可以导出的内容。');
    await opened;
    assert.equal(await page.$('#ex-overlay:not(.hidden)'), null, body);
  }
  // Markup made once the dialog shows it is working: judged once cleaned,
  // and a maker that fails is told, not left as a dialog that never fills.
  for (const [make, told] of [
    ['<script>alert(1)</script>', '这个文档还是空的，没有可以导出的内容。'],
    [null, '导出失败：图片读不出来'],
  ]) {
    const opened = page.evaluate((m) => ExportDialog.open({
      bodyHtml: () => (m === null ? Promise.reject(new Error('图片读不出来')) : m),
    }), make);
    await page.waitForSelector('.ui-overlay');
    assert.equal(await takeAlert(page), told);
    await opened;
    assert.equal(await page.$('#ex-overlay:not(.hidden)'), null, told);
  }
  for (const [body, title, shown] of [
    ['<hr>', 'a/b:c', 'a_b_c'],
    ['<img src="data:,">', '   ', '文档'],
    ['<table></table>', 'x*y?"z"<>|\\', 'x_y__z_____'],
    ['<pre></pre>', undefined, '文档'],
    ['<style>p{}</style>', ' 报告 ', '报告'],
  ]) {
    await openExport(page, { bodyHtml: body, title });
    assert.equal(await page.$eval('#ex-overlay', (el) => el.classList.contains('hidden')), false, body);
    assert.equal(await page.textContent('.pdf-page[data-page="1"] .pdf-head'), shown);
  }
  assert.equal(await page.textContent('#ex-hint'), '预览与导出结果一致；有页码与页眉的纸张就是最终成品。');
  await page.evaluate(() => ExportDialog.close());
  assert.deepEqual(file.app.problems(), []);
});

test('the page range field: syntax, keywords, half-typed input and out-of-range pages', async () => {
  const { page } = file.app;
  await openExport(page, { title: 't', bodyHtml: pagesDoc(5), wrap: false });
  assert.equal(await page.locator('.pdf-page').count(), 5);
  const cases = [
    // [typed, selection line, slots]
    ['3-1', '已选 3 / 5 页：第 1-3 页', '11100'],
    ['2,2', '已选 1 / 5 页：第 2 页', '01000'],
    ['1-3、5', '已选 4 / 5 页：第 1-3,5 页', '11101'],
    ['1 - 3', '已选 2 / 5 页：第 1,3 页', '10100'],
    ['2，4', '已选 2 / 5 页：第 2,4 页', '01010'],
    ['2~3 5', '已选 3 / 5 页：第 2-3,5 页', '01101'],
    ['2至3', '已选 2 / 5 页：第 2-3 页', '01100'],
    ['2–3', '已选 2 / 5 页：第 2-3 页', '01100'],
    ['4—9', '已选 2 / 5 页：第 4-5 页', '00011'],
    ['全部', '全部 5 页', '11111'],
    ['2, ALL', '全部 5 页', '11111'],
    ['全', '全部 5 页', '11111'],
    ['1-99999999999', '全部 5 页', '11111'],
    ['1,2,3,4,5', '全部 5 页', '11111'],
    ['   ', '全部 5 页', '11111'],
  ];
  for (const [typed, line, slots] of cases) {
    await page.fill('#ex-range', typed);
    assert.equal(await selLine(page), line, typed);
    assert.equal(await slotStates(page), slots, typed);
    assert.equal(await fieldText(page), typed, 'the field keeps what is typed');
  }
  // Nothing matched: a warning, and the selection stays as it was.
  await page.fill('#ex-range', '2');
  for (const typed of ['0', 'abc', '1-', '6', '0-0']) {
    await page.fill('#ex-range', typed);
    assert.equal(await selLine(page), '没匹配到页码，试试 1-3 或 2,5', typed);
    assert.ok(await page.$eval('#ex-sel', (el) => el.classList.contains('warn')));
    assert.equal(await slotStates(page), '01000', typed);
  }
  assert.match(await page.textContent('#ex-meta'), /^共 5 页 · 只导出 1 页 · A4（210 × 297 mm）· 页边距常规 18mm · 显示 \d+%$/);
});

test('badges, 全部 and 反选 pick pages; an empty pick warns and disables the export button', async () => {
  const { page } = file.app;
  await openExport(page, { title: 't', bodyHtml: pagesDoc(3), wrap: false });
  const badge = (n) => page.click(`.pdf-pick[data-idx="${n - 1}"]`);
  assert.equal(await page.getAttribute('.pdf-pick[data-idx="1"]', 'title'), '点击选中 / 取消这一页');
  await badge(2);
  assert.equal(await selLine(page), '已选 2 / 3 页：第 1,3 页');
  assert.equal(await fieldText(page), '1,3');
  assert.equal(await slotStates(page), '101');
  assert.equal(await page.textContent('#ex-meta').then((t) => t.split(' · ').slice(0, 2).join(' · ')), '共 3 页 · 只导出 2 页');
  await badge(2);
  assert.equal(await selLine(page), '全部 3 页');
  assert.equal(await fieldText(page), '');

  await page.click('#ex-invert');
  assert.equal(await selLine(page), '一页都没选，至少留一页');
  assert.ok(await page.$eval('#ex-sel', (el) => el.classList.contains('warn')));
  assert.ok(await page.$eval('#ex-go', (b) => b.disabled));
  assert.equal(await slotStates(page), '000');
  await page.click('#ex-invert');
  assert.equal(await selLine(page), '全部 3 页');
  assert.equal(await page.$eval('#ex-go', (b) => b.disabled), false);

  await page.fill('#ex-range', '2');
  await page.click('#ex-invert');
  assert.equal(await fieldText(page), '1,3');
  await page.click('#ex-all');
  assert.equal(await fieldText(page), '');
  assert.equal(await selLine(page), '全部 3 页');
  // Picking from nothing.
  await page.click('#ex-invert');
  await badge(3);
  assert.equal(await selLine(page), '已选 1 / 3 页：第 3 页');
  assert.equal(await page.$eval('#ex-go', (b) => b.disabled), false);
});

test('paper and margins re-paginate and trim the pick; header and footer switches keep the measurement', async () => {
  const { page } = file.app;
  await openExport(page, { title: '纸张', bodyHtml: prose, wrap: false });
  const count = () => page.locator('.pdf-page').count();
  const measure = () => page.evaluate(() => {
    const host = document.querySelector('.pdf-measure');
    host.dataset.seen = host.dataset.seen || String(Math.random());
    return host.dataset.seen;
  });
  const normal = await count();
  assert.ok(normal >= 4, `${normal} pages`);
  await page.fill('#ex-range', `1-${normal - 1}`);
  const first = await measure();

  await page.click('#ex-margin button[data-v="narrow"]');
  assert.equal(await activeOf(page, 'ex-margin'), 'narrow');
  assert.equal(await count(), normal - 1);
  assert.equal(await selLine(page), `全部 ${normal - 1} 页`, 'the remaining pick covers every page');
  assert.equal(await fieldText(page), '');
  assert.match(await page.textContent('#ex-meta'), new RegExp(`^共 ${normal - 1} 页 · A4（210 × 297 mm）· 页边距窄 12mm · 显示 \\d+%$`));
  const pageBox = await page.$eval('.pdf-page', (p) => [p.style.width, p.style.height, p.style.padding]);
  assert.deepEqual(pageBox, ['793.7px', '1122.52px', '12mm']);
  assert.equal(await page.$eval('.pdf-measure', (h) => h.style.width), '702.99px');

  await page.click('#ex-size button[data-v="letter"]');
  await page.click('#ex-margin button[data-v="wide"]');
  assert.equal(await page.$eval('.pdf-measure', (h) => h.style.width), '627.02px');
  assert.match(await page.textContent('#ex-meta'), /· Letter（216 × 279 mm）· 页边距宽 25mm ·/);
  assert.ok(await count() > normal);
  const bodies = await page.$$eval('.pdf-page-body', (b) => b.map((x) => parseFloat(x.style.height)));
  assert.ok(bodies.every((h) => h <= 867.02) && bodies.some((h) => h > 840), String(bodies));

  // The same paper again still rebuilds the measuring container.
  const before = await measure();
  assert.notEqual(before, first);
  await page.click('#ex-size button[data-v="letter"]');
  assert.notEqual(await measure(), before);
  assert.equal(await page.locator('.pdf-measure').count(), 1, 'the old container is gone');

  // Header and footer switches re-render without measuring again.
  const kept = await measure();
  await page.click('#ex-pageno');
  await page.click('#ex-header');
  assert.equal(await page.locator('.pdf-foot').count(), 0);
  assert.equal(await page.locator('.pdf-head').count(), 0);
  assert.equal(await measure(), kept);
  await page.click('#ex-pageno');
  const n = await count();
  assert.equal(await page.textContent(`.pdf-page[data-page="${n}"] .pdf-foot`), `${n} / ${n}`);
});

test('zoom: fitted to the canvas up to 100%, fixed factors, and the 240 px floor', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'z', bodyHtml: pagesDoc(2), wrap: false });
  const zoomState = () => page.evaluate(() => {
    const slot = document.querySelector('.pdf-slot');
    const pageEl = slot.querySelector('.pdf-page');
    return { w: slot.style.width, h: slot.style.height, t: pageEl.style.transform, meta: document.getElementById('ex-meta').textContent.split(' · ').pop(), canvas: document.getElementById('ex-canvas').clientWidth };
  });
  const fit = await zoomState();
  const z = Math.min(1, (fit.canvas - 46) / (210 * 96 / 25.4));
  const scaleOf = (t) => Number(/scale\(([\d.]+)\)/.exec(t)[1]);
  assert.ok(Math.abs(scaleOf(fit.t) - z) < 1e-5, fit.t);
  assert.equal(fit.meta, `显示 ${Math.round(z * 100)}%`);
  await page.click('#ex-zoom button[data-v="0.75"]');
  assert.deepEqual(await zoomState().then((s) => [s.w, s.h, s.t, s.meta]), ['595.28px', '841.89px', 'scale(0.75)', '显示 75%']);
  await page.click('#ex-zoom button[data-v="1"]');
  assert.deepEqual(await zoomState().then((s) => [s.w, s.t, s.meta]), ['793.7px', 'scale(1)', '显示 100%']);
  // A window so narrow that the canvas is nearly gone: 240 px are assumed.
  await page.click('#ex-zoom button[data-v="fit"]');
  await page.setViewportSize({ width: 420, height: 700 });
  await page.waitForFunction(() => document.getElementById('ex-meta').textContent.endsWith('显示 30%'));
  assert.ok(Math.abs(scaleOf((await zoomState()).t) - 240 / (210 * 96 / 25.4)) < 1e-5);
  // A wide window never enlarges past 100%.
  await page.setViewportSize({ width: 2400, height: 900 });
  await page.waitForFunction(() => document.getElementById('ex-meta').textContent.endsWith('显示 100%'));
  assert.equal((await zoomState()).t, 'scale(1)');
  await page.setViewportSize({ width: 1220, height: 800 });
});

test('Escape, the close button and the backdrop close; reopening starts afresh but keeps the output mode', async () => {
  const { page } = file.app;
  const shown = () => page.$eval('#ex-overlay', (el) => !el.classList.contains('hidden'));
  await openExport(page, { title: 'a', bodyHtml: pagesDoc(3), wrap: false });
  await page.click('#ex-size button[data-v="letter"]');
  await page.click('#ex-margin button[data-v="wide"]');
  await page.click('#ex-zoom button[data-v="0.75"]');
  await page.click('#ex-pageno');
  await page.click('#ex-header');
  await page.fill('#ex-range', '2');
  await page.check('input[name="ex-mode"][value="print"]');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  assert.equal(await page.locator('#ex-stage .pdf-slot').count(), 0);
  assert.equal(await page.locator('.pdf-measure').count(), 0);

  await openExport(page, { title: 'b', bodyHtml: pagesDoc(3), wrap: false });
  assert.deepEqual([await activeOf(page, 'ex-size'), await activeOf(page, 'ex-margin'), await activeOf(page, 'ex-zoom')], ['a4', 'normal', 'fit']);
  assert.deepEqual(await page.$$eval('#ex-pageno, #ex-header', (b) => b.map((x) => x.checked)), [true, true]);
  assert.equal(await fieldText(page), '');
  assert.equal(await selLine(page), '全部 3 页');
  assert.equal(await page.$eval('input[name="ex-mode"]:checked', (r) => r.value), 'print');
  assert.equal(await page.textContent('.pdf-head'), 'b');
  await page.check('input[name="ex-mode"][value="raster"]');

  await page.click('#ex-close');
  assert.equal(await shown(), false);
  await openExport(page, { title: 'c', bodyHtml: pagesDoc(1), wrap: false });
  await page.mouse.click(5, 5);
  assert.equal(await shown(), false, 'a press on the backdrop closes');

  // Opening again while open replaces the dialog.
  await openExport(page, { title: 'd', bodyHtml: pagesDoc(2), wrap: false });
  await openExport(page, { title: 'e', bodyHtml: pagesDoc(3), wrap: false });
  assert.equal(await page.locator('.pdf-page').count(), 3);
  assert.equal(await page.locator('.pdf-measure').count(), 1);

  // Escape closes the dialog under an alert it raised; the alert stays.
  await page.evaluate(() => { window.keptCanvas = window.html2canvas; window.html2canvas = undefined; });
  await page.click('#ex-go');
  await page.waitForSelector('.ui-overlay');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  assert.equal(await takeAlert(page), 'PDF 组件未加载完成，请刷新页面后重试。');
  await page.evaluate(() => { window.html2canvas = window.keptCanvas; });

  // Closing while the first measurement waits for an image stops the opening.
  await page.route('**/slow.png', () => {});
  const opening = page.evaluate(() => ExportDialog.open({ title: 'slow', bodyHtml: '<p>x</p><img src="slow.png">' }));
  await page.waitForSelector('#ex-overlay:not(.hidden)');
  assert.equal(await page.textContent('#ex-hint'), '正在分页…');
  await page.keyboard.press('Escape');
  await opening;
  assert.equal(await page.locator('#ex-stage .pdf-slot').count(), 0);
  await page.unroute('**/slow.png');
});

test('the preview pages look the same as with a full copy of the document in every page', async () => {
  const { page } = file.app;
  const section = (i) => `## 第 ${i} 节\n\n${'正文段落，带有 `行内代码` 与**加粗**。'.repeat(12)}\n\n- 项目一\n  - 嵌套项\n- 项目二\n\n\`\`\`js\nconst x = ${i};\n\`\`\`\n\n> 引用 ${i}\n\n| 列 | 值 |\n|---|---|\n| a | ${i} |\n| b | ${i + 1} |\n`;
  const md = Array.from({ length: 24 }, (_, i) => section(i + 1)).join('\n');
  const bodyHtml = await page.evaluate((src) => SafeHtml.html(MD.render(src)), md);
  await openExport(page, { title: '比较', bodyHtml, wrap: true });
  await page.click('#ex-zoom button[data-v="1"]');
  const count = await page.locator('.pdf-page').count();
  assert.ok(count >= 6, `${count} pages`);
  assert.ok(await page.locator('#ex-stage .pdf-gap').count() >= count - 2, 'pages carry only their part of the document');
  for (const n of [1, 2, Math.ceil(count / 2), count]) {
    const el = page.locator(`.pdf-page[data-page="${n}"]`);
    await el.scrollIntoViewIfNeeded();
    const spared = await el.screenshot();
    await page.evaluate((n) => {
      const slice = document.querySelector(`.pdf-page[data-page="${n}"] .pdf-page-slice`);
      const root = document.querySelector('.pdf-measure .doc-paper');
      const scope = document.createElement('div');
      scope.className = 'pdf-doc-scope';
      scope.style.width = document.querySelector('.pdf-measure').style.width;
      scope.appendChild(root.cloneNode(true));
      slice.replaceChildren(scope);
    }, n);
    const full = await el.screenshot();
    assert.ok(spared.equals(full), `page ${n} differs from its full-copy rendering`);
  }
  assert.deepEqual(await readBounds(page).then((b) => b.length), count);
});

// In the page: opens the dialog on `body` and notes what it shows right after
// the call and at every change of its hint, until the opening settles. With
// `switchPaper`, picks Letter the first time the pages are half filled.
function watchOpening({ body, switchPaper }) {
  const states = [];
  let switched = false;
  const look = () => {
    const bodies = [...document.querySelectorAll('#ex-stage .pdf-page-body')];
    const state = {
      shown: !document.getElementById('ex-overlay').classList.contains('hidden'),
      status: document.querySelector('#ex-stage .ex-status')?.textContent ?? null,
      measuring: !!document.querySelector('.pdf-measure'),
      hint: document.getElementById('ex-hint').textContent,
      pages: bodies.length,
      width: document.querySelector('#ex-stage .pdf-page')?.style.width ?? null,
      filled: bodies.filter((b) => b.firstChild).length,
      exportable: !document.getElementById('ex-go').disabled,
    };
    states.push(state);
    if (switchPaper && !switched && state.filled && state.filled < state.pages) {
      switched = true;
      document.querySelector('#ex-size [data-v="letter"]').click();
      look();
    }
  };
  const opening = ExportDialog.open({ title: '年鉴', bodyHtml: body, wrap: true });
  look();
  const observer = new MutationObserver(look);
  observer.observe(document.getElementById('ex-hint'), { childList: true, characterData: true, subtree: true });
  return opening.then(() => {
    observer.disconnect();
    look();
    return states;
  });
}

test('a long document: the dialog says it is working at once, pages fill in between paints, the export waits for all', async () => {
  const { page } = file.app;
  const body = await page.evaluate((md) => SafeHtml.html(MD.render(md)), longMixedMarkdown(120));
  const states = await page.evaluate(watchOpening, { body });
  const [first, ...later] = states;
  assert.deepEqual(first, { shown: true, status: '正在排版…', measuring: false, hint: '正在分页…', pages: 0, width: null, filled: 0, exportable: false },
    'shown before any work');
  const partial = later.filter((s) => s.pages && s.filled < s.pages);
  assert.ok(partial.length >= 1 && partial[0].filled === 1, "the first page is shown on its own first");
  for (const s of partial) {
    assert.equal(s.hint, `正在排版…已排好 ${s.filled} / ${s.pages} 页`);
    assert.equal(s.exportable, false);
  }
  assert.ok(partial.every((s, i) => i === 0 || s.filled > partial[i - 1].filled), 'filled in order');
  const last = states[states.length - 1];
  assert.equal(last.filled, last.pages);
  assert.ok(last.pages > 40, `${last.pages} pages`);
  assert.equal(last.hint, '预览与导出结果一致；有页码与页眉的纸张就是最终成品。');
  assert.equal(last.exportable, true);
  assert.equal(await page.textContent('#ex-meta').then((t) => t.startsWith(`共 ${last.pages} 页`)), true);

  // Another paper while the pages fill: laid out at once, and the rest of the
  // first filling stops.
  const again = await page.evaluate(watchOpening, { body, switchPaper: true });
  const i = again.findIndex((s) => s.filled && s.filled < s.pages);
  const [before, after] = [again[i], again[i + 1]];
  assert.deepEqual([before.width, after.width], ['793.7px', '816px'], 'laid out again on Letter');
  assert.equal(after.filled, after.pages);
  assert.equal(after.exportable, true);
  assert.equal(after.hint, '预览与导出结果一致；有页码与页眉的纸张就是最终成品。');
  assert.deepEqual(again[again.length - 1], after, 'nothing changed afterwards');
  assert.equal(await activeOf(page, 'ex-size'), 'letter');
});
