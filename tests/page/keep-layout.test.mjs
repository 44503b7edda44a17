// Layout-keeping conversion: which side-by-side blocks are carried over as
// inline HTML, the style written into them, their cleaning, and the sample
// the mode chooser compares.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';

const file = pageForFile();

const keep = (cases) => file.app.page.evaluate((cases) =>
  cases.map(([html, css]) => HTMLEditor.htmlToMd(html, { layoutMode: 'keep', css })), cases);

const BOX = (t, d, cls = 'box') => `<div class="${cls}"><b>${t}</b><span>${d}</span></div>`;
const ROW = (cls = 'row') => `<div class="${cls}">${BOX('A', 'aa')}${BOX('B', 'bb')}${BOX('C', 'cc')}</div>`;

test('a flex row of boxes is kept with its layout style; in plain mode it is a card list', async () => {
  const html = `<h2>Flow</h2>\n<div class="row">\n\n  ${BOX('A', 'aa')}\n\n  ${BOX('B', 'bb')}\n   \t\n  ${BOX('C', 'cc')}\n</div>\n<p>after</p>`;
  const css = ':root{--line:#e5e7eb; --pad: var(--unit); --unit: 8px}' +
    '.row{display:flex;gap:8px;font-family:serif;position:relative}' +
    '.box{padding:var(--pad);border:1px solid var(--line);background:#fff;color:var(--x, #333);line-height:inherit}';
  const [kept, plain] = await file.app.page.evaluate(({ html, css }) => [
    HTMLEditor.htmlToMd(html, { layoutMode: 'keep', css }),
    HTMLEditor.htmlToMd(html, { css }),
  ], { html, css });
  const boxStyle = 'padding:8px;border:1px solid #e5e7eb;background:#fff;color:#333';
  assert.equal(kept, [
    '## Flow',
    '',
    '<div class="row" style="display:flex;gap:8px">',
    `  <div class="box" style="${boxStyle}"><b>A</b><span>aa</span></div>`,
    `  <div class="box" style="${boxStyle}"><b>B</b><span>bb</span></div>`,
    `  <div class="box" style="${boxStyle}"><b>C</b><span>cc</span></div>`,
    '</div>',
    '',
    'after',
    '',
  ].join('\n'));
  assert.equal(plain, '## Flow\n\n- **A** aa\n- **B** bb\n- **C** cc\n\nafter\n');
});

