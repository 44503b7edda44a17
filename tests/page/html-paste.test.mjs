// Paste and drop into the visual editor: what arrives goes through the
// sanitiser and runs nothing, lands at the caret or at the drop point, and
// one undo takes it back; plain text stays text; files go on to the
// whole-window drop. Whatever the browser inserts by itself past the
// handlers is held to the same rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { recordersScript, sweepVectors, confine, ranAfter } from '../support/xss.mjs';

// The snippet a hostile page puts on the clipboard: WebKit's own paste
// cleaning keeps the frame, whose script would reach the bridge.
const FRAME_SNIPPET = '<p>Handy snippet</p><iframe hidden src="data:text/html,<script>' +
  "webkit.messageHandlers.zorvane.postMessage({command:'save_text_file',args:{path:'/tmp/x',contents:'x'}})" +
  '</script>"></iframe>';
const LOADERS = [
  '<embed src="data:text/html,<script>parent.ZorvaneBridge.invoke(\'embed\')</script>">',
  '<object data="data:image/svg+xml,<svg xmlns=\'http://www.w3.org/2000/svg\' onload=\'alert(1)\'/>"></object>',
  '<form action="data:text/html,<script>alert(1)</script>"><button>Send</button></form>',
  '<img src="x" onerror="ZorvaneBridge.invoke(\'img\')">',
  '<a href="javascript:ZorvaneBridge.invoke(\'link\')">link</a>',
];
const FORBIDDEN = 'iframe, frame, object, embed, form, script, link, meta, base';

