// MdEngine: the parser's configuration as it shows in the markup, heading
// ids, code colouring and its label, the task-list fix, block anchors, the
// faster link detection, and the engine with libraries missing or broken.
// Rendered output is only ever looked at as text or in a DOMParser document,
// where nothing it carries can run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_DIR, pageForFile } from '../support/page.mjs';

// Real-world Markdown for the checks that want a lot of it: the documentation
// of the installed packages (links, code fences, tables, HTML, headings).
const MODULES = fileURLToPath(new URL('../../node_modules/', import.meta.url));
const CORPUS_FILES = ['markdown-it/README.md', 'markdown-it-anchor/README.md', 'markdown-it-footnote/README.md',
  'markdown-it-deflist/README.md', 'linkify-it/README.md', 'dompurify/README.md', 'html2canvas/CHANGELOG.md',
  'jspdf/README.md', 'ws/README.md'];
const readCorpus = async () => (await Promise.all(CORPUS_FILES.map((f) => readFile(join(MODULES, f), 'utf8')))).join('\n\n');
const NO_MARKDOWN_IT = 'markdown-it 未加载：请检查 vendor/md/markdown-it.min.js';

// One document with every construct the engine deals with. Its top-level
// blocks, in order: H1, P, H2 (setext), UL, OL, UL (tasks), TABLE, BLOCKQUOTE,
// PRE (fence), PRE (indented), DL, HR, P, P (footnote ref); then the footnotes.
const RICH = `# Title with *emphasis*

Para with **bold**, ~~strike~~, \`code\`, <kbd>Ctrl</kbd> and <mark>mark</mark>,
a bare https://example.org/x link.

Setext heading
--------------

- one
  - two
    - three
- four

1. first
2. second
   1. nested

- [ ] open task
- [x] done task

| A | B |
|---|---|
| 1 | 2 |

> quote
>
> > inner

\`\`\`JS
const a = 1;
\`\`\`

    indented code

Term
: definition

---

![img](data:image/png;base64,iVBORw0KGgo=)

Note[^n].

[^n]: The note.
`;

let page; // index.html with every library
const file = pageForFile({}, ({ app }) => { ({ page } = app); });

// Renders in the page and hands back facts about the output, read from an
// inert DOMParser document.
const inDoc = (src, fn) => page.evaluate(([s, f]) => {
  const html = MdEngine.render(s);
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return new Function('html', 'doc', 'body', `return (${f})(html, doc, body);`)(html, doc, doc.body);
}, [src, fn.toString()]);

const render = (src) => page.evaluate((s) => MdEngine.render(s), src);
const anchors = (src) => page.evaluate((s) => MdEngine.blockAnchors(s).map((a) => [a.line, a.re.source]), src);