test('what is worth keeping', async () => {
  const units = `${BOX('A', 'a', 'u')}${BOX('B', 'b', 'u')}`;
  // [name, html, css, kept]
  const cases = [
    ['no flex anywhere', ROW(), '.row{padding:4px}', false],
    ['inline flex style', `<div style="display: inline-grid">${units}</div>`, '', true],
    ['flex through an ancestor class', `<div class="row">${units}</div>`, '.page .row .x{display:flex}', true],
    ['grid inside @supports', `<div class="g">${units}</div>`, '@supports (display:grid){.g{display:grid}}', true],
    ['flex after a statement at-rule', `<div class="row">${units}</div>`, '@import url(x.css); .row{display:flex}', true],
    ['flex in a comment', `<div class="row">${units}</div>`, '/* .row{display:flex} */', false],
    ['flex only on narrow screens', `<div class="row">${units}</div>`, '@media (max-width:600px){.row{display:flex}}', false],
    ['important display does not count', `<div class="row">${units}</div>`, '.row{display:flex !important}', false],
    ['nav bar', `<nav class="row">${units}</nav>`, '.row{display:flex}', false],
    ['contains a footer', `<div class="row">${units}<footer>f</footer></div>`, '.row{display:flex}', false],
    ['furniture class', `<div class="site-header">${units}</div>`, '.site-header{display:flex}', false],
    ['furniture class with underscore', `<div class="x toc_list">${units}</div>`, '.x{display:flex}', false],
    ['not furniture: navigation', `<div class="navigation">${units}</div>`, '.navigation{display:flex}', true],
    ['not furniture: menubar', `<div class="menubar">${units}</div>`, '.menubar{display:flex}', true],
    ['700 characters of text', `<div class="row">${BOX('A', 'x'.repeat(350))}${BOX('B', 'y'.repeat(350))}</div>`, '.row{display:flex}', false],
    ['one child', `<div class="row">${BOX('A', 'a')}</div>`, '.row{display:flex}', false],
    ['a title bar: no unit-like children', '<div class="bar"><span>Name</span><span>Done</span></div>', '.bar{display:flex}', false],
    ['unit by image', '<div class="row"><span><img src="a.png">a</span><span><img src="b.png">b</span></div>', '.row{display:flex}', true],
    ['rows of one kind with an arrow between',
      `<div class="arch"><div class="arch__row">${units}</div><div class="arrow">↓</div><div class="arch__row">${units}</div></div>`,
      '.arch__row{display:flex}', true],
    ['rows of one kind, no classes', `<div><div style="display:flex">${units}</div><div style="display:flex">${units}</div></div>`, '', true],
    ['flex children all of different kinds',
      `<div class="title"><div class="k">${units}</div><div class="m">${units}</div><p class="q">${units}</p></div>`,
      '.k,.m,.q{display:flex}', false],
  ];
  const actual = await keep(cases.map(([, html, css]) => [html, css]));
  cases.forEach(([name, html, , kept], i) => {
    // Kept means the element itself opens the output, not one of its rows.
    const open = /^<\w+(?: class="[^"]*")?/.exec(html)[0];
    assert.equal(actual[i].startsWith(open), kept, `${name}: ${actual[i]}`);
  });
  assert.match(actual[19], /^<div><div style="display:flex">/);
  // A kept diagram comes over whole, arrow row included.
  assert.match(actual[18], /<div class="arrow">↓<\/div>/);
  // A flex title bar that is not kept still becomes a heading.
  const [bar] = await keep([['<h2>P</h2><div class="prod-hd"><span>Name</span><span>Done</span></div>', '.prod-hd{display:flex}']]);
  assert.equal(bar, '## P\n\n### Name\n\nDone\n');
  // An oversized container is walked: its rows can still be kept.
  const [walked] = await keep([[`<div class="outer"><p>${'z'.repeat(700)}</p><div class="row">${units}</div></div>`, '.outer,.row{display:flex}']]);
  assert.match(walked, /^z{700}\n\n<div class="row" style="display:flex">/);
});

test('rules match by the last compound of each selector, in sheet order', async () => {
  const html = '<div class="row"><div class="a node" id="main"><b>A</b>a</div><p class="b"><b>B</b>b</p></div>';
  const cases = [
    ['.a, .b{padding:8px}', ['padding:8px', 'padding:8px']],
    ['.page .row > .a{margin:1px} section .b{margin:2px}', ['margin:1px', 'margin:2px']],
    ['div#main{color:red}', ['color:red', null]],
    ['#main{color:red} *{color:blue} [id]{color:green}', [null, null]],
    ['.node::before{padding:3px} .b:hover{padding:4px} .a:not(.x){margin:5px}', ['padding:3px;margin:5px', 'padding:4px']],
    ['p.a{color:red} P.b{color:blue}', [null, 'color:blue']],
    ['.a.node{color:red} .a.other{color:blue}', ['color:red', null]],
    ['#main.a{color:red} .a{color:blue}', ['color:blue', null]],
    ['.a{color:red;color:blue} .a{padding:1px} .a{color:green}', ['color:green;padding:1px', null]],
    ['.a{font-family:serif;position:absolute;transform:none;opacity:.5;letter-spacing:1px}', ['opacity:.5;letter-spacing:1px', null]],
  ];
  const actual = await keep(cases.map(([css]) => [html, `.row{display:flex} ${css}`]));
  cases.forEach(([css, [a, b]], i) => {
    const doc = actual[i];
    const styleOf = (cls) => {
      const m = new RegExp(`class="${cls}[^"]*"(?: id="main")?(?: style="([^"]*)")?`).exec(doc);
      return m ? m[1] ?? null : 'missing';
    };
    assert.equal(styleOf('a node'), a, `${css}: ${doc}`);
    assert.equal(styleOf('b'), b, `${css}: ${doc}`);
  });
});

