// HTML to Markdown in plain mode: the block walk, inline conversion and the
// recognisers for structure that pages express only through layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';

const file = pageForFile();

// [html, expected Markdown without its final line break]
async function checkAll(cases, opts) {
  const actual = await file.app.page.evaluate(({ cases, opts }) =>
    cases.map(([html]) => HTMLEditor.htmlToMd(html, opts)), { cases, opts });
  cases.forEach(([html, expected], i) => assert.equal(actual[i], `${expected}\n`, html));
}

test('driver: empty input, whole documents, blank lines, skipped elements, decoded text', async () => {
  await checkAll([
    ['', ''],
    ['   \n  ', ''],
    ['<!doctype html><html><head><title>T</title><style>p{}</style></head><body><p>a</p></body></html>', 'a'],
    ['<p>a</p><p></p><br><br><br><p>b</p>', 'a\n\nb'],
    ['<p>a</p><script>alert(1)</script><noscript>n</noscript><style>x</style><template>t</template>', 'a'],
    ['<p>a<!-- comment -->b</p>', 'ab'],
    // Loose text joins the line that follows it into one paragraph.
    ['text<p>para</p>', 'text\npara'],
    ['<div>  many   spaces\n here <ul><li>a</li></ul></div>', 'many spaces here\n- a'],
    ['<hr><p>a</p><hr>', '---\n\na\n\n---'],
    // No escaping: entities come out decoded, Markdown characters as they are.
    ['<p>&lt;b&gt;x&lt;/b&gt; &amp; *a* _b_ # [c]</p>', '<b>x</b> & *a* _b_ # [c]'],
  ]);
});

test('headings: levels, line breaks, number badges', async () => {
  await checkAll([
    ['<h1>A</h1><h6>F</h6>', '# A\n\n###### F'],
    // A heading stays one line: its line breaks become spaces.
    ['<h2>a<br>b<br><br> c </h2>', '## a b c'],
    ['<h1>年度报告<br>2024</h1><p>x</p>', '# 年度报告 2024\n\nx'],
    ['<h2><span class="num">2</span>官网在做什么</h2>', '## 2 官网在做什么'],
    ['<h3>第<b>3</b>章</h3>', '### 第**3**章'],
    ['<h2><b>2</b>Title</h2>', '## **2** Title'],
    ['<h2><b>A1</b>Title</h2>', '## **A1** Title'],
    ['<h2><b>2.</b> Title</h2>', '## <strong>2.</strong> Title'],
    ['<h2><span>A1)</span>Title</h2>', '## A1) Title'],
    ['<h2><span>3、</span>安装</h2>', '## 3、 安装'],
    ['<h2><span>12345</span>Title</h2>', '## 12345Title'],
    ['<h2><span>x-1</span>Title</h2>', '## x-1Title'],
    ['<h2><span>2</span></h2><p>x</p>', '## 2 \n\nx'],
    ['<h2> <span>1</span> Title</h2>', '## 1 Title'],
  ]);
});

test('emphasis: marks where CommonMark reads them, tags where flanking fails', async () => {
  await checkAll([
    ['<p>这是<b>重点</b>内容</p>', '这是**重点**内容'],
    ['<p>优先以<b>客户端形态（IMAP）</b>落地</p>', '优先以<strong>客户端形态（IMAP）</strong>落地'],
    ['<p>A <b>(x)</b> B</p>', 'A <strong>(x)</strong> B'],
    ['<p>(<b>x</b>)</p>', '(**x**)'],
    ['<p><b>(x)</b></p>', '**(x)**'],
    ['<p>“<em>“q”</em>”</p>', '“*“q”*”'],
    ['<p>a<em>“q”</em>b</p>', 'a<em>“q”</em>b'],
    ['<p>a<i>x</i>b <strong>y</strong></p>', 'a*x*b **y**'],
    // Code points, not code units: an emoji is a symbol, a mathematical
    // letter is not punctuation.
    ['<p>a<b>😀</b>b</p>', 'a<strong>😀</strong>b'],
    ['<p>😀<b>😀</b>😀</p>', '😀**😀**😀'],
    ['<p>x<b>𝐀</b>y</p>', 'x**𝐀**y'],
    // The first visible neighbour decides, a comment's text included.
    ['<p>a<!--,--><b>(x)</b></p>', 'a**(x)**'],
    ['<p>a<span> </span><b>(x)</b></p>', 'a <strong>(x)</strong>'],
    ['<p><b> spaced </b>x</p>', '**spaced**x'],
    ['<p>x<b></b><i> </i><s></s>y</p>', 'xy'],
    ['<p><del>gone</del> <s>old</s> <strike>s</strike></p>', '~~gone~~ ~~old~~ ~~s~~'],
    // Adjacent runs of one kind are one run, wherever they stand.
    ['<p><b>9</b><b>月</b>收入</p>', '**9月**收入'],
    ['<p><b>季度净额</b><strong> Net</strong>：1</p>', '**季度净额 Net**：1'],
    ['<p>a<i>b</i><em>c</em>d <b>e</b> <b>f</b></p>', 'a*bc*d **e** **f**'],
    ['<p>优先<b>（IMAP</b><b>）</b>落地</p>', '优先<strong>（IMAP）</strong>落地'],
    ['<table><tr><th>月</th></tr><tr><td><b>9</b><b>月</b></td></tr></table>', '| 月 |\n| --- |\n| **9月** |'],
  ]);
});

