// The HTML editor's document store: what lands in the store and when, the
// list, the count, new and delete, the hand-over from the Markdown
// workbench, and a storage that refuses writes. What both editors share is
// tested over both in doc-store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp, reloadWithStore, storedList } from '../support/page.mjs';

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
// An old list that cannot be read is kept and the user is told; the notice
// is dismissed here and looked at by the tests of moving in.
async function restart(app, docs) {
  await reloadWithStore(app.page, KEY, docs);
  if (await app.page.locator('.ui-overlay').count()) await app.page.click('.ui-overlay .ui-btn.primary');
  await app.page.click('#tab-html');
  return app;
}

const record = (id, title, content, extra = {}) =>
  ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1, ...extra });

const stored = (page) => storedList(page, KEY);

const view = (page) => page.evaluate(() => ({
  items: [...document.querySelectorAll('#html-doc-items li')].map((li) =>
    `${li.classList.contains('active') ? '*' : ''}${li.textContent}|${li.title}`),
  title: document.getElementById('html-title').value,
  editor: document.getElementById('html-editor').innerHTML,
  source: document.getElementById('html-src').value,
  count: document.getElementById('html-count').textContent,
}));

// Markup typed into the visual editor, as the editor reports an edit.
async function typeInEditor(page, html) {
  await page.evaluate((h) => {
    const editor = document.getElementById('html-editor');
    editor.innerHTML = h;
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  }, html);
}

const alerts = (page) => page.$$eval('.ui-overlay .ui-msg', (els) => els.map((e) => e.textContent));

test('first start, an empty store and an unreadable one: one empty 未命名网页, stored with its fields in order', async () => {
  for (const docs of [undefined, '[]', '{oops', '{"id":"h1"}']) {
    const app = await restart(plain, docs);
    const list = await stored(app.page);
    assert.equal(list.length, 1, String(docs));
    assert.deepEqual(Object.keys(list[0]), ['id', 'title', 'content', 'css', 'bodyClass', 'filePath', 'updated']);
    assert.deepEqual([list[0].title, list[0].content, list[0].css, list[0].bodyClass, list[0].filePath],
      ['未命名网页', '', '', '', '']);
    assert.match(list[0].id, /^h\d{13}\d{1,3}$/);
    assert.ok(list[0].id.startsWith(`h${list[0].updated}`), 'the id carries the creation time');
    assert.deepEqual(await view(app.page), { items: ['*未命名网页|未命名网页'], title: '未命名网页', editor: '', source: '', count: '' });
    assert.deepEqual(app.problems(), []);
  }
});

test('a stored list is shown newest first as it was, and switching documents does not reorder it', async () => {
  const docs = [record('h2', '第二', '<p>二</p>'), record('h1', '', '<p>一</p>'), record('h0', '第零', '<p>零</p>')];
  const app = await restart(plain, docs);
  const { page } = app;
  assert.deepEqual(await view(page), {
    items: ['*第二|第二', '未命名网页|', '第零|第零'], title: '第二', editor: '<p>二</p>', source: '<p>二</p>', count: '1 字',
  });
  assert.deepEqual(await stored(page), docs, 'loading writes nothing');
  await page.click('#html-doc-items li:nth-child(2)');
  assert.deepEqual(await view(page), {
    items: ['第二|第二', '*未命名网页|', '第零|第零'], title: '', editor: '<p>一</p>', source: '<p>一</p>', count: '1 字',
  });
  // The switch stored the document that was open; a title emptied in the
  // record is stored as the default from then on.
  await page.click('#html-doc-items li:nth-child(3)');
  assert.deepEqual((await stored(page)).map((d) => [d.id, d.title]), [['h2', '第二'], ['h1', '未命名网页'], ['h0', '第零']]);
  // Clicking the current entry does nothing, not even a save.
  await page.evaluate(() => { window.writes = 0; const put = IDBObjectStore.prototype.put; IDBObjectStore.prototype.put = function (...a) { window.writes += 1; return put.apply(this, a); }; });
  await page.click('#html-doc-items li:nth-child(3)');
  assert.equal(await page.evaluate(() => window.writes), 0);
  assert.deepEqual(app.problems(), []);
});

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

test('count: CJK characters and ASCII letter runs of the editor text', async () => {
  const app = await restart(plain);
  const cases = [
    ['Hello 世界 123', '3 字'],
    ['   \n ', ''],
    ['', ''],
    ['don\'t stop-me now', '5 字'],
    ['\u4E00\u9FA5\u9FA6\u3400ｶﾅé', '2 字'],
    ['<b>ab</b>cd <i>e</i>', '2 字'],
    ['<p>汉字</p><p>abc</p>', '3 字'],
  ];
  for (const [html, expected] of cases) {
    await typeInEditor(app.page, html);
    assert.equal(await app.page.textContent('#html-count'), expected, JSON.stringify(html));
  }
});

