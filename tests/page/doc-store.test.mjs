// Both editors' document stores: one record per document in the page's
// database, the old local-storage lists moved in once, an edit that writes
// only its own document, and what survives a crash and a restart. Every case
// runs over both editors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile, reloadPage, reloadWithStore, clearStore, storedList, whenEditorsReady } from '../support/page.mjs';

const EDITORS = [
  {
    name: 'Markdown', key: 'zorv_md_docs_v1', kind: 'md', tab: '#tab-md', items: '#doc-items li', newButton: '#btn-new-doc',
    savedTo: 'md-saved-to', saveButton: 'btn-save-md', noun: '文档', file: '/Users/me/notes/周报.md',
    record: (id, title, content) => ({ id, name: title, content, filePath: '', updated: 1 }),
    defaultTitle: '未命名文档',
    shown: () => MDText.getText(),
    type: (text) => MDText.replaceRange(0, MDText.length(), text),
    add: ([title, content]) => MD.loadExternal(title, content),
  },
  {
    name: 'HTML', key: 'zorv_html_docs_v1', kind: 'html', tab: '#tab-html', items: '#html-doc-items li', newButton: '#btn-html-new-doc',
    savedTo: 'html-saved-to', saveButton: 'btn-save-html', noun: '网页', file: '/Users/me/site/首页.html',
    record: (id, title, content) => ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1 }),
    defaultTitle: '未命名网页',
    shown: () => document.getElementById('html-editor').innerHTML,
    type: (text) => {
      const editor = document.getElementById('html-editor');
      editor.innerHTML = text;
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    },
    add: ([title, content]) => HTMLEditor.loadDoc(title, content, ''),
  },
];

const file = pageForFile();

const listed = (page, editor) => page.$$eval(editor.items, (items) => items.map((li) => li.textContent));
const alerts = (page) => page.$$eval('.ui-overlay .ui-msg', (els) => els.map((e) => e.textContent));

// Three documents of each editor, put where the lists used to live.
function oldLists() {
  const md = [EDITORS[0].record('d3', '三', '# 三'), EDITORS[0].record('d2', '二', '# 二'), EDITORS[0].record('d1', '一', '# 一')];
  // An opened page's facts ride last; a hand-edited record may lack its id.
  const html = [
    { ...EDITORS[1].record('h3', '三', '<p>三</p>'), original: { lang: 'en', dir: 'ltr', lost: ['脚本'] } },
    { title: '无编号', content: '<p>?</p>', css: 'p{color:red}', bodyClass: '', filePath: '/a/b.html', updated: 2 },
    EDITORS[1].record('h1', '一', '<p>一</p>'),
  ];
  return { md, html };
}

async function seedOld(page, lists) {
  await reloadPage(page);
  await clearStore(page);
  await page.evaluate((entries) => { for (const [k, v] of entries) localStorage.setItem(k, v); }, lists);
  await reloadPage(page);
}

test('the old lists move into the store once, records and order as they were, and their entries are freed', async () => {
  const { page } = file.app;
  const lists = oldLists();
  await seedOld(page, [['zorv_md_docs_v1', JSON.stringify(lists.md)], ['zorv_html_docs_v1', JSON.stringify(lists.html)]]);
  for (const editor of EDITORS) {
    const seeded = lists[editor.kind];
    assert.deepEqual(await storedList(page, editor.key), seeded, editor.name);
    // Field order is part of the record.
    assert.deepEqual((await storedList(page, editor.key)).map(Object.keys), seeded.map(Object.keys), editor.name);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), editor.key), null, `${editor.name}: the old entry is freed`);
    await page.click(editor.tab);
    assert.deepEqual(await listed(page, editor), seeded.map((d) => d.name ?? d.title), editor.name);
  }
  // A second start finds nothing to move and shows the same lists.
  await reloadPage(page);
  for (const editor of EDITORS) assert.deepEqual(await storedList(page, editor.key), lists[editor.kind], editor.name);
  assert.deepEqual(await alerts(page), []);
  assert.deepEqual(file.app.problems(), []);
});

test('an old list that cannot be read is kept as it was and the user is told; the other list still moves in', async () => {
  const { page } = file.app;
  const lists = oldLists();
  for (const [broken, fine] of [EDITORS, [...EDITORS].reverse()]) {
    for (const text of ['{"id":"d1", "name": "截断', '{"not":"a list"}']) {
      await seedOld(page, [[broken.key, text], [fine.key, JSON.stringify(lists[fine.kind])]]);
      const told = await alerts(page);
      assert.equal(told.length, 1, broken.name);
      assert.match(told[0], new RegExp(`${broken.key}.*读不出来`), broken.name);
      assert.match(told[0], /原样保留/);
      await page.click('.ui-overlay .ui-btn.primary');
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), broken.key), text, 'kept byte for byte');
      assert.deepEqual(await storedList(page, fine.key), lists[fine.kind]);
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), fine.key), null);
      // The editor with the unreadable list starts as a first start would.
      assert.deepEqual((await storedList(page, broken.key)).map((d) => d.name ?? d.title), [broken.defaultTitle]);
    }
  }
  assert.deepEqual(file.app.problems(), []);
});

