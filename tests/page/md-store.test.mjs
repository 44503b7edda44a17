// The Markdown workbench's document store: what lands in the store and
// when, a restart, the clean-up of the old welcome document, the list, the
// counts, new and delete, the empty state, and a storage that refuses
// writes. What both editors share is tested over both in doc-store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp, reloadWithStore, reloadPage, storedList } from '../support/page.mjs';
import { fillMd, mdValue, textAreaView } from '../support/md-text.mjs';

const KEY = 'zorv_md_docs_v1';
const DEFAULT_CONTENT = '# 未命名文档\n\n开始写…\n';

let env;
let plain; // real time
let timed; // Playwright's clock, paused: time moves only by runFor
before(async () => {
  env = await setUp();
  [plain, timed] = await Promise.all([env.open(), env.open({ clock: true })]);
});
after(async () => { await env?.close(); });

// Starts the page again on a store holding `docs`.
async function restart(app, docs) {
  await reloadWithStore(app.page, KEY, docs);
  return app;
}

const stored = (page) => storedList(page, KEY);

const view = (page) => page.evaluate(() => ({
  items: [...document.querySelectorAll('#doc-items li')].map((li) =>
    `${li.classList.contains('active') ? '*' : ''}${li.textContent}|${li.title}`),
  title: document.getElementById('doc-title').value,
  editor: MDText.getText(),
  preview: document.getElementById('md-preview').innerHTML,
  count: document.getElementById('md-count').textContent,
}));

test('first start: one default document, stored with its fields in order, shown everywhere', async () => {
  const app = await restart(plain);
  {
    const docs = await stored(app.page);
    assert.equal(docs.length, 1);
    assert.deepEqual(Object.keys(docs[0]), ['id', 'name', 'content', 'filePath', 'updated']);
    assert.equal(docs[0].name, '未命名文档');
    assert.equal(docs[0].content, DEFAULT_CONTENT);
    assert.equal(docs[0].filePath, '');
    assert.match(docs[0].id, /^d\d{13}\d{1,3}$/);
    assert.ok(docs[0].id.startsWith(`d${docs[0].updated}`), 'the id carries the creation time');
    const shown = await view(app.page);
    assert.deepEqual(shown.items, ['*未命名文档|未命名文档']);
    assert.equal(shown.title, '未命名文档');
    assert.equal(shown.editor, DEFAULT_CONTENT);
    assert.equal(shown.preview, '<h1 id="未命名文档" tabindex="-1" data-line="0">未命名文档</h1>\n<p data-line="2">开始写…</p>\n');
    assert.equal(shown.count, '8 字 / 14 字符');
    assert.deepEqual(app.problems(), []);
  }
});

test('body and title edits land in storage after 300 ms and 400 ms, each on its own timer', async () => {
  const app = await restart(timed);
  const { page } = app;
  const clock = page.clock;
  {
    const before = await stored(page);
    await fillMd(page, 'a');
    await fillMd(page, 'ab');
    // The preview and the counts come with the next frame.
    await clock.runFor(16);
    assert.equal(await page.textContent('#md-preview'), 'ab\n', 'the preview follows at once');
    assert.equal(await page.textContent('#md-count'), '1 字 / 2 字符');
    await clock.runFor(283);
    assert.deepEqual(await stored(page), before, 'nothing before 300 ms');
    await clock.runFor(1);
    let docs = await stored(page);
    assert.equal(docs[0].content, 'ab');
    assert.ok(docs[0].updated >= before[0].updated);

    // Typing again restarts the body timer; the title timer runs beside it.
    await fillMd(page, 'abc');
    await clock.runFor(200);
    await page.fill('#doc-title', '周报');
    await clock.runFor(99);
    assert.equal((await stored(page))[0].content, 'ab');
    await clock.runFor(1);
    // The body write stores the whole list, the renamed record included; the
    // list on screen waits for the title's own write.
    docs = await stored(page);
    assert.deepEqual([docs[0].name, docs[0].content], ['周报', 'abc'], 'the title edit did not restart the body timer');
    assert.equal(await page.textContent('#doc-items li.active'), '未命名文档');
    const written = await stored(page);
    await clock.runFor(299);
    assert.deepEqual(await stored(page), written, 'nothing more before the title timer');
    assert.equal(await page.textContent('#doc-items li.active'), '未命名文档');
    await clock.runFor(1);
    docs = await stored(page);
    assert.equal(docs[0].name, '周报');
    assert.equal(await page.textContent('#doc-items li.active'), '周报');

    // A title edit right after a body edit still stores the body's last edit.
    await fillMd(page, 'abcd');
    await page.fill('#doc-title', '周报2');
    await clock.runFor(400);
    docs = await stored(page);
    assert.deepEqual([docs[0].name, docs[0].content], ['周报2', 'abcd']);

    // A cleared title is stored empty, listed as the default name, tooltip empty.
    await page.fill('#doc-title', '');
    await clock.runFor(400);
    assert.equal((await stored(page))[0].name, '');
    assert.deepEqual((await view(page)).items, ['*未命名文档|']);
    assert.deepEqual(app.problems(), []);
  }
});