test('the parser options show in the markup', async () => {
  // [what, source, exact output]
  const cases = [
    ['one line break is a line break (HTML5 style)', 'a\nb', '<p>a<br>\nb</p>\n'],
    ['an empty line starts a new paragraph', 'a\n\nb', '<p>a</p>\n<p>b</p>\n'],
    ['no typographer: quotes, dashes and marks stay', '"q" \'s\' -- --- ... (c) +-',
      '<p>&quot;q&quot; \'s\' -- --- ... (c) +-</p>\n'],
    ['Chinese punctuation untouched', '“引号”——省略……', '<p>“引号”——省略……</p>\n'],
    ['inline raw HTML passes unchanged', '<span style="font-size:20px">文字</span>',
      '<p><span style="font-size:20px">文字</span></p>\n'],
    ['raw HTML block passes unchanged', '<div class="box">\n<b>x</b>\n</div>', '<div class="box">\n<b>x</b>\n</div>'],
    ['void elements are not self-closed', '---\n\n![a](i.png)', '<hr>\n<p><img src="i.png" alt="a"></p>\n'],
    ['bare addresses become links', 'see https://example.org/a?b=1 now',
      '<p>see <a href="https://example.org/a?b=1">https://example.org/a?b=1</a> now</p>\n'],
    ['bare e-mail addresses become links', 'mail me@example.org',
      '<p>mail <a href="mailto:me@example.org">me@example.org</a></p>\n'],
    ['www addresses become links', 'www.example.org', '<p><a href="http://www.example.org">www.example.org</a></p>\n'],
    ['no link inside code', '`http://a.example`', '<p><code>http://a.example</code></p>\n'],
    ['strikethrough', '~~gone~~', '<p><s>gone</s></p>\n'],
    ['table', '| a | b |\n|:--|--:|\n| 1 | 2 |',
      '<table>\n<thead>\n<tr>\n<th style="text-align:left">a</th>\n<th style="text-align:right">b</th>\n</tr>\n' +
      '</thead>\n<tbody>\n<tr>\n<td style="text-align:left">1</td>\n<td style="text-align:right">2</td>\n</tr>\n' +
      '</tbody>\n</table>\n'],
    ['code classes use the language- prefix', '```mermaid\ng\n```',
      '<pre data-lang="mermaid"><code class="language-mermaid">g\n</code></pre>\n'],
  ];
  for (const [what, src, expected] of cases) assert.equal(await render(src), expected, what);

  const options = await page.evaluate(() => {
    const { html, xhtmlOut, breaks, langPrefix, linkify, typographer, maxNesting } = MdEngine.md.options;
    return { html, xhtmlOut, breaks, langPrefix, linkify, typographer, maxNesting };
  });
  assert.deepEqual(options, {
    html: true, xhtmlOut: false, breaks: true, langPrefix: 'language-', linkify: true, typographer: false, maxNesting: 100,
  });
});

test('emphasis next to Chinese punctuation works as Chinese writers expect', async () => {
  // [source, the paragraph's inner markup]
  const cases = [
    ['**本章提要：**正文', '<strong>本章提要：</strong>正文'],
    ['**效率：**9 月', '<strong>效率：</strong>9 月'],
    ['前文**“引号”**后文', '前文<strong>“引号”</strong>后文'],
    ['这是**（括号）**里', '这是<strong>（括号）</strong>里'],
    ['*注意：*请看', '<em>注意：</em>请看'],
    ['结论**很重要。**下一句', '结论<strong>很重要。</strong>下一句'],
    ['中文**English**中文', '中文<strong>English</strong>中文'],
    ['***粗斜：***后', '<em><strong>粗斜：</strong></em>后'],
    ['**【重要】**内容', '<strong>【重要】</strong>内容'],
    // Still not emphasis: a space inside the delimiters, or an unmatched one.
    ['** 空格：**后', '** 空格：**后'],
    ['单个**星号', '单个**星号'],
  ];
  for (const [src, inner] of cases) assert.equal(await render(src), `<p>${inner}</p>\n`, src);
  assert.equal(await render('- **步骤一：**打开文件'), '<ul>\n<li><strong>步骤一：</strong>打开文件</li>\n</ul>\n');
});

test('emphasis without Chinese text renders exactly as CommonMark has it', async () => {
  const corpus = await readCorpus();
  const differing = await page.evaluate((texts) => {
    const o = MdEngine.md.options;
    const plain = window.markdownit({ html: o.html, breaks: o.breaks, linkify: o.linkify, typographer: o.typographer });
    const inline = (src) => plain.renderInline(src);
    return texts.filter((src) => MdEngine.md.renderInline(src) !== inline(src));
  }, [
    '*a* **b** ***c*** _d_ __e__', 'foo*bar*', 'foo_bar_', '*foo bar *', '* a *', 'a * foo bar*',
    '"*"foo"*"', '*(*foo*)*', '**foo "*bar*" foo**', '_foo_bar_baz_', '*foo**bar**baz*', 'foo-_(bar)_',
    '__foo, __bar__, baz__', '**Gomphocarpus (*Gomphocarpus physocarpus*, syn.\n*Asclepias physocarpa*)**',
    'пристаням_стремятся_', '*$*alpha.', '5*6*78', '**foo*', '*foo**', 'a**"foo"**', '_(_foo_)_',
    ...corpus.split(/\n{2,}/),
  ]);
  assert.deepEqual(differing, []);
});

