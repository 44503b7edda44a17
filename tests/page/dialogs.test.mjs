// UI: the in-page confirm, prompt and alert, and the notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';

let page; // real timers; every dialog case leaves the page as it found it
const file = pageForFile({}, async ({ app }) => {
  ({ page } = app);
  // Seen after the dialog's own document listener: was the key's default cancelled?
  await page.evaluate(() => window.addEventListener('keydown', (e) => { window.lastKey = [e.key, e.defaultPrevented]; }));
});

// Opens a dialog in the page once it is on screen; `answer` is the pending
// value (wrapped, so that awaiting the opening does not await the answer).
async function ask(kind, ...args) {
  const shown = await page.locator('.ui-overlay').count();
  const answer = page.evaluate(([k, a]) => UI[k](...a), [kind, args]);
  await page.waitForFunction((n) => document.querySelectorAll('.ui-overlay').length > n, shown);
  return { answer };
}

const overlays = () => page.locator('.ui-overlay').count();
const backdropClick = () => page.mouse.click(6, 6);
const cancelButton = () => page.locator('.ui-overlay .ui-btns .ui-btn').first();
const okButton = () => page.locator('.ui-overlay .ui-btn.primary, .ui-overlay .ui-btn.danger');

test('each way of answering gives the right value and removes the dialog', async () => {
  // [what, open, act, expected]
  const cases = [
    ['confirm: Enter while the cancel button has focus', ['confirm', '继续？'],
      async () => { await cancelButton().focus(); await page.keyboard.press('Enter'); }, true],
    ['confirm: Escape', ['confirm', '继续？'], () => page.keyboard.press('Escape'), false],
    ['confirm: cancel button', ['confirm', '继续？'], () => cancelButton().click(), false],
    ['confirm: confirm button', ['confirm', '继续？'], () => okButton().click(), true],
    ['confirm: press on the backdrop', ['confirm', '继续？'], backdropClick, false],
    ['prompt: Escape', ['prompt', '名字', 'abc'], () => page.keyboard.press('Escape'), null],
    ['prompt: backdrop', ['prompt', '名字', 'abc'], backdropClick, null],
    ['prompt: cancel button', ['prompt', '名字', 'abc'], () => cancelButton().click(), null],
    ['prompt: confirm button trims', ['prompt', '名字', '  新名字 \t'], () => okButton().click(), '新名字'],
    ['prompt: only spaces is no answer', ['prompt', '名字', '   '], () => okButton().click(), null],
    ['prompt: blank default is no answer', ['prompt', '名字'], () => page.keyboard.press('Enter'), null],
    ['alert: button', ['alert', '完成了'], () => okButton().click(), true],
    ['alert: Enter', ['alert', '完成了'], () => page.keyboard.press('Enter'), true],
    ['alert: Escape', ['alert', '完成了'], () => page.keyboard.press('Escape'), false],
  ];
  for (const [what, [kind, ...args], act, expected] of cases) {
    await page.evaluate(() => { window.lastKey = null; });
    const { answer } = await ask(kind, ...args);
    await act();
    assert.equal(await answer, expected, what);
    assert.equal(await overlays(), 0, `${what}: dialog removed`);
    const key = await page.evaluate(() => window.lastKey);
    if (key) assert.equal(key[1], true, `${what}: the key's default action is cancelled`);
  }
});

test('a press inside the box does not cancel, and an alert ignores the backdrop', async () => {
  const { answer: confirmAnswer } = await ask('confirm', '删除？');
  await page.locator('.ui-msg').click();
  assert.equal(await overlays(), 1, 'a press on the message leaves the confirm open');
  await page.keyboard.press('Escape');
  assert.equal(await confirmAnswer, false);

  const { answer: alertAnswer } = await ask('alert', '保存失败：磁盘已满');
  await backdropClick();
  assert.equal(await overlays(), 1, 'the alert stays');
  await okButton().click();
  assert.equal(await alertAnswer, true);
});

test('Enter in a prompt field confirms once with the trimmed text', async () => {
  const { answer } = await ask('prompt', '链接地址', '');
  // The field takes the focus (and selects its text) by itself shortly after.
  await page.waitForFunction(() => document.activeElement?.matches('.ui-overlay .ui-input'));
  await page.keyboard.type('  https://a.example/x  ');
  await page.keyboard.press('Enter');
  assert.equal(await answer, 'https://a.example/x');
  assert.equal(await overlays(), 0);
  // The document stops listening once the dialog is finished.
  const { answer: later } = await ask('confirm', '再来？');
  await page.keyboard.press('Enter');
  assert.equal(await later, true);
});

