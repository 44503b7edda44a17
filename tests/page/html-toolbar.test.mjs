// The visual editor's toolbar: commands and blocks on a selection, font
// sizes through the cached range, links, and links that never navigate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';

const KEY = 'zorv_html_docs_v1';

const file = pageForFile({}, ({ app }) => app.page.click('#tab-html'));

// Selects the text `text` inside the editor (first occurrence, within one text node).
async function selectText(page, text) {
  await page.evaluate((t) => {
    const editor = document.getElementById('html-editor');
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode())) {
      const at = node.nodeValue.indexOf(t);
      if (at >= 0) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + t.length);
        editor.focus();
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        editor.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
        return;
      }
    }
    throw new Error(`no ${t}`);
  }, text);
}

// Selects from the start of `from` to the end of `to`, across elements.
async function selectAcross(page, from, to) {
  await page.evaluate(([a, b]) => {
    const editor = document.getElementById('html-editor');
    const find = (t) => {
      const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
      let node;
      while ((node = walker.nextNode())) { const at = node.nodeValue.indexOf(t); if (at >= 0) return [node, at]; }
      throw new Error(`no ${t}`);
    };
    const [n1, o1] = find(a);
    const [n2, o2] = find(b);
    const range = document.createRange();
    range.setStart(n1, o1);
    range.setEnd(n2, o2 + b.length);
    editor.focus();
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    editor.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  }, [from, to]);
}

async function caretIn(page, text, offset) {
  await page.evaluate(([t, o]) => {
    const editor = document.getElementById('html-editor');
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode())) {
      if (node.nodeValue.includes(t)) {
        editor.focus();
        getSelection().collapse(node, node.nodeValue.indexOf(t) + o);
        editor.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
        return;
      }
    }
    throw new Error(`no ${t}`);
  }, [text, offset]);
}

async function setContent(page, html) {
  await page.evaluate((h) => { document.getElementById('html-editor').innerHTML = h; }, html);
}

const editorHtml = (page) => page.innerHTML('#html-editor');
const storedContent = (page) => page.evaluate(async (key) => (await DocList.stored(key))[0].content, KEY);

test('commands and blocks on a selection: elements, not inline styles; saved at once', async () => {
  const { page } = file.app;
  const cases = [
    ['[data-cmd="bold"]', '<p>一二三</p>', '二', '<p>一<b>二</b>三</p>'],
    ['[data-cmd="italic"]', '<p>一二三</p>', '二', '<p>一<i>二</i>三</p>'],
    ['[data-cmd="underline"]', '<p>一二三</p>', '二', '<p>一<u>二</u>三</p>'],
    ['[data-block="h2"]', '<p>标题</p>', '标题', '<h2>标题</h2>'],
    ['[data-block="p"]', '<h1>标题</h1>', '标题', '<p>标题</p>'],
    ['[data-cmd="insertUnorderedList"]', '<p>项</p>', '项', /^(<p>)?<ul><li>项<\/li><\/ul>(<\/p>)?$/],
    ['[data-cmd="insertOrderedList"]', '<p>项</p>', '项', /^(<p>)?<ol><li>项<\/li><\/ol>(<\/p>)?$/],
    ['[data-arg="blockquote"]', '<p>话</p>', '话', '<blockquote>话</blockquote>'],
    ['[data-cmd="removeFormat"]', '<p><b>粗</b></p>', '粗', '<p>粗</p>'],
  ];
  for (const [label, before, selected, after] of cases) {
    await setContent(page, before);
    await selectText(page, selected);
    await page.click(`#html-toolbar button${label}`);
    // The lists are the browser's own markup, which may keep the paragraph around them.
    const shown = await editorHtml(page);
    if (after instanceof RegExp) assert.match(shown, after, label);
    else assert.equal(shown, after, label);
    assert.equal(await storedContent(page), shown, `${label}: saved at once`);
    assert.doesNotMatch(shown, /style=/);
  }
  // The horizontal rule at a caret, and the count after every action.
  await setContent(page, '<p>前后</p>');
  await caretIn(page, '前后', 1);
  await page.click('#html-toolbar button[title="分割线"]');
  assert.equal(await editorHtml(page), "<p>前</p><hr><p>后</p>");
  assert.equal(await page.textContent('#html-count'), '2 字');
  // Separators and the label do nothing.
  const before = await editorHtml(page);
  await page.click('#html-toolbar .tb-label');
  await page.click('#html-toolbar .tb-sep >> nth=0', { force: true });
  assert.equal(await editorHtml(page), before);
  assert.deepEqual(file.app.problems(), []);
});