test('a restart shows the newest document, whichever was open, and keeps every edit', async () => {
  const app = await restart(plain);
  const { page } = app;
  {
    await fillMd(page, '第一份');
    await page.click('#btn-new-doc');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'doc-title', 'New focuses the title');
    await page.fill('#doc-title', '第二份');
    await fillMd(page, '第二份的内容');
    // Back to the older one; the click itself stores the fields of the open one.
    await page.click('#doc-items li:nth-child(2)');
    assert.equal(await mdValue(page), '第一份');
    const docs = await stored(page);
    assert.deepEqual(docs.map((d) => [d.name, d.content]), [['第二份', '第二份的内容'], ['未命名文档', '第一份']]);

    await reloadPage(page);
    const shown = await view(page);
    assert.deepEqual(shown.items, ['*第二份|第二份', '未命名文档|未命名文档']);
    assert.equal(shown.editor, '第二份的内容');
    assert.deepEqual(app.problems(), []);
  }
});

test('the old welcome document is cleaned up; the user\'s own documents and odd stores are left alone', async () => {
  const doc = (id, name, content) => ({ id, name, content, filePath: '', updated: 1 });
  const cases = [
    ['welcome in the name', [doc('d1', '欢迎使用Kestrova', 'x'), doc('d2', '我的', 'y')], [['d2', '我的']], true],
    ['welcome as a heading of the content, name empty', [doc('d1', '', '#  欢迎使用Kestrova\n'), doc('d2', '我的', 'y')], [['d2', '我的']], true],
    ['welcome with leading white space', [doc('d1', '', '# \n\t欢迎使用Kestrova 1.0')], 'default', true],
    ['name and content joined', [doc('d1', '#', '欢迎使用Kestrova'), doc('d2', 'a', 'b')], [['d2', 'a']], true],
    ['mentioned later in a document', [doc('d1', '笔记', '今天试了 欢迎使用Kestrova'), doc('d2', '关于欢迎使用Kestrova', '')],
      [['d1', '笔记'], ['d2', '关于欢迎使用Kestrova']], false],
    ['not JSON', '{oops', 'default', false],
    ['not a list', '{"id":"d1"}', 'default', false],
  ];
  for (const [what, docs, expected, rewritten] of cases) {
    const app = await restart(plain, docs);
    {
      const now = await stored(app.page);
      if (expected === 'default') {
        assert.equal(now.length, 1, what);
        assert.deepEqual([now[0].name, now[0].content], ['未命名文档', DEFAULT_CONTENT], what);
      } else {
        assert.deepEqual(now.map((d) => [d.id, d.name]), expected, what);
        assert.equal(await mdValue(app.page), docs.find((d) => d.id === expected[0][0]).content, what);
        if (!rewritten) assert.deepEqual(now, docs, `${what}: stored as it was`);
      }
      assert.deepEqual(app.problems(), [], what);
    }
  }
});