test('new and delete; deleting the last document leaves an empty state that stores nothing', async () => {
  const app = await restart(timed, [record('h2', '新', '<p>新的</p>'), record('h1', '旧', '<p>旧的</p>')]);
  const { page } = app;
  const clock = page.clock;

  // New stores the open document first, then shows an empty one.
  await typeInEditor(page, '<p>新的，改过</p>');
  await page.click('#btn-html-new-doc');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'html-title');
  let list = await stored(page);
  assert.deepEqual(list.map((d) => [d.title, d.content]), [['未命名网页', ''], ['新', '<p>新的，改过</p>'], ['旧', '<p>旧的</p>']]);

  // Delete asks with the title field's text, in the danger style; an unsaved
  // edit of the deleted document is not stored first.
  await page.fill('#html-title', '草稿');
  await page.click('#btn-html-del');
  const dialog = await page.evaluate(() => {
    const box = document.querySelector('.ui-overlay .ui-box');
    return [box.querySelector('.ui-msg').textContent, [...box.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`)];
  });
  assert.deepEqual(dialog, ['确定删除「草稿」？此操作不可恢复。', ['ui-btn:取消', 'ui-btn danger:删除']]);
  await page.click('.ui-overlay .ui-btn:not(.danger)');
  assert.equal((await stored(page)).length, 3, 'cancel keeps it');
  await page.click('#btn-html-del');
  await page.click('.ui-overlay .ui-btn.danger');
  assert.equal(await page.textContent('#toast'), '已删除');
  assert.deepEqual((await view(page)).items, ['*新|新', '旧|旧'], 'the newest remaining one is shown');
  await clock.runFor(1000);
  assert.deepEqual((await stored(page)).map((d) => d.title), ['新', '旧']);

  for (let i = 0; i < 2; i += 1) {
    await page.click('#btn-html-del');
    await page.click('.ui-overlay .ui-btn.danger');
  }
  assert.deepEqual(await stored(page), []);
  assert.deepEqual(await view(page), { items: [], title: '', editor: '', source: '', count: '' });
  assert.deepEqual(await page.evaluate(() => {
    const el = document.getElementById('html-saved-to');
    return [el.textContent, el.title, el.className, document.getElementById('html-edit-pane').classList.contains('hidden')];
  }), ['', '', 'saved-to', false]);

  // Typing and every action that needs a document store nothing and ask nothing.
  await page.fill('#html-title', 't');
  await typeInEditor(page, '<p>无处可存</p>');
  await clock.runFor(1000);
  for (const id of ['#btn-save-html', '#btn-saveas-html', '#btn-html-to-md', '#btn-html-export-md', '#btn-html-print', '#btn-html-del']) {
    await page.click(id);
  }
  await clock.runFor(500);
  assert.deepEqual(await stored(page), []);
  assert.equal(await page.locator('.ui-overlay').count(), 0);

  await page.click('#btn-html-new-doc');
  list = await stored(page);
  assert.deepEqual(list.map((d) => [d.title, d.content]), [['未命名网页', '']]);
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

test('a storage that refuses writes (a document with a large inlined image) loses nothing, keeps the stored list, and says so once', async () => {
  const app = await restart(plain);
  const { page } = app;
  try {
    await typeInEditor(page, '<p>存得下</p>');
    await page.fill('#html-title', '小文档');
    await page.click('#btn-html-new-doc');

    // A store with room for small documents only.
    await page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value, key) {
        if (JSON.stringify(value).length > 1024 * 1024) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        return put.call(this, value, key);
      };
      window.realPut = put;
    });
    const big = await page.evaluate(() => {
      const image = `<p>大图</p><img src="data:image/png;base64,${'A'.repeat(6 * 1024 * 1024)}">`;
      HTMLEditor.loadDoc('大文档', image, '');
      return image.length;
    });
    await page.waitForSelector('.ui-overlay');
    const told = await alerts(page);
    assert.equal(told.length, 1);
    assert.match(told[0], /存储空间已满/);
    assert.match(told[0], /只保存在这里/);
    assert.match(told[0], /「保存」或「另存为」/);
    await page.click('.ui-overlay .ui-btn.primary');
    // The open document was stored before the new one was refused.
    const good = await stored(page);
    assert.deepEqual(good.map((d) => [d.title, d.content]), [['未命名网页', ''], ['小文档', '<p>存得下</p>']]);

    // More refused writes: typing, a title, a switch, a new document. No second alert.
    await typeInEditor(page, (await page.evaluate(() => document.getElementById('html-editor').innerHTML)) + '<p>又加一段</p>');
    await page.fill('#html-title', '大文档2');
    await page.waitForTimeout(500);
    await page.click('#html-doc-items li:nth-child(3)');
    await page.click('#html-doc-items li:nth-child(1)');
    assert.deepEqual(await alerts(page), []);
    assert.deepEqual(await stored(page), good);

    // Everything is still in the window.
    const shown = await view(page);
    assert.deepEqual(shown.items, ['*大文档2|大文档2', '未命名网页|未命名网页', '小文档|小文档']);
    assert.equal(shown.editor.length, big + '<p>又加一段</p>'.length);

    // Deleting the large document makes room: the next write stores the rest.
    await page.click('#btn-html-del');
    await page.click('.ui-overlay .ui-btn.danger');
    assert.deepEqual((await stored(page)).map((d) => [d.title, d.content]), [['未命名网页', ''], ['小文档', '<p>存得下</p>']]);

    // A later refusal is told again, once.
    await page.evaluate(() => {
      IDBObjectStore.prototype.put = function () { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
    });
    await typeInEditor(page, '<p>x</p>');
    await page.waitForSelector('.ui-overlay');
    await typeInEditor(page, '<p>xy</p>');
    await page.waitForTimeout(400);
    assert.equal((await alerts(page)).length, 1);
    assert.deepEqual(app.problems(), []);
  } finally {
    await page.evaluate(() => { if (window.realPut) IDBObjectStore.prototype.put = window.realPut; });
    await restart(plain);
  }
});
