// Both editors' document stores: one record per document in the page's
// database, the old local-storage lists moved in once, an edit that writes
// only its own document, what survives a crash and a restart, the start
// (its early show, the first start, the list as stored), the counts, new
// and delete down to the empty state, and a storage that refuses writes.
// Every case runs over both editors; what only one editor does is tested in
// md-store and html-store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mdView, htmlView } from '../support/doc-views.mjs';
import { pagesForFile, reloadPage, reloadWithStore, clearStore, storedList, whenEditorsReady } from '../support/page.mjs';

// What differs between the editors. The functions run in the page, except
// `para` (a paragraph of text as the editor holds it).
const EDITORS = [
  {
    name: 'Markdown', key: 'zorv_md_docs_v1', kind: 'md', tab: '#tab-md', items: '#doc-items li', newButton: '#btn-new-doc',
    titleInput: '#doc-title', deleteButton: '#btn-del-doc', count: '#md-count',
    savedTo: 'md-saved-to', saveButton: 'btn-save-md', noun: '文档', file: '/Users/me/notes/周报.md',
    record: (id, title, content) => ({ id, name: title, content, filePath: '', updated: 1 }),
    titleOf: (doc) => doc.name,
    defaultTitle: '未命名文档',
    defaultContent: '# 未命名文档\n\n开始写…\n',
    idPattern: /^d\d{13}\d{1,3}$/,
    // Every action that needs a document.
    needsDoc: ['#btn-save-md', '#btn-saveas-md', '#btn-send-html', '#btn-export-html', '#btn-print-pdf', '#btn-del-doc'],
    para: (text) => text,
    shown: () => MDText.getText(),
    painted: () => document.getElementById('md-preview').innerHTML,
    view: mdView,
    type: (text) => MDText.replaceRange(0, MDText.length(), text),
    // The preview and the counts follow the text with the next frame.
    settle: () => MD.whenRendered(),
    add: ([title, content]) => MD.loadExternal(title, content),
  },
  {
    name: 'HTML', key: 'zorv_html_docs_v1', kind: 'html', tab: '#tab-html', items: '#html-doc-items li', newButton: '#btn-html-new-doc',
    titleInput: '#html-title', deleteButton: '#btn-html-del', count: '#html-count',
    savedTo: 'html-saved-to', saveButton: 'btn-save-html', noun: '网页', file: '/Users/me/site/首页.html',
    record: (id, title, content) => ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1 }),
    titleOf: (doc) => doc.title,
    defaultTitle: '未命名网页',
    defaultContent: '',
    idPattern: /^h\d{13}\d{1,3}$/,
    needsDoc: ['#btn-save-html', '#btn-saveas-html', '#btn-html-to-md', '#btn-html-export-md', '#btn-html-print', '#btn-html-del'],
    para: (text) => `<p>${text}</p>`,
    shown: () => document.getElementById('html-editor').innerHTML,
    painted: () => document.getElementById('html-editor').innerHTML,
    view: htmlView,
    type: (text) => {
      const editor = document.getElementById('html-editor');
      editor.innerHTML = text;
      editor.dispatchEvent(new Event('input', { bubbles: true }));
    },
    settle: () => null,
    add: ([title, content]) => HTMLEditor.loadDoc(title, content, ''),
  },
];

// `timed` runs on Playwright's clock, paused: time moves only by runFor.
const file = pagesForFile({ app: {}, timed: { clock: true } });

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

// Counts, from the page's first script on, how often each editor puts a
// text holding `marker` on screen: the Markdown paper painted, the HTML
// editor's markup made inert.
function countShows(marker) {
  window.shows = { md: 0, html: 0 };
  const count = (name, method, kind) => {
    let module;
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => module,
      set: (value) => {
        const real = value[method];
        value[method] = function (text, ...rest) {
          if (String(text).includes(marker)) window.shows[kind] += 1;
          return real.call(this, text, ...rest);
        };
        module = value;
      },
    });
  };
  count('MdPreview', 'paint', 'md');
  count('SafeHtml', 'fragment', 'html');
}