test('counts: CJK characters and ASCII letter runs are words, every code unit is a character', async () => {
  const app = plain;
  {
    const cases = [
      ['Hello世界 123', '3 字 / 11 字符'],
      ['   ', '0 字 / 3 字符'],
      ['', ''],
      ['don\'t stop-me now', '5 字 / 17 字符'],
      ['\u4E00\u9FA5\u9FA6\u3400ｶﾅ', '2 字 / 6 字符'],
      ['é😀ab\n\ncd', '2 字 / 9 字符'],
      ['汉字汉字abc', '5 字 / 7 字符'],
    ];
    for (const [text, expected] of cases) {
      await fillMd(app.page, text);
      await app.page.evaluate(() => MD.whenRendered());
      assert.equal(await app.page.textContent('#md-count'), expected, JSON.stringify(text));
    }
  }
  // Keystrokes recount only what they changed: random edits that split and
  // join letter runs, with the caret where the edit ended or anywhere else,
  // always agree with a count of the whole text.
  await app.page.evaluate(textAreaView);
  const wrong = await app.page.evaluate(async () => {
    const editor = mdEditorAsTextArea();
    const full = (t) => (t.match(/[\u4E00-\u9FA5]|[A-Za-z]+/g) || []).length;
    const alphabet = ['a', 'Zq', ' ', '中', '文字', '1', '\n', 'é', 'xy z'];
    let seed = 7;
    const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    let text = 'Hello 世界 abc\ndef 中文 ghi';
    const failures = [];
    for (let i = 0; i < 400; i += 1) {
      const at = random(text.length + 1);
      const cut = random(3) === 0 ? random(6) : 0;
      const piece = cut ? '' : alphabet[random(alphabet.length)];
      text = text.slice(0, at) + piece + text.slice(at + cut);
      editor.value = text;
      const caret = random(5) === 0 ? random(text.length + 1) : at + piece.length;
      editor.setSelectionRange(caret, caret);
      editor.dispatchEvent(new Event('input', { bubbles: true }));
      await MD.whenRendered();
      const want = text ? `${full(text)} 字 / ${text.length} 字符` : '';
      const got = document.getElementById('md-count').textContent;
      if (got !== want) failures.push([JSON.stringify(text), caret, want, got]);
    }
    return failures.slice(0, 3);
  });
  assert.deepEqual(wrong, []);
});

test('delete asks in the danger style; the last delete leaves an empty state that stores nothing', async () => {
  const app = await restart(timed);
  const { page } = app;
  const clock = page.clock;
  {
    await page.fill('#doc-title', '');
    await clock.runFor(400);
    await page.click('#btn-del-doc');
    const dialog = await page.evaluate(() => {
      const box = document.querySelector('.ui-overlay .ui-box');
      return [box.querySelector('.ui-msg').textContent, [...box.querySelectorAll('button')].map((b) => `${b.className}:${b.textContent}`)];
    });
    assert.deepEqual(dialog, ['确定删除「未命名文档」？此操作不可恢复。', ['ui-btn:取消', 'ui-btn danger:删除']]);
    await page.click('.ui-overlay .ui-btn:not(.danger)');
    assert.equal((await stored(page)).length, 1, 'cancel keeps the document');

    await page.click('#btn-del-doc');
    await page.click('.ui-overlay .ui-btn.danger');
    assert.deepEqual(await stored(page), []);
    const shown = await view(page);
    assert.deepEqual(shown, { items: [], title: '', editor: '', preview: '<p style="color: rgb(107, 114, 128);">左侧新建或选择一个文档</p>', count: '' });
    assert.equal(await page.textContent('#toast'), '已删除');
    assert.deepEqual(await page.evaluate(() => {
      const el = document.getElementById('md-saved-to');
      return [el.textContent, el.title, el.className];
    }), ['', '', 'saved-to']);

    // Typing and every action that needs a document change nothing stored.
    await page.fill('#doc-title', 't');
    await fillMd(page, '# 无处可存');
    await clock.runFor(1000);
    for (const id of ['#btn-save-md', '#btn-saveas-md', '#btn-send-html', '#btn-export-html', '#btn-print-pdf', '#btn-del-doc']) {
      await page.click(id);
    }
    await clock.runFor(500);
    assert.deepEqual(await stored(page), []);
    assert.equal(await page.locator('.ui-overlay').count(), 0);

    // New brings a document back.
    await page.click('#btn-new-doc');
    assert.deepEqual((await stored(page)).map((d) => [d.name, d.content]), [['未命名文档', DEFAULT_CONTENT]]);
    assert.deepEqual(app.problems(), []);
  }
});