test('converted structure reads back as the page had it', async () => {
  const rendered = await file.app.page.evaluate(() => {
    const md = window.markdownit({ html: true });
    const shape = (html) => {
      const doc = new DOMParser().parseFromString(md.render(HTMLEditor.htmlToMd(html)), 'text/html');
      return {
        strong: [...doc.querySelectorAll('strong')].map((el) => el.textContent),
        nested: [...doc.querySelectorAll('li > ol > li, li > ul > li')].map((el) => el.firstChild.textContent.trim()),
        headings: [...doc.querySelectorAll('h1,h2,h3')].map((el) => el.textContent),
        text: doc.body.textContent.replace(/\s+/g, ' ').trim(),
      };
    };
    return [
      shape('<p><b>9</b><b>月</b>和<b>季度净额</b><b>Net</b></p>'),
      shape('<ol><li>一<ol><li>甲</li><li>乙</li></ol></li><li>二</li></ol>'),
      shape('<h1>Title<br>Subtitle</h1><p>body</p>'),
    ];
  });
  assert.deepEqual(rendered[0].strong, ['9月', '季度净额Net']);
  assert.ok(!rendered[0].text.includes('*'), rendered[0].text);
  assert.deepEqual(rendered[1].nested, ['甲', '乙']);
  assert.deepEqual(rendered[2].headings, ['Title Subtitle']);
  assert.equal(rendered[2].text, 'Title Subtitle body');
});

test('inline elements: code, links, images, elements without a mark', async () => {
  await checkAll([
    ['<p>run <code>a  b</code> now</p>', 'run `a  b` now'],
    ['<p><a href="http://x.org/a?b=1&amp;c=2">the <b>site</b></a></p>', '[the **site**](http://x.org/a?b=1&c=2)'],
    ['<p><a>no target</a></p>', '[no target]()'],
    ['<p><img src="a.png" alt="A"> <img src="data:image/png;base64,iVBORw0KGgo="></p>',
      '![A](a.png) ![](data:image/png;base64,iVBORw0KGgo=)'],
    ['<p><span>s</span><u>u</u><mark>m</mark>x<sup>2</sup><font>f</font></p>', 'sumx2f'],
    // An image the import could not find keeps the page's reference, not
    // the placeholder drawn in its place.
    ['<p><img alt="图" data-zorv-missing="img/fig 1.png" title="img/fig 1.png" src="data:image/svg+xml;charset=utf-8,%3Csvg%3E"></p>',
      '![图](img/fig%201.png)'],
    ['<p>line<br>break</p>', 'line\nbreak'],
    // Images and links between blocks are paragraphs of their own.
    ['<h2>x</h2><img src="a.png" alt="A"><a href="b.html">B</a><p>c</p>', '## x\n\n![A](a.png)\n\n[B](b.html)\n\nc'],
    ['<b>bold</b><em>em</em><code>c</code>', '**bold**\n\n*em*\n\n`c`'],
  ]);
});

test('code blocks and quotes', async () => {
  await checkAll([
    ['<pre><code class="language-sql">select 1\n\n</code></pre>', '```sql\nselect 1\n```'],
    ['<pre><code class="hljs language-c++ x">int a;</code></pre>', '```c\nint a;\n```'],
    ['<pre>plain\n  indented</pre>', '```\nplain\n  indented\n```'],
    ['<pre><code>has ``` inside</code></pre>', '```\nhas ``` inside\n```'],
    ['<blockquote><p>a</p><p>b</p></blockquote>', '> a\n\n> b'],
    ['<blockquote><p>a</p><blockquote><p>b</p></blockquote></blockquote>', '> a\n\n> > b'],
    ['<blockquote>x<br>y</blockquote>', '> x'.concat('\n\n> y')],
  ]);
});