// Every record put into the database, as [store, key].
function countPuts() {
  window.puts = [];
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    window.puts.push([this.name, key]);
    return put.call(this, value, key);
  };
}

test('an edit writes only the document edited; new and delete write the list order beside it', async () => {
  const { page } = file.app;
  for (const editor of EDITORS) {
    const docs = [editor.record('x3', '三', 'c'), editor.record('x2', '二', 'b'), editor.record('x1', '一', 'a')];
    await reloadWithStore(page, editor.key, docs);
    await page.click(editor.tab);
    await page.click(`${editor.items}:nth-child(2)`);
    await page.evaluate(countPuts);
    await page.evaluate(editor.type, '改过的');
    await page.waitForFunction(() => window.puts.length > 0);
    await page.evaluate(() => DocList.whenWritten());
    assert.deepEqual(await page.evaluate(() => window.puts), [[editor.kind, 'x2']], editor.name);
    assert.deepEqual((await storedList(page, editor.key)).map((d) => d.content), ['c', '改过的', 'a'], editor.name);

    await page.evaluate(() => { window.puts = []; });
    await page.click(editor.newButton);
    await page.evaluate(() => DocList.whenWritten());
    // The new document and the order; the documents not shown stay as they were.
    const puts = await page.evaluate(() => window.puts);
    const newId = await page.evaluate((kind) => DocList.stored(kind).then((list) => list[0].id), editor.kind);
    assert.ok(puts.some(([store, key]) => store === editor.kind && key === newId), editor.name);
    assert.ok(puts.some(([store, key]) => store === 'lists' && key === editor.kind), editor.name);
    assert.ok(!puts.some(([, key]) => key === 'x1' || key === 'x3'), `${editor.name}: ${JSON.stringify(puts)}`);
  }
  assert.deepEqual(file.app.problems(), []);
});

test('a page killed in the middle of a write leaves every other document intact, and the edited one whole', async () => {
  for (const editor of EDITORS) {
    const victim = await file.env.open();
    const docs = [editor.record('k3', '三', '第三份'), editor.record('k2', '二', '第二份'), editor.record('k1', '一', '第一份')];
    await reloadWithStore(victim.page, editor.key, docs);
    await victim.page.click(editor.tab);
    await victim.page.evaluate(countPuts);
    // A large edit takes the database a while to write.
    const big = `${'x'.repeat(10000)}\n\n`.repeat(200);
    await victim.page.evaluate(editor.type, big);
    await victim.page.waitForFunction(() => window.puts.length > 0, null, { polling: 50 });
    const cdp = await victim.context.newCDPSession(victim.page);
    const crashed = new Promise((resolve) => victim.page.once('crash', resolve));
    // The page is gone before it could answer.
    cdp.send('Page.crash').catch(() => {});
    await crashed;

    const page = await victim.context.newPage();
    await page.goto(file.env.server.url);
    await whenEditorsReady(page);
    const after = await storedList(page, editor.key);
    assert.equal(after.length, 3, editor.name);
    assert.deepEqual(after.slice(1), docs.slice(1), `${editor.name}: the other documents`);
    assert.ok([docs[0].content, big].includes(after[0].content), `${editor.name}: the edited document is old or new, never cut`);
    assert.deepEqual({ ...after[0], content: '', updated: 0 }, { ...docs[0], content: '', updated: 0 });
    await victim.close();
  }
});

