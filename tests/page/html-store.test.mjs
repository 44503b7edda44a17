// The HTML editor's document store: what lands in the store and when (one
// timer for the editor, the source and the title), and documents handed
// over from outside. What both editors share (the first start, the list and
// a restart, the counts, new and delete, a storage that refuses writes) is
// tested over both in doc-store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp, reloadWithStore, storedList } from '../support/page.mjs';
import { htmlView } from '../support/doc-views.mjs';

const KEY = 'zorv_html_docs_v1';

let env;
let plain; // real time
let timed; // Playwright's clock, paused: time moves only by runFor
before(async () => {
  env = await setUp();
  [plain, timed] = await Promise.all([env.open(), env.open({ clock: true })]);
});
after(async () => { await env?.close(); });

// Starts the page again on a store holding `docs`, with the HTML view shown.
async function restart(app, docs) {
  await reloadWithStore(app.page, KEY, docs);
  await app.page.click('#tab-html');
  return app;
}

const record = (id, title, content, extra = {}) =>
  ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1, ...extra });

const stored = (page) => storedList(page, KEY);

const view = (page) => page.evaluate(htmlView);

// Markup typed into the visual editor, as the editor reports an edit.
async function typeInEditor(page, html) {
  await page.evaluate((h) => {
    const editor = document.getElementById('html-editor');
    editor.innerHTML = h;
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  }, html);
}

test('autosave: editor and source after 300 ms, title after 400 ms, one timer shared by all three', async () => {
  const app = await restart(timed);
  const { page } = app;
  const clock = page.clock;
  const before = await stored(page);

  await typeInEditor(page, '<p>Hello 世界</p>');
  assert.equal(await page.textContent('#html-count'), '3 字', 'the count follows at once');
  await clock.runFor(299);
  assert.deepEqual(await stored(page), before, 'nothing before 300 ms');
  await clock.runFor(1);
  let doc = (await stored(page))[0];
  assert.equal(doc.content, '<p>Hello 世界</p>');
  assert.ok(doc.updated >= before[0].updated);

  // A title edit replaces the pending editor save with its own 400 ms.
  await typeInEditor(page, '<p>二</p>');
  await clock.runFor(200);
  await page.fill('#html-title', '周报');
  await clock.runFor(399);
  assert.equal((await stored(page))[0].content, '<p>Hello 世界</p>', 'the editor save was cancelled');
  assert.equal(await page.textContent('#html-doc-items li.active'), '未命名网页');
  await clock.runFor(1);
  doc = (await stored(page))[0];
  assert.deepEqual([doc.title, doc.content], ['周报', '<p>二</p>'], 'the title save stores everything shown');
  assert.equal(await page.textContent('#html-doc-items li.active'), '周报', 'and redraws the list');

  // An editor edit after a title edit: 300 ms, and the list waits.
  await page.fill('#html-title', '周报2');
  await typeInEditor(page, '<p>三</p>');
  await clock.runFor(300);
  doc = (await stored(page))[0];
  assert.deepEqual([doc.title, doc.content], ['周报2', '<p>三</p>']);

  // In source mode the source text is what is saved; typing there leaves the count alone.
  await page.click('#btn-html-src');
  await page.fill('#html-src', '<h2>源码</h2>');
  assert.equal(await page.textContent('#html-count'), '1 字');
  await clock.runFor(300);
  assert.equal((await stored(page))[0].content, '<h2>源码</h2>');
  await page.click('#btn-html-src');
  assert.equal(await page.textContent('#html-count'), '2 字', 'leaving source mode recounts');

  // A cleared title is stored as the default; the field stays empty.
  await page.fill('#html-title', '');
  await clock.runFor(400);
  assert.equal((await stored(page))[0].title, '未命名网页');
  assert.equal(await page.inputValue('#html-title'), '');
  assert.deepEqual((await view(page)).items, ['*未命名网页|未命名网页']);
  assert.deepEqual(app.problems(), []);
});

test('loadDoc creates a current document in the editing pane, whatever mode was on, and leaves the old one as it was', async () => {
  const app = await restart(plain, [record('h1', '原来的', '<p>原来</p>')]);
  const { page } = app;
  const shownPane = () => page.evaluate(() => ['html-edit-pane', 'html-src-pane', 'html-frame']
    .filter((id) => !document.getElementById(id).classList.contains('hidden')));
  // From source mode entered from the editing pane, and from the preview.
  for (const [how, steps] of [['source', ['#btn-html-src']], ['source from preview', ['#btn-html-preview', '#btn-html-src']]]) {
    await restart(plain, [record('h1', '原来的', '<p>原来</p>')]);
    for (const step of steps) {
      await page.click(step);
      await page.waitForTimeout(50);
    }
    await page.fill('#html-src', '<p>源码里改的</p>');
    await page.evaluate(() => HTMLEditor.loadDoc('来的', '<h1>来的</h1>', 'h1{color:red}'));
    assert.deepEqual(await shownPane(), ['html-edit-pane'], how);
    const shown = await view(page);
    assert.deepEqual([shown.title, shown.editor, shown.items], ['来的', '<h1>来的</h1>', ['*来的|来的', '原来的|原来的']], how);
    assert.deepEqual(await page.evaluate(() => ['btn-html-src', 'btn-html-preview']
      .map((id) => document.getElementById(id).classList.contains('btn-primary'))), [false, false], how);
    const list = await stored(page);
    assert.deepEqual(list.map((d) => [d.title, d.content, d.css]),
      [['来的', '<h1>来的</h1>', 'h1{color:red}'], ['原来的', '<p>源码里改的</p>', '']], how);
  }
  // Empty parts take the defaults.
  await page.evaluate(() => HTMLEditor.loadDoc('', '', ''));
  const first = (await stored(page))[0];
  assert.deepEqual([first.title, first.content, first.css, first.bodyClass], ['未命名网页', '', '', '']);
  assert.deepEqual(app.problems(), []);
});