test('lists: markers, nesting, start attribute ignored, item content', async () => {
  await checkAll([
    ['<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>', '- a\n  - b\n    - c\n- d'],
    // Sub-lists are indented to their item's text, the width of its marker.
    ['<ol start="5"><li>x</li><li>y<ol><li>z</li></ol><ul><li>w</li></ul></li><li>v</li></ol>',
      '1. x\n2. y\n   1. z\n   - w\n3. v'],
    ['<ol><li>a<ol><li>b</li><li>c<ul><li>d</li></ul></li></ol></li></ol>', '1. a\n   1. b\n   2. c\n      - d'],
    [`<ol>${'<li>i</li>'.repeat(9)}<li>ten<ol><li>x</li></ol></li></ol>`,
      `${Array.from({ length: 9 }, (_, i) => `${i + 1}. i`).join('\n')}\n10. ten\n    1. x`],
    ['<ul><li><input type="checkbox" checked> task <b>bold</b></li><li><p>para</p><pre>code</pre></li></ul>',
      '- task **bold**\n- paracode'],
    ['<ul><li>a</li><p>stray</p><li>b</li></ul><p>after</p>', '- a\n- b\n\nafter'],
    ['<ul><li></li></ul>', '-'],
  ]);
});

test('tables: header rows, key-value tables, empty header, colspan, pipes and breaks', async () => {
  await checkAll([
    ['<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>', '| A | B |\n| --- | --- |\n| 1 | 2 |'],
    ['<table><tr><td>k</td><td>v</td></tr><tr><td>e</td><td> </td></tr><tr><td></td><td>：only</td></tr></table>',
      '- **k**：v\n- ：only'],
    ['<table><tr><td>型号</td><td>：X1</td></tr></table>', '- **型号**：X1'],
    ['<table><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>4</td></tr></table>',
      '|  |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n| 4 |  |  |'],
    ['<table><tr><th colspan="2">wide</th><th>c</th></tr><tr><td colspan="x">a|b</td><td>x<br>y</td></tr></table>',
      '| wide |  | c |\n| --- | --- | --- |\n| a\\|b | x y |  |'],
    // Footer last, whatever its place in the source.
    ['<table><tfoot><tr><td>f</td><td>f</td><td>f</td></tr></tfoot><tbody><tr><td>b</td><td>b</td><td>b</td></tr></tbody>' +
      '<thead><tr><th>h</th><th>h</th><th>h</th></tr></thead></table>',
    '| h | h | h |\n| --- | --- | --- |\n| b | b | b |\n| f | f | f |'],
    // A th outside the first row makes no header.
    ['<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><th>d</th><td>e</td><td>f</td></tr></table>',
      '|  |  |  |\n| --- | --- | --- |\n| a | b | c |\n| d | e | f |'],
    ['<table></table><p>x</p>', 'x'],
    ['<table><tr><td><ul><li>x</li><li>y</li></ul></td><td><b>z</b></td><td>w</td></tr></table>',
      '|  |  |  |\n| --- | --- | --- |\n| xy | **z** | w |'],
  ]);
});

test('definition lists', async () => {
  await checkAll([
    ['<dl><dt>术语</dt><dd>：解释</dd><dt>T</dt><dd>v1</dd><dd>v2</dd></dl>', '- **术语**：解释\n- **T**：v1\n- v2'],
    ['<dl><dt>lonely</dt><dt>A  b</dt><dd> x <i>y</i> </dd><div><dt>in div</dt><dd>ignored</dd></div></dl><p>p</p>',
      '- **A b**：x *y*\n\np'],
    ['<dl><dt>T</dt><dd></dd></dl>', ''],
  ]);
});

test('cards: groups by class or by shape, titles and descriptions', async () => {
  await checkAll([
    ['<div class="card"><b>T1</b><span>D1</span></div>\n  <div class="card"><b>T2</b><span>D2</span></div>',
      '- **T1** D1\n- **T2** D2'],
    ['<div class="card x"><b>T1</b><span>：D1</span><span>more</span></div><div class="card y"><b>T2</b></div>',
      '- **T1**：D1 more\n- **T2**'],
    ['<section><h4>no</h4></section><div><b>a</b> one<br>two</div><div><b>b</b> three<br>four</div>',
      '#### no\n\n- **a** one two\n- **b** three four'],
    // Class-less boxes of one line are paragraphs.
    ['<div>one</div><div>two</div>', 'one\n\ntwo'],
    // A comment, other text or a different class ends the group.
    ['<div class="card"><b>A</b>a</div><!--x--><div class="card"><b>B</b>b</div>', '**A**a\n\n**B**b'],
    ['<div class="card"><b>A</b>a</div>text<div class="card"><b>B</b>b</div>', '**A**a\n\ntext\n**B**b'],
    ['<div class="card"><b>A</b>a</div><div class="other"><b>B</b>b</div>', '**A**a\n\n**B**b'],
    ['<div class="c"><b>A</b>a</div><section class="c"><b>B</b>b</section>', '**A**a\n\n**B**b'],
    // Class-less cards of different shapes do not group.
    ['<div><b>A</b><span>a</span></div><div><span>B</span><b>b</b></div>', '**A** a\n\nB **b**'],
    // Too much text, or a block inside, is no card.
    [`<div class="card"><b>T</b>${'x'.repeat(160)}</div><div class="card"><b>U</b>u</div>`,
      `**T**${'x'.repeat(160)}\n\n**U**u`],
    ['<div class="card"><p>T</p></div><div class="card"><p>U</p></div>', 'T\n\nU'],
  ]);
});

