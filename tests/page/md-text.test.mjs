// The Markdown editor's text: a small document shows in the text area, a big
// one in the line editor, which lays out only what shows; a text that grows
// past the size moves over with its undo kept. Both hand file drags to the
// page, take dropped and pasted markup as plain text, and keep their undo
// history to the document it belongs to.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { focusMd, mdValue, LINE_EDITOR_FROM, LONG_LINE_FROM, TEXT_BACKENDS, withBackend } from '../support/md-text.mjs';
import { recordersScript, VECTORS } from '../support/xss.mjs';

const kind = (page) => page.evaluate(() => MDText.kind());

describe('which editor a document shows in', () => {
  const file = pageForFile({});

  test('a document is shown in the editor that suits its size, chosen anew for each one shown', async () => {
    const { page } = file.app;
    const lines = Array.from({ length: 6000 }, (_, i) => `第 ${i} 行：${'字'.repeat(20)}`);
    const book = lines.join('\n');
    const justUnder = 'x'.repeat(LINE_EDITOR_FROM - 1);
    const shown = [];
    for (const [name, text] of [['短', '# 短\n'], ['书', book], ['刚好不到', justUnder], ['书 2', book + '\n']]) {
      await page.evaluate(([n, t]) => MD.loadExternal(n, t), [name, text]);
      shown.push([name, await kind(page), (await mdValue(page)) === text]);
    }
    // Back to a big one through the list, and then a new document.
    await page.locator('#doc-items li', { hasText: '刚好不到' }).click();
    shown.push(['list', await kind(page), (await mdValue(page)) === justUnder]);
    await page.click('#btn-new-doc');
    shown.push(['new', await kind(page), true]);
    assert.deepEqual(shown, [
      ['短', 'area', true], ['书', 'lines', true], ['刚好不到', 'area', true], ['书 2', 'lines', true],
      ['list', 'area', true], ['new', 'area', true],
    ]);
    assert.deepEqual(file.app.problems(), []);
  });

  test('a book-sized document lays out only the lines in view, wherever the caret and the scroll are', async () => {
    const { page } = file.app;
    const lines = Array.from({ length: 6000 }, (_, i) => `第 ${i} 行：${'字'.repeat(20)}`);
    const shown = () => page.evaluate(() => {
      const laidOut = [...document.querySelectorAll('#md-editor .CodeMirror-line')].map((l) => l.textContent);
      return { count: laidOut.length, first: laidOut[0], last: laidOut[laidOut.length - 1] };
    });
    await page.evaluate((text) => MD.loadExternal('一本书', text), lines.join('\n'));
    let s = await shown();
    assert.ok(s.count < 200, `laid out at the top: ${s.count}`);
    assert.equal(s.first, lines[0]);

    // Typing in the middle: the text is all there, the layout still small.
    await page.evaluate(() => { MDText.select(MDText.getText().indexOf('第 3000 行')); MDText.focus(); });
    await page.keyboard.type('新');
    assert.ok((await mdValue(page)).includes('新第 3000 行'));
    s = await shown();
    assert.ok(s.count < 200 && s.first.length > 0, `laid out while typing: ${s.count}`);

    await page.evaluate(() => MDText.setScrollTop(MDText.scrollRange()));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    s = await shown();
    assert.ok(s.count < 200, `laid out at the end: ${s.count}`);
    assert.equal(s.last, lines[lines.length - 1]);
  });

  // The user's own input (a paste, a drop, typed text) and an edit by the
  // page (the toolbar, a test's fill) both grow the text past the size.
  const growths = [
    ['a paste', async (page, big) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.evaluate((b) => navigator.clipboard.writeText(b), big);
      await page.keyboard.press('Control+v');
    }],
    ['text put in by the user', (page, big) => page.keyboard.insertText(big)],
    ['an edit by the page', (page, big) => page.evaluate((b) => {
      const sel = MDText.selection();
      MDText.replaceRange(sel.start, sel.end, b);
      MDText.select(sel.start + b.length);
    }, big)],
  ];
  for (const [how, grow] of growths) {
    test(`a text that outgrows the text area moves to the line editor, caret and undo kept: ${how}`, async () => {
      const { page } = file.app;
      const before = '# 笔记\n\n开头\n\n结尾\n';
      const big = '贴'.repeat(LINE_EDITOR_FROM);
      const at = before.indexOf('结尾');
      await page.evaluate((t) => MD.loadExternal('会变大', t), before);
      await page.evaluate((a) => { MDText.focus(); MDText.select(a, a + 2); }, at);
      assert.equal(await kind(page), 'area');

      await grow(page, big);
      const after = before.slice(0, at) + big + before.slice(at + 2);
      assert.equal(await kind(page), 'lines');
      assert.equal(await mdValue(page), after);
      assert.deepEqual(await page.evaluate(() => [MDText.selection(), MDText.hasFocus()]),
        [{ start: at + big.length, end: at + big.length }, true]);
      // The change reaches the store and the preview as any edit does.
      await page.evaluate(() => MD.whenRendered());
      assert.ok((await page.textContent('#md-preview')).includes('贴贴贴'));

      await page.keyboard.press('Control+z');
      assert.equal(await mdValue(page), before, 'undo takes the change back');
      assert.equal(await kind(page), 'lines', 'the text stays in the line editor until another is shown');
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await mdValue(page), after);
      assert.deepEqual(file.app.problems(), []);
    });
  }
});

