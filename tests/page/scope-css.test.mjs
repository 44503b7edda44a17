// Style scoping: a document's own style sheet rewritten so that it applies only
// inside one element, with media queries evaluated at a given width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { ESCAPES, MARK, tryEscapes } from '../support/css-escapes.mjs';

const file = pageForFile();

// [css, opts or undefined, expected], all scoped to #s.
async function scopeAll(cases) {
  return file.app.page.evaluate((cases) => cases.map(([css, opts]) => HTMLEditor.scopeCss(css, '#s', opts)), cases);
}

async function checkAll(cases) {
  const actual = await scopeAll(cases);
  cases.forEach(([css, opts, expected], i) => {
    assert.equal(actual[i], expected, `${JSON.stringify(css)} with ${JSON.stringify(opts)}`);
  });
}

test('selectors: descendant and self-match forms, html and body, raw selectors', async () => {
  await checkAll([
    ['.doc h1{color:red}', undefined, '#s .doc h1, #s.doc h1 {color:red}'],
    ['.a{x:1}', undefined, '#s .a, #s.a {x:1}'],
    ['.a>p{x:1}', undefined, '#s .a>p, #s.a>p {x:1}'],
    ['.a + .b{x:1}', undefined, '#s .a + .b {x:1}'],
    ['.a ~ p{x:1}', undefined, '#s .a ~ p {x:1}'],
    // A pseudo-class or a second class right after the class: no self-match.
    ['.a:hover{x:1}', undefined, '#s .a:hover {x:1}'],
    ['.a.b p{x:1}', undefined, '#s .a.b p {x:1}'],
    ['.a[x] p{x:1}', undefined, '#s .a[x] p {x:1}'],
    ['p .a{x:1}', undefined, '#s p .a {x:1}'],
    ['#id .a{x:1}', undefined, '#s #id .a {x:1}'],
    ['body{margin:0}', undefined, '#s {margin:0}'],
    ['html{margin:0}', undefined, '#s {margin:0}'],
    ['body.doc p{x:1}', undefined, '#s.doc p {x:1}'],
    ['html > body p{x:1}', undefined, '#s > body p {x:1}'],
    ['BODY{x:1}', undefined, '#s {x:1}'],
    ['bodyx{x:1}', undefined, '#s bodyx {x:1}'],
    ['body_x{x:1}', undefined, '#s body_x {x:1}'],
    [':root{--c:red}', undefined, '#s {--c:red}'],
    ['::selection{color:red}', undefined, '#s ::selection {color:red}'],
    ['h1, ,h2 ,{x:1}', undefined, '#s h1, #s h2 {x:1}'],
    ['html, body, .a, :root{x:1}', undefined, '#s, #s, #s .a, #s.a, #s {x:1}'],
    // The body is copied as it stands, white space and all.
    ['p  {  color : red ; }', undefined, '#s p {  color : red ; }'],
    // A comment is part of the selector text; before body it hides the word.
    ['/* c */ .a{y:1}', undefined, '#s /* c */ .a {y:1}'],
    ['/* c */ body{x:1}', undefined, '#s /* c */ body {x:1}'],
  ]);
});