test('title bars, unit rows and inline blocks', async () => {
  await checkAll([
    ['<h2>x</h2><div class="prod__hd"><span>产品名</span><span>已完成</span> loose <span> v2 </span></div>',
      '## x\n\n### 产品名\n\n已完成 v2'],
    ['<h6>x</h6><div class="card-header"><b>Name</b></div>', '###### x\n\n###### Name'],
    ['<div class="HEAD"><b>Name</b><i>tag</i></div>', '### Name\n\ntag'],
    ['<div class="headline"><b>Name</b><i>tag</i></div>', '**Name** *tag*'],
    [`<div class="x-hd"><span>${'题'.repeat(41)}</span><span>s</span></div>`, `${'题'.repeat(41)} s`],
    ['<div class="x-hd"><span>Name</span><div>block</div></div>', 'Name\n\nblock'],
    // Boxes side by side get a space between them; mixed text does not.
    ['<div><span>a</span><span>b</span></div>', 'a b'],
    ['<div><span>a</span><br><span>b</span></div>', 'a \n b'],
    ['<div>正文<b>加粗</b>继续</div>', '正文**加粗**继续'],
    ['<span>alone</span>', 'alone'],
  ]);
});

test('heading level follows real headings, quotes included, and resets per conversion', async () => {
  const bar = '<div class="a-hd"><b>Bar</b></div>';
  const actual = await file.app.page.evaluate((bar) => [
    HTMLEditor.htmlToMd(`<h4>x</h4><blockquote><h1>q</h1></blockquote>${bar}`),
    HTMLEditor.htmlToMd(bar),
  ], bar);
  assert.equal(actual[0], '#### x\n\n> # q\n\n## Bar\n');
  assert.equal(actual[1], '### Bar\n');
});

test('markup-like text and code: harmless tags stay literal, the rest renders as the page showed it', async () => {
  await checkAll([
    ['<p>&lt;b&gt;ok&lt;/b&gt; &lt;img src=x onerror=alert(1)&gt; &lt;div class="x"&gt; a &lt; b &lt;</p>',
      '<b>ok</b> &lt;img src=x onerror=alert(1)> &lt;div class="x"> a < b &lt;'],
    ['<p><code>&lt;div class="x"&gt;</code> and <code>List&lt;String&gt;</code></p>',
      '<code>&lt;div class=&quot;x&quot;&gt;</code> and `List<String>`'],
    ['<pre><code class="language-html">&lt;p class="a"&gt;\n\n*x*&lt;/p&gt;\n</code></pre>',
      '<pre><code class="language-html">&lt;p class=&quot;a&quot;&gt;&#10;&#10;&#42;x&#42;&lt;/p&gt;</code></pre>'],
    ['<pre>a &lt; b &amp;&amp; c</pre>', '```\na < b && c\n```'],
    ['<p><a href="javascript:alert(1)">j</a> <a href="data:text/html,x">d</a> <a href="my file.html">s</a></p>',
      '[j]() [d]() [s](my%20file.html)'],
    ['<p>[t](javascript:alert(1)) [ok](http://x) ![i](data:image/png;base64,AA)</p>',
      '[t]\\(javascript:alert(1)) [ok](http://x) ![i](data:image/png;base64,AA)'],
  ]);
  // Rendered, each reads as the page did.
  const same = await file.app.page.evaluate(() => {
    const md = window.markdownit({ html: true });
    const pages = [
      '<p>x &lt;img src=x onerror=alert(1)&gt; y &lt;div class="x"&gt;</p>',
      '<pre><code>&lt;p class="a"&gt;\n\n  *x*  [y](z) | `q` &amp;amp;\n&lt;/p&gt;</code></pre>',
      '<p>code: <code>&lt;a href="#"&gt; *x* | y</code></p>',
    ];
    return pages.map((html) => {
      const shown = new DOMParser().parseFromString(html, 'text/html').body.textContent.replace(/\s+/g, ' ').trim();
      const rendered = new DOMParser().parseFromString(md.render(HTMLEditor.htmlToMd(html)), 'text/html')
        .body.textContent.replace(/\s+/g, ' ').trim();
      return [shown, rendered];
    });
  });
  for (const [shown, rendered] of same) assert.equal(rendered, shown);
});
