// The Markdown editor's editing aids: the toolbar and the font-size menu,
// Enter continuation, the keyboard (Ctrl and Cmd alike), the view modes and
// the splitter.
//
// Texts in the tables mark the selection with ⟨ and ⟩ (both at one place for
// a caret).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { fillMd, TEXT_BACKENDS, withBackend } from '../support/md-text.mjs';

// Every aid edits through the editor's text, so each runs over both editors.
for (const backend of TEXT_BACKENDS) {
  describe(`in the ${backend.name}`, () => {
    const file = pageForFile(withBackend(backend, {
      init: [() => {
        window.keyLog = [];
        window.addEventListener('keydown', (e) => { window.keyLog.push([e.key, e.defaultPrevented]); });
      }],
    }));

    function parse(marked) {
      const start = marked.indexOf('⟨');
      const end = marked.indexOf('⟩') - 1;
      return { text: marked.replace('⟨', '').replace('⟩', ''), start, end };
    }

    async function put(marked) {
      const { text, start, end } = parse(marked);
      await fillMd(file.app.page, text);
      await file.app.page.evaluate(([s, e]) => {
        MDText.focus();
        MDText.select(s, e);
      }, [start, end]);
    }

    // The editor's text with its selection marked, and whether the preview and
    // the counts show that text once they have caught up (every aid ends on the
    // edit path).
    async function read() {
      return file.app.page.evaluate(async () => {
        await MD.whenRendered();
        const v = MDText.getText();
        const sel = MDText.selection();
        const box = document.createElement('div');
        box.appendChild(SafeHtml.fragment(MdEngine.render(v)));
        const fresh = box.textContent === document.getElementById('md-preview').textContent &&
          document.getElementById('md-count').textContent.endsWith(`/ ${v.length} 字符`) === (v.length > 0);
        return {
          marked: v.slice(0, sel.start) + '⟨' + v.slice(sel.start, sel.end) + '⟩' + v.slice(sel.end),
          fresh,
          focused: MDText.hasFocus(),
        };
      });
    }

    test('toolbar actions wrap, prefix and insert, and the preview follows', async () => {
      const { page } = file.app;
      assert.equal(await page.evaluate(() => MDText.kind()), backend.kind);
      const cases = [
        ['bold', 'ab⟨⟩c', 'ab**⟨加粗文字⟩**c'],
        ['bold', '⟨xy⟩', '**⟨xy⟩**'],
        ['italic', '⟨⟩', '*⟨斜体文字⟩*'],
        ['code', 'a⟨b⟩', 'a`⟨b⟩`'],
        ['codeblock', 'x⟨⟩', 'x\n```js\n⟨// 代码⟩\n```\n'],
        ['link', 'see ⟨docs⟩ now', 'see [⟨docs⟩](https://) now'],
        ['link', '⟨⟩', '[⟨链接文字⟩](https://)'],
        ['h1', '  - x⟨⟩', '#   x⟨⟩'],
        ['h2', 'a\n# b⟨⟩\nc', 'a\n## # b⟨⟩\nc'],
        ['h3', 'a⟨⟩', '### a⟨⟩'],
        ['h3', '⟨⟩\nb', '### ⟨⟩\nb'],
        ['ol', '⟨a\n- b\n3. c⟩', '1. a\n2. b\n3. c⟨⟩'],
        ['ol', 'x\n7. o⟨⟩', 'x\n1. o⟨⟩'],
        ['ul', '1) x⟨⟩', '- 1) x⟨⟩'],
        ['ul', '* a\n+ b\n  -  c⟨⟩', '* a\n+ b\n-   c⟨⟩'],
        ['ul', 'a\n⟨b\n⟩c', 'a\n- b\n- c⟨⟩'],
        ['quote', '⟨a\n\nb⟩', '> a\n> \n> b⟨⟩'],
        ['quote', 'a\nb⟨⟩\n', 'a\n> b⟨⟩\n'],
        ['hr', 'ab⟨cd⟩', 'ab\n---\n⟨cd⟩'],
        ['hr', 'ab⟨⟩', 'ab\n---\n⟨⟩'],
        ['table', 'x⟨⟩', 'x\n| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |\n⟨⟩'],
        ['table', '⟨sel⟩', '\n| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |\n⟨sel⟩'],
      ];
      for (const [act, before, expected] of cases) {
        await put(before);
        await page.click(`#md-toolbar [data-act="${act}"]`);
        assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, `${act} on ${JSON.stringify(before)}`);
      }
      // A click on the label inside a button counts; a button without an action
      // does nothing.
      await put('⟨q⟩');
      await page.click('#md-toolbar [data-act="italic"] i');
      assert.equal((await read()).marked, '*⟨q⟩*');
      await page.evaluate(() => {
        const b = document.createElement('button');
        b.setAttribute('data-act', 'nothing');
        b.id = 'no-act';
        document.getElementById('md-toolbar').appendChild(b);
      });
      await page.click('#no-act');
      assert.equal((await read()).marked, '*⟨q⟩*');
      await page.evaluate(() => document.getElementById('no-act').remove());
      assert.deepEqual(file.app.problems(), []);
    });

    test('toolbar edits can be undone', async () => {
      await put('ab⟨cd⟩');
      await file.app.page.click('#md-toolbar [data-act="bold"]');
      assert.equal((await read()).marked, 'ab**⟨cd⟩**');
      await file.app.page.keyboard.press('Control+z');
      const after = await read();
      assert.equal(after.marked.replace(/[⟨⟩]/g, ''), 'abcd');
      assert.equal(after.fresh, true);
    });

    test('the font-size menu wraps the selection in a sized span and returns to 字号', async () => {
      const { page } = file.app;
      assert.equal(await page.$eval('#md-fontsize', (s) => s.value), '16', '16 is shown at load');
      for (const [size, before, expected] of [
        ['20', '⟨abc⟩', '<span style="font-size:20px">⟨abc⟩</span>'],
        ['20', 'x⟨⟩', 'x<span style="font-size:20px">⟨文字⟩</span>'],
        ['48', '⟨大⟩', '<span style="font-size:48px">⟨大⟩</span>'],
      ]) {
        await put(before);
        await page.selectOption('#md-fontsize', size);
        assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, `${size} on ${before}`);
        assert.equal(await page.$eval('#md-fontsize', (s) => [s.value, s.selectedOptions[0].textContent].join()), ',字号');
      }
      assert.match(await page.innerHTML('#md-preview'), /<span style="font-size:48px">大<\/span>/);
    });

    test('Enter continues lists and quotes at the end of a line, ends them on an empty item, and is plain otherwise', async () => {
      const { page } = file.app;
      const cases = [
        ['- item⟨⟩', '- item\n- ⟨⟩'],
        ['- ⟨⟩', '⟨⟩'],
        ['a\n-   ⟨⟩\nb', 'a\n⟨⟩\nb'],
        ['* x⟨⟩', '* x\n* ⟨⟩'],
        ['+ x⟨⟩', '+ x\n+ ⟨⟩'],
        ['3. x⟨⟩', '3. x\n4. ⟨⟩'],
        ['2) x⟨⟩', '2) x\n3) ⟨⟩'],
        ['9. x⟨⟩', '9. x\n10. ⟨⟩'],
        ['007. x⟨⟩', '007. x\n8. ⟨⟩'],
        ['-   wide⟨⟩', '-   wide\n- ⟨⟩'],
        ['> text⟨⟩', '> text\n> ⟨⟩'],
        ['>⟨⟩', '>\n⟨⟩'],
        ['> ⟨⟩', '> \n⟨⟩'],
        ['> - a⟨⟩', '> - a\n> - ⟨⟩'],
        ['>> 1. a⟨⟩', '>> 1. a\n>> 2. ⟨⟩'],
        ['> > - ⟨⟩', '⟨⟩'],
        // A new task starts undone, whatever the one above it is.
        ['- [x] done⟨⟩', '- [x] done\n- [ ] ⟨⟩'],
        ['- [X] done⟨⟩', '- [X] done\n- [ ] ⟨⟩'],
        ['2. [x]  done⟨⟩', '2. [x]  done\n3. [ ]  ⟨⟩'],
        ['> - [x] done⟨⟩', '> - [x] done\n> - [ ] ⟨⟩'],
        ['* [ ]  two⟨⟩', '* [ ]  two\n* [ ]  ⟨⟩'],
        ['- [ ]⟨⟩', '- [ ]\n- ⟨⟩'],
        ['- [ ] ⟨⟩', '⟨⟩'],
        // Not handled: the browser's own line break.
        ['  - indented⟨⟩', '  - indented\n⟨⟩'],
        ['plain⟨⟩', 'plain\n⟨⟩'],
        ['-item⟨⟩', '-item\n⟨⟩'],
        ['1234567890. x⟨⟩', '1234567890. x\n⟨⟩'],
        ['- it⟨⟩em', '- it\n⟨⟩em'],
        ['- ⟨item⟩', '- \n⟨⟩'],
      ];
      for (const [before, expected] of cases) {
        await put(before);
        await page.keyboard.press('Enter');
        assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, JSON.stringify(before));
      }
      await put('- a⟨⟩');
      await page.keyboard.press('Shift+Enter');
      assert.equal((await read()).marked, '- a\n⟨⟩', 'Shift+Enter is a plain line break');
    });

    test('Tab inserts two spaces in place of the selection and keeps the focus; Shift+Tab too', async () => {
      const { page } = file.app;
      for (const [key, before, expected] of [['Tab', 'a⟨⟩b', 'a  ⟨⟩b'], ['Tab', 'a⟨xyz⟩b', 'a  ⟨⟩b'], ['Shift+Tab', '  x⟨⟩', '  x  ⟨⟩']]) {
        await put(before);
        await page.keyboard.press(key);
        assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, `${key} on ${before}`);
      }
    });

    test('Tab moves list items one level in under the item above, Shift+Tab back out, whole lines at a time', async () => {
      const { page } = file.app;
      for (const [key, before, expected] of [
        ['Tab', '- a\n- b⟨⟩', '- a\n  - b⟨⟩'],
        ['Tab', '- a\n- ⟨⟩b', '- a\n  - ⟨⟩b'],
        ['Tab', '1. a\n2. b⟨⟩', '1. a\n   2. b⟨⟩'],
        ['Tab', '10. a\n11. b⟨⟩', '10. a\n    11. b⟨⟩'],
        ['Tab', '- a\n  - b\n  - c⟨⟩', '- a\n  - b\n    - c⟨⟩'],
        ['Tab', '- a\n\n- b⟨⟩', '- a\n\n  - b⟨⟩'],
        ['Tab', '- [ ] a\n- [x] b⟨⟩', '- [ ] a\n  - [x] b⟨⟩'],
        ['Tab', '- ⟨a⟩', '  - ⟨a⟩'],
        ['Tab', '- a\n- ⟨b\n- c⟩', '- a\n  - ⟨b\n  - c⟩'],
        ['Tab', '- a\n- ⟨b\n⟩- c', '- a\n  - ⟨b\n⟩- c'],
        ['Tab', 'text\n- ⟨⟩', 'text\n  - ⟨⟩'],
        ['Shift+Tab', '- a\n  - b⟨⟩', '- a\n- b⟨⟩'],
        ['Shift+Tab', '- a\n  - b\n    - c⟨⟩', '- a\n  - b\n  - c⟨⟩'],
        ['Shift+Tab', '1. a\n   - ⟨b⟩', '1. a\n- ⟨b⟩'],
        ['Shift+Tab', '- a\n  - ⟨b\n  - c⟩', '- a\n- ⟨b\n- c⟩'],
        ['Shift+Tab', '- a⟨⟩', '- a⟨⟩'],
        // Not list items: the two spaces at the caret, as everywhere else.
        ['Tab', '-a⟨⟩', '-a  ⟨⟩'],
        ['Tab', '> - a⟨⟩', '> - a  ⟨⟩'],
      ]) {
        await put(before);
        await page.keyboard.press(key);
        assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, `${key} on ${JSON.stringify(before)}`);
      }
      await put('- a\n- b⟨⟩');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Control+z');
      assert.equal((await read()).marked.replace(/[⟨⟩]/g, ''), '- a\n- b', 'one undo takes the indent back');
    });

    test('Ctrl and Cmd shortcuts: B, I, K format, E switches modes; with Shift or Alt nothing happens', async () => {
      const { page } = file.app;
      const modes = () => page.evaluate(() => [
        document.getElementById('md-split').className,
        document.querySelector('#md-view-mode .active').getAttribute('data-mode'),
      ]);
      for (const mod of ['Control', 'Meta']) {
        for (const [key, before, expected] of [
          ['b', 'a⟨b⟩c', 'a**⟨b⟩**c'],
          ['B', 'a⟨b⟩c', 'a**⟨b⟩**c'],
          ['i', '⟨⟩', '*⟨斜体文字⟩*'],
          ['k', '⟨site⟩', '[⟨site⟩](https://)'],
        ]) {
          await put(before);
          await page.evaluate(() => { window.keyLog = []; });
          await page.keyboard.press(`${mod}+${key}`);
          assert.deepEqual(await read(), { marked: expected, fresh: true, focused: true }, `${mod}+${key}`);
          assert.deepEqual((await page.evaluate(() => window.keyLog)).filter(([k]) => k.toLowerCase() === key.toLowerCase()),
            [[key === 'B' ? 'B' : key, true]], `${mod}+${key} suppresses the default`);
        }
        await put('⟨x⟩');
        await page.evaluate(() => { window.keyLog = []; });
        await page.keyboard.press(`${mod}+Alt+b`);
        await page.keyboard.press(`${mod}+Shift+k`);
        assert.equal((await read()).marked, '⟨x⟩');
        assert.ok((await page.evaluate(() => window.keyLog)).every(([, prevented]) => !prevented));

        // E: any mode to edit, edit back to split. In preview mode the editor is
        // hidden and has lost the focus; the switch back still works, and the
        // editor has the focus again afterwards.
        await page.click('#md-view-mode [data-mode="preview"]');
        await page.keyboard.press(`${mod}+e`);
        assert.deepEqual(await modes(), ['md-split mode-edit', 'edit']);
        assert.equal(await page.evaluate(() => document.activeElement.closest('.md-text').id), 'md-editor');
        await page.keyboard.press(`${mod}+e`);
        assert.deepEqual(await modes(), ['md-split', 'split']);
        await page.keyboard.press(`${mod}+E`);
        assert.deepEqual(await modes(), ['md-split mode-edit', 'edit']);
        await page.click('#md-view-mode [data-mode="split"]');
        // In split mode the shortcut belongs to the editor alone.
        await page.focus('#doc-title');
        await page.keyboard.press(`${mod}+e`);
        assert.deepEqual(await modes(), ['md-split', 'split']);
      }
    });

    test('in preview mode, E waits while a dialog is up and works again once it is gone', async () => {
      const { page } = file.app;
      const mode = () => page.evaluate(() => document.querySelector('#md-view-mode .active').getAttribute('data-mode'));
      await put('# 标题\n\n正文⟨⟩');
      await page.click('#md-view-mode [data-mode="preview"]');
      for (const [what, show, hide] of [
        ['the export dialog', () => ExportDialog.open({ title: 't', bodyHtml: '<p>正文</p>', wrap: true }), () => ExportDialog.close()],
        ['a question', () => { UI.confirm('继续？'); }, () => document.querySelector('.ui-overlay .ui-btn').click()],
      ]) {
        await page.evaluate(show);
        await page.keyboard.press('Control+e');
        assert.equal(await mode(), 'preview', `${what} keeps the key`);
        await page.evaluate(hide);
        await page.keyboard.press('Control+e');
        assert.equal(await mode(), 'edit', `after ${what}`);
        await page.click('#md-view-mode [data-mode="preview"]');
      }
      await page.click('#md-view-mode [data-mode="split"]');
    });

    test('view modes: classes, active button and which panes show', async () => {
      const { page } = file.app;
      const state = () => page.evaluate(() => ({
        split: document.getElementById('md-split').className,
        active: [...document.querySelectorAll('#md-view-mode button')].filter((b) => b.classList.contains('active')).map((b) => b.dataset.mode),
        shown: ['.pane-edit', '#md-splitter', '#md-preview-pane'].map((s) => getComputedStyle(document.querySelector(s)).display !== 'none'),
      }));
      assert.deepEqual(await state(), { split: 'md-split', active: ['split'], shown: [true, true, true] });
      await page.click('#md-view-mode [data-mode="edit"]');
      assert.deepEqual(await state(), { split: 'md-split mode-edit', active: ['edit'], shown: [true, false, false] });
      await page.click('#md-view-mode [data-mode="preview"]');
      assert.deepEqual(await state(), { split: 'md-split mode-preview', active: ['preview'], shown: [false, false, true] });
      await page.click('#md-view-mode [data-mode="split"]');
      assert.deepEqual(await state(), { split: 'md-split', active: ['split'], shown: [true, true, true] });
    });

    test('the splitter drags between 18% and 82% of the split, and a double click restores half and half', async () => {
      const { page } = file.app;
      const box = await page.locator('#md-splitter').boundingBox();
      const y = box.y + box.height / 2;
      const x = box.x + box.width / 2;
      const read = () => page.evaluate(() => {
        const split = document.getElementById('md-split');
        return {
          w: split.style.getPropertyValue('--edit-w'),
          total: split.clientWidth,
          pane: document.querySelector('.pane-edit').getBoundingClientRect().width,
          dragging: document.getElementById('md-splitter').classList.contains('dragging'),
        };
      });
      const start = await read();
      assert.equal(start.w, '');
      await page.mouse.move(x, y);
      await page.mouse.down();
      assert.equal((await read()).dragging, true);
      await page.mouse.move(x - 100, y);
      let now = await read();
      assert.equal(now.w, `${Math.round(start.pane - 100)}px`);
      await page.mouse.move(5, y);
      now = await read();
      assert.equal(now.w, `${Math.round(now.total * 0.18)}px`);
      assert.ok(Math.abs(now.pane - now.total * 0.18) <= 1);
      await page.mouse.move(5000, y);
      now = await read();
      assert.equal(now.w, `${Math.round(now.total * 0.82)}px`);
      await page.mouse.up();
      now = await read();
      assert.equal(now.dragging, false);
      // Moves after the release do nothing.
      await page.mouse.move(x, y);
      assert.equal((await read()).w, now.w);

      await page.dblclick('#md-splitter');
      now = await read();
      assert.equal(now.w, '');
      assert.ok(Math.abs(now.pane - now.total / 2) <= 1);
      assert.deepEqual(file.app.problems(), []);
    });
  });
}
