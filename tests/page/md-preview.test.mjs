// The live preview: block-wise updates that end identical to a full render,
// the anchors that tie its blocks to source lines, and the synchronisation
// of editor and preview (the caret, both scroll directions, the modes).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';
import { textAreaView, TEXT_BACKENDS, withBackend } from '../support/md-text.mjs';

// The preview follows the editor's text and its scrolling, whichever editor holds it.
for (const backend of TEXT_BACKENDS) {
  describe(`with the ${backend.name}`, () => {
    const file = pageForFile(withBackend(backend, { init: [textAreaView] }), ({ app }) => app.page.evaluate(pageHelpers));

    // In the page: the preview a full render gives (the whole rendering made
    // inert at once, anchors painted by the rule of the anchors), and what the
    // preview shows now. Task boxes get new random ids on every render, so those
    // are left out of the comparison.
    function pageHelpers() {
      const editor = mdEditorAsTextArea();
      const preview = document.getElementById('md-preview');
      const normal = (html) => html.replace(/task-item--?\d+/g, 'task-item-N');
      window.fullRender = (text) => {
        const box = document.createElement('div');
        box.appendChild(SafeHtml.fragment(MdEngine.render(text)));
        for (const style of box.querySelectorAll('style')) style.textContent = HTMLEditor.scopeCss(style.textContent, '#md-preview');
        const anchors = MdEngine.blockAnchors(text);
        if (anchors.length) {
          const last = anchors[anchors.length - 1].line;
          let next = 0;
          for (const el of box.children) {
            let found = -1;
            for (let a = next; a < anchors.length; a += 1) {
              if (anchors[a].re.test(el.tagName)) { found = a; break; }
            }
            if (found >= 0) next = found + 1;
            el.setAttribute('data-line', String(found >= 0 ? anchors[found].line : last));
          }
        }
        return normal(box.innerHTML);
      };
      window.shown = () => normal(preview.innerHTML);
      // Sets the editor's text as typing would: the caret right after what
      // changed, so that the edit can be found from it.
      window.typeText = (text) => {
        const old = editor.value;
        let head = 0;
        while (head < old.length && head < text.length && old[head] === text[head]) head += 1;
        let tail = 0;
        while (tail < old.length - head && tail < text.length - head &&
          old[old.length - 1 - tail] === text[text.length - 1 - tail]) tail += 1;
        editor.value = text;
        editor.setSelectionRange(text.length - tail, text.length - tail);
        editor.dispatchEvent(new Event('input', { bubbles: true }));
        return MD.whenRendered();
      };
      // The lengths of the texts the parser is given from now on.
      window.recordParses = () => {
        const md = MdEngine.md;
        const parse = md.parse.bind(md);
        window.parsed = [];
        md.parse = (src, env) => { window.parsed.push(src.length); return parse(src, env); };
      };
      // Types `text` as the editor's new content; answers the first step whose
      // preview differs from a full render, or null.
      window.editAll = async (texts) => {
        for (let i = 0; i < texts.length; i += 1) {
          editor.value = texts[i];
          editor.dispatchEvent(new Event('input', { bubbles: true }));
          await MD.whenRendered();
          const want = window.fullRender(texts[i]);
          const got = window.shown();
          if (got !== want) return { step: i, text: texts[i], want, got };
        }
        return null;
      };
    }

    const BASE = [
      '# Intro',
      '',
      '正文第一段，带一个脚注。',
      '',
      '## 任务',
      '',
      '- [ ] 写周报',
      '- [x] 开会',
      '',
      '<div align="center">',
      '',
      '居中的一段',
      '',
      '</div>',
      '',
      '| a | b |',
      '|---|---|',
      '| 1 | <span style="font-size:20px">大</span> |',
      '',
      '```js',
      'const x = 1;',
      '```',
      '',
      '# Intro',
      '',
      '结尾。',
      '',
    ].join('\n');

    test('block-wise updates end identical to a full render over a sequence of typical edits', async () => {
      const steps = [];
      let t = BASE;
      const push = (next) => { t = next; steps.push(t); };
      push(t);
      push(t.replace('正文第一段', '正文第一段，多打几个字'));                       // typing inside a block
      push(t.replace('结尾。', '结尾。[^1]'));                                       // a reference without its note
      push(`${t}\n[^1]: 脚注内容\n`);                                                  // the footnotes appear
      push(t.replace('正文第一段，多打几个字', '正文第一段[^2]，多打几个字') + '\n[^2]: 第二个\n'); // numbers shift
      push(`# Intro\n\n${t}`);                                                         // slug suffixes shift
      push(t.replace('- [ ] 写周报', '- [x] 写周报'));                                // a task ticked
      push(t.replace('- [x] 开会\n', '- [x] 开会\n- [ ] 新任务\n'));                  // a task added
      push(t.replace('</div>\n', ''));                                                 // a raw block left open
      push(t.replace('居中的一段', '居中的一段\n\n</div>'));                           // and closed again
      push(t.replace('| a | b |', '<table><tr><td>x\n\n| a | b |'));                   // an open table
      push(t.replace('<table><tr><td>x\n\n', ''));
      push(t.replace('结尾。', '结尾 <b>粗的开始'));                                  // an open formatting element
      push(t.replace('结尾 <b>粗的开始', '结尾。'));
      push(t.replace('```js\nconst x = 1;\n```\n', ''));                               // a block deleted
      push(t.replace('## 任务', '## 任务\n\n<textarea>\n'));                           // a raw-text element swallows the rest
      push(t.replace('<textarea>\n', ''));
      push(`<!-- 开头的注释\n\n${t}`);                                                 // an open comment
      push(t.replace('<!-- 开头的注释\n\n', '<!-- 注释 -->\n\n'));
      push(`${t}\n<form>\n\n表单里的字\n`);                                              // a form, whose reach is document-wide
      push(t.replace('<form>\n\n表单里的字\n', ''));
      push('');                                                                         // everything deleted
      push('# Intro\n\n重新开始');
      const diff = await file.app.page.evaluate((texts) => window.editAll(texts), steps);
      assert.equal(diff, null, diff && `step ${diff.step}:\n${diff.text}\n--- want\n${diff.want}\n--- got\n${diff.got}`);
      assert.deepEqual(file.app.problems(), []);
    });

    test('block-wise updates end identical to a full render over random edits with hostile fragments', async () => {
      const FRAGMENTS = ['<div>\n', '</div>\n', '<b>', '</b>', '<table>', '</table>', '<!--', '-->', '[^1]', '\n[^1]: 注\n',
        '# Intro\n', '- [ ] t\n', '```\n', '<span style="font-size:20px">x</span>', '<textarea>', '</textarea>', '<p>',
        '<svg>', '</svg>', '<li>', '> q\n', '\n|a|b|\n|-|-|\n|1|2|\n', '\n\n', '字', 'x', '<select>', '<a href="#x">',
        '<frameset>', '<plaintext>', '<!DOCTYPE html>', '<body>', '</p>', '<template>', '<style>', '</style>', '\n- ',
        '\n1. ', '    code\n', '<img src="data:,">', '<math><mi>', '<noscript>', '<xmp>', '<h2>', '<ul><li>'];
      // A fixed sequence (a small linear congruential generator), so a failure
      // can be replayed.
      let seed = 20250301;
      const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
      const steps = [];
      let t = BASE;
      for (let i = 0; i < 160; i += 1) {
        const at = random(t.length + 1);
        if (random(3) === 0 && t.length > 20) {
          t = t.slice(0, at) + t.slice(at + 1 + random(30));
        } else {
          t = t.slice(0, at) + FRAGMENTS[random(FRAGMENTS.length)] + t.slice(at);
        }
        // Now and then back to a clean text, so the edits also meet clean states.
        if (i % 40 === 39) t = BASE;
        steps.push(t);
      }
      const diff = await file.app.page.evaluate((texts) => window.editAll(texts), steps);
      assert.equal(diff, null, diff && `step ${diff.step}:\n${JSON.stringify(diff.text)}\n--- want\n${diff.want}\n--- got\n${diff.got}`);
      assert.deepEqual(file.app.problems(), []);
    });

    // A document with nothing that reaches across blocks, long enough that
    // parsing the whole of it and parsing around an edit differ.
    const PLAIN = [
      '# Plain',
      '',
      ...Array.from({ length: 30 }, (_, i) => `第 ${i} 段正文，有 *强调* 和 \`code\`。`).join('\n\n').split('\n'),
      '',
      '- a',
      '- b',
      '',
      'Setext candidate',
      '',
      '> quoted',
      'lazy line',
      '',
      '    indented code',
      '',
      '| h1 | h2 |',
      '| --- | --- |',
      '| 1 | 2 |',
      '',
      'Term',
      ': definition',
      '',
      '<div>',
      'raw block',
      '</div>',
      '',
      '## End',
      '',
      '最后一段。',
      '',
    ].join('\n');

    test('edits parsed around the caret end identical to a full render, and parse only a stretch', async () => {
      const cases = [
        // [what, edit, parsed only a stretch]
        ['typing inside a paragraph', (t) => t.replace('第 15 段正文', '第 15 段正文多打'), true],
        ['a setext underline turns a paragraph into a heading', (t) => t.replace('Setext candidate\n', 'Setext candidate\n===\n'), false],
        ['a line indented after a blank line joins the list', (t) => t.replace('- b\n\nSetext', '- b\n\n  Setext'), true],
        ['a fence opened swallows the rest', (t) => t.replace('第 20 段', '```\n第 20 段'), true],
        ['and closed again', (t) => t.replace('第 22 段', '```\n第 22 段'), true],
        ['a blank line splits a paragraph', (t) => t.replace('lazy line', '\nlazy line'), true],
        ['a blank line removed joins two paragraphs', (t) => t.replace('第 3 段正文，有 *强调* 和 `code`。\n\n', '第 3 段正文，有 *强调* 和 `code`。\n'), true],
        ['a delimiter row makes a paragraph line a table', (t) => t.replace('第 7 段正文，有 *强调* 和 `code`。', 'a | b\n--- | ---'), true],
        ['a table broken apart lets the paragraph above run on', (t) => t.replace('| h1 | h2 |\n| --- | --- |', 'Above\n| h1 | h2 |\n| --- | --- |').replace('Above\n| h1 | h2 |\n| --- | --- |', 'Above\n| h1 | h2 |\n| --- x'), true],
        ['indented code continues past a blank line', (t) => t.replace('    indented code\n', '    indented code\n\n    more code\n'), true],
        ['a raw block left open', (t) => t.replace('</div>\n', ''), true],
        ['a definition list item added', (t) => t.replace(': definition', ': definition\n: another'), true],
        ['a heading typed', (t) => t.replace('第 9 段正文', '## 第 9 段正文'), false],
        ['a heading of the same name earlier', (t) => t.replace('第 1 段正文', '## End\n\n第 1 段正文'), false],
        ['a link reference definition typed', (t) => t.replace('第 4 段正文', '[ref]: /target\n\n第 4 段正文 [ref]'), false],
        ['typing at the very start', (t) => `前言\n\n${t}`, true],
        ['typing at the very end', (t) => `${t}尾巴`, true],
        ['everything deleted', () => '', false],
      ];
      const { page } = file.app;
      let text = PLAIN;
      await page.evaluate(async (t) => { await window.typeText(t); window.recordParses(); }, text);
      for (const [what, edit, partial] of cases) {
        const before = text;
        text = edit(text);
        assert.notEqual(text, before, what);
        const r = await page.evaluate(async (t) => {
          window.parsed.length = 0;
          await window.typeText(t);
          return { want: window.fullRender(t), got: window.shown(), parsed: window.parsed.slice(0, 1) };
        }, text);
        assert.equal(r.got, r.want, what);
        if (partial) assert.ok(r.parsed[0] < text.length, `${what}: parsed ${r.parsed[0]} of ${text.length}`);
      }
    });

    test('random edits with the caret where they happened end identical to a full render', async () => {
      const FRAGMENTS = ['<div>\n', '</div>\n', '<b>', '</b>', '<table>', '<!--', '-->', '# H\n', '- [ ] t\n', '```\n',
        '<textarea>', '</textarea>', '> q\n', '\n|a|b|\n|-|-|\n|1|2|\n', '\n\n', '\n', '字', 'x', '===\n', '---\n', '\n- ',
        '\n1. ', '    code\n', '  ', ': def\n', '<pre>', '</pre>', '[r]: /u\n', '[r]', '<h2>', '<ul><li>', '*', '_', '`'];
      let seed = 20261215;
      const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
      const steps = [];
      let t = PLAIN;
      for (let i = 0; i < 240; i += 1) {
        const at = random(t.length + 1);
        if (random(3) === 0 && t.length > 20) {
          t = t.slice(0, at) + t.slice(at + 1 + random(12));
        } else {
          t = t.slice(0, at) + FRAGMENTS[random(FRAGMENTS.length)] + t.slice(at);
        }
        if (i % 60 === 59) t = PLAIN;
        steps.push(t);
      }
      const diff = await file.app.page.evaluate(async (texts) => {
        if (!window.parsed) window.recordParses();
        await window.typeText('');
        let partial = 0;
        for (let i = 0; i < texts.length; i += 1) {
          window.parsed.length = 0;
          await window.typeText(texts[i]);
          if (window.parsed.length && window.parsed[0] < texts[i].length) partial += 1;
          const want = window.fullRender(texts[i]);
          const got = window.shown();
          if (got !== want) return { step: i, text: texts[i], previous: texts[i - 1], want, got };
        }
        return { partial };
      }, steps);
      assert.equal(diff.step, undefined, diff.step !== undefined && `step ${diff.step}:\n${JSON.stringify(diff.previous)}\n→ ${JSON.stringify(diff.text)}\n--- want\n${diff.want}\n--- got\n${diff.got}`);
      // Most of them really went the short way.
      assert.ok(diff.partial > steps.length / 3, `${diff.partial} of ${steps.length} edits parsed only a stretch`);
      assert.deepEqual(file.app.problems(), []);
    });

    test("a document's style elements style its paper and nothing around it", async () => {
      const r = await file.app.page.evaluate(async () => {
        const text = [
          '# Styled',
          '',
          '<style>',
          'body { display: none } html { background: rgb(9, 9, 9) } h1 { color: rgb(1, 2, 3) }',
          '} #md-editor, .md-head { display: none }',
          '@media screen { .doc-list { display: none } }',
          '</style>',
          '',
          'text',
        ].join('\n');
        await window.typeText(text);
        const shown = (el) => getComputedStyle(el).display !== 'none';
        return {
          ok: window.shown() === window.fullRender(text),
          app: [document.body, document.getElementById('md-editor'), document.querySelector('.md-head'), document.querySelector('.doc-list')].map(shown),
          background: getComputedStyle(document.documentElement).backgroundColor,
          heading: getComputedStyle(document.querySelector('#md-preview h1')).color,
          paper: getComputedStyle(document.getElementById('md-preview')).display,
        };
      });
      assert.equal(r.ok, true);
      assert.deepEqual(r.app, [true, true, true, true]);
      assert.notEqual(r.background, 'rgb(9, 9, 9)');
      assert.equal(r.heading, 'rgb(1, 2, 3)');
      // "body" means the paper itself.
      assert.equal(r.paper, 'none');
      await file.app.page.evaluate(() => window.typeText(''));
    });

    test('an edit replaces only the blocks it changed; every other block keeps its nodes', async () => {
      const { page } = file.app;
      const paragraphs = Array.from({ length: 40 }, (_, i) => `第 ${i} 段`);
      const kept = await page.evaluate(async (paras) => {
        const editor = mdEditorAsTextArea();
        const preview = document.getElementById('md-preview');
        const type = (text) => { editor.value = text; editor.dispatchEvent(new Event('input', { bubbles: true })); return MD.whenRendered(); };
        const text = `# Intro\n\n${paras.join('\n\n')}\n\n# Intro\n`;
        await type(text);
        const before = [...preview.children];
        // One paragraph edited, one heading added at the top: the added heading
        // takes "intro", so both old headings change their ids; nothing else does.
        await type(`# Intro\n\n${text.replace('第 20 段', '第 20 段，改了')}`);
        const after = [...preview.children];
        return {
          count: [before.length, after.length],
          same: after.map((el) => before.indexOf(el)),
          ids: after.filter((el) => el.tagName === 'H1').map((el) => el.id),
        };
      }, paragraphs);
      assert.deepEqual(kept.count, [42, 43]);
      assert.deepEqual(kept.ids, ['intro', 'intro-1', 'intro-2']);
      // The added heading has the old first heading's markup, so it takes over
      // that node; the old first heading is now "intro-1", a new node.
      const expected = [0, -1, ...Array.from({ length: 40 }, (_, i) => (i === 20 ? -1 : i + 1)), -1];
      assert.deepEqual(kept.same, expected);
    });

    test('anchors tie each top-level element to the source line of its block', async () => {
      const source = [
        '# A', '', 'para', '', '- x', '  - y', '', '> q', '', '| a | b |', '|---|---|', '| 1 | 2 |', '',
        'Term', ': def', '', 'text[^1]', '', '[^1]: note', '', '```js', 'x', '```', '', '<div>raw</div>', '',
        'Setext', '======', '', '<p>one</p><p>two</p>', '', 'last', '',
      ].join('\n');
      const lines = await file.app.page.evaluate(async (text) => {
        const editor = mdEditorAsTextArea();
        editor.value = text;
        editor.dispatchEvent(new Event('input', { bubbles: true }));
        await MD.whenRendered();
        return [...document.getElementById('md-preview').children].map((el) => `${el.tagName}:${el.getAttribute('data-line')}`);
      }, source);
      assert.deepEqual(lines, [
        'H1:0', 'P:2', 'UL:4', 'BLOCKQUOTE:7', 'TABLE:9', 'DL:13', 'P:16', 'PRE:20', 'DIV:24', 'H1:26',
        // A raw block with two elements: the second takes the next paragraph's
        // anchor, and what follows falls back to the last block's line.
        'P:29', 'P:31', 'P:31',
        // The footnote list, at the end, has no anchor of its own.
        'HR:31', 'SECTION:31',
      ]);
      // An empty document has no elements and no anchors.
      assert.deepEqual(await file.app.page.evaluate(async () => {
        const editor = mdEditorAsTextArea();
        editor.value = '';
        editor.dispatchEvent(new Event('input', { bubbles: true }));
        await MD.whenRendered();
        return document.getElementById('md-preview').innerHTML;
      }), '');
    });

    // A long document: 120 sections with a heading, prose, and now and then a
    // code block taller than the view.
    function longDoc() {
      const out = [];
      for (let i = 0; i < 120; i += 1) {
        out.push(`## 第 ${i} 节`, '', `这是第 ${i} 节的正文，写得长一些，好让段落占几行。`.repeat(4), '');
        if (i % 30 === 15) out.push('```', ...Array.from({ length: 60 }, (_, k) => `line ${k}`), '```', '');
      }
      return out.join('\n');
    }

    // In the page: puts the caret on `line` and lets the editor's click handler
    // bring the preview to it; answers where the caret's block sits in the view.
    async function caretTo(page, line, { column = 0 } = {}) {
      return page.evaluate(([ln, col]) => {
        const editor = mdEditorAsTextArea();
        const pane = document.getElementById('md-preview-pane');
        const lines = editor.value.split('\n');
        const at = lines.slice(0, ln).reduce((n, l) => n + l.length + 1, 0) + col;
        editor.setSelectionRange(at, at);
        editor.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        let block = null;
        for (const el of document.getElementById('md-preview').children) {
          if (Number(el.getAttribute('data-line')) <= ln) block = el;
          else break;
        }
        const r = block.getBoundingClientRect();
        const p = pane.getBoundingClientRect();
        return {
          tag: block.tagName,
          text: block.textContent.slice(0, 8),
          top: r.top - p.top,
          bottom: r.bottom - p.top,
          view: pane.clientHeight,
          paneTop: pane.scrollTop,
          range: pane.scrollHeight - pane.clientHeight,
        };
      }, [line, column]);
    }

    const lineOf = (text, needle) => text.split('\n').findIndex((l) => l.startsWith(needle));

    test('the preview follows the caret: a third down the view when out of sight, still when in sight', async () => {
      const { page } = file.app;
      const doc = longDoc();
      await page.evaluate((text) => {
        MD.loadExternal('长文', text);
        document.getElementById('md-preview-pane').scrollTop = 0;
      }, doc);

      let at = await caretTo(page, lineOf(doc, '## 第 80 节'));
      assert.equal(at.text, '第 80 节');
      assert.ok(Math.abs(at.top - at.view / 3) <= 2, `a third down: ${at.top} of ${at.view}`);

      // Another line of a block already in view moves nothing.
      const still = at.paneTop;
      at = await caretTo(page, lineOf(doc, '这是第 80 节'), { column: 5 });
      assert.equal(at.paneTop, still);

      // A code block taller than the view: its top, a third down, wherever the caret is inside.
      const codeLine = lineOf(doc, 'line 50');
      at = await caretTo(page, codeLine);
      assert.equal(at.tag, 'PRE');
      assert.ok(at.bottom - at.top > at.view, 'the block is taller than the view');
      assert.ok(Math.abs(at.top - at.view / 3) <= 2);

      // Near the end the scroll stops at its range.
      at = await caretTo(page, lineOf(doc, '这是第 119 节'));
      assert.equal(at.paneTop, at.range);
      assert.ok(at.top >= 8 && at.bottom <= at.view - 8);

      // Typing runs the same synchronisation after the render.
      await page.evaluate(() => { document.getElementById('md-preview-pane').scrollTop = 0; });
      const typed = await page.evaluate(async (line) => {
        const editor = mdEditorAsTextArea();
        const at0 = editor.value.split('\n').slice(0, line).reduce((n, l) => n + l.length + 1, 0);
        editor.setSelectionRange(at0, at0);
        editor.setRangeText('新', at0, at0, 'end');
        editor.dispatchEvent(new Event('input', { bubbles: true }));
        await MD.whenRendered();
        return document.getElementById('md-preview-pane').scrollTop;
      }, lineOf(doc, '这是第 60 节'));
      assert.ok(typed > 0, 'typing brought the preview to the caret');
    });

    // Keys into the middle of `text` as a burst of input events, each inserted
    // the way the text area does it; answers how often the input handling
    // itself rendered or sanitised, and whether the preview showed the typed
    // text before the burst was over.
    async function burstInto(page, text, keys) {
      return page.evaluate(([doc, count]) => {
        MD.loadExternal('连打', doc);
        const editor = mdEditorAsTextArea();
        const preview = document.getElementById('md-preview');
        editor.focus();
        const mid = doc.indexOf('\n\n', doc.length >> 1);
        editor.setSelectionRange(mid, mid);
        const calls = { render: 0, fragment: 0 };
        const render = MdEngine.render;
        const fragment = SafeHtml.fragment;
        MdEngine.render = (...args) => { calls.render += 1; return render.apply(MdEngine, args); };
        SafeHtml.fragment = (...args) => { calls.fragment += 1; return fragment.apply(SafeHtml, args); };
        try {
          for (let k = 0; k < count; k += 1) {
            const at = editor.selectionStart;
            editor.setRangeText(k === 0 ? '\n\n连打' : '字', at, at, 'end');
            editor.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
          }
        } finally {
          MdEngine.render = render;
          SafeHtml.fragment = fragment;
        }
        return { calls, early: preview.textContent.includes('连打') };
      }, [text, keys]);
    }

    test('typing never waits for the preview: a burst of keys renders nothing, and the preview catches up on its own', async () => {
      const { page } = file.app;
      for (const [what, doc] of [['a short document', BASE], ['a long document', longDoc().repeat(4)]]) {
        const burst = await burstInto(page, doc, 30);
        assert.deepEqual(burst.calls, { render: 0, fragment: 0 }, `${what}: the keys themselves rendered`);
        assert.equal(burst.early, false, `${what}: the preview was drawn inside the burst`);
        // No further input: the preview comes by itself, and ends as a full render.
        await page.waitForFunction(() => document.getElementById('md-preview').textContent.includes('连打字字'));
        const r = await page.evaluate(async () => {
          await MD.whenRendered();
          const text = mdEditorAsTextArea().value;
          return { same: window.shown() === window.fullRender(text), count: document.getElementById('md-count').textContent, length: text.length };
        });
        assert.equal(r.same, true, `${what}: the preview differs from a full render`);
        assert.match(r.count, new RegExp(` 字 / ${r.length} 字符$`), what);
      }
      assert.deepEqual(file.app.problems(), []);
    });

    test('the counts follow the typing, also after a burst that changed several places', async () => {
      const { page } = file.app;
      const r = await page.evaluate(async () => {
        MD.loadExternal('计数', '# 标题\n\nabc def 中文\n');
        const editor = mdEditorAsTextArea();
        const type = (at, text) => {
          editor.setRangeText(text, at, at, 'end');
          editor.dispatchEvent(new Event('input', { bubbles: true }));
        };
        type(0, '前言 ');         // two words, before everything
        type(editor.value.length, ' xyz 尾');  // two more at the end, caret there
        await MD.whenRendered();
        return document.getElementById('md-count').textContent;
      });
      // Each Chinese character is a word, and so is each run of letters.
      assert.equal(r, '10 字 / 26 字符');
    });

    test('modes: no synchronisation while the preview is hidden; showing it brings the caret\'s block', async () => {
      const { page } = file.app;
      const doc = longDoc();
      await page.evaluate((text) => MD.loadExternal('长文', text), doc);
      await page.click('#md-view-mode [data-mode="edit"]');
      await caretTo(page, lineOf(doc, '## 第 5 节')).catch(() => null);
      const line = lineOf(doc, '## 第 90 节');
      await page.evaluate((ln) => {
        const editor = mdEditorAsTextArea();
        const at = editor.value.split('\n').slice(0, ln).reduce((n, l) => n + l.length + 1, 0);
        editor.setSelectionRange(at, at);
        editor.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      }, line);
      for (const mode of ['split', 'preview']) {
        await page.click('#md-view-mode [data-mode="edit"]');
        await page.evaluate(() => { document.getElementById('md-preview-pane').scrollTop = 0; });
        await page.click(`#md-view-mode [data-mode="${mode}"]`);
        await page.waitForFunction(() => document.getElementById('md-preview-pane').scrollTop > 0);
        const where = await page.evaluate(() => {
          const pane = document.getElementById('md-preview-pane');
          const h = [...document.querySelectorAll('#md-preview h2')].find((el) => el.textContent === '第 90 节');
          return [h.getBoundingClientRect().top - pane.getBoundingClientRect().top, pane.clientHeight];
        });
        assert.ok(Math.abs(where[0] - where[1] / 3) <= 2, `${mode}: ${where}`);
      }
      await page.click('#md-view-mode [data-mode="split"]');
    });

    test('scrolling: the user\'s scroll of either side drives the other; the page\'s own scrolls and the browser\'s do not', async () => {
      const { page } = file.app;
      const doc = longDoc();
      await page.evaluate((text) => MD.loadExternal('长文', text), doc);
      await caretTo(page, 0);
      // The page ignores the echo of its own scroll to the caret for a while
      // (a window of time, not an event): the test starts past it.
      await holdsFor(200);
      const state = () => page.evaluate(() => {
        const ed = mdEditorAsTextArea();
        const pane = document.getElementById('md-preview-pane');
        return {
          ed: ed.scrollTop / (ed.scrollHeight - ed.clientHeight),
          pv: pane.scrollTop / (pane.scrollHeight - pane.clientHeight),
          edTop: ed.scrollTop,
          pvTop: pane.scrollTop,
        };
      });
      const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

      // The wheel over the preview: the editor follows to the same fraction.
      const pane = await page.locator('#md-preview-pane').boundingBox();
      await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
      await page.mouse.wheel(0, 3000);
      await page.waitForFunction(() => mdEditorAsTextArea().scrollTop > 0);
      await settle();
      let s = await state();
      assert.ok(s.pv > 0.05 && Math.abs(s.ed - s.pv) < 0.01, `editor follows the preview: ${JSON.stringify(s)}`);

      // The wheel over the editor, once the editor has stopped being driven (past
      // the windows of the last wheel and of the page's echo): the preview follows.
      await holdsFor(300);
      const ed = await page.locator('#md-editor').boundingBox();
      await page.mouse.move(ed.x + ed.width / 2, ed.y + ed.height / 2);
      await page.mouse.wheel(0, 4000);
      await page.waitForFunction(() => {
        const fraction = (el) => el.scrollTop / (el.scrollHeight - el.clientHeight);
        const edFraction = fraction(mdEditorAsTextArea());
        return edFraction > 0.1 && Math.abs(edFraction - fraction(document.getElementById('md-preview-pane'))) < 0.01;
      }, null, { timeout: 3000 }).catch(() => {});
      await settle();
      s = await state();
      assert.ok(Math.abs(s.ed - s.pv) < 0.01 && s.ed > 0.1, `preview follows the editor: ${JSON.stringify(s)}`);

      // A scroll of the editor that nobody asked for (the browser revealing the
      // caret): the preview stays. It comes past the last wheel's window.
      await holdsFor(300);
      const before = await state();
      await page.evaluate(() => { mdEditorAsTextArea().scrollTop += 900; });
      await settle();
      await holdsFor(50);  // a push of the preview would have come
      s = await state();
      assert.notEqual(s.edTop, before.edTop);
      assert.equal(s.pvTop, before.pvTop, 'the preview was not pushed');

      // The same for the preview: scrolled by the page, not by the user.
      await page.evaluate(() => { document.getElementById('md-preview-pane').scrollTop += 700; });
      await settle();
      await holdsFor(50);  // a push of the editor would have come
      assert.equal((await state()).edTop, s.edTop, 'the editor was not pushed');
    });

    // A long document whose pictures arrive late (they push everything after
    // them down once loaded) and which ends in footnotes.
    function pictureDoc(tag) {
      const out = [];
      for (let i = 0; i < 40; i += 1) {
        out.push(`## 第 ${i} 节`, '', `正文第 ${i} 段，引一个脚注[^n${i}]。`.repeat(3), '');
        if (i % 8 === 7) out.push(`![图 ${i}](assets/img/late-${tag}-${i}.svg)`, '');
      }
      for (let i = 0; i < 40; i += 1) out.push(`[^n${i}]: 第 ${i} 个脚注。`);
      return out.join('\n');
    }

    test('the editor at its end brings the preview to its end, pictures and footnotes included; another document starts at the top on both sides', async () => {
      const { page } = file.app;
      const tall = '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="900"><rect width="400" height="900" fill="#ccd"/></svg>';
      const late = [];
      await page.route(/\/assets\/img\/late-[^/]*\.svg$/, (route) => { late.push(route); });
      const release = () => { for (const route of late.splice(0)) route.fulfill({ contentType: 'image/svg+xml', body: tall }); };
      const ends = () => page.evaluate(() => {
        const ed = mdEditorAsTextArea();
        const pane = document.getElementById('md-preview-pane');
        const notes = document.querySelector('#md-preview .footnotes');
        return {
          editor: [ed.scrollTop, ed.scrollHeight - ed.clientHeight],
          preview: [pane.scrollTop, pane.scrollHeight - pane.clientHeight],
          notesInView: !!notes && notes.getBoundingClientRect().bottom <= pane.getBoundingClientRect().bottom + 1,
        };
      });
      // Chromium keeps the visible content in place as pictures load above it
      // (scroll anchoring); WebKit does not, and the preview is seen there.
      await page.$eval('#md-preview-pane', (pane) => { pane.style.overflowAnchor = 'none'; });
      try {
        await page.evaluate((text) => MD.loadExternal('图文', text), pictureDoc('a'));
        const ed = await page.locator('#md-editor').boundingBox();
        await page.mouse.move(ed.x + ed.width / 2, ed.y + ed.height / 2);
        await page.mouse.wheel(0, 1e6);
        await page.waitForFunction(() => {
          const ed = mdEditorAsTextArea();
          const pane = document.getElementById('md-preview-pane');
          return ed.scrollTop > 0 && ed.scrollTop >= ed.scrollHeight - ed.clientHeight - 1 &&
            pane.scrollTop >= pane.scrollHeight - pane.clientHeight - 1;
        });
        // Then the pictures arrive and the preview grows by their height.
        const before = await ends();
        await page.waitForFunction((n) => document.querySelectorAll('#md-preview img').length === n, 5);
        release();
        await page.waitForFunction(() => [...document.querySelectorAll('#md-preview img')].every((img) => img.complete));
        await page.waitForFunction(() => {
          const pane = document.getElementById('md-preview-pane');
          return pane.scrollTop >= pane.scrollHeight - pane.clientHeight - 1;
        }, null, { timeout: 3000 }).catch(() => {});
        const after = await ends();
        assert.ok(after.preview[1] > before.preview[1] + 2000, `the pictures made the preview longer: ${JSON.stringify([before, after])}`);
        assert.ok(after.preview[0] >= after.preview[1] - 1 && after.notesInView, `the preview is at its end: ${JSON.stringify(after)}`);

        // A wheel turn at the editor's end, with the preview left short of its
        // own, still brings the preview there.
        await page.evaluate(() => { document.getElementById('md-preview-pane').scrollTop -= 2000; });
        await holdsFor(200);  // past the window in which the page takes a scroll for its own
        await page.mouse.wheel(0, 400);
        await page.waitForFunction(() => {
          const pane = document.getElementById('md-preview-pane');
          return pane.scrollTop >= pane.scrollHeight - pane.clientHeight - 1;
        }, null, { timeout: 3000 }).catch(() => {});
        assert.ok((await ends()).notesInView, 'a turn of the wheel at the end shows the footnotes');

        // Another document, and back: both sides at the top each time.
        await page.evaluate(() => MD.loadExternal('长文', '# 长文\n\n' + '一段字。\n\n'.repeat(400)));
        const top = () => page.evaluate(() => [mdEditorAsTextArea().scrollTop,
          document.getElementById('md-preview-pane').scrollTop, mdEditorAsTextArea().selectionStart]);
        assert.deepEqual(await top(), [0, 0, 0]);
        await page.click('#doc-items li:nth-child(2)');
        release();
        assert.equal(await page.inputValue('#doc-title'), '图文');
        assert.deepEqual(await top(), [0, 0, 0]);
      } finally {
        release();
        await page.unroute(/\/assets\/img\/late-[^/]*\.svg$/);
        await page.$eval('#md-preview-pane', (pane) => { pane.style.overflowAnchor = ''; });
      }
    });

    test('a document shorter than both views synchronises nothing', async () => {
      const { page } = file.app;
      await page.evaluate(() => MD.loadExternal('短', '# 短\n\n一行\n'));
      const at = await caretTo(page, 2);
      assert.deepEqual([at.paneTop, at.range], [0, 0]);
      assert.equal(await page.evaluate(() => mdEditorAsTextArea().scrollTop), 0);
      assert.deepEqual(file.app.problems(), []);
    });
  });
}