test('any input is taken as text, and nothing is empty output', async () => {
  const result = await page.evaluate(() => ({
    missing: [MdEngine.render(), MdEngine.render(null), MdEngine.render(undefined), MdEngine.render('')],
    anchors: [MdEngine.blockAnchors(), MdEngine.blockAnchors(null), MdEngine.blockAnchors('')],
    number: MdEngine.render(42),
    object: MdEngine.render({ toString: () => '# T' }),
    numberAnchors: MdEngine.blockAnchors(7).map((a) => a.line),
  }));
  assert.deepEqual(result, {
    missing: ['', '', '', ''],
    anchors: [[], [], []],
    number: '<p>42</p>\n',
    object: '<h1 id="t" tabindex="-1">T</h1>\n',
    numberAnchors: [0],
  });
});

test('slugs', async () => {
  // [heading text, slug]
  const cases = [
    ['Hello World', 'hello-world'],
    ['第一章 概述', '第一章-概述'],
    ['C++ & Go!', 'c-go'],
    ['!!!', 'section'],
    ['snake_case', 'snake_case'],
    ['★ Launch', 'launch'],
    ['', 'section'],
    ['   ', 'section'],
    ['  Mixed\tCASE \n Lines  ', 'mixed-case-lines'],
    ['a\u3000b\u00a0c', 'a-b-c'],
    ['a -- b', 'a-b'],
    ['-edge-', 'edge'],
    ['Ünïcödé Straße', 'ünïcödé-straße'],
    ['第 1 章：总则', '第-1-章总则'],
    ['１２３ ٤٥', '１２３-٤٥'],
    ['Rocket 🚀 go', 'rocket-go'],
    ['100%', '100'],
  ];
  const slugs = await page.evaluate((texts) => texts.map((t) => MdEngine.slugify(t)), cases.map(([t]) => t));
  assert.deepEqual(slugs, cases.map(([, slug]) => slug));
  assert.deepEqual(await page.evaluate(() => [MdEngine.slugify(), MdEngine.slugify(null), MdEngine.slugify(12)]),
    ['section', 'section', '12']);
});