test('the markup: message, field and buttons by kind and options', async () => {
  const shapes = [
    [['confirm', '删除「周报」？', { danger: true, okText: '删除' }], { input: null, buttons: [['取消', 'ui-btn'], ['删除', 'ui-btn danger']] }],
    [['confirm', '继续？'], { input: null, buttons: [['取消', 'ui-btn'], ['确定', 'ui-btn primary']] }],
    [['prompt', '新名字', 'https://'], { input: 'https://', buttons: [['取消', 'ui-btn'], ['确定', 'ui-btn primary']] }],
    [['alert', '完成'], { input: null, buttons: [['知道了', 'ui-btn primary']] }],
  ];
  for (const [[kind, ...args], expected] of shapes) {
    const { answer } = await ask(kind, ...args);
    const shape = await page.evaluate(() => {
      const overlay = document.querySelector('.ui-overlay');
      const box = overlay.firstElementChild;
      const input = box.querySelector('.ui-input');
      return {
        lastInBody: document.body.lastElementChild === overlay,
        children: [...box.children].map((n) => n.className),
        input: input ? input.value : null,
        buttons: [...box.querySelectorAll('.ui-btns button')].map((b) => [b.textContent, b.className]),
      };
    });
    assert.deepEqual(shape, {
      lastInBody: true,
      children: expected.input === null ? ['ui-msg', 'ui-btns'] : ['ui-msg', 'ui-input', 'ui-btns'],
      ...expected,
    }, kind);
    await page.keyboard.press('Escape');
    await answer;
  }
});

test('messages show as literal text, line breaks kept', async () => {
  const message = '第一行\n<b>粗</b> & <img src=x onerror="pwned=1">\n  缩进';
  const { answer } = await ask('alert', message);
  const shown = await page.evaluate(() => {
    const msg = document.querySelector('.ui-overlay .ui-msg');
    return {
      text: msg.textContent,
      elements: msg.children.length,
      whiteSpace: getComputedStyle(msg).whiteSpace,
      lines: Math.round(msg.getBoundingClientRect().height / parseFloat(getComputedStyle(msg).lineHeight)),
    };
  });
  assert.deepEqual(shown, { text: message, elements: 0, whiteSpace: 'pre-wrap', lines: 3 });
  await page.keyboard.press('Enter');
  await answer;

  // Not text: shown in its text form.
  const { answer: number } = await ask('confirm', 404);
  assert.equal(await page.locator('.ui-overlay .ui-msg').textContent(), '404');
  await page.keyboard.press('Escape');
  await number;
  assert.equal(await page.evaluate(() => window.pwned), undefined);
});

test('stacked dialogs both answer the same key', async () => {
  for (const [key, expected] of [['Escape', [false, false]], ['Enter', [true, true]]]) {
    const { answer: first } = await ask('confirm', '第一个');
    const { answer: second } = await ask('alert', '第二个');
    assert.equal(await overlays(), 2);
    const order = await page.$$eval('.ui-overlay .ui-msg', (n) => n.map((m) => m.textContent));
    assert.deepEqual(order, ['第一个', '第二个'], 'stacked in the order opened');
    await page.keyboard.press(key);
    assert.deepEqual([await first, await second], expected, key);
    assert.equal(await overlays(), 0);
  }
});

test('a confirm takes the focus away from the page below', async () => {
  const title = await page.locator('#doc-title').inputValue();
  await page.locator('#doc-title').focus();
  const { answer } = await ask('confirm', '继续？');
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  await page.keyboard.type('abc');
  await page.keyboard.press('Escape');
  await answer;
  assert.equal(await page.locator('#doc-title').inputValue(), title, 'no key reached the title field');
});

test('prompt text is selected 30 ms after opening; notices replace each other and hide 1800 ms after the latest', async () => {
  const app = await file.env.open({ clock: { time: new Date('2025-03-01T09:00:00Z') } });
  const clock = app.page.clock;
  const p = app.page;

  // Prompt field focus.
  const answer = p.evaluate(() => UI.prompt('链接地址', 'https://'));
  await p.waitForSelector('.ui-overlay .ui-input');
  const focus = () => p.evaluate(() => {
    const input = document.querySelector('.ui-overlay .ui-input');
    return [document.activeElement === input, input.selectionStart, input.selectionEnd];
  });
  assert.deepEqual((await focus())[0], false, 'not focused at once');
  await clock.runFor(29);
  assert.deepEqual((await focus())[0], false, 'not focused after 29 ms');
  await clock.runFor(1);
  assert.deepEqual(await focus(), [true, 0, 'https://'.length], 'focused with the whole text selected');
  await p.keyboard.type('www.example.org ');
  await p.keyboard.press('Enter');
  assert.equal(await answer, 'www.example.org', 'typing replaced the selected text');

  // Notice timing.
  const notice = () => p.$eval('#toast', (n) => [n.textContent, n.classList.contains('hidden')]);
  assert.deepEqual(await notice(), ['', true]);
  await p.evaluate(() => UI.toast('已保存：a.md'));
  assert.deepEqual(await notice(), ['已保存：a.md', false]);
  await clock.runFor(1000);
  await p.evaluate(() => UI.toast('已下载 b.md'));
  assert.deepEqual(await notice(), ['已下载 b.md', false], 'the second replaces the first at once');
  await clock.runFor(1799);
  assert.deepEqual(await notice(), ['已下载 b.md', false], 'still shown 1799 ms after the latest');
  await clock.runFor(1);
  assert.deepEqual(await notice(), ['已下载 b.md', true], 'hidden 1800 ms after the latest');

  // Markup in a notice is text, and the notice shows again after hiding.
  await p.evaluate(() => UI.toast('<b>x</b>'));
  assert.deepEqual(await p.$eval('#toast', (n) => [n.textContent, n.children.length, n.classList.contains('hidden')]),
    ['<b>x</b>', 0, false]);
  assert.deepEqual(app.problems(), []);
  await app.close();
});
