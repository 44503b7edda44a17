// The keys that work the same everywhere in the window: undo and redo in
// every text the user edits, and the file commands of the view that shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { focusMd, mdValue } from '../support/md-text.mjs';

const file = pageForFile({
  init: [() => {
    // Every key with whether the page cancelled it, and the buttons
    // clicked, stopped before they act (a save would download, an open
    // would show the browser's chooser).
    window.keyLog = [];
    window.addEventListener('keydown', (e) => { window.keyLog.push([e.key, e.defaultPrevented]); });
    window.clicked = [];
    window.addEventListener('click', (e) => {
      if (!window.holdButtons || !/^btn-/.test(e.target.id)) return;
      window.clicked.push(e.target.id);
      e.stopPropagation();
    }, true);
  }],
});

const showView = (name) => file.app.page.click(`.tab[data-view="${name}"]`);

async function takeLog() {
  return file.app.page.evaluate(() => {
    const log = { keys: window.keyLog, clicked: window.clicked };
    window.keyLog = [];
    window.clicked = [];
    return log;
  });
}

test('Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y step through the history once per press, in every editor', async () => {
  const { page } = file.app;
  const value = (selector) => (selector === '#md-editor' ? mdValue(page)
    : page.$eval(selector, (el) => (el.isContentEditable ? el.textContent : el.value)));

  // The Markdown text: typing, a toolbar action and a continued list.
  await showView('md');
  await page.click('#btn-new-doc');
  await takeLog();
  await focusMd(page);
  await page.keyboard.press('Control+a');
  // Whole words in one step each: how a browser groups typed letters into
  // steps is its own affair.
  await page.keyboard.insertText('- one');
  await page.keyboard.press('Enter');
  await page.keyboard.insertText('two');
  await page.keyboard.press('Control+a');
  await page.click('#md-toolbar [data-act="bold"]');
  const steps = ['**- one\n- two**', '- one\n- two', '- one\n- ', '- one'];
  assert.equal(await value('#md-editor'), steps[0]);
  for (const [key, expected] of [
    ['Control+z', steps[1]], ['Control+z', steps[2]], ['Control+z', steps[3]],
    ['Control+Shift+z', steps[2]], ['Control+y', steps[1]], ['Meta+z', steps[2]], ['Meta+Shift+z', steps[1]],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await value('#md-editor'), expected, key);
  }
  await page.evaluate(() => MD.whenRendered());
  assert.equal(await page.$eval('#md-preview', (p) => p.textContent.trim()), 'one\ntwo',
    'the preview follows what undo and redo bring back');

  // The visual editor and its source text.
  await showView('html');
  await page.click('#btn-html-new-doc');
  await page.click('#html-editor');
  await page.keyboard.press('Control+a');
  await page.keyboard.insertText('abc');
  await page.keyboard.press('Control+a');
  await page.click('#html-toolbar [data-cmd="bold"]');
  assert.match(await page.innerHTML('#html-editor'), /<b>abc<\/b>/);
  await page.keyboard.press('Control+z');
  assert.doesNotMatch(await page.innerHTML('#html-editor'), /<b>/);
  assert.equal(await value('#html-editor'), 'abc');
  await page.keyboard.press('Control+y');
  assert.match(await page.innerHTML('#html-editor'), /<b>abc<\/b>/);

  await page.click('#btn-html-src');
  await page.focus('#html-src');
  await page.keyboard.press('Control+End');
  const source = await value('#html-src');
  await page.keyboard.insertText('<p>x</p>');
  assert.equal(await value('#html-src'), source + '<p>x</p>');
  await page.keyboard.press('Control+z');
  assert.equal(await value('#html-src'), source);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await value('#html-src'), source + '<p>x</p>');
  await page.click('#btn-html-src');

  const { keys } = await takeLog();
  const history = keys.filter(([key]) => /^[zZyY]$/.test(key));
  assert.ok(history.length === 11 && history.every(([, prevented]) => prevented),
    `undo and redo keys are the page's own: ${JSON.stringify(history)}`);
  assert.deepEqual(file.app.problems(), []);
});

test('Ctrl (or Cmd) +S, +Shift+S, +O and +N run the showing view\'s save, save-as, open and new', async () => {
  const { page } = file.app;
  const expected = {
    md: ['btn-save-md', 'btn-saveas-md', 'btn-import-md', 'btn-new-doc'],
    html: ['btn-save-html', 'btn-saveas-html', 'btn-html-import', 'btn-html-new-doc'],
  };
  await page.evaluate(() => { window.holdButtons = true; });
  for (const view of ['md', 'html']) {
    await showView(view);
    for (const [mod, focus] of [['Control', view === 'md' ? '#md-editor' : '#html-editor'], ['Meta', 'body']]) {
      if (focus === 'body') await page.evaluate(() => document.activeElement.blur());
      else if (focus === '#md-editor') await focusMd(page);
      else await page.focus(focus);
      await takeLog();
      for (const key of ['s', 'Shift+S', 'o', 'n']) await page.keyboard.press(`${mod}+${key}`);
      const { keys, clicked } = await takeLog();
      assert.deepEqual(clicked, expected[view], `${mod} in the ${view} view`);
      assert.ok(keys.filter(([key]) => /^[sSoOnN]$/.test(key)).every(([, prevented]) => prevented),
        `the browser's own save, open and new window stay out: ${JSON.stringify(keys)}`);
    }
  }

  // Not with Alt, and not while an in-page dialog is up.
  await page.keyboard.press('Control+Alt+s');
  await page.evaluate(() => { UI.confirm('继续？'); });
  await page.keyboard.press('Control+s');
  assert.deepEqual((await takeLog()).clicked, []);
  await page.keyboard.press('Escape');
  assert.deepEqual(file.app.problems(), []);
});
