// Leaving the page right after typing keeps what was typed, in both editors:
// edits still waiting for their write delay are written on the way out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile, reloadPage, clearStore, storedList } from '../support/page.mjs';
import { fillMd } from '../support/md-text.mjs';

const file = pagesForFile();

test('a reload right after typing keeps the last edits of both editors', async () => {
  const app = await file.env.open();
  const { page } = app;
  try {
    await clearStore(page);
    await reloadPage(page);
    await page.click('#btn-new-doc');
    await page.fill('#doc-title', '刚起的名字');
    await fillMd(page, '刚打的字');
    await page.click('#tab-html');
    await page.click('#btn-html-new-doc');
    await page.fill('#html-title', '网页名字');
    await page.evaluate(() => {
      const editor = document.getElementById('html-editor');
      editor.textContent = '刚改的网页';
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // Well inside the 300 and 400 ms write delays.
    await reloadPage(page);
    const stored = [
      (await storedList(page, 'zorv_md_docs_v1'))[0],
      (await storedList(page, 'zorv_html_docs_v1'))[0],
    ];
    assert.deepEqual([stored[0].name, stored[0].content], ['刚起的名字', '刚打的字']);
    assert.deepEqual([stored[1].title, stored[1].content], ['网页名字', '刚改的网页']);
    assert.deepEqual(app.problems(), []);
  } finally {
    await app.close();
  }
});
