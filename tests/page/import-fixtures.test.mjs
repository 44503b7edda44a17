// Real exported pages imported as a user would bring them: a pandoc page
// with its linked style sheet and an image in a subfolder, and a LibreOffice
// HTML export with its image beside it. Each comes in styled, with its
// images inlined and nothing reported missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageForFile } from '../support/page.mjs';

const FIXTURES = fileURLToPath(new URL('../fixtures/import/', import.meta.url));
const TYPES = { '.html': 'text/html', '.css': 'text/css', '.png': 'image/png' };

// Every file under a fixture folder, as a drop of that folder delivers them.
function folderFiles(name) {
  const root = join(FIXTURES, name);
  const walk = (dir) => readdirSync(dir).sort().flatMap((entry) => {
    const path = join(dir, entry);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
  return walk(root).map((path) => ({
    name: relative(root, path).split('/').pop(),
    type: TYPES[path.slice(path.lastIndexOf('.'))] || '',
    base64: readFileSync(path).toString('base64'),
  }));
}

const file = pageForFile({}, ({ app }) => app.page.click('#tab-html'));

// Imports the files in the page, by the import itself or as a drop, and
// answers what the user would see: alert, notice, the stored document, and
// the look of the editor once the preview is turned off.
async function importFolder(files, how) {
  const { page } = file.app;
  await page.evaluate(async ([list, way]) => {
    const made = list.map((f) => new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    window.done = false;
    const run = way === 'drop' ? App.routeDrop(made) : HTMLEditor.importFiles(made);
    run.then(() => { window.done = true; });
  }, [files, how]);
  await page.waitForFunction(() => window.done || document.querySelector('.ui-overlay'));
  const alert = await page.evaluate(() => document.querySelector('.ui-overlay .ui-msg')?.textContent ?? null);
  if (alert !== null) await page.click('.ui-overlay .ui-btn');
  await page.waitForFunction(() => window.done && !document.getElementById('html-frame').classList.contains('hidden'));
  const toast = await page.textContent('#toast');
  await page.click('#btn-html-preview');
  await page.waitForFunction(() => [...document.querySelectorAll('#html-editor img')].every((img) => img.complete && img.naturalWidth));
  const doc = await page.evaluate(async () => (await DocList.stored('zorv_html_docs_v1'))[0]);
  return { alert, toast, doc };
}

const styleOf = (selector, props) => file.app.page.$eval(selector, (el, names) => {
  const style = getComputedStyle(el);
  return names.map((n) => style.getPropertyValue(n));
}, props);

test('a pandoc page with its style sheet and an image in a subfolder', async () => {
  const files = folderFiles('pandoc');
  assert.deepEqual(files.map((f) => f.name), ['chart.png', 'report.html', 'style.css']);
  const { alert, toast, doc } = await importFolder(files, 'import');
  assert.equal(alert, null);
  assert.equal(toast, '已导入 1 份文档（含外部样式）');
  assert.equal(doc.title, 'report');
  assert.match(doc.css, /border-collapse: collapse/);
  assert.match(doc.content, /<img src="data:image\/png;base64,[^"]+" alt="销售趋势">/);
  assert.match(doc.content, /<td>华东<\/td>/);
  assert.deepEqual(await styleOf('#html-editor h1', ['color', 'border-bottom-width']), ['rgb(0, 90, 140)', '2px']);
  assert.deepEqual(await styleOf('#html-editor th', ['background-color']), ['rgb(230, 238, 250)']);
  assert.deepEqual(await file.app.page.$eval('#html-editor img', (img) => [img.naturalWidth, img.naturalHeight]), [48, 32]);
});

test('a LibreOffice export dropped on the window with its image', async () => {
  const files = folderFiles('libreoffice');
  const { alert, toast, doc } = await importFolder(files, 'drop');
  assert.equal(alert, null);
  assert.equal(toast, '已导入：1 个网页');
  assert.equal(doc.title, 'memo');
  assert.match(doc.css, /h1\.western \{ font-family: "Calibri", serif; font-size: 16pt/);
  assert.match(doc.content, /会议纪要/);
  assert.match(doc.content, /<img src="data:image\/png;base64,[^"]+" align="bottom" width="32"/);
  assert.deepEqual(await styleOf('#html-editor h1', ['color', 'font-size']), ['rgb(79, 129, 189)', '21.3333px']);
  assert.equal(await file.app.page.$eval('#html-editor img', (img) => img.naturalWidth), 24);
  assert.equal(await file.app.page.locator('#html-editor table td').count() >= 6, true);
  assert.deepEqual(file.app.problems(), []);
});
