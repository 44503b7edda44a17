// Imported files run nothing: every vector of the corpus, imported as a web
// page, as the style sheet of a page, as a Markdown file, and dropped on the
// window, stays inert once the document is shown in the editor (and in the
// preview that a styled page opens).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp } from '../support/page.mjs';
import { VECTORS, recordersScript, provokeAndInspect, ranAfter } from '../support/xss.mjs';

const BATCH = 25;

// The shell refuses every navigation away from its page; so does this test
// (its own reloads aside), and nothing leaves the machine.
let allowReload = false;
async function confine(page, origin) {
  await page.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest() && request.frame() === page.mainFrame() &&
        !(allowReload && request.url() === `${origin}/index.html`)) return route.fulfill({ status: 204 });
    if (!request.url().startsWith(origin)) return route.abort();
    return route.continue();
  });
}

// Alerts of the import (missing references) answer themselves; each is
// counted, so the test knows the imports got that far.
function quietAlerts() {
  window.alerts = 0;
  window.addEventListener('DOMContentLoaded', () => {
    UI.alert = () => { window.alerts += 1; return Promise.resolve(true); };
  });
}

let env;
let app;
before(async () => {
  env = await setUp();
  app = await env.open({ init: [recordersScript, quietAlerts] });
  await confine(app.page, env.server.origin);
  await app.page.click('#tab-html');
});
after(async () => { await env?.close(); });

async function freshStore(page) {
  allowReload = true;
  try {
    // Leaving the page writes pending edits: leave it first, then clear.
    await page.reload();
    await page.evaluate(() => localStorage.clear());
    await page.reload();
  } finally {
    allowReload = false;
  }
  await page.click('#tab-html');
}

// Runs `step` (an async function body of `payload`, `provoke`, `index`) for
// each vector, a batch at a time, and collects what it found and what ran.
async function sweep(page, step) {
  await freshStore(page);
  const leaks = [];
  for (let at = 0; at < VECTORS.length; at += BATCH) {
    const batch = VECTORS.slice(at, at + BATCH);
    const findings = await page.evaluate(async ([payloads, inspect, body, from]) => {
      // eslint-disable-next-line no-new-func
      const provoke = new Function('root', `return (${inspect})(root);`);
      const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
      const run = new AsyncFunction('payload', 'provoke', 'index', body);
      const out = [];
      for (let i = 0; i < payloads.length; i += 1) out.push(await run(payloads[i], provoke, from + i));
      return out;
    }, [batch.map((v) => v.payload), provokeAndInspect.toString(), step, at]);
    findings.forEach((found, i) => { if (found.length) leaks.push(`${batch[i].title}: ${found.join(', ')}`); });
    const ran = await ranAfter(page, 120);
    if (ran.length) leaks.push(`vectors ${at}–${at + batch.length - 1}: ran ${ran.join(', ')}`);
  }
  await page.waitForTimeout(300);
  const late = await ranAfter(page, 0);
  if (late.length) leaks.push(`late: ${late.join(', ')}`);
  return leaks;
}

// Shows the imported document: the editor, and the preview when one opened.
const SHOW_AND_PROVOKE = `
  const editor = document.getElementById('html-editor');
  const frame = document.getElementById('html-frame');
  const found = [];
  if (!document.querySelector('#html-doc-items li.active')?.textContent.startsWith('v' + index)) found.push('not imported');
  for (let i = 0; i < 20 && !frame.classList.contains('hidden') && !(frame.contentDocument && frame.contentDocument.body && frame.srcdoc); i += 1) {
    await new Promise((r) => setTimeout(r, 10));
  }
  if (!frame.classList.contains('hidden') && frame.contentDocument && frame.contentDocument.body) {
    found.push(...provoke(frame.contentDocument.body));
    document.getElementById('btn-html-preview').click();
  }
  found.push(...provoke(editor));
  return found;
`;

test('no vector runs from an imported web page', async () => {
  const { page } = app;
  const leaks = await sweep(page, `
    await HTMLEditor.importFiles([new File([payload], 'v' + index + '.html', { type: 'text/html' })]);
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(page.url()).pathname, '/index.html');
});

test('no vector runs from an imported page\'s style sheet, linked or @imported', async () => {
  const { page } = app;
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
  const styled = await page.evaluate(() => JSON.parse(localStorage.getItem('zorv_html_docs_v1')).filter((d) => d.css.trim()).length);
  assert.equal(styled, VECTORS.length, 'every page took its style sheets');
});

test('no vector runs from an imported Markdown file', async () => {
  const leaks = await sweep(app.page, `
    await HTMLEditor.importFiles([new File([payload], 'v' + index + '.md')]);
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
});

test('no vector runs from a page dropped on the window with an image named by the vector', async () => {
  const { page } = app;
  const leaks = await sweep(page, `
    const dt = new DataTransfer();
    dt.items.add(new File([payload + '<img src="img/pic.png">'], 'v' + index + '.html', { type: 'text/html' }));
    dt.items.add(new File([payload], 'pic.png', { type: 'image/png' }));
    const before = document.querySelectorAll('#html-doc-items li').length;
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    for (let i = 0; i < 100 && document.querySelectorAll('#html-doc-items li').length === before; i += 1) {
      await new Promise((r) => setTimeout(r, 10));
    }
    ${SHOW_AND_PROVOKE}
  `);
  assert.deepEqual(leaks, []);
  assert.deepEqual(app.pageErrors, []);
});
