// The image PDF as a long job: pages drawn one at a time with nothing but
// the page being drawn in html2canvas's copy of the document, the count on
// the button where the user is looking, and a stop (the stop control or
// closing the dialog) that ends it cleanly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { openExport } from '../support/pages.mjs';

const IGNORE = 'data-html2canvas-ignore';

const pagesDoc = (n) => Array.from({ length: n },
  (_, i) => `<div style="height:980px;margin:0"><h2>第 ${i + 1} 页</h2><ul><li>一</li></ul></div>`).join('');

// Wraps html2canvas: notes at every call what the page shows and how many of
// the canvases it has handed out still hold pixels, and can hold the
// drawing of one page until released.
// Init scripts also run in the frame html2canvas draws in: the spy keeps to
// the page itself.
function drawSpy() {
  if (window !== window.top) return;
  window.addEventListener('DOMContentLoaded', () => {
    const real = window.html2canvas;
    window.spy = { calls: [], canvases: [], hold: null, release: null, drawing: 0, mostAtOnce: 0 };
    window.html2canvas = async (el, opts) => {
      const s = window.spy;
      const go = document.getElementById('ex-go');
      const outside = Array.from(document.body.children)
        .filter((x) => x.id !== 'ex-overlay' && !['STYLE', 'LINK'].includes(x.tagName));
      const drawn = Array.from(document.querySelectorAll('#ex-stage .pdf-slot')).filter((x) => !x.hasAttribute('data-html2canvas-ignore'));
      s.calls.push({
        page: el.getAttribute('data-page'),
        liveCanvases: s.canvases.filter((c) => c.width > 0).length,
        button: go.textContent,
        disabled: go.disabled,
        stopShown: !document.getElementById('ex-stop').classList.contains('hidden'),
        onlyItsSlot: drawn.length === 1 && drawn[0].contains(el),
        outsideLeftOut: outside.every((x) => x.hasAttribute('data-html2canvas-ignore')),
      });
      s.drawing += 1;
      s.mostAtOnce = Math.max(s.mostAtOnce, s.drawing);
      try {
        if (s.hold === el.getAttribute('data-page')) await new Promise((resolve) => { s.release = resolve; });
        const canvas = await real(el, opts);
        s.canvases.push(canvas);
        return canvas;
      } finally {
        s.drawing -= 1;
      }
    };
  });
}

let downloads = 0;
const file = pageForFile({ init: [drawSpy] }, ({ app }) => {
  app.page.on('download', () => { downloads += 1; });
});

const resetSpy = (page, hold = null) => page.evaluate((h) => {
  Object.assign(window.spy, { calls: [], canvases: [], hold: h, release: null, drawing: 0, mostAtOnce: 0 });
}, hold);

const held = (page) => page.waitForFunction(() => typeof window.spy.release === 'function');

// True when the element's middle is on screen and not covered or clipped away.
const inSight = (page, selector) => page.$eval(selector, (el) => {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  return r.height > 0 && y < innerHeight && x < innerWidth && el.contains(document.elementFromPoint(x, y));
});

// Whatever an export changes in the dialog while it runs is back as it was.
async function assertSettled(page) {
  assert.deepEqual(await page.evaluate((attr) => ({
    button: document.getElementById('ex-go').textContent,
    disabled: document.getElementById('ex-go').disabled,
    stopHidden: document.getElementById('ex-stop').classList.contains('hidden'),
    marked: document.querySelectorAll(`[${attr}]`).length,
    markers: document.querySelectorAll('#ex-stage .pdf-mk').length,
    stage: document.getElementById('ex-stage').className,
  }), IGNORE), { button: '导出 PDF', disabled: false, stopHidden: true, marked: 0, markers: 0, stage: 'pdf-stage' });
}