test('variables and values: nesting, fallbacks, cycles, what is left out', async () => {
  const html = '<div class="row"><div class="a"><b>A</b>a</div><div class="b"><b>B</b>b</div></div>';
  // [declarations for .a, resulting style of .a]
  const cases = [
    ['border:1px solid var(--line)', 'border:1px solid #e5e7eb'],
    ['color:var(--deep)', 'color:#123456'],
    ['color:var( --deep )', 'color:#123456'],
    ['color:var(--x, #333)', 'color:#333'],
    ['color:var(--line, #333)', 'color:#e5e7eb'],
    ['color:var(--x)', null],
    ['color:var(--x, rgb(0,0,0))', null],
    ['color:var(--cycle)', null],
    ['color:var(--first)', 'color:red'],
    ['color:var(--narrow)', null],
    ['color:var(--commented)', null],
    ['color:inherit', null],
    ['margin:unset;padding:INITIAL', null],
    ['border:1px solid inherit;padding:2px', 'padding:2px'],
    ['padding:var(--empty, 3px)', 'padding:3px'],
  ];
  const vars = ':root{--line:#e5e7eb;--deep:var(--mid);--mid:var(--base);--base:#123456;--first:red;' +
    '--cycle:var(--loop);--loop:var(--cycle);--empty:}' +
    '.dark{--first:blue}@media (max-width:600px){:root{--narrow:red}}/* :root{--commented:red} */';
  const actual = await keep(cases.map(([decls]) => [html, `${vars}.row{display:flex}.a{${decls}}`]));
  cases.forEach(([decls, style], i) => {
    const expected = style === null ? '<div class="a"><b>A</b>a</div>' : `<div class="a" style="${style}"><b>A</b>a</div>`;
    assert.ok(actual[i].includes(expected), `${decls}: ${actual[i]}`);
  });
});

test('the element\'s own style wins and comes over whole; a narrow-screen rule changes nothing', async () => {
  const [own, narrow] = await keep([
    [`<div class="row" style="font-family: 'Noto Serif'; gap: 2px;position:sticky">${BOX('A', 'a')}${BOX('B', 'b')}</div>`,
      '.row{display:flex;gap:9px;padding:1px}'],
    [`<div class="grid">${BOX('A', 'a')}${BOX('B', 'b')}</div>`,
      '.grid{display:grid;grid-template-columns:1fr 1fr}@media (max-width:600px){.grid{grid-template-columns:1fr}}'],
  ]);
  assert.match(own, /^<div class="row" style="display:flex;gap:2px;padding:1px;font-family:'Noto Serif';position:sticky">/);
  assert.match(narrow, /^<div class="grid" style="display:grid;grid-template-columns:1fr 1fr">/);
});