describe('a line too long for the line editor', () => {
  const file = pageForFile({});
  const book = Array.from({ length: 400 }, (_, i) => `第 ${i} 行：${'字'.repeat(20)}`).join('\n');
  const picture = (length) => `![图](data:image/png;base64,${'QUJD'.repeat(length).slice(0, length - 28)})`;
  const long = picture(LONG_LINE_FROM);
  const shorter = picture(LONG_LINE_FROM - 1);
  const at = book.indexOf('第 200 行');

  test('a text holding one is shown in the text area, and a line one shorter in the line editor', async () => {
    const { page } = file.app;
    assert.equal(long.length, LONG_LINE_FROM);
    const shown = [];
    for (const text of [`${book}\n${long}\n`, `${book}\n${shorter}\n`, long, `${long}\n${long}`]) {
      await page.evaluate((t) => MD.loadExternal('长行', t), text);
      shown.push([await kind(page), (await mdValue(page)) === text]);
    }
    assert.deepEqual(shown, [['area', true], ['lines', true], ['area', true], ['area', true]]);
    assert.deepEqual(file.app.problems(), []);
  });

  // Every way a long line can come into the line editor: the user's paste,
  // a key that makes a line one character too long, the page's insertion of
  // a picture, the user's undo bringing a deleted one back.
  const arrivals = [
    ['a paste', long, async (page) => {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.evaluate((l) => navigator.clipboard.writeText(l), long);
      await page.keyboard.press('Control+v');
    }],
    ['a key at the end of a line one short of it', `${shorter}x\n`, async (page) => {
      await page.evaluate((s) => {
        const start = MDText.selection().start;
        MDText.replaceRange(start, start, `${s}\n`);
        MDText.select(start + s.length);
      }, shorter);
      assert.equal(await kind(page), 'lines');
      await page.keyboard.type('x');
    }],
    ['an insertion by the page', long, (page) => page.evaluate((l) => {
      const sel = MDText.selection();
      MDText.replaceRange(sel.start, sel.end, l);
    }, long)],
  ];
  test('a long line pasted at two carets lands at both, whichever of them the line editor could have taken', async () => {
    const { page } = file.app;
    // One caret ends a line one short of the limit, the other is in the
    // book. A long paste is too long at both; a shorter one only at the
    // first, so the line editor makes the other itself before the text moves.
    const second = book.indexOf('第 300 行');
    for (const [name, piece] of [['both too long', long], ['one too long', 'x'.repeat(LONG_LINE_FROM - 30)]]) {
      const text = `${shorter}\n${book}`;
      await page.evaluate(([n, t]) => MD.loadExternal(n, t), [name, text]);
      assert.equal(await kind(page), 'lines');
      const at = [shorter.length + 1 + second, shorter.length];
      await page.evaluate((a) => {
        MDText.focus();
        const cm = document.querySelector('#md-editor .CodeMirror').CodeMirror;
        cm.setSelections(a.map((i) => ({ anchor: cm.posFromIndex(i), head: cm.posFromIndex(i) })));
      }, at);
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.evaluate((p) => navigator.clipboard.writeText(p), piece);
      await page.keyboard.press('Control+v');
      await page.waitForFunction(() => MDText.kind() === 'area');
      const expected = text.slice(0, at[1]) + piece + text.slice(at[1], at[0]) + piece + text.slice(at[0]);
      assert.equal(await mdValue(page), expected, name);
    }
    assert.deepEqual(file.app.problems(), []);
  });

  for (const [how, added, arrive] of arrivals) {
    test(`a long line that arrives by ${how} takes the text back to the text area, caret and undo kept`, async () => {
      const { page } = file.app;
      await page.evaluate((t) => MD.loadExternal('一本书', t), book);
      await page.evaluate((a) => { MDText.focus(); MDText.select(a); }, at);
      assert.equal(await kind(page), 'lines');

      await arrive(page);
      const after = book.slice(0, at) + added + book.slice(at);
      assert.equal(await kind(page), 'area');
      assert.equal(await mdValue(page), after);
      const caret = at + added.trimEnd().length;
      assert.deepEqual(await page.evaluate(() => [MDText.selection(), MDText.hasFocus()]),
        [{ start: caret, end: caret }, true]);
      await page.evaluate(() => MD.whenRendered());
      assert.ok((await page.innerHTML('#md-preview')).includes('QUJD'));

      // Undo takes the line away, and the text, fit again, goes back.
      await page.keyboard.press('Control+z');
      const undone = await mdValue(page);
      assert.ok(undone === book || undone === `${book.slice(0, at)}${shorter}\n${book.slice(at)}`, 'undo takes the change back');
      assert.equal(await kind(page), 'lines');
      assert.deepEqual(file.app.problems(), []);
    });
  }
});