test('the bound-file indicator and the save button tooltip follow the current document', async () => {
  const { page } = file.app;
  for (const editor of EDITORS) {
    const docs = [
      { ...editor.record('b2', 'bound', 'b'), filePath: editor.file },
      editor.record('b1', 'loose', 'a'),
      { ...editor.record('b0', 'odd', 'c'), filePath: '/Users/me/dir/' },
    ];
    await reloadWithStore(page, editor.key, docs);
    await page.click(editor.tab);
    const read = () => page.evaluate(([savedTo, saveButton]) => {
      const el = document.getElementById(savedTo);
      return [el.textContent, el.title, el.classList.contains('bound'), document.getElementById(saveButton).title];
    }, [editor.savedTo, editor.saveButton]);
    const name = editor.file.slice(editor.file.lastIndexOf('/') + 1);
    assert.deepEqual(await read(), [`已关联 ${name}`,
      `这份${editor.noun}已关联磁盘上的文件：\n${editor.file}\n\n点【保存】直接覆盖它（不再弹框）。`, true,
      `直接覆盖：${editor.file}`], editor.name);
    await page.click(`${editor.items}:nth-child(2)`);
    assert.deepEqual(await read(), ['未保存到文件',
      `这份${editor.noun}还没有对应的磁盘文件。\n点【保存】会弹出对话框让你选一次位置，选定之后就不再弹了。`, false,
      '还没有对应文件：首次保存会弹出对话框选位置，之后直接覆盖'], editor.name);
    await page.click(`${editor.items}:nth-child(3)`);
    assert.equal((await read())[0], '已关联 /Users/me/dir/', `${editor.name}: a path without a last component shows whole`);
  }
  await reloadWithStore(page, EDITORS[0].key, []);
  assert.deepEqual(file.app.problems(), []);
});

// Holds back every full read of a record store (the documents' contents)
// until the test calls window.releaseStore(); the list's order and single
// records still read at once.
function holdFullReads() {
  const released = new Promise((resolve) => { window.releaseStore = resolve; });
  const getAll = IDBObjectStore.prototype.getAll;
  IDBObjectStore.prototype.getAll = function (...args) {
    const request = getAll.apply(this, args);
    const held = { result: undefined, error: null, onsuccess: null, onerror: null };
    request.onsuccess = () => released.then(() => {
      held.result = request.result;
      held.onsuccess?.();
    });
    request.onerror = () => {
      held.error = request.error;
      held.onerror?.();
    };
    return held;
  };
}

test('a start shows the list and the first document before every content is read, and takes input only after', async () => {
  for (const editor of EDITORS) {
    const { page, close } = await file.env.open();
    // The first HTML document carries what the sanitiser must take out on
    // this early path too.
    const first = editor.kind === 'html' ? '<p>三</p><img src="x" onerror="window.ran = 1">' : '# 三';
    const docs = [editor.record('e3', '三', first), editor.record('e2', '二', 'b'), editor.record('e1', '一', 'a')];
    await reloadWithStore(page, editor.key, docs);
    await page.click(editor.tab);
    await page.addInitScript(holdFullReads);
    await page.reload();
    await page.waitForFunction((items) => document.querySelectorAll(items).length === 3, editor.items);
    const early = await page.evaluate((items) => [...document.querySelectorAll(items)].map((li) => li.textContent), editor.items);
    assert.deepEqual(early, ['三', '二', '一'], editor.name);
    await page.waitForFunction(editor.shown, null, { polling: 50 });
    const editable = () => {
      const html = document.getElementById('html-editor');
      return { md: !MDText.isReadOnly(), html: html.isContentEditable };
    };
    assert.equal((await page.evaluate(editable))[editor.kind], false, `${editor.name}: no input before everything is read`);
    if (editor.kind === 'html') {
      assert.equal(await page.evaluate(editor.shown), '<p>三</p><img src="x">');
      assert.equal(await page.evaluate(() => window.ran), undefined);
    } else {
      assert.equal(await page.evaluate(editor.shown), first);
    }
    await page.evaluate(() => window.releaseStore());
    await whenEditorsReady(page);
    assert.equal((await page.evaluate(editable))[editor.kind], true, editor.name);
    assert.deepEqual((await storedList(page, editor.key)).map((d) => d.content), [first, 'b', 'a'], editor.name);
    await close();
  }
});

test('documents totalling 50 MB survive a restart', async () => {
  const { page } = file.app;
  await reloadWithStore(page, EDITORS[0].key, []);
  const piece = 5 * 1024 * 1024;
  for (const editor of EDITORS) {
    for (let i = 0; i < 5; i += 1) {
      const title = `${editor.kind}${i}`;
      await page.evaluate(editor.add, [title, `${title}:`.padEnd(piece, 'y')]);
    }
  }
  await page.evaluate(() => DocList.whenWritten());
  await reloadPage(page);
  for (const editor of EDITORS) {
    const docs = await storedList(page, editor.key);
    const big = docs.filter((d) => d.content.length === piece);
    assert.deepEqual(big.map((d) => d.name ?? d.title), [4, 3, 2, 1, 0].map((i) => `${editor.kind}${i}`), editor.name);
    assert.ok(big.every((d) => d.content.startsWith(`${d.name ?? d.title}:`) && d.content.endsWith('y')), editor.name);
  }
  assert.equal((await page.evaluate(EDITORS[0].shown)).length, piece, 'the newest document is shown');
  await reloadWithStore(page, EDITORS[0].key, []);
  assert.deepEqual(file.app.problems(), []);
});