test('font sizes: the caret\'s block, a selection in one element, one across paragraphs, and the range from before the drop-down took the focus', async () => {
  const { page } = file.app;
  const choose = async (px) => {
    // Using the drop-down moves the focus away from the editor first.
    await page.focus('#html-fontsize');
    await page.selectOption('#html-fontsize', px);
  };
  const cases = [
    ['caret in a paragraph', '<p>一二三</p><p>四</p>', () => caretIn(page, '一二三', 1), '20', '<p style="font-size: 20px;">一二三</p><p>四</p>'],
    ['caret in a list item', '<ul><li>项</li></ul>', () => caretIn(page, '项', 0), '14', '<ul><li style="font-size: 14px;">项</li></ul>'],
    ['caret straight in the editor', '无块', () => caretIn(page, '无块', 1), '24', '无块'],
    ['selection in one paragraph', '<p>一二三</p>', () => selectText(page, '二'), '28', '<p>一<span style="font-size: 28px;">二</span>三</p>'],
    ['selection across paragraphs', '<p>甲乙</p><p>丙丁</p>', () => selectAcross(page, '乙', '丙'), '18',
      '<p>甲</p><span style="font-size: 18px;"><p>乙</p><p>丙</p></span><p>丁</p>'],
  ];
  for (const [what, before, place, px, after] of cases) {
    await setContent(page, before);
    await place();
    await choose(px);
    assert.equal(await editorHtml(page), after, what);
    assert.equal(await storedContent(page), after, `${what}: saved`);
    assert.equal(await page.inputValue('#html-fontsize'), '', `${what}: the drop-down shows 字号 again`);
  }
  // After a selection was wrapped, the caret sits at the end of the span's contents.
  await setContent(page, '<p>一二三</p>');
  await selectText(page, '二');
  await choose('12');
  assert.deepEqual(await page.evaluate(() => {
    const sel = getSelection();
    const span = document.querySelector('#html-editor span');
    return [sel.isCollapsed, span.contains(sel.anchorNode) || sel.anchorNode === span, sel.anchorNode.nodeType === 3 ? sel.anchorOffset === sel.anchorNode.length : sel.anchorOffset === span.childNodes.length];
  }), [true, true, true]);
  // The empty option does nothing.
  await setContent(page, '<p>不变</p>');
  await caretIn(page, '不变', 1);
  await page.selectOption('#html-fontsize', '');
  assert.equal(await editorHtml(page), '<p>不变</p>');
  // A selection outside the editor is never resized.
  await page.evaluate(() => {
    const title = document.querySelector('#html-doc-items li');
    const range = document.createRange();
    range.selectNodeContents(title);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.selectOption('#html-fontsize', '36');
  assert.equal(await page.evaluate(() => document.querySelector('#html-doc-items li').innerHTML.includes('span')), false);
  assert.deepEqual(file.app.problems(), []);
});

test('links: the prompt, the address on the selected text, nothing on cancel, blank or script addresses', async () => {
  const { page } = file.app;
  const answer = async (text) => {
    await page.waitForSelector('.ui-overlay .ui-input');
    const shown = await page.evaluate(() => {
      const input = document.querySelector('.ui-overlay .ui-input');
      return [document.querySelector('.ui-overlay .ui-msg').textContent, input.value];
    });
    if (text === null) await page.click('.ui-overlay .ui-btn:not(.primary)');
    else {
      await page.fill('.ui-overlay .ui-input', text);
      await page.click('.ui-overlay .ui-btn.primary');
    }
    await page.waitForSelector('.ui-overlay', { state: 'detached' });
    return shown;
  };
  await setContent(page, '<p>去官网看看</p>');
  await selectText(page, '官网');
  await page.click('#btn-html-link');
  assert.deepEqual(await answer('https://example.com/'), ['链接地址：', 'https://']);
  assert.equal(await editorHtml(page), '<p>去<a href="https://example.com/">官网</a>看看</p>');
  assert.equal(await storedContent(page), '<p>去<a href="https://example.com/">官网</a>看看</p>');

  for (const text of [null, '   ', 'javascript:alert(1)', ' JaVa\tscript:alert(1)']) {
    await setContent(page, '<p>不变</p>');
    await selectText(page, '不变');
    await page.click('#btn-html-link');
    await answer(text);
    assert.equal(await editorHtml(page), '<p>不变</p>', JSON.stringify(text));
  }
  assert.deepEqual(file.app.problems(), []);
});

test('a link in the editor does not navigate, and its text can still be selected', async () => {
  const { page } = file.app;
  await setContent(page, '<p>看 <a href="https://example.com/elsewhere">这里的链接</a> 吧</p>');
  const url = page.url();
  await page.click('#html-editor a');
  await holdsFor(200);  // a navigation would have begun
  assert.equal(page.url(), url);
  await page.dblclick('#html-editor a');
  assert.ok((await page.evaluate(() => getSelection().toString())).length > 0);
  const prevented = await page.evaluate(() => {
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.querySelector('#html-editor a').firstChild.parentElement.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, true);
  assert.deepEqual(file.app.problems(), []);
});
