// Document markup from the Markdown workbench runs nothing: every vector of
// the corpus, written into a document, stays inert in the preview (alone and
// as an edit in the middle of a document), in the markup handed over to the
// HTML editor, and in the exported .html file opened as a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { textAreaView } from '../support/md-text.mjs';
import { VECTORS, recordersScript, provokeAndInspect, ranAfter, sweepVectors, confine } from '../support/xss.mjs';

const BATCH = 25;

// Stands in for the HTML editor's document loading and records every
// download instead of starting it; `nextDownload` settles at the next one.
function captures() {
  window.handedOver = [];
  window.downloads = [];
  let announce;
  window.nextDownload = new Promise((resolve) => { announce = resolve; });
  window.addEventListener('DOMContentLoaded', () => {
    HTMLEditor.loadDoc = (title, html) => { window.handedOver.push(html); };
    FileSaver.download = (name, content) => {
      window.downloads.push([name, String(content)]);
      announce();
      window.nextDownload = new Promise((resolve) => { announce = resolve; });
    };
  });
}

const file = pageForFile({ init: [recordersScript, captures, textAreaView] }, ({ env, app }) => confine(app.page, env.server.origin));

test('no vector runs in the preview, alone or typed into the middle of a document', async () => {
  const { page } = file.app;
  const leaks = await sweepVectors(page, `
    const editor = mdEditorAsTextArea();
    const preview = document.getElementById('md-preview');
    const type = (text) => { editor.value = text; editor.dispatchEvent(new Event('input', { bubbles: true })); return MD.whenRendered(); };
    await type('# 前\\n\\n段落\\n\\n后一段\\n');
    await type('# 前\\n\\n段落\\n\\n' + payload + '\\n\\n后一段\\n');
    const inMiddle = provoke(preview);
    await type(payload);
    return inMiddle.concat(provoke(preview));
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(page.url()).pathname, '/index.html');
});

test('no vector runs in the markup handed over to the HTML editor', async () => {
  const { page } = file.app;
  const leaks = await sweepVectors(page, `
    const editor = mdEditorAsTextArea();
    editor.value = payload;
    editor.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('btn-send-html').click();
    document.getElementById('tab-md').click();
    const html = window.handedOver.pop();
    const host = document.getElementById('handed') || document.body.appendChild(Object.assign(document.createElement('div'), { id: 'handed' }));
    host.innerHTML = html;
    return provoke(host);
  `);
  await page.evaluate(() => document.getElementById('handed')?.remove());
  assert.deepEqual(leaks, []);
});

test('no vector runs in the exported .html file opened as a page', async () => {
  const { page } = file.app;
  // Export each vector as its own document.
  const files = [];
  for (let at = 0; at < VECTORS.length; at += BATCH) {
    const batch = VECTORS.slice(at, at + BATCH).map((v) => v.payload);
    files.push(...await page.evaluate(async (payloads) => {
      const editor = mdEditorAsTextArea();
      const out = [];
      for (const payload of payloads) {
        editor.value = payload;
        editor.dispatchEvent(new Event('input', { bubbles: true }));
        window.downloads = [];
        const saved = window.nextDownload;
        document.getElementById('btn-export-html').click();
        await Promise.race([saved, new Promise((r) => setTimeout(r, 5000))]);
        out.push(window.downloads[0]);
      }
      return out;
    }, batch));
  }
  assert.equal(files.length, VECTORS.length);
  assert.ok(files.every((f) => f && f[0].endsWith('.html') && f[1].includes('<div class="doc-paper">')));
  assert.equal((await ranAfter(page, 0)).length, 0);

  // Open every file as the document of a viewer page that has the same
  // recorders (its window, and so the recorders, outlive each document); two
  // viewers take turns. No navigation leaves the page and nothing is
  // fetched: whatever a file could still do, it has to do by itself.
  const context = await file.env.browser.newContext();
  const leaks = [];
  const view = async (first) => {
    const viewer = await context.newPage();
    await viewer.addInitScript(recordersScript);
    await viewer.route('**/*', (route) => {
      const request = route.request();
      if (request.isNavigationRequest() && request.frame() === viewer.mainFrame()) {
        return request.url() === 'http://export.test/'
          ? route.fulfill({ contentType: 'text/html', body: '' })
          : route.fulfill({ status: 204 });
      }
      return route.abort();
    });
    await viewer.goto('http://export.test/');
    for (let n = first; n < files.length; n += 2) {
      await viewer.setContent(files[n][1]);
      const found = await viewer.evaluate((inspect) => {
        // eslint-disable-next-line no-new-func
        return new Function('root', `return (${inspect})(root);`)(document.body);
      }, provokeAndInspect.toString());
      const ran = await ranAfter(viewer, 30);
      if (found.length || ran.length) leaks.push(`${VECTORS[n].title}: ${[...found, ...ran].join(', ')}`);
    }
    // Handlers of the last file get their time too.
    const late = await ranAfter(viewer, 200);
    if (late.length) leaks.push(`late: ${late.join(', ')}`);
  };
  try {
    await Promise.all([view(0), view(1)]);
  } finally {
    await context.close();
  }
  assert.deepEqual(leaks, []);
  // The vectors' own addresses fail to load, as they should; nothing throws.
  assert.deepEqual(file.app.pageErrors, []);
});
