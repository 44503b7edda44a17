// SafeHtml: document markup made inert before it enters the page, without
// losing what documents legitimately carry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { confine, recordersScript, sweepVectors } from '../support/xss.mjs';

// The shell refuses every navigation away from the loaded page; so does the
// page here (a link the user may click is fine, as long as nothing runs).
const file = pageForFile({ init: [recordersScript] }, ({ env, app }) => confine(app.page, env.server.origin));

const clean = (html) => file.app.page.evaluate((h) => SafeHtml.html(h), html);

test('keeps what documents carry: styled spans, checkboxes, ids, data attributes, images', async () => {
  const cases = [
    ['<span style="font-size:20px">文字</span>', '<span style="font-size:20px">文字</span>'],
    ['<h2 id="title" tabindex="-1">T</h2>', '<h2 id="title" tabindex="-1">T</h2>'],
    ['<h2 id="cookie">C</h2>', '<h2 id="cookie">C</h2>'],
    ['<li class="task-list-item enabled"><input class="task-list-item-checkbox" checked="" type="checkbox" id="task-item-1"><label class="task-list-item-label" for="task-item-1"> a</label></li>',
      '<li class="task-list-item enabled"><input class="task-list-item-checkbox" checked="" type="checkbox" id="task-item-1"><label class="task-list-item-label" for="task-item-1"> a</label></li>'],
    ['<pre data-lang="JS"><code class="language-js">x</code></pre>', '<pre data-lang="JS"><code class="language-js">x</code></pre>'],
    ['<style>.x{color:red}</style><p class="x">r</p>', '<style>.x{color:red}</style><p class="x">r</p>'],
    ['<img src="data:image/png;base64,iVBORw0KGgo=" alt="a">', '<img src="data:image/png;base64,iVBORw0KGgo=" alt="a">'],
    ['<a href="https://example.org/" target="_blank">w</a>', '<a href="https://example.org/" target="_blank">w</a>'],
    ['<a href="#fn1" id="fnref1">[1]</a>', '<a href="#fn1" id="fnref1">[1]</a>'],
    ['<details><summary>s</summary>d</details>', '<details><summary>s</summary>d</details>'],
    ['<table><thead><tr><th style="text-align:right">h</th></tr></thead></table>',
      '<table><thead><tr><th style="text-align:right">h</th></tr></thead></table>'],
  ];
  for (const [input, expected] of cases) assert.equal(await clean(input), expected, input);
});

test('removes what could run or escape: scripts, frames, handlers, script addresses, document names', async () => {
  const cases = [
    ['<p>a<script>alert(1)</script></p>', '<p>a</p>'],
    ['<img src="x" onerror="alert(1)">', '<img src="x">'],
    ['<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href="jav&#x09;ascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href=" &#14; javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<iframe srcdoc="<script>alert(1)</script>"></iframe>', ''],
    ['<object data="javascript:alert(1)"></object><embed src="x">', ''],
    ['<link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0;url=javascript:alert(1)"><base href="javascript:/">', ''],
    ['<form name="cookie" action="javascript:alert(1)"><input name="q"><button formaction="javascript:alert(2)">b</button></form>',
      '<input name="q"><button>b</button>'],
    ['<img name="getElementById" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">', '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">'],
    ['<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>', '<svg><a><text>x</text></a></svg>'],
    ['<div id="31"><frameset onload=alert(31)>', ''],
  ];
  for (const [input, expected] of cases) assert.equal(await clean(input), expected, input);
  assert.equal(await file.app.page.evaluate(() => SafeHtml.isScriptUrl(' \u0001JaVa\tScRiPt:alert(1)')), true);
  assert.equal(await file.app.page.evaluate(() => SafeHtml.isScriptUrl('https://example.org/?javascript:')), false);
});