test('at-rules: statements, raw blocks, grouping rules, media without a width', async () => {
  await checkAll([
    ['@charset "UTF-8"; body{margin:0}', undefined, '@charset "UTF-8";#s {margin:0}'],
    ['@import url(a.css) screen;\n.a{x:1}', undefined, '@import url(a.css) screen;#s .a, #s.a {x:1}'],
    ['@namespace svg url(http://www.w3.org/2000/svg); p{x:1}', undefined,
      '@namespace svg url(http://www.w3.org/2000/svg);#s p {x:1}'],
    ['@font-face{font-family:x;src:url(a.woff)}', undefined, '@font-face {font-family:x;src:url(a.woff)}'],
    ['@keyframes spin{from{a:1}50%{a:2}to{a:3}}', undefined, '@keyframes spin {from{a:1}50%{a:2}to{a:3}}'],
    ['@-webkit-keyframes spin{from{a:1}}', undefined, '@-webkit-keyframes spin {from{a:1}}'],
    ['@page :first{margin:0}', undefined, '@page :first {margin:0}'],
    ['@supports (display:grid){.a{b:1} p{c:2}}', undefined, '@supports (display:grid) {#s .a, #s.a {b:1}#s p {c:2}}'],
    ['@supports   (display:\n  grid){p{c:2}}', undefined, '@supports (display: grid) {#s p {c:2}}'],
    ['@layer base{.a{x:1}}', undefined, '@layer base {#s .a, #s.a {x:1}}'],
    ['@container (min-width:400px){.a{x:1}}', { mediaWidth: 100 }, '@container (min-width:400px) {#s .a, #s.a {x:1}}'],
    ['@media (max-width:900px){.a{x:1}}', undefined, '@media (max-width:900px) {#s .a, #s.a {x:1}}'],
    ['@MEDIA print{p{x:1}}', undefined, '@MEDIA print {#s p {x:1}}'],
    ['@media screen{@media (min-width:500px){.a{x:1}}}', undefined,
      '@media screen {@media (min-width:500px) {#s .a, #s.a {x:1}}}'],
    // `@mediax` is not a media rule.
    ['@mediax (x){p{y:1}}', undefined, '@mediax (x) {#s p {y:1}}'],
  ]);
});

test('malformed text: unclosed blocks, stray braces, strings with braces, no rules', async () => {
  await checkAll([
    ['', undefined, ''],
    [null, undefined, ''],
    ['just text', undefined, 'just text'],
    ['.a{x:1} trailing', undefined, '#s .a, #s.a {x:1} trailing'],
    ['.a{x:1} .b{y:2', undefined, '#s .a, #s.a {x:1}#s .b, #s.b {y:2}'],
    ['@media (max-width:900px){.a{x:1}', undefined, '@media (max-width:900px) {#s .a, #s.a {x:1}}'],
    ['@media (max-width:900px){.a{x:1}', { mediaWidth: 600 }, '#s .a, #s.a {x:1}'],
    ['@supports (a:b){.a{x:1', undefined, '@supports (a:b) {#s .a, #s.a {x:1}}'],
    // Braces count wherever they stand, strings included; what follows stays
    // scoped.
    ['.a{content:"}"} .b{x:1}', undefined, '#s .a, #s.a {content:"}"}#s .b, #s.b {x:1}'],
    ['.a{content:"{"} .b{x:1}', undefined, '#s .a, #s.a {content:"{"}#s .b, #s.b {x:1}'],
    ['@import "a.css"', undefined, '@import "a.css"'],
    ['@font-face{src:url(a)', undefined, '@font-face {src:url(a)}'],
  ]);
  // The default scope is the visual editor.
  assert.equal(await file.app.page.evaluate(() => HTMLEditor.scopeCss('.a{x:1}')), '#html-editor .a, #html-editor.a {x:1}');
});