// Single-record reads of one editor's store (the early show's) answer
// `content` in place of the stored one, as if the record changed after the
// early show read it.
function staleSingleReads([kind, content]) {
  const get = IDBObjectStore.prototype.get;
  IDBObjectStore.prototype.get = function (...args) {
    const request = get.apply(this, args);
    if (this.name !== kind) return request;
    const held = { result: undefined, error: null, onsuccess: null, onerror: null };
    request.onsuccess = () => {
      held.result = request.result && { ...request.result, content };
      held.onsuccess?.();
    };
    request.onerror = () => {
      held.error = request.error;
      held.onerror?.();
    };
    return held;
  };
}

test('a start puts the first document on screen once; only a document changed since the early show is shown again', async () => {
  for (const editor of EDITORS) {
    const first = editor.kind === 'html' ? '<h2>标记一</h2><img src="x" onerror="window.ran = 1">' : '# 标记一\n\n正文';
    const docs = [editor.record('s3', '三', first), editor.record('s2', '二', 'b'), editor.record('s1', '一', 'a')];
    const expected = editor.kind === 'html'
      ? { shown: '<h2>标记一</h2><img src="x">', painted: '<h2>标记一</h2><img src="x">' }
      : { shown: first, painted: '<h1 id="标记一" tabindex="-1" data-line="0">标记一</h1>\n<p data-line="2">正文</p>\n' };
    for (const stale of [null, first.replace('一', '旧')]) {
      const what = `${editor.name}, ${stale ? 'changed' : 'unchanged'}`;
      const { page, close } = await file.env.open();
      await reloadWithStore(page, editor.key, docs);
      await page.click(editor.tab);
      await page.addInitScript(countShows, '标记');
      if (stale) await page.addInitScript(staleSingleReads, [editor.kind, stale]);
      await reloadPage(page);
      assert.equal(await page.evaluate((kind) => window.shows[kind], editor.kind), stale ? 2 : 1, what);
      assert.equal(await page.evaluate(editor.shown), expected.shown, what);
      assert.equal(await page.evaluate(editor.painted), expected.painted, what);
      assert.equal(await page.evaluate(() => window.ran), undefined, what);

      // What stayed on screen takes edits like any shown document.
      const edited = editor.kind === 'html' ? '<h2>标记一</h2><p>加了一段</p>' : '# 标记一\n\n加了一段';
      await page.evaluate(editor.type, edited);
      if (editor.kind === 'md') {
        await page.evaluate(() => MD.whenRendered());
        assert.match(await page.evaluate(editor.painted), /<p data-line="2">加了一段<\/p>/, what);
      }
      await page.evaluate(() => dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
      assert.deepEqual((await storedList(page, editor.key)).map((d) => d.content), [edited, 'b', 'a'], what);
      await close();
    }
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

// ---------- One editor at a time ----------

const alertsOf = (page) => page.$$eval('.ui-overlay .ui-msg', (els) => els.map((e) => e.textContent));

// Starts the page again on a store where `editor` holds `docs`, with that
// editor shown. An old list that cannot be read is kept and the user is
// told; the notice is dismissed here and looked at by the tests of moving in.
async function restart(app, editor, docs) {
  await reloadWithStore(app.page, editor.key, docs);
  if (await app.page.locator('.ui-overlay').count()) await app.page.click('.ui-overlay .ui-btn.primary');
  await app.page.click(editor.tab);
  return app.page;
}

const titlesAndContents = (editor, docs) => docs.map((d) => [editor.titleOf(d), d.content]);

test('first start, an empty store and an unreadable one: one default document, stored with its fields in order, shown everywhere', async () => {
  const shownFirst = {
    md: {
      items: ['*未命名文档|未命名文档'], title: '未命名文档', editor: EDITORS[0].defaultContent,
      preview: '<h1 id="未命名文档" tabindex="-1" data-line="0">未命名文档</h1>\n<p data-line="2">开始写…</p>\n',
      count: '8 字 / 14 字符',
    },
    html: { items: ['*未命名网页|未命名网页'], title: '未命名网页', editor: '', source: '', count: '' },
  };
  for (const editor of EDITORS) {
    for (const docs of [undefined, '[]', '{oops', '{"id":"h1"}']) {
      const what = `${editor.name}: ${docs}`;
      const page = await restart(file.app, editor, docs);
      const list = await storedList(page, editor.key);
      assert.equal(list.length, 1, what);
      assert.deepEqual(Object.keys(list[0]), Object.keys(editor.record()), what);
      assert.deepEqual({ ...list[0], id: '', updated: 0 }, { ...editor.record('', editor.defaultTitle, editor.defaultContent), updated: 0 }, what);
      assert.match(list[0].id, editor.idPattern, what);
      assert.ok(list[0].id.startsWith(`${list[0].id[0]}${list[0].updated}`), `${what}: the id carries the creation time`);
      assert.deepEqual(await page.evaluate(editor.view), shownFirst[editor.kind], what);
      assert.deepEqual(file.app.problems(), [], what);
    }
  }
});

test('a stored list is shown newest first as it was; a switch stores the open document and does not reorder; a restart shows the newest again', async () => {
  // How each editor shows one paragraph: its preview or its source, its count.
  const showing = (editor, text) => (editor.kind === 'md'
    ? { editor: text, preview: `<p data-line="0">${text}</p>\n`, count: `${[...text].filter((c) => /[\u4E00-\u9FA5]/.test(c)).length} 字 / ${text.length} 字符` }
    : { editor: `<p>${text}</p>`, source: `<p>${text}</p>`, count: `${[...text].filter((c) => /[\u4E00-\u9FA5]/.test(c)).length} 字` });
  for (const editor of EDITORS) {
    const { para, defaultTitle: untitled } = editor;
    const docs = [editor.record('h2', '第二', para('二')), editor.record('h1', '', para('一')), editor.record('h0', '第零', para('零'))];
    const page = await restart(file.app, editor, docs);
    const view = () => page.evaluate(editor.view);
    assert.deepEqual(await view(), { items: ['*第二|第二', `${untitled}|`, '第零|第零'], title: '第二', ...showing(editor, '二') }, editor.name);
    assert.deepEqual(await storedList(page, editor.key), docs, `${editor.name}: loading writes nothing`);

    await page.click(`${editor.items}:nth-child(2)`);
    assert.deepEqual(await view(), { items: ['第二|第二', `*${untitled}|`, '第零|第零'], title: '', ...showing(editor, '一') }, editor.name);
    // The switch stores the fields of the document that was open. A cleared
    // title stays empty in a Markdown record; a page's takes the default.
    await page.evaluate(editor.type, para('一改过'));
    await page.click(`${editor.items}:nth-child(3)`);
    const emptied = editor.kind === 'md' ? '' : untitled;
    const edited = [editor.record('h2', '第二', para('二')), editor.record('h1', emptied, para('一改过')), editor.record('h0', '第零', para('零'))];
    const sameBut = (list) => list.map((d) => ({ ...d, updated: 0 }));
    assert.deepEqual(sameBut(await storedList(page, editor.key)), sameBut(edited), editor.name);

    // Clicking the current entry does nothing, not even a save.
    await page.evaluate(countPuts);
    await page.click(`${editor.items}:nth-child(3)`);
    await page.evaluate(() => DocList.whenWritten());
    assert.deepEqual(await page.evaluate(() => window.puts), [], editor.name);

    // A restart shows the newest document, whichever was open, and keeps every edit.
    await reloadPage(page);
    assert.deepEqual(await view(), { items: ['*第二|第二', `${emptied || untitled}|${emptied}`, '第零|第零'], title: '第二', ...showing(editor, '二') }, editor.name);
    assert.deepEqual(sameBut(await storedList(page, editor.key)), sameBut(edited), editor.name);
    assert.deepEqual(file.app.problems(), [], editor.name);
  }
});

test('counts: CJK characters and ASCII letter runs are words; Markdown counts every code unit as a character too', async () => {
  const cases = {
    md: [
      ['Hello世界 123', '3 字 / 11 字符'],
      ['   ', '0 字 / 3 字符'],
      ['', ''],
      ['don\'t stop-me now', '5 字 / 17 字符'],
      ['\u4E00\u9FA5\u9FA6\u3400ｶﾅ', '2 字 / 6 字符'],
      ['é😀ab\n\ncd', '2 字 / 9 字符'],
      ['汉字汉字abc', '5 字 / 7 字符'],
    ],
    // Of the editor's text, not its markup.
    html: [
      ['Hello 世界 123', '3 字'],
      ['   \n ', ''],
      ['', ''],
      ['don\'t stop-me now', '5 字'],
      ['\u4E00\u9FA5\u9FA6\u3400ｶﾅé', '2 字'],
      ['<b>ab</b>cd <i>e</i>', '2 字'],
      ['<p>汉字</p><p>abc</p>', '3 字'],
    ],
  };
  for (const editor of EDITORS) {
    const page = await restart(file.app, editor);
    for (const [text, expected] of cases[editor.kind]) {
      await page.evaluate(editor.type, text);
      await page.evaluate(editor.settle);
      assert.equal(await page.textContent(editor.count), expected, `${editor.name}: ${JSON.stringify(text)}`);
    }
  }
});

test('new and delete: delete asks in the danger style; the last delete leaves an empty state that stores nothing', async () => {
  const { clock } = file.timed.page;
  const emptied = {
    md: { items: [], title: '', editor: '', preview: '<p style="color: rgb(107, 114, 128);">左侧新建或选择一个文档</p>', count: '' },
    html: { items: [], title: '', editor: '', source: '', count: '' },
  };
  for (const editor of EDITORS) {
    const { para } = editor;
    const page = await restart(file.timed, editor, [editor.record('x2', '新', para('新的')), editor.record('x1', '旧', para('旧的'))]);
    const stored = async () => titlesAndContents(editor, await storedList(page, editor.key));

    // New stores the open document first, then shows a default one.
    await page.evaluate(editor.type, para('新的，改过'));
    await page.click(editor.newButton);
    assert.equal(await page.evaluate(() => `#${document.activeElement.id}`), editor.titleInput, `${editor.name}: New focuses the title`);
    assert.deepEqual(await stored(),
      [[editor.defaultTitle, editor.defaultContent], ['新', para('新的，改过')], ['旧', para('旧的')]], editor.name);

    // Delete asks with the title's text, the default name for an empty one.
    for (const [title, asked] of [['草稿', '草稿'], ['', editor.defaultTitle]]) {
      await page.fill(editor.titleInput, title);
      await page.click(editor.deleteButton);
      const dialog = await page.evaluate(() => {
        const box = document.querySelector('.ui-overlay .ui-box');
        return [box.querySelector('.ui-msg').textContent, [...box.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`)];
      });
      assert.deepEqual(dialog, [`确定删除「${asked}」？此操作不可恢复。`, ['ui-btn:取消', 'ui-btn danger:删除']], editor.name);
      await page.click('.ui-overlay .ui-btn:not(.danger)');
      assert.equal((await stored()).length, 3, `${editor.name}: cancel keeps the document`);
    }

    // An edit of the deleted document still waiting for its write goes with it.
    await page.evaluate(editor.type, para('删前改的'));
    await page.click(editor.deleteButton);
    await page.click('.ui-overlay .ui-btn.danger');
    assert.equal(await page.textContent('#toast'), '已删除', editor.name);
    assert.deepEqual((await page.evaluate(editor.view)).items, ['*新|新', '旧|旧'], `${editor.name}: the newest remaining one is shown`);
    await clock.runFor(1000);
    assert.deepEqual(await stored(), [['新', para('新的，改过')], ['旧', para('旧的')]], editor.name);

    for (let i = 0; i < 2; i += 1) {
      await page.click(editor.deleteButton);
      await page.click('.ui-overlay .ui-btn.danger');
    }
    assert.deepEqual(await stored(), [], editor.name);
    assert.deepEqual(await page.evaluate(editor.view), emptied[editor.kind], editor.name);
    assert.deepEqual(await page.evaluate((id) => {
      const el = document.getElementById(id);
      return [el.textContent, el.title, el.className];
    }, editor.savedTo), ['', '', 'saved-to'], editor.name);
    if (editor.kind === 'html') {
      assert.equal(await page.evaluate(() => document.getElementById('html-edit-pane').classList.contains('hidden')), false);
    }

    // Typing and every action that needs a document store nothing and ask nothing.
    await page.fill(editor.titleInput, 't');
    await page.evaluate(editor.type, para('无处可存'));
    await clock.runFor(1000);
    for (const id of editor.needsDoc) await page.click(id);
    await clock.runFor(500);
    assert.deepEqual(await stored(), [], editor.name);
    assert.equal(await page.locator('.ui-overlay').count(), 0, editor.name);

    // New brings a document back.
    await page.click(editor.newButton);
    assert.deepEqual(await stored(), [[editor.defaultTitle, editor.defaultContent]], editor.name);
    assert.deepEqual(file.timed.problems(), [], editor.name);
  }
});

test('an edit still waiting for its timer stays with its document when another one becomes current', async () => {
  for (const editor of EDITORS) {
    const page = await restart(file.timed, editor);
    await page.evaluate(editor.type, editor.para('刚打的字'));
    await page.evaluate(editor.add, ['拖进来的', editor.para('别的内容')]);
    await page.clock.runFor(1000);
    assert.deepEqual((await storedList(page, editor.key)).map((d) => d.content), [editor.para('别的内容'), editor.para('刚打的字')], editor.name);
  }
});

// Makes the store refuse every record larger than `limit` characters of
// JSON, or every record when `limit` is null, as a full disk would.
function refusePuts(limit) {
  window.realPut = window.realPut || IDBObjectStore.prototype.put;
  const put = window.realPut;
  IDBObjectStore.prototype.put = function (value, key) {
    if (limit === null || JSON.stringify(value).length > limit) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    return put.call(this, value, key);
  };
}

function restorePuts() {
  if (window.realPut) IDBObjectStore.prototype.put = window.realPut;
  delete window.realPut;
}

test('a storage that refuses writes (a document with a large inlined image) loses nothing, keeps the stored list, says so once, and takes everything once there is room', async () => {
  const { clock } = file.timed.page;
  const image = `data:image/png;base64,${'A'.repeat(2 * 1024 * 1024)}`;
  const large = { md: `大图\n\n![](${image})`, html: `<p>大图</p><img src="${image}">` };
  for (const editor of EDITORS) {
    const { para, defaultTitle: untitled } = editor;
    const page = await restart(file.timed, editor);
    const stored = async () => titlesAndContents(editor, await storedList(page, editor.key));
    const told = async (what) => {
      await page.waitForSelector('.ui-overlay');
      const alerts = await alertsOf(page);
      assert.equal(alerts.length, 1, what);
      assert.match(alerts[0], /存储空间已满/, what);
      assert.match(alerts[0], /只保存在这里/, what);
      assert.match(alerts[0], /「保存」或「另存为」/, what);
      await page.click('.ui-overlay .ui-btn.primary');
    };
    try {
      await page.evaluate(editor.type, para('存得下'));
      await page.fill(editor.titleInput, '小文档');
      await clock.runFor(400);
      await page.click(editor.newButton);

      // A store with room for small documents only.
      await page.evaluate(refusePuts, 1024 * 1024);
      await page.evaluate(editor.add, ['大文档', large[editor.kind]]);
      await told(editor.name);
      // The open document was stored before the new one was refused.
      const good = await storedList(page, editor.key);
      assert.deepEqual(titlesAndContents(editor, good), [[untitled, editor.defaultContent], ['小文档', para('存得下')]], editor.name);

      // More refused writes: typing, a title, a switch. No second alert.
      const big = await page.evaluate(editor.shown);
      await page.evaluate(editor.type, big + para('又加一段'));
      await page.fill(editor.titleInput, '大文档2');
      await clock.runFor(500);
      await page.click(`${editor.items}:nth-child(3)`);
      await page.click(`${editor.items}:nth-child(1)`);
      assert.deepEqual(await alertsOf(page), [], editor.name);
      assert.deepEqual(await storedList(page, editor.key), good, `${editor.name}: the stored list is untouched`);

      // Everything is still in the window.
      const shown = await page.evaluate(editor.view);
      assert.deepEqual(shown.items, ['*大文档2|大文档2', `${untitled}|${untitled}`, '小文档|小文档'], editor.name);
      assert.equal(shown.title, '大文档2', editor.name);
      assert.equal(shown.editor.length, (big + para('又加一段')).length, editor.name);

      // A small new document goes in while the large one is still refused;
      // that is no sign of room, and the user is not told again.
      await page.click(editor.newButton);
      await page.evaluate(editor.type, para('第二份'));
      await clock.runFor(300);
      await page.evaluate(() => DocList.whenWritten());
      assert.deepEqual(await alertsOf(page), [], editor.name);

      // Deleting the large document makes room: the next write stores the rest.
      await page.click(`${editor.items}:nth-child(2)`);
      await page.click(editor.deleteButton);
      await page.click('.ui-overlay .ui-btn.danger');
      assert.deepEqual(await stored(),
        [[untitled, para('第二份')], [untitled, editor.defaultContent], ['小文档', para('存得下')]], editor.name);

      // A later refusal is told again, once.
      const before = await storedList(page, editor.key);
      await page.evaluate(refusePuts, null);
      await page.evaluate(editor.type, para('x'));
      await clock.runFor(300);
      await page.waitForSelector('.ui-overlay');
      await page.evaluate(editor.type, para('xy'));
      await clock.runFor(400);
      await page.evaluate(() => DocList.whenWritten());
      await told(`${editor.name}, told again`);

      // More refused writes: a title, a new document, a switch. No second alert.
      await page.fill(editor.titleInput, '新标题');
      await clock.runFor(400);
      await page.click(editor.newButton);
      await page.evaluate(editor.type, para('第三份'));
      await clock.runFor(300);
      await page.click(`${editor.items}:nth-child(2)`);
      assert.deepEqual(await alertsOf(page), [], editor.name);
      assert.deepEqual(await storedList(page, editor.key), before, `${editor.name}: the stored list is untouched`);
      const kept = await page.evaluate(editor.view);
      assert.deepEqual([kept.items, kept.title, kept.editor],
        [[`${untitled}|${untitled}`, '*新标题|新标题', `${untitled}|${untitled}`, '小文档|小文档'], '新标题', para('xy')], editor.name);

      // Space again: the next write stores everything.
      await page.evaluate(restorePuts);
      await page.evaluate(editor.type, para('xy!'));
      await clock.runFor(300);
      assert.deepEqual(await stored(), [
        [untitled, para('第三份')], ['新标题', para('xy!')], [untitled, editor.defaultContent], ['小文档', para('存得下')],
      ], editor.name);
      assert.deepEqual(file.timed.problems(), [], editor.name);
    } finally {
      await page.evaluate(restorePuts);
    }
  }
});
