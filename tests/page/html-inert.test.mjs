// Document markup in the HTML editor runs nothing: every vector of the
// corpus stays inert when a stored document is shown, when a document is
// handed over, when typed or pasted source is taken back into the visual
// editor, in both renderings of the layout mode chooser, and in the
// preview frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile, clearStore } from '../support/page.mjs';
import { VECTORS, recordersScript, sweepVectors, confine } from '../support/xss.mjs';

const KEY = 'zorv_html_docs_v1';

let confined;
const file = pageForFile({ init: [recordersScript] }, async ({ env, app }) => {
  confined = await confine(app.page, env.server.origin);
  await app.page.click('#tab-html');
});

test('no vector runs when a stored document is shown', async () => {
  const { page } = file.app;
  // Every vector as a stored document of its own, shown one after another.
  await clearStore(page);
  await page.evaluate(([key, docs]) => localStorage.setItem(key, JSON.stringify(docs)), [KEY,
    VECTORS.map((v, i) => ({ id: `h${i}`, title: `v${i}`, content: v.payload, css: '', bodyClass: '', filePath: '', updated: 1 }))]);
  await reload(page);
  const leaks = await sweepVectors(page, `
    document.querySelector('#html-doc-items li[data-id="h' + index + '"]').click();
    return provoke(document.getElementById('html-editor'));
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(page.url()).pathname, '/index.html');
  await clearStore(page);
  await reload(page);
});

async function reload(page) {
  await confined.reload();
  await page.click('#tab-html');
}

test('no vector runs in a document handed over to the editor', async () => {
  const leaks = await sweepVectors(file.app.page, `
    HTMLEditor.loadDoc('v', payload, '');
    return provoke(document.getElementById('html-editor'));
  `);
  assert.deepEqual(leaks, []);
});

test('no vector runs when typed or pasted source is taken back into the visual editor', async () => {
  const leaks = await sweepVectors(file.app.page, `
    const src = document.getElementById('html-src');
    const toggle = document.getElementById('btn-html-src');
    const found = [];
    // Typed: the text area's value as input events leave it.
    toggle.click();
    src.value = payload;
    src.dispatchEvent(new Event('input', { bubbles: true }));
    toggle.click();
    found.push(...provoke(document.getElementById('html-editor')));
    // Pasted: inserted as text at the caret, between other source.
    toggle.click();
    src.value = '<p>前</p><p>后</p>';
    src.focus();
    src.setSelectionRange(8, 8);
    document.execCommand('insertText', false, payload);
    toggle.click();
    found.push(...provoke(document.getElementById('html-editor')));
    return found;
  `);
  assert.deepEqual(leaks, []);
});

test('no vector runs in either rendering of the layout mode chooser', async () => {
  const { page } = file.app;
  await page.evaluate(() => {
    window.opened = 0;
    HTMLEditor.loadDoc('flex', '<p>x</p>', '.row{display:flex} .box{padding:4px}');
  });
  const leaks = await sweepVectors(page, `
    const html = '<div class="row"><div class="box"><b>甲</b><p>一</p>' + payload +
      '</div><div class="box"><b>乙</b><p>二</p></div></div>';
    document.getElementById('btn-html-src').click();
    document.getElementById('html-src').value = html;
    document.getElementById('btn-html-src').click();
    // The source keeps what the sanitiser would drop; it is what is converted.
    document.getElementById('btn-html-src').click();
    document.getElementById('html-src').value = html;
    document.getElementById('btn-html-to-md').click();
    await new Promise((r) => setTimeout(r, 0));
    const box = document.querySelector('.lm-box');
    let found = [];
    if (box) {
      window.opened += 1;
      found = provoke(box.querySelector('.lm-cards'));
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    }
    document.getElementById('btn-html-src').click();
    return found;
  `);
  assert.deepEqual(leaks, []);
  const opened = await page.evaluate(() => window.opened);
  assert.ok(opened > VECTORS.length * 0.8, `the chooser opened for ${opened} of ${VECTORS.length} vectors`);
  assert.equal(await page.locator('.ui-overlay').count(), 0);
});

test('no vector runs in the preview frame, built from the editor or from the source', async () => {
  const leaks = await sweepVectors(file.app.page, `
    const frame = document.getElementById('html-frame');
    const previewBtn = document.getElementById('btn-html-preview');
    const srcBtn = document.getElementById('btn-html-src');
    const found = [];
    srcBtn.click();
    document.getElementById('html-src').value = payload;
    const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
    previewBtn.click();
    await Promise.race([loaded, new Promise((r) => setTimeout(r, 5000))]);
    found.push(...provoke(frame.contentDocument.body));
    previewBtn.click();
    srcBtn.click();
    if (frame.getAttribute('sandbox') !== 'allow-same-origin') found.push('sandbox ' + frame.getAttribute('sandbox'));
    return found;
  `);
  assert.deepEqual(leaks, []);
  assert.deepEqual(file.app.pageErrors, []);
});