test('media queries at a width: widths, units, and/not/only, media types, other features', async () => {
  // [condition, width, printHit, matches]
  const cases = [
    ['(max-width:900px)', 658, undefined, true],
    ['(max-width:900px)', 1000, undefined, false],
    ['(max-width:900px)', 900.4, undefined, true],
    ['(max-width:900px)', 900.6, undefined, false],
    ['(min-width:40em)', 639.4, undefined, false],
    ['(min-width:40em)', 639.6, undefined, true],
    ['(min-width: 30rem)', 480, undefined, true],
    ['(min-width: 30rem)', 479, undefined, false],
    ['(max-width:600pt)', 800, undefined, true],
    ['(max-width:600pt)', 801, undefined, false],
    ['(max-width:100mm)', 377.5, undefined, true],
    ['(max-width:100mm)', 379, undefined, false],
    ['(max-width: 500)', 500, undefined, true],
    ['( MIN-WIDTH : 700PX )', 658, undefined, false],
    ['(min-width:500px) and (max-width:700px)', 658, undefined, true],
    ['(min-width:500px) and (max-width:700px)', 800, undefined, false],
    ['(min-width:500px)and(max-width:700px)', 800, undefined, false],
    ['screen and (max-width:700px)', 658, undefined, true],
    ['only screen and (min-width:700px)', 658, undefined, false],
    ['all and (max-width:700px)', 658, undefined, true],
    ['SCREEN', 658, undefined, true],
    ['print', 658, undefined, true],
    ['print', 658, false, false],
    ['print and (max-width:700px)', 658, undefined, true],
    ['only print', 658, false, false],
    ['screen, print', 658, false, true],
    ['not print', 658, undefined, false],
    ['not screen and (max-width:100px)', 658, undefined, false],
    ['tv', 658, undefined, false],
    ['handheld, (max-width:900px)', 658, undefined, true],
    ['(orientation: landscape)', 658, undefined, true],
    ['screen and (prefers-color-scheme: dark)', 658, undefined, true],
    ['(width <= 600px)', 658, undefined, true],
    ['(min-height: 2000px)', 658, undefined, true],
    ['', 658, undefined, true],
  ];
  const actual = await file.app.page.evaluate((cases) => cases.map(([cond, width, printHit]) => {
    const opts = printHit === undefined ? { mediaWidth: width } : { mediaWidth: width, printHit };
    return HTMLEditor.scopeCss(`@media ${cond}{.a{x:1}}`, '#s', opts);
  }), cases);
  cases.forEach(([cond, width, printHit, matches], i) => {
    assert.equal(actual[i], matches ? '#s .a, #s.a {x:1}' : '',
      `@media ${cond} at ${width}${printHit === false ? ' on screen' : ''}`);
  });
});

test('nested groups at a width: inner queries evaluated, conditions of other groups kept', async () => {
  await checkAll([
    ['@media screen{@media (min-width:500px){.a{x:1}}}', { mediaWidth: 600 }, '#s .a, #s.a {x:1}'],
    ['@media screen{@media (min-width:500px){.a{x:1}}}', { mediaWidth: 400 }, ''],
    ['@supports (display:grid){@media (max-width:500px){.a{x:1}} .b{y:2}}', { mediaWidth: 600 },
      '@supports (display:grid) {#s .b, #s.b {y:2}}'],
    ['@media (max-width:700px){@keyframes k{from{a:1}} .a{x:1}}', { mediaWidth: 600 },
      '@keyframes k {from{a:1}}#s .a, #s.a {x:1}'],
    ['@media print{.p{x:1}} @media not print{.n{x:1}} @media tv{.t{x:1}} .z{y:1}', { mediaWidth: 658 },
      '#s .p, #s.p {x:1}#s .z, #s.z {y:1}'],
    ['@media print{.p{x:1}} @media not print{.n{x:1}} @media tv{.t{x:1}} .z{y:1}', { mediaWidth: 658, printHit: false },
      '#s .z, #s.z {y:1}'],
    // Without a numeric width the queries stay queries.
    ['@media (max-width:900px){.a{x:1}}', { mediaWidth: '600' }, '@media (max-width:900px) {#s .a, #s.a {x:1}}'],
    ['@media (max-width:900px){.a{x:1}}', { mediaWidth: NaN }, '@media (max-width:900px) {#s .a, #s.a {x:1}}'],
  ]);
});