test('each profile keeps what its path needs and nothing that runs', async () => {
  const cases = [
    // print: what show keeps, cleaned until it stays the same.
    ['print', '<style>p{color:red}</style><p class="a" onclick="x()">t</p><a href="https://ok.example/">ok</a>',
      '<style>p{color:red}</style><p class="a">t</p><a href="https://ok.example/">ok</a>'],
    ['print', '<svg><a xlink:href="java&amp;#115;cript:alert(1)"><text>x</text></a></svg><form><b>kept</b></form>',
      '<svg><a><text>x</text></a></svg><b>kept</b>'],
    // import: a page's body as stored; forms and media data addresses stay.
    ['import', '<form action="javascript:a()"><input name="q"></form><video poster="data:image/png;base64,AA" src="data:video/mp4;base64,AA"></video>',
      '<form><input name="q"></form><video poster="data:image/png;base64,AA" src="data:video/mp4;base64,AA"></video>'],
    ['import', '<iframe src="a.html"></iframe><frameset></frameset><a href="data:text/html,x" ping="javascript:a()">d</a><p srcdoc="x" onclick="a()">p</p>',
      '<a>d</a><p>p</p>'],
    // keep: a kept block read again by a Markdown renderer.
    ['keep', '<div name="n" style="color:red"><!-- c --><svg><animate attributeName="href" to="javascript:a()"></animate><image href="data:image/png;base64,AA"></image></svg>' +
      '<img src="data:text/html,x"><a href="x" title="javascript:a()">a</a><style>p{}</style></div>',
      '<div style="color:red"><svg><image href="data:image/png;base64,AA"></image></svg><img><a href="x">a</a></div>'],
  ];
  for (const [profile, input, expected] of cases) {
    assert.equal(await file.app.page.evaluate(([h, p]) => SafeHtml.html(h, p), [input, profile]), expected, `${profile}: ${input}`);
  }
  const other = await file.app.page.evaluate(() => {
    const kept = (prop, value) => SafeHtml.keepsDeclaration(prop, value);
    return {
      declarations: [kept('color', 'red'), kept('background', 'url(data:image/png;base64,AA)'), kept('background', 'url(data:text/html,x)'),
        kept('background', 'url("jav\\ascript:a()")'), kept('width', 'expression(a())'), kept('behavior', 'url(x.htc)')],
      addresses: [SafeHtml.isScriptUrl('&#106;avascript:a()'), SafeHtml.isScriptUrl('&amp;#106;avascript:a()'),
        SafeHtml.isScriptUrl('data:text/html,x'), SafeHtml.holdsScriptUrl('a.png 1x, javascript:a() 2x'),
        SafeHtml.isAddressAttr('xlink:href'), SafeHtml.isAddressAttr('title')],
      unknown: (() => { try { SafeHtml.html('x', 'loose'); return 'accepted'; } catch (e) { return 'refused'; } })(),
      style: SafeHtml.styleText('p{}</STYLE><script>a()</script>'),
    };
  });
  assert.deepEqual(other, {
    declarations: [true, true, false, false, false, false],
    addresses: [true, true, false, true, true, false],
    unknown: 'refused',
    style: 'p{}<\\/STYLE><script>a()</script>',
  });
});

test('no vector of the corpus runs once its markup is in the page and everything in it is clicked', async () => {
  // What runs late, after the last batch, is among the leaks too.
  const leaks = await sweepVectors(file.app.page, `
    const host = document.getElementById('md-preview') || document.body;
    host.replaceChildren(SafeHtml.fragment(payload));
    return provoke(host);
  `);
  assert.deepEqual(leaks, []);
  assert.equal(new URL(file.app.page.url()).pathname, '/index.html');
});

test('without its engine it shows the markup as text, never unfiltered', async () => {
  const other = await file.env.open({ stubs: { 'vendor/purify.min.js': '/* engine missing */' } });
  try {
    const shown = await other.page.evaluate(() => {
      const box = document.createElement('div');
      box.appendChild(SafeHtml.fragment('<img src=x onerror=alert(1)><b>bold</b>'));
      return [box.children.length, box.textContent];
    });
    assert.deepEqual(shown, [0, '<img src=x onerror=alert(1)><b>bold</b>']);
  } finally {
    await other.close();
  }
});
