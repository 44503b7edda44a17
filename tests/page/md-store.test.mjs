// The Markdown workbench's document store: what lands in the store and
// when, each field on its own timer, the clean-up of the old welcome
// document, the counting of keystrokes, and documents brought in from
// outside. What both editors share (the first start, the list and a
// restart, the counts, new and delete, a storage that refuses writes) is
// tested over both in doc-store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp, reloadWithStore, storedList } from '../support/page.mjs';
import { mdView } from '../support/doc-views.mjs';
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

const view = (page) => page.evaluate(mdView);

test('body and title edits land in storage after 300 ms and 400 ms, each on its own timer', async () => {
  const app = await restart(timed);
  const { page } = app;
  const clock = page.clock;
  {
    const before = await stored(page);
    const countBefore = await page.textContent('#md-count');
    await fillMd(page, 'a');
    await fillMd(page, 'ab');
    // The preview and the counts come a frame after the one that shows the key.
    await clock.runFor(16);
    assert.equal(await page.textContent('#md-count'), countBefore, 'not in the key\'s own frame');
    await clock.runFor(16);
    assert.equal(await page.textContent('#md-preview'), 'ab\n', 'the preview follows at once');
    assert.equal(await page.textContent('#md-count'), '1 字 / 2 字符');
    await clock.runFor(267);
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

// The counts themselves are tested over both editors in doc-store.
test('keystrokes recount only what they changed, and always agree with a count of the whole text', async () => {
  const app = plain;
  // Random edits that split and join letter runs, with the caret where the
  // edit ended or anywhere else.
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