test('in a real page the scoped sheet styles only the scope, media evaluated at its width', async () => {
  const { page } = file.app;
  const result = await page.evaluate(() => {
    const host = document.createElement('div');
    host.id = 'scope-probe';
    host.className = 'doc';
    host.innerHTML = '<p class="lead">x</p><h1>t</h1>';
    document.body.appendChild(host);
    const css = 'body{background:rgb(0,0,255)} p{color:rgb(255,0,0)} .doc h1{color:rgb(0,128,0)}' +
      '@media (max-width:700px){p{font-size:31px}} @media (min-width:701px){p{font-size:9px}}' +
      '@media print{h1{font-size:41px}}';
    const style = document.createElement('style');
    // Evaluated for a 600 px paper although the window is 1220 px wide.
    style.textContent = HTMLEditor.scopeCss(css, '#scope-probe', { mediaWidth: 600, printHit: false });
    document.head.appendChild(style);
    const own = document.querySelector('.support-hint');
    const read = (el, prop) => getComputedStyle(el)[prop];
    const out = {
      scopeBackground: read(host, 'backgroundColor'),
      bodyBackground: read(document.body, 'backgroundColor'),
      inside: read(host.querySelector('p'), 'color'),
      insideSize: read(host.querySelector('p'), 'fontSize'),
      selfMatched: read(host.querySelector('h1'), 'color'),
      printDropped: read(host.querySelector('h1'), 'fontSize') !== '41px',
      outside: read(own, 'color'),
    };
    style.remove();
    host.remove();
    return out;
  });
  assert.equal(result.scopeBackground, 'rgb(0, 0, 255)');
  assert.notEqual(result.bodyBackground, 'rgb(0, 0, 255)');
  assert.equal(result.inside, 'rgb(255, 0, 0)');
  assert.equal(result.insideSize, '31px');
  assert.equal(result.selfMatched, 'rgb(0, 128, 0)');
  assert.equal(result.printDropped, true);
  assert.notEqual(result.outside, 'rgb(255, 0, 0)');
  assert.deepEqual(file.app.problems(), []);
});

test('no document style reaches the interface outside its scope, whatever its selectors begin with', async () => {
  const results = await file.app.page.evaluate(tryEscapes, [ESCAPES, MARK]);
  for (const { css, scoped, changed, reached } of results) {
    assert.deepEqual(changed, [], `${css}\n  scoped as ${scoped}`);
    assert.equal(reached, true, `${css} no longer styles the scope\n  scoped as ${scoped}`);
  }
  // Without the scoper every attempt would have reached the interface.
  const unscoped = await file.app.page.evaluate(([cases]) => {
    const style = document.createElement('style');
    document.head.appendChild(style);
    const topbar = document.querySelector('.topbar');
    const before = getComputedStyle(topbar).outlineColor;
    style.textContent = cases[0][0];
    const after = getComputedStyle(topbar).outlineColor;
    style.remove();
    return before !== after;
  }, [ESCAPES]);
  assert.equal(unscoped, true);
});

test('scoped selectors keep their meaning inside the scope: lists inside brackets, pseudo-elements of nested rules', async () => {
  await checkAll([
    [':is(.a, .b) p{x:1}', undefined, '#s :is(.a, .b) p {x:1}'],
    ['a[title="x,y"], p{x:1}', undefined, '#s a[title="x,y"], #s p {x:1}'],
    [':root .a{x:1}', undefined, '#s .a {x:1}'],
    ['.a ~ p, .a > p{x:1}', undefined, '#s .a ~ p, #s .a > p, #s.a > p {x:1}'],
    ['.a{color:red; &:hover{x:1} .b{y:2} & + .c::before{z:3}}', undefined,
      '#s .a, #s.a {color:red;:is(&:hover):is(#s, #s *) {x:1} .b{y:2}:is(& + .c):is(#s, #s *)::before {z:3}}'],
    ['@property --x{syntax:"*";inherits:false} .a{x:1}', undefined, '#s .a, #s.a {x:1}'],
    ['@import url(a.css);@import "data:text/css,p{}";p{x:1}', undefined, '@import url(a.css);#s p {x:1}'],
    ['@font-feature-values F{@swash{fancy:1}} p{x:1}', undefined, '#s p {x:1}'],
    ['@unknown{p{x:1}} @unknown2{x:1; p{y:2}}', undefined, '@unknown {#s p {x:1}}'],
  ]);
});