test('pages are drawn one at a time, alone, each canvas emptied before the next; the button counts them in sight', async () => {
  const { page } = file.app;
  await openExport(page, { title: '流', bodyHtml: pagesDoc(12), wrap: false });
  await resetSpy(page, '5');
  const before = downloads;
  const download = page.waitForEvent('download', { timeout: 120000 });
  await page.click('#ex-go');
  await held(page);

  // Mid-way, at the window's default size: the count is on the button, the
  // stop control and the hint beside it, all in sight, and neither a click
  // nor a change of the picked pages starts a second export.
  assert.equal(await page.textContent('#ex-go'), '正在生成 5 / 12…');
  assert.equal(await page.textContent('#ex-hint'), '正在生成第 5 / 12 页…');
  for (const selector of ['#ex-go', '#ex-stop', '#ex-hint']) assert.ok(await inSight(page, selector), selector);
  await page.click('#ex-invert');
  await page.click('#ex-invert');
  assert.equal(await page.$eval('#ex-go', (b) => b.disabled), true);
  await page.evaluate(() => window.spy.release());

  await download;
  await page.waitForFunction(() => !document.getElementById('ex-go').disabled);
  assert.equal(downloads - before, 1);
  assert.equal(await page.textContent('#ex-hint'), '已导出 12 页 · JPEG 压缩 · 文字为图像层');
  assert.ok(await inSight(page, '#ex-hint'));

  const spy = await page.evaluate(() => ({ ...window.spy, canvases: window.spy.canvases.map((c) => c.width) }));
  assert.deepEqual(spy.calls.map((c) => c.page), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12']);
  assert.equal(spy.mostAtOnce, 1, 'never two pages drawn at once');
  assert.ok(spy.calls.every((c) => c.liveCanvases === 0), 'every earlier canvas is emptied before the next page');
  assert.deepEqual(spy.canvases, Array(12).fill(0), 'the last one too');
  spy.calls.forEach((c, i) => {
    assert.equal(c.button, `正在生成 ${i + 1} / 12…`);
    assert.ok(c.disabled && c.stopShown, `page ${c.page}`);
    assert.ok(c.onlyItsSlot && c.outsideLeftOut, `page ${c.page}: only its own slot is copied`);
  });
  await assertSettled(page);
});

const STOPS = [
  ['the stop control', (page) => page.click('#ex-stop'), true],
  ['closing the dialog', (page) => page.click('#ex-close'), false],
];

for (const [how, stop, staysOpen] of STOPS) {
  test(`${how} ends an image export cleanly: no file, no further page, everything restored`, async () => {
    const { page } = file.app;
    await openExport(page, { title: '停', bodyHtml: pagesDoc(4), wrap: false });
    await resetSpy(page, '2');
    const before = downloads;
    await page.click('#ex-go');
    await held(page);
    await stop(page);
    await page.evaluate(() => window.spy.release());
    await page.waitForFunction(() => !document.getElementById('ex-go').disabled
      && document.getElementById('ex-stop').classList.contains('hidden'));

    assert.deepEqual(await page.evaluate(() => window.spy.calls.map((c) => c.page)), ['1', '2']);
    assert.equal(await page.evaluate(() => window.spy.canvases.filter((c) => c.width > 0).length), 0);
    if (staysOpen) {
      assert.equal(await page.textContent('#ex-hint'), '已停止导出，没有生成文件。');
      await assertSettled(page);
    } else {
      assert.equal(await page.$eval('#ex-overlay', (o) => o.classList.contains('hidden')), true);
      assert.equal(await page.locator(`[${IGNORE}]`).count(), 0);
    }

    // Still responsive: the next export runs to its file.
    await openExport(page, { title: '再', bodyHtml: pagesDoc(2), wrap: false });
    await resetSpy(page);
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.click('#ex-go')]);
    assert.equal(download.suggestedFilename(), '再.pdf');
    await page.waitForFunction(() => !document.getElementById('ex-go').disabled);
    assert.equal(downloads - before, 1, 'only the second export wrote a file');
    await assertSettled(page);
    await page.evaluate(() => ExportDialog.close());
  });
}