test('MD.loadExternal creates a new current document with defaults for empty parts; MD.toast is the notice', async () => {
  const app = await restart(plain);
  const { page } = app;
  {
    await page.evaluate(() => MD.loadExternal('外来', '# 外来\n\n正文'));
    await page.evaluate(() => MD.loadExternal('', ''));
    const docs = await stored(page);
    assert.deepEqual(docs.map((d) => [d.name, d.content, d.filePath]),
      [['未命名文档', DEFAULT_CONTENT, ''], ['外来', '# 外来\n\n正文', ''], ['未命名文档', DEFAULT_CONTENT, '']]);
    assert.equal(await mdValue(page), DEFAULT_CONTENT);
    assert.equal(await page.evaluate(() => MD.render('*x*')), await page.evaluate(() => MdEngine.render('*x*')));
    await page.evaluate(() => MD.toast('你好'));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').textContent,
      document.getElementById('toast').classList.contains('hidden')]), ['你好', false]);
  }
});

test('an edit still waiting for its timer stays with its document when another one becomes current', async () => {
  const app = await restart(timed);
  const { page } = app;
  {
    await fillMd(page, '刚打的字');
    await page.evaluate(() => MD.loadExternal('拖进来的', '别的内容'));
    await page.clock.runFor(1000);
    const docs = await stored(page);
    assert.deepEqual(docs.map((d) => d.content), ['别的内容', '刚打的字']);
  }
});

test('a storage that refuses writes loses nothing, keeps the stored list, and says so once', async () => {
  const app = await restart(timed);
  const { page } = app;
  const clock = page.clock;
  try {
    await fillMd(page, '存得下');
    await clock.runFor(300);
    const good = await stored(page);

    await page.evaluate(() => {
      window.realPut = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    await fillMd(page, '存不下的修改');
    await clock.runFor(300);
    const alerts = () => page.$$eval('.ui-overlay .ui-msg', (els) => els.map((e) => e.textContent));
    const told = await alerts();
    assert.equal(told.length, 1);
    assert.match(told[0], /存储空间已满/);
    assert.match(told[0], /只保存在这里/);
    assert.match(told[0], /「保存」或「另存为」/);
    await page.click('.ui-overlay .ui-btn.primary');

    // More refused writes: a title, a new document, a switch. No second alert.
    await page.fill('#doc-title', '新标题');
    await clock.runFor(400);
    await page.click('#btn-new-doc');
    await fillMd(page, '第二份');
    await clock.runFor(300);
    await page.click('#doc-items li:nth-child(2)');
    assert.deepEqual(await alerts(), []);
    assert.deepEqual(await stored(page), good, 'the stored list is untouched');
    // Everything is still there in the window.
    assert.equal(await mdValue(page), '存不下的修改');
    assert.equal(await page.inputValue('#doc-title'), '新标题');
    assert.deepEqual((await view(page)).items, ['未命名文档|未命名文档', '*新标题|新标题']);

    // Space again: the next write stores everything.
    await page.evaluate(() => { IDBObjectStore.prototype.put = window.realPut; });
    await fillMd(page, '存不下的修改!');
    await clock.runFor(300);
    assert.deepEqual((await stored(page)).map((d) => [d.name, d.content]),
      [['未命名文档', '第二份'], ['新标题', '存不下的修改!']]);
    assert.deepEqual(app.problems(), []);
  } finally {
    await page.evaluate(() => { if (window.realPut) IDBObjectStore.prototype.put = window.realPut; });
  }
});