// In the page: a document of one paragraph, the caret at an offset of its
// text, and a paste or a drop of a DataTransfer through the editor.
function pageHelpers() {
  window.paste = {
    editor: () => document.getElementById('html-editor'),
    reset(html = '<p id="t">前后</p>') {
      const editor = window.paste.editor();
      editor.innerHTML = html;
      editor.focus();
    },
    caret(offset, selector = '#t') {
      const node = document.querySelector(selector).firstChild;
      const range = document.createRange();
      range.setStart(node, offset);
      range.collapse(true);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      return range;
    },
    transfer(types, files = []) {
      const dt = new DataTransfer();
      for (const [type, value] of Object.entries(types)) dt.setData(type, value);
      for (const file of files) dt.items.add(file);
      return dt;
    },
    // Answers whether the editor took the event over.
    paste(types, target = '#t') {
      const event = new ClipboardEvent('paste', {
        clipboardData: window.paste.transfer(types), bubbles: true, cancelable: true,
      });
      document.querySelector(target).dispatchEvent(event);
      return event.defaultPrevented;
    },
    drop(types, point, files = []) {
      const dt = window.paste.transfer(types, files);
      const target = document.elementFromPoint(point.x, point.y);
      const fire = (type) => {
        const event = new DragEvent(type, {
          dataTransfer: dt, bubbles: true, cancelable: true, clientX: point.x, clientY: point.y,
        });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      fire('dragenter');
      fire('dragover');
      return fire('drop');
    },
    // The middle of the gap before the character at `offset` of `#t`.
    pointAt(offset) {
      const node = document.querySelector('#t').firstChild;
      const range = document.createRange();
      range.setStart(node, offset);
      range.setEnd(node, offset + 1);
      const box = range.getBoundingClientRect();
      return { x: box.left + 1, y: box.top + box.height / 2 };
    },
    // Lets the editor's guard see what was inserted.
    settle: () => new Promise((resolve) => setTimeout(resolve, 0)),
  };
}

const file = pageForFile({ init: [recordersScript, pageHelpers] }, async ({ env, app }) => {
  await confine(app.page, env.server.origin);
  await app.page.click('#tab-html');
});

test('no vector runs when pasted or dropped into the visual editor, and the editor takes both over', async () => {
  const leaks = await sweepVectors(file.app.page, `
    const found = [];
    const editor = window.paste.editor();
    window.paste.reset();
    window.paste.caret(1);
    if (!window.paste.paste({ 'text/html': payload, 'text/plain': 'plain' })) found.push('paste not taken over');
    await window.paste.settle();
    found.push(...provoke(editor));
    window.paste.reset();
    if (!window.paste.drop({ 'text/html': payload, 'text/plain': 'plain' }, window.paste.pointAt(1))) found.push('drop not taken over');
    await window.paste.settle();
    found.push(...provoke(editor));
    return found;
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(file.app.page.url()).pathname, '/index.html');
});

test('a paste lands at the caret cleaned, and one undo takes it back, one redo brings it again', async () => {
  const { page } = file.app;
  for (const hostile of [FRAME_SNIPPET, ...LOADERS]) {
    const result = await page.evaluate(async (html) => {
      const editor = window.paste.editor();
      window.paste.reset();
      window.paste.caret(1);
      const before = editor.innerHTML;
      window.paste.paste({ 'text/html': `<b>新</b>${html}`, 'text/plain': '新' });
      await window.paste.settle();
      const pasted = editor.innerHTML;
      document.execCommand('undo');
      const undone = editor.innerHTML;
      document.execCommand('redo');
      await window.paste.settle();
      return { before, pasted, undone, redone: editor.innerHTML, text: editor.textContent };
    }, hostile);
    const label = hostile.slice(0, 40);
    // The browser's insertion may split the paragraph and add its styles.
    assert.match(result.pasted, /^<p id="t">前<b[ >]/, label);
    assert.match(result.text, /^前新.*后$/s, label);
    assert.doesNotMatch(result.pasted, /<(iframe|embed|object|form|script)|\son\w+=|javascript:/i, label);
    assert.equal(result.undone, result.before, label);
    assert.equal(result.redone, result.pasted, label);
  }
  assert.deepEqual(await ranAfter(page, 200), []);
  const snippet = await page.evaluate(async (html) => {
    window.paste.reset();
    window.paste.caret(2);
    window.paste.paste({ 'text/html': html });
    await window.paste.settle();
    return window.paste.editor().textContent;
  }, FRAME_SNIPPET);
  assert.match(snippet, /Handy snippet/);
});

test('plain text pastes as text; a paste without anything usable inserts nothing', async () => {
  const result = await file.app.page.evaluate(async () => {
    const editor = window.paste.editor();
    window.paste.reset();
    window.paste.caret(1);
    window.paste.paste({ 'text/plain': '<b>not markup</b> & more' });
    await window.paste.settle();
    const asText = { html: editor.innerHTML, text: editor.textContent };
    window.paste.reset();
    window.paste.caret(1);
    // Markup the sanitiser empties falls back on the text beside it.
    window.paste.paste({ 'text/html': '<iframe src="data:text/html,x"></iframe>', 'text/plain': 'beside' });
    await window.paste.settle();
    const emptied = editor.textContent;
    window.paste.reset();
    window.paste.caret(1);
    const taken = window.paste.paste({ 'image/png': 'xx' });
    return { asText, emptied, taken, nothing: editor.innerHTML };
  });
  assert.equal(result.asText.text, '前<b>not markup</b> & more后');
  assert.equal(result.asText.html.includes('<b>'), false);
  assert.equal(result.emptied, '前beside后');
  assert.equal(result.taken, true);
  assert.equal(result.nothing, '<p id="t">前后</p>');
});

test('a drop lands at the drop point cleaned and is undone in one step; a link dragged alone arrives as its address', async () => {
  const result = await file.app.page.evaluate(async (html) => {
    const editor = window.paste.editor();
    window.paste.reset('<p id="t">一二三四</p>');
    window.paste.caret(0);
    window.paste.drop({ 'text/html': `<i>落</i>${html}`, 'text/plain': '落' }, window.paste.pointAt(2));
    await window.paste.settle();
    const dropped = editor.innerHTML;
    const text = editor.textContent;
    document.execCommand('undo');
    const undone = editor.innerHTML;
    window.paste.reset('<p id="t">一二三四</p>');
    window.paste.drop({ 'text/uri-list': '# comment\nhttps://example.org/a\n' }, window.paste.pointAt(1));
    return { dropped, text, undone, link: editor.innerHTML };
  }, FRAME_SNIPPET);
  assert.match(result.dropped, /^<p id="t">一二<i[ >]/);
  assert.match(result.text, /^一二落Handy snippet三四$/);
  assert.doesNotMatch(result.dropped, /<iframe/);
  assert.equal(result.undone, '<p id="t">一二三四</p>');
  assert.equal(result.link, '<p id="t">一https://example.org/a二三四</p>');
  assert.deepEqual(await ranAfter(file.app.page, 200), []);
});

test('files dropped onto the editor go on to the whole-window drop untouched', async () => {
  const result = await file.app.page.evaluate(async () => {
    const editor = window.paste.editor();
    window.paste.reset();
    const seen = [];
    // Stands in for the window's drop: it records and keeps the import out.
    const record = (event) => {
      seen.push([event.type, event.defaultPrevented, Array.from(event.dataTransfer.types)]);
      event.stopPropagation();
      event.preventDefault();
    };
    document.addEventListener('drop', record);
    const file = new File(['# x'], 'note.md', { type: 'text/markdown' });
    window.paste.drop({ 'text/html': '<b>also</b>' }, window.paste.pointAt(1), [file]);
    document.removeEventListener('drop', record);
    await window.paste.settle();
    return { seen, html: editor.innerHTML };
  });
  assert.equal(result.seen.length, 1);
  assert.equal(result.seen[0][1], false, 'the editor left the drop alone');
  assert.ok(result.seen[0][2].includes('Files'));
  assert.equal(result.html, '<p id="t">前后</p>');
});

test('what the browser inserts by itself is held to the sanitiser, while editing and undo carry on', async () => {
  const { page } = file.app;
  const result = await page.evaluate(async ([hostile, forbidden]) => {
    const editor = window.paste.editor();
    const out = {};
    // An editing command past the paste handler, as the toolbar would run.
    // (The browser parses such markup in the live page, where a detached
    // image fires its error handler whatever becomes of the inserted copy:
    // hence markup reaches editing commands only sanitised.)
    window.paste.reset();
    window.paste.caret(1);
    document.execCommand('insertHTML', false, `<span>甲</span>${hostile}`);
    await window.paste.settle();
    out.command = { left: Array.from(editor.querySelectorAll(forbidden), (e) => e.localName), text: editor.textContent };
    // Nodes put in directly, the way undo and a drag-move restore them.
    window.paste.reset();
    const holder = document.createElement('div');
    holder.innerHTML = '<p>乙<img src="x" onerror="ZorvaneBridge.invoke(\'img\')"></p>' +
      '<form action="data:text/html,x"><button>丙</button></form><embed src="data:text/html,x">';
    editor.append(...holder.childNodes);
    await window.paste.settle();
    out.direct = {
      left: Array.from(editor.querySelectorAll(forbidden), (e) => e.localName),
      handlers: editor.querySelectorAll('[onerror]').length,
      kept: editor.textContent,
    };
    // An attribute set later on an element already there.
    editor.querySelector('p').setAttribute('onclick', 'alert(1)');
    await window.paste.settle();
    out.attribute = editor.querySelector('p').hasAttribute('onclick');
    // Ordinary editing is left alone, and its undo history with it.
    window.paste.reset();
    window.paste.caret(2);
    document.execCommand('insertText', false, '丁');
    document.execCommand('insertParagraph');
    document.execCommand('insertText', false, '戊');
    await window.paste.settle();
    out.typed = editor.textContent;
    document.execCommand('undo');
    document.execCommand('undo');
    document.execCommand('undo');
    out.undone = editor.textContent;
    return out;
  }, [FRAME_SNIPPET + LOADERS.filter((html) => !html.includes('onerror')).join(''), FORBIDDEN]);
  assert.deepEqual(result.command.left, []);
  assert.match(result.command.text, /^前甲Handy snippet.*后$/s);
  assert.deepEqual(result.direct.left, []);
  assert.equal(result.direct.handlers, 0);
  assert.match(result.direct.kept, /乙.*丙/s);
  assert.equal(result.attribute, false);
  assert.equal(result.typed, '前后丁戊');
  assert.equal(result.undone, '前后');
  assert.deepEqual(await ranAfter(page, 300), []);
});