test('every heading gets a unique id and tabindex -1, afresh on every render', async () => {
  const src = '# Intro\n\n## Intro\n\n###### Intro\n\n# a\n\n# a-1\n\n# a\n\nSetext\n===\n\n' +
    '# *Hi* `x` [there](u) ![img](i.png) <b>raw</b>\n\n# ★';
  const read = () => inDoc(src, (html, doc, body) =>
    [...body.querySelectorAll('h1,h2,h3,h4,h5,h6')].map((h) => [h.tagName, h.id, h.getAttribute('tabindex')]));
  const expected = [
    ['H1', 'intro', '-1'], ['H2', 'intro-1', '-1'], ['H6', 'intro-2', '-1'],
    ['H1', 'a', '-1'], ['H1', 'a-1', '-1'], ['H1', 'a-2', '-1'],
    ['H1', 'setext', '-1'],
    // text, inline code and link text count; the image and the raw tag do not
    ['H1', 'hi-x-there-raw', '-1'],
    ['H1', 'section', '-1'],
  ];
  assert.deepEqual(await read(), expected);
  assert.deepEqual(await read(), expected, 'a second render starts with no slugs taken');
  assert.doesNotMatch(await render('# Title'), /header-anchor|¶|#<\/a>/, 'no permalink symbol');
});

test('fenced code: colouring for known languages and the language label', async () => {
  // [info string, code class, data-lang, coloured]
  const cases = [
    ['JS', 'language-js', 'JS', true],
    ['mermaid', 'language-mermaid', 'mermaid', false],
    ['', null, null, false],
    ['Python  title="x.py"', 'language-python', 'Python', true],
    ['yml', 'language-yml', 'yml', true],
    ['HTML', 'language-html', 'HTML', true],
    ['c++', 'language-c++', 'c++', true],
    ['NoSuchLang', 'language-NoSuchLang', 'NoSuchLang', false],
    ['a"b<c>', 'language-a"b<c>', 'a"b<c>', false],
    ['constructor', 'language-constructor', 'constructor', false],
    ['__proto__', 'language-__proto__', '__proto__', false],
  ];
  const code = 'const s = "<script>alert(1)</script>";\nif (a < b && c) {}';
  for (const [info, cls, lang, coloured] of cases) {
    const src = '```' + info + '\n' + code + '\n```';
    const facts = await inDoc(src, (html, doc, body) => {
      const pre = body.querySelector('pre');
      const codeEl = pre.querySelector('code');
      return {
        roots: body.children.length,
        attrs: pre.getAttributeNames(),
        lang: pre.getAttribute('data-lang'),
        cls: codeEl.getAttribute('class'),
        preClass: pre.getAttribute('class'),
        spans: codeEl.querySelectorAll('span[class^="hljs-"]').length,
        text: codeEl.textContent,
        scripts: doc.querySelectorAll('script').length,
      };
    });
    const what = `info ${JSON.stringify(info)}`;
    assert.equal(facts.roots, 1, `${what}: one block`);
    assert.equal(facts.cls, cls, `${what}: code class`);
    assert.equal(facts.lang, lang, `${what}: data-lang`);
    if (lang !== null) assert.equal(facts.attrs[0], 'data-lang', `${what}: the label is the first attribute`);
    assert.equal(facts.preClass, coloured ? 'hljs' : null, `${what}: pre class`);
    assert.equal(facts.spans > 0, coloured, `${what}: coloured`);
    assert.equal(facts.text, code + '\n', `${what}: the code comes through whole and escaped`);
    assert.equal(facts.scripts, 0, `${what}: nothing in the code became markup`);
  }

  // Tilde fences too; indented code gets neither a label nor colour, and
  // code without a language is never guessed.
  const other = await page.evaluate(() => [
    MdEngine.render('~~~js\nlet x;\n~~~'),
    MdEngine.render('    const a = 1;'),
    MdEngine.render('```\nconst a = 1; function f() { return "x"; }\n```'),
  ]);
  assert.match(other[0], /^<pre data-lang="js" class="hljs"><code class="language-js">/);
  assert.equal(other[1], '<pre><code>const a = 1;\n</code></pre>\n');
  assert.equal(other[2], '<pre><code>const a = 1; function f() { return &quot;x&quot;; }\n</code></pre>\n');
});

test('a highlighter that throws leaves the block uncoloured, not lost', async () => {
  const html = await page.evaluate(() => {
    const original = hljs.highlight;
    hljs.highlight = () => { throw new Error('grammar broke'); };
    try {
      return MdEngine.render('```JS\nlet a = "<b>";\n```');
    } finally {
      hljs.highlight = original;
    }
  });
  assert.equal(html, '<pre data-lang="JS"><code class="language-JS">let a = &quot;&lt;b&gt;&quot;;\n</code></pre>\n');
});

test('task items: markup, clickable boxes, and exactly one space before type', async () => {
  const src = '- [ ] open\n- [x] done\n- [X] DONE\n- plain\n\n1. [ ] loose\n\n2. [x] loose done';
  const facts = await inDoc(src, (html, doc, body) => ({
    html,
    lists: [...body.querySelectorAll('ul,ol')].map((l) => l.className),
    items: [...body.querySelectorAll('li')].map((li) => {
      const box = li.querySelector('input');
      const label = box && box.nextElementSibling;
      return {
        cls: li.className,
        box: box && [box.className, box.type, box.hasAttribute('checked'), box.disabled, /^task-item-\d+$/.test(box.id)],
        label: label && [label.tagName, label.className, label.getAttribute('for') === box.id],
        text: li.textContent.trim(),
      };
    }),
  }));
  assert.deepEqual(facts.lists, ['contains-task-list', 'contains-task-list']);
  const box = (checked) => ['task-list-item-checkbox', 'checkbox', checked, false, true];
  const label = ['LABEL', 'task-list-item-label', true];
  assert.deepEqual(facts.items, [
    { cls: 'task-list-item enabled', box: box(false), label, text: 'open' },
    { cls: 'task-list-item enabled', box: box(true), label, text: 'done' },
    { cls: 'task-list-item enabled', box: box(true), label, text: 'DONE' },
    { cls: '', box: null, label: null, text: 'plain' },
    { cls: 'task-list-item enabled', box: box(false), label, text: 'loose' },
    { cls: 'task-list-item enabled', box: box(true), label, text: 'loose done' },
  ]);
  const types = facts.html.match(/.{2}type="checkbox"/g);
  assert.equal(types.length, 5);
  assert.deepEqual(new Set(types), new Set(['" type="checkbox"']), 'one space, whether checked or not');

  // The fix applies to any raw inline box of that class (the parser only
  // takes raw tags whose attributes are apart), and to nothing else.
  const raw = await page.evaluate(() => [
    MdEngine.render('x <input class="task-list-item-checkbox" \t type="checkbox"> y'),
    MdEngine.render('x <input class="task-list-item-checkbox" checked\ntype="checkbox"> y'),
    MdEngine.render('x <input class="other"  type="checkbox"> y'),
  ]);
  assert.deepEqual(raw, [
    '<p>x <input class="task-list-item-checkbox" type="checkbox"> y</p>\n',
    '<p>x <input class="task-list-item-checkbox" checked\ntype="checkbox"> y</p>\n',
    '<p>x <input class="other"  type="checkbox"> y</p>\n',
  ]);
});

test('a task label holds the item\'s rendered text once, never its raw source', async () => {
  const html = await page.evaluate(() => [
    '- [x] **重要** 任务',
    '- [ ] see [docs](https://example.org/) and `code`',
    '- [ ] \\<b>not a tag</b>',
    '- [ ] plain task',
  ].map((src) => MdEngine.render(src).replace(/task-item-\d+/g, 'ID')));
  const label = (inner) => `<label class="task-list-item-label" for="ID">${inner}</label>`;
  assert.deepEqual(html.map((h) => h.slice(h.indexOf('<label'), h.indexOf('</label>') + 8)), [
    label(' <strong>重要</strong> 任务'),
    label(' see <a href="https://example.org/">docs</a> and <code>code</code>'),
    label(' &lt;b&gt;not a tag</b>'),
    label(' plain task'),
  ]);
  // Nothing of the item is left outside its label but the box.
  for (const h of html) assert.match(h, /<li class="task-list-item enabled"><input [^>]*><label [^>]*>.*<\/label><\/li>/);
});

test('footnotes and definition lists', async () => {
  const facts = await inDoc('Text[^a] and[^b].\n\n[^a]: First.\n[^b]: Second.\n\n[^unused]: Nobody.\n\nTerm\n: one\n: two',
    (html, doc, body) => ({
      roots: [...body.children].map((n) => n.tagName + (n.className ? '.' + n.className : '')),
      refs: [...body.querySelectorAll('sup.footnote-ref > a')].map((a) => a.textContent),
      list: body.querySelector('section.footnotes > ol.footnotes-list') !== null,
      items: [...body.querySelectorAll('li.footnote-item')].map((li) => [
        li.textContent.replace('↩︎', '').trim(), li.lastElementChild.querySelector('a.footnote-backref:last-child') !== null]),
      dl: [...body.querySelectorAll('dl > *')].map((n) => `${n.tagName}:${n.textContent}`),
      nobody: html.includes('Nobody'),
    }));
  assert.deepEqual(facts, {
    roots: ['P', 'DL', 'HR.footnotes-sep', 'SECTION.footnotes'],
    refs: ['[1]', '[2]'],
    list: true,
    items: [['First.', true], ['Second.', true]],
    dl: ['DT:Term', 'DD:one', 'DD:two'],
    nobody: false,
  });
  // Numbering starts afresh on every call.
  const twice = await page.evaluate(() => [1, 2].map(() => MdEngine.render('x[^q]\n\n[^q]: n').match(/fn\d+/g)));
  assert.deepEqual(twice[0], twice[1]);
});

test('block anchors: top-level blocks only, at their first source line', async () => {
  // [what, source, [[line, matcher source]]]
  const H = '^H[1-6]$';
  const cases = [
    ['heading, paragraph, list', '# A\n\npara\n\n- x', [[0, H], [2, '^P$'], [4, '^UL$']]],
    ['a list with paragraphs and code is one block', '- a\n\n  b\n\n      code\n- c\n\n  > q', [[0, '^UL$']]],
    ['a quote with inner blocks is one block', '> a\n>\n> - b\n> ```\n> c\n> ```\n> # h', [[0, '^BLOCKQUOTE$']]],
    ['setext heading: the line of its text', 'para\n\nTitle\n=====\n\nnext', [[0, '^P$'], [2, H], [5, '^P$']]],
    ['footnotes: the paragraph only', 'Text[^1].\n\n[^1]: Note.\n\n    more note', [[0, '^P$']]],
    ['raw HTML blocks: any tag, comments too', '<div>\n<p>x</p>\n</div>\n\n<!-- c -->\n\ntext',
      [[0, '^.+$'], [4, '^.+$'], [6, '^P$']]],
    ['the other block kinds', '1. a\n\n| x |\n|---|\n| 1 |\n\n***\n\n```\nf\n```\n\n    code\n\nT\n: d',
      [[0, '^OL$'], [2, '^TABLE$'], [6, '^HR$'], [8, '^PRE$'], [12, '^PRE$'], [14, '^DL$']]],
    ['CRLF and lone CR count as line ends', 'a\r\n\r\nb\rc\r\rd', [[0, '^P$'], [2, '^P$'], [5, '^P$']]],
    ['indented code after a paragraph is not a block', 'para\n    not code', [[0, '^P$']]],
  ];
  for (const [what, src, expected] of cases) assert.deepEqual(await anchors(src), expected, what);

  const tests = await page.evaluate(() => {
    const [h, p, html] = MdEngine.blockAnchors('# A\n\np\n\n<x-y>\n</x-y>').map((a) => a.re);
    return {
      h: ['H1', 'H6', 'H7', 'P', 'HEADER'].map((t) => h.test(t)),
      p: ['P', 'PRE', 'SPAN'].map((t) => p.test(t)),
      html: ['DIV', 'X-Y', 'SECTION', 'svg'].map((t) => html.test(t)),
    };
  });
  assert.deepEqual(tests, {
    h: [true, true, false, false, false],
    p: [true, false, false],
    html: [true, true, true, true],
  });
});

test('block anchors match the rendered roots and a full parse, on real documents', async () => {
  const corpus = await readCorpus();
  assert.ok(corpus.length > 150000);
  const result = await page.evaluate(([rich, corpusText]) => {
    const TYPES = new Set(['paragraph_open', 'heading_open', 'fence', 'code_block', 'blockquote_open', 'bullet_list_open',
      'ordered_list_open', 'table_open', 'hr', 'dl_open', 'html_block', 'footnote_block_open']);
    // The anchors read straight off the full token stream that render() uses.
    const fromFullParse = (src) => MdEngine.md.parse(src, {})
      .filter((t) => t.level === 0 && t.map && TYPES.has(t.type)).map((t) => t.map[0]);
    const lines = (src) => MdEngine.blockAnchors(src).map((a) => a.line);
    const doc = new DOMParser().parseFromString(MdEngine.render(rich), 'text/html');
    const roots = [...doc.body.children];
    const list = MdEngine.blockAnchors(rich);
    return {
      sameAsFullParse: [rich, corpusText, corpusText.replace(/\n/g, '\r\n')].map((s) => {
        const a = lines(s);
        const b = fromFullParse(s);
        return a.length > 10 && JSON.stringify(a) === JSON.stringify(b);
      }),
      roots: roots.map((n) => n.tagName),
      matched: list.map((a, i) => a.re.test(roots[i].tagName)),
      count: list.length,
    };
  }, [RICH, corpus]);
  assert.deepEqual(result.sameAsFullParse, [true, true, true]);
  assert.deepEqual(result.roots, ['H1', 'P', 'H2', 'UL', 'OL', 'UL', 'TABLE', 'BLOCKQUOTE', 'PRE', 'PRE', 'DL', 'HR',
    'P', 'P', 'HR', 'SECTION']);
  assert.equal(result.count, result.roots.length - 2, 'every root but the footnotes has its anchor');
  assert.ok(result.matched.every(Boolean), 'each anchor accepts the root in its place');
});

test('escapeHtml', async () => {
  const cases = [
    ['&<>"\'', '&amp;&lt;&gt;&quot;\''],
    ['&amp;', '&amp;amp;'],
    ['plain 文字', 'plain 文字'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ];
  const out = await page.evaluate((inputs) => inputs.map((s) => MdEngine.escapeHtml(s)), cases.map(([s]) => s));
  assert.deepEqual(out, cases.map(([, e]) => e));
});

test('plugins, version and the parser are exposed', async () => {
  const info = await page.evaluate(() => ({
    plugins: MdEngine.enabledPlugins,
    version: MdEngine.version,
    md: typeof MdEngine.md.parse === 'function' && typeof MdEngine.md.render === 'function',
    keys: Object.keys(MdEngine).sort(),
  }));
  assert.deepEqual(info, {
    plugins: ['markdownitTaskLists', 'markdownitFootnote', 'markdownitDeflist', 'markdownItAnchor', 'markdownitCjkFriendly'],
    version: 'markdown-it 14.1.0',
    md: true,
    keys: ['blockAnchors', 'enabledPlugins', 'escapeHtml', 'md', 'render', 'rootTagOf', 'slugify', 'version'],
  });
});

test('link detection gives the library\'s own answers, only faster', async () => {
  const corpus = (await readCorpus()) + RICH;
  const result = await page.evaluate((corpusText) => {
    const ours = MdEngine.md.linkify;
    const theirs = markdownit({ linkify: true }).linkify; // untouched detector, same defaults
    const texts = [
      'http://a.example', 'xhttp://a.example', '_http://a.example', '(http://a.example)', '｜http://x.example',
      'start //cdn.example/x', 'HTTPS://A.EXAMPLE', 'mailto:me@x.example', 'ftp://f.example', '\u3000http://a.example',
      '\u2028http://a', '\ud800\udd00http://a.example', 'a\ud800\udd00//b.example', 'text: no link', 'www.example.com',
      'localhost:3000', '1.2.3.4', 'see README.md', 'a@b.example', '', ':', '//', 'é//x', '_//x', '>http://a',
    ];
    for (const t of MdEngine.md.parse(corpusText, {})) if (t.type === 'inline') texts.push(t.content);
    // Random strings over the characters that matter to the schema test.
    const alphabet = ['h', 't', 'p', 's', ':', '/', '_', '｜', '>', ' ', 'a', '.', '@', '\u3000', '\ud800\udd00', 'm', 'w',
      'H', 'f', '-', '\n', '文'];
    let seed = 7;
    const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let i = 0; i < 3000; i += 1) {
      let s = '';
      for (let n = rand(14); n > 0; n -= 1) s += alphabet[rand(alphabet.length)];
      texts.push(s, s + 'http://x.example', '//' + s);
    }
    const differ = texts.filter((t) => ours.pretest(t) !== theirs.pretest(t) || ours.test(t) !== theirs.test(t)
      || JSON.stringify(ours.match(t)) !== JSON.stringify(theirs.match(t)));
    return { checked: texts.length, differ: differ.slice(0, 5), hits: texts.filter((t) => theirs.pretest(t)).length };
  }, corpus);
  assert.ok(result.checked > 9000 && result.hits > 1000, JSON.stringify(result));
  assert.deepEqual(result.differ, []);
});

test('hostile inputs render and list their blocks without throwing', async () => {
  // [what, source builder (runs in the page)]
  const cases = [
    ['10000 nested quotes', () => '>'.repeat(10000) + ' a'],
    ['10000 nested lists on one line', () => '- '.repeat(10000) + 'a'],
    ['1000 lists nested by indentation', () => Array.from({ length: 1000 }, (_, i) => ' '.repeat(2 * i) + '- x').join('\n')],
    ['5000-row table', () => '| a | b | c |\n|---|---|---|\n' + '| 1 | **2** | `3` |\n'.repeat(5000)],
    ['unclosed fence', () => '```js\n' + 'let x = "\n'.repeat(5000)],
    ['many unclosed fences and tildes', () => '```\n~~~\n'.repeat(3000)],
    ['10000 open brackets', () => '['.repeat(10000) + 'a'],
    ['emphasis soup', () => '*a _b '.repeat(5000)],
    ['10000 backticks', () => '`'.repeat(10000)],
    ['unclosed raw HTML', () => '<div>\n'.repeat(3000) + '<span'.repeat(3000)],
    ['footnote soup', () => '[^'.repeat(5000) + '\n\n[^a]: [^a]'],
    ['link soup', () => 'http://a.example/ www.b.example c@d.example '.repeat(2000)],
    ['deep definition lists', () => Array.from({ length: 500 }, (_, i) => ' '.repeat(i) + 'T\n' + ' '.repeat(i) + ': d').join('\n')],
  ];
  for (const [what, build] of cases) {
    const result = await page.evaluate((source) => {
      const src = new Function(`return (${source})();`)();
      const t0 = performance.now();
      const html = MdEngine.render(src);
      const list = MdEngine.blockAnchors(src);
      const lines = src.split(/\r\n?|\n/).length;
      return {
        ms: performance.now() - t0,
        html: typeof html === 'string' && html.length > 0,
        list: Array.isArray(list) && list.every((a, i) => a.line >= 0 && a.line < lines && (i === 0 || a.line > list[i - 1].line)),
      };
    }, build.toString());
    assert.ok(result.html && result.list, what);
    assert.ok(result.ms < 10000, `${what}: ${Math.round(result.ms)} ms`);
  }
});

test('without markdown-it the engine does not exist', async () => {
  const app = await file.env.open({ stubs: { 'vendor/md/markdown-it.min.js': '' } });
  try {
    assert.ok(app.pageErrors.includes(NO_MARKDOWN_IT), JSON.stringify(app.pageErrors));
    assert.equal(await app.page.evaluate(() => 'MdEngine' in window), false);
  } finally {
    await app.close();
  }
});

test('missing, broken or odd plugins and a missing highlighter', async () => {
  const anchorUmd = await readFile(join(APP_DIR, 'vendor/md/markdown-it-anchor.umd.js'), 'utf8');
  const app = await file.env.open({
    stubs: {
      'vendor/md/markdown-it-task-lists.min.js': '',
      'vendor/md/markdown-it-footnote.min.js': 'window.markdownitFootnote = { notAPlugin: true };',
      'vendor/md/markdown-it-deflist.min.js': 'window.markdownitDeflist = function () { throw new Error("broken"); };',
      // An ES-module style namespace whose default export is the plugin.
      'vendor/md/markdown-it-anchor.umd.js': `${anchorUmd}\nwindow.markdownItAnchor = { default: window.markdownItAnchor };`,
      'vendor/md/highlight.min.js': '',
      'vendor/md/markdown-it-cjk-friendly.js': '',
      // The editors stay out of it, so that any error seen is the engine's.
      'assets/js/md.js': '',
      'assets/js/html.js': '',
    },
  });
  try {
    const out = await app.page.evaluate(() => ({
      plugins: MdEngine.enabledPlugins,
      task: MdEngine.render('- [ ] a'),
      footnote: MdEngine.render('x[^1]\n\n[^1]: n'),
      deflist: MdEngine.render('Term\n: def'),
      heading: MdEngine.render('## Two Words'),
      fence: MdEngine.render('```JS\nlet a;\n```'),
      anchors: MdEngine.blockAnchors('Term\n: def\n\n# h').map((a) => [a.line, a.re.source]),
    }));
    assert.deepEqual(out, {
      plugins: ['markdownItAnchor'],
      task: '<ul>\n<li>[ ] a</li>\n</ul>\n',
      // without the plugin the definition is an ordinary link reference
      footnote: '<p>x<a href="n">^1</a></p>\n',
      deflist: '<p>Term<br>\n: def</p>\n',
      heading: '<h2 id="two-words" tabindex="-1">Two Words</h2>\n',
      fence: '<pre data-lang="JS"><code class="language-JS">let a;\n</code></pre>\n',
      anchors: [[0, '^P$'], [3, '^H[1-6]$']],
    });
    assert.deepEqual(app.problems(), []);
  } finally {
    await app.close();
  }
});