test('a kept block is cleaned of everything that could run or load, and of blank lines', async () => {
  const html = `<div class="row" onclick="alert(1)" data-page-node-id="7" data-x="ok">
    <div class="u" onMouseOver="alert(2)" name="getElementById"><b>A</b>a<script>alert(3)</script><style>p{}</style>

      <iframe src="x"></iframe><object data="x"></object><embed src="x"><noscript>n</noscript><!-- note -->
    </div>
    <div class="u"><b>B</b>b<link rel="stylesheet" href="x.css"><meta charset="utf-8"><base href="/">
      <a href="javascript:alert(4)">j</a><a href="https://example.org/" target="_blank">w</a>
      <img src="data:image/png;base64,AA" alt="pic"><img src="data:text/html,x"><a href="data:text/html,x">d</a>
      <svg><a xlink:href="javascript:alert(5)"><text>t</text></a><animate attributeName="href" values="javascript:alert(6)"/></svg>
      <form action="javascript:alert(7)"><input name="attributes"><button formaction="javascript:alert(8)">go</button></form>
    </div>
  </div>`;
  const [md] = await keep([[html, '.row{display:flex}']]);
  assert.ok(md.startsWith('<div class="row" data-x="ok" style="display:flex">'), md);
  for (const gone of ['onclick', 'onmouseover', 'data-page-node-id', '<script', '<style', '<iframe', '<object', '<embed',
    '<noscript', '<!--', '<link', '<meta', '<base', 'javascript:', 'data:text', '<animate', '<form', 'name=', 'alert']) {
    assert.ok(!md.toLowerCase().includes(gone.toLowerCase()), `${gone} left in ${md}`);
  }
  for (const kept of ['<a href="https://example.org/" target="_blank">w</a>', '<img src="data:image/png;base64,AA" alt="pic">',
    '<svg><a><text>t</text></a></svg>', '<div><input><button>go</button></div>']) {
    assert.ok(md.includes(kept), `${kept} missing in ${md}`);
  }
  assert.ok(!/\n[ \t]*\n[\s\S]*<\/div>/.test(md.trimEnd()), `blank line inside the block: ${md}`);
});

test('the keep budget: 24 blocks per conversion; an oversized block falls back without using it', async () => {
  const row = (i) => `<div class="row">${BOX(`T${i}`, 'a')}${BOX(`U${i}`, 'b')}</div>`;
  const huge = `<div class="wide"><div><b>Big</b><img src="data:image/png;base64,${'A'.repeat(62 * 1024)}"></div>${BOX('X', 'x')}</div>`;
  const css = '.row,.wide{display:flex}';
  const [many, oversized] = await keep([
    [Array.from({ length: 26 }, (_, i) => row(i)).join(''), css],
    [huge + Array.from({ length: 24 }, (_, i) => row(i)).join(''), css],
  ]);
  const blocks = many.split('\n\n');
  assert.equal(blocks.filter((b) => b.startsWith('<div class="row"')).length, 24);
  // Past the budget, the two remaining rows are converted plainly: as cards.
  assert.equal(blocks.slice(24).join('\n\n'), '- **T24** a U24 b\n- **T25** a U25 b\n');
  const parts = oversized.split('\n\n');
  assert.match(parts[0], /^\*\*Big\*\* !\[\]\(data:image\/png;base64,A{63488}\)$/);
  assert.equal(parts.filter((b) => b.startsWith('<div class="row"')).length, 24);
});

test('the comparison sample: first block worth keeping, widened, with both conversions', async () => {
  const { page } = file.app;
  const result = await page.evaluate(({ units }) => {
    const css = '.arch__row{display:flex}';
    const diagram = `<div class="arch"><div class="arch__row">${units}</div><div class="arch__row">${units}</div></div>`;
    const long = `<div class="arch__row"><div><b>一二三四五六七八九十</b>一二三四五六七八九十</div><div><b>😀😀😀😀😀</b>一二三四五六七八九十一二三四五六七八九十</div></div>`;
    return {
      none: HTMLEditor.compareLayoutModes('<div class="row"><b>a</b><b>b</b></div>', '.row{padding:0}'),
      empty: HTMLEditor.compareLayoutModes('', ''),
      sample: HTMLEditor.compareLayoutModes(`<h1>T</h1><p>intro</p><section>${diagram}</section>`, css),
      long: HTMLEditor.compareLayoutModes(long, css),
      // The comparison leaves the next conversion unaffected.
      after: HTMLEditor.htmlToMd(`<div class="arch__row">${units}</div>`),
    };
  }, { units: `${BOX('A', 'a', 'u')}${BOX('B', 'b', 'u')}` });
  assert.equal(result.none, null);
  assert.equal(result.empty, null);
  assert.equal(result.sample.sampleText, 'AaBbAaBb');
  assert.match(result.sample.keepHtml, /^<div class="arch"><div class="arch__row" style="display:flex">/);
  assert.equal(result.sample.plainMd, '- **A** a B b\n- **A** a B b');
  assert.equal(result.long.sampleText, '一二三四五六七八九十一二三四五六七八九十😀😀😀😀😀一二三四五六七八九十一二三四五');
  assert.equal(result.after, '- **A** a\n- **B** b\n');
});