for (const backend of TEXT_BACKENDS) {
  describe(`the ${backend.name}`, () => {
    const file = pageForFile(withBackend(backend, { init: [recordersScript] }));

    test('files dragged over the editor go to the page\'s import', async () => {
      const { page } = file.app;
      await page.evaluate(() => MD.loadExternal('拖放', 'ab'));
      assert.equal(await kind(page), backend.kind);
      const outcome = await page.evaluate(() => {
        const scroller = MDText.scroller();
        const box = scroller.getBoundingClientRect();
        const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height - 5 };
        const files = new DataTransfer();
        files.items.add(new File(['# x'], 'x.md', { type: 'text/markdown' }));
        let reachedWindow = 0;
        const count = () => { reachedWindow += 1; };
        window.addEventListener('dragover', count);
        for (const type of ['dragenter', 'dragover']) {
          scroller.dispatchEvent(new DragEvent(type, { dataTransfer: files, bubbles: true, cancelable: true, ...at }));
        }
        window.removeEventListener('dragover', count);
        const overlay = !document.getElementById('drop-overlay').classList.contains('hidden');
        scroller.dispatchEvent(new DragEvent('dragleave', { dataTransfer: files, bubbles: true, ...at }));
        document.getElementById('drop-overlay').classList.add('hidden');
        return { reachedWindow, overlay };
      });
      assert.deepEqual(outcome, { reachedWindow: 1, overlay: true });
      assert.deepEqual(file.app.problems(), []);
    });

    test('undo stays within the document: it never brings back another document\'s text', async () => {
      const { page } = file.app;
      await page.evaluate(() => MD.loadExternal('甲', '甲的字'));
      await focusMd(page);
      await page.keyboard.type('多');
      await page.evaluate(() => MD.loadExternal('乙', '乙的字'));
      await focusMd(page);
      await page.keyboard.press('Control+z');
      assert.equal(await mdValue(page), '乙的字');
      await page.locator('#doc-items li', { hasText: '甲' }).click();
      assert.equal(await mdValue(page), '多甲的字');
      await focusMd(page);
      await page.keyboard.press('Control+z');
      assert.equal(await mdValue(page), '多甲的字', 'the text shown again starts a history of its own');
      assert.deepEqual(file.app.problems(), []);
    });
  });
}

// The line editor handles paste and drop itself (the text area leaves them
// to the browser, which inserts plain text into a form field).
describe('markup pasted or dropped into the line editor', () => {
  const lines = TEXT_BACKENDS.find((b) => b.kind === 'lines');
  const file = pageForFile(withBackend(lines, { init: [recordersScript] }));
  const hostile = VECTORS.filter((v) => /\bon\w+\s*=|javascript:/i.test(v.payload)).slice(0, 12);

  test('goes in as the plain text it carries, and nothing of it becomes the editor\'s markup', async () => {
    const { page } = file.app;
    assert.ok(hostile.length >= 6);
    for (const { title, payload } of hostile) {
      for (const how of ['paste', 'drop']) {
        await page.evaluate(() => MD.loadExternal('贴入', 'ab'));
        const result = await page.evaluate(([h, p]) => {
          const before = new Set(document.querySelectorAll('#md-editor *'));
          const data = new DataTransfer();
          data.setData('text/plain', p);
          data.setData('text/html', `<b>粗</b>${p}`);
          let event;
          if (h === 'paste') {
            MDText.focus();
            MDText.select(1);
            event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
            document.querySelector('#md-editor .CodeMirror textarea').dispatchEvent(event);
          } else {
            const box = MDText.scroller().getBoundingClientRect();
            event = new DragEvent('drop', {
              dataTransfer: data, bubbles: true, cancelable: true,
              clientX: box.left + box.width / 2, clientY: box.top + box.height - 5,
            });
            MDText.scroller().dispatchEvent(event);
          }
          // Elements the editor added for the text: its own lines only, and
          // none carries anything from the payload's markup.
          const added = [...document.querySelectorAll('#md-editor *')].filter((el) => !before.has(el));
          const foreign = added.filter((el) => !/^(?:div|pre|span)$/.test(el.localName) ||
            [...el.attributes].some((a) => !/^(?:class|style|role|title|cm-text|aria-\w+|tabindex|contenteditable)$/.test(a.name)));
          return { taken: event.defaultPrevented, text: MDText.getText(), foreign: foreign.map((el) => el.outerHTML.slice(0, 80)) };
        }, [how, payload]);
        assert.equal(result.taken, true, `${how}: ${title}`);
        assert.equal(result.text, how === 'paste' ? `a${payload}b` : `ab${payload}`, `${how}: ${title}`);
        assert.deepEqual(result.foreign, [], `${how}: ${title}`);
      }
    }
    // Whatever ran would have called one of the recorders by now; the
    // preview shows the text through the sanitiser as any text.
    await page.evaluate(() => MD.whenRendered());
    assert.deepEqual(await page.evaluate(() => window.__ran), []);
    assert.deepEqual(file.app.problems(), []);
  });
});
