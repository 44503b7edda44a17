// Imported files run nothing: every vector of the corpus, imported as a web
// page, as the style sheet of a page, as a Markdown file, and dropped on the
// window, stays inert once the document is shown in the editor (and in the
// preview that a styled page opens).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile, clearStore } from '../support/page.mjs';
import { VECTORS, recordersScript, sweepVectors, confine } from '../support/xss.mjs';

// Alerts of the import (missing references) answer themselves; each is
// counted, so the test knows the imports got that far.
function quietAlerts() {
  window.alerts = 0;
  window.addEventListener('DOMContentLoaded', () => {
    UI.alert = () => { window.alerts += 1; return Promise.resolve(true); };
  });
}

let confined;
const file = pageForFile({ init: [recordersScript, quietAlerts] }, async ({ env, app }) => {
  confined = await confine(app.page, env.server.origin);
  await app.page.click('#tab-html');
});

async function freshStore(page) {
  // Leaving the page writes pending edits: leave it first, then clear.
  await confined.reload();
  await clearStore(page);
  await confined.reload();
  await page.click('#tab-html');
}

// Each sweep starts on an empty store.
async function sweep(page, step) {
  await freshStore(page);
  return sweepVectors(page, step);
}

// Shows the imported document: the editor, and the preview when one opened.
const SHOW_AND_PROVOKE = `
  const editor = document.getElementById('html-editor');
  const frame = document.getElementById('html-frame');
  const found = [];
  if (!document.querySelector('#html-doc-items li.active')?.textContent.startsWith('v' + index)) found.push('not imported');
  if (!frame.classList.contains('hidden') && frame.contentDocument?.URL !== 'about:srcdoc') {
    await new Promise((r) => { frame.addEventListener('load', r, { once: true }); setTimeout(r, 2000); });
  }
  if (!frame.classList.contains('hidden') && frame.contentDocument && frame.contentDocument.body) {
    found.push(...provoke(frame.contentDocument.body));
    document.getElementById('btn-html-preview').click();
  }
  found.push(...provoke(editor));
  return found;
`;

test('no vector runs from an imported web page', async () => {
  const { page } = file.app;
  const leaks = await sweep(page, `
    await HTMLEditor.importFiles([new File([payload], 'v' + index + '.html', { type: 'text/html' })]);
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(page.url()).pathname, '/index.html');
});

test('no vector runs from an imported page\'s style sheet, linked or @imported', async () => {
  const { page } = file.app;
  const leaks = await sweep(page, `
    const files = [
      new File(['<html><head><link rel="stylesheet" href="css/v.css"><style>@import "w.css";</style></head><body><p>x</p><link rel="stylesheet" href="v.css"><p>y</p></body></html>'],
        'v' + index + '.html'),
      new File([payload], 'v.css', { type: 'text/css' }),
      new File([payload], 'w.css', { type: 'text/css' }),
    ];
    await HTMLEditor.importFiles(files);
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
  const styled = await page.evaluate(async () => (await DocList.stored('zorv_html_docs_v1')).filter((d) => d.css.trim()).length);
  assert.equal(styled, VECTORS.length, 'every page took its style sheets');
});

test('no vector runs from an imported Markdown file', async () => {
  const leaks = await sweep(file.app.page, `
    await HTMLEditor.importFiles([new File([payload], 'v' + index + '.md')]);
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
});

test('no vector runs from a page dropped on the window with an image named by the vector', async () => {
  const { page } = file.app;
  const leaks = await sweep(page, `
    const dt = new DataTransfer();
    dt.items.add(new File([payload + '<img src="img/pic.png">'], 'v' + index + '.html', { type: 'text/html' }));
    dt.items.add(new File([payload], 'pic.png', { type: 'image/png' }));
    const count = () => document.querySelectorAll('#html-doc-items li').length;
    const before = count();
    let watch;
    const listed = new Promise((resolve) => {
      watch = new MutationObserver(() => { if (count() !== before) resolve(); });
      watch.observe(document.body, { childList: true, subtree: true });
      setTimeout(resolve, 5000);
    }).then(() => watch.disconnect());
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    await listed;
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
  assert.deepEqual(file.app.pageErrors, []);
});