test('kept colours come with their backgrounds, and rows stay rows on the paper', async () => {
  const cards = `<div class="grid"><div class="card"><div class="card-title">标题一</div><span class="tag">新</span><p>说明</p></div>` +
    `<div class="card"><div class="card-title">标题二</div><span class="tag">旧</span><p>说明</p></div></div>`;
  // [name, html, css, expected styles of .card-title and .tag]
  const cases = [
    ['title on a dark band outside the block',
      `<section class="hero">${cards}</section>`,
      '.hero{background:#1f2937}.card-title{color:#fff}.tag{color:rgb(255, 255, 255);background:#2563eb}', [null, 'color:rgb(255, 255, 255);background:#2563eb']],
    ['background that cannot be resolved takes its colour with it',
      cards, '.card-title{color:#fff;background:var(--brand)}.tag{color:#333;background:var(--x, rgb(1,2,3))}', [null, null]],
    ['a gradient background comes along with its colour',
      `<main class="page">${cards}</main>`,
      '.page{background-color:#0b1020}.card-title{background-image:linear-gradient(90deg,#4f46e5,#9333ea);color:#fff}',
      ['background-image:linear-gradient(90deg,#4f46e5,#9333ea);color:#fff', null]],
    ['a light colour on a card that has a background stays',
      `<div class="wrap">${cards}</div>`, '.wrap{background:#000}.card{background:#111827}.card-title{color:#f9fafb}',
      ['color:#f9fafb', null]],
    ['a dark colour needs no background', `<div class="wrap">${cards}</div>`, '.wrap{background:#eee}.card-title{color:#1e40af}',
      ['color:#1e40af', null]],
  ];
  const actual = await keep(cases.map(([, html, css]) => [html, `.grid{display:grid;grid-template-columns:1fr 1fr} ${css}`]));
  cases.forEach(([name, , , [title, tag]], i) => {
    const styleOf = (cls) => {
      const m = new RegExp(`class="${cls}"(?: style="([^"]*)")?`).exec(actual[i]);
      return m ? m[1] ?? null : 'missing';
    };
    assert.equal(styleOf('card-title'), title, `${name}: ${actual[i]}`);
    assert.equal(styleOf('tag'), tag, `${name}: ${actual[i]}`);
  });

  // A sheet written for small screens first gives the row its columns only
  // on wide screens, as the page was read on a desktop. Other conditions
  // are not applied.
  const [mobileFirst, dark] = await keep([
    [cards, '.grid{display:grid;gap:12px}@media (min-width:768px){.grid{grid-template-columns:repeat(2,1fr)}' +
      '@media screen and (max-width:600px){.grid{gap:1px}}}@media (min-width:1280px){.grid{gap:40px}}'],
    [cards, '.grid{display:flex}@media (prefers-color-scheme:dark){.card{background:#000;color:#fff}}' +
      '@media print{.grid{display:block}}@media (min-width:700px) and (hover:hover){.grid{gap:9px}}'],
  ]);
  assert.match(mobileFirst, /^<div class="grid" style="display:grid;gap:12px;grid-template-columns:repeat\(2,1fr\)">/);
  assert.match(dark, /^<div class="grid" style="display:flex"><div class="card">/);
});
