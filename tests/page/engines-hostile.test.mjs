// The conversion engines against input built to exhaust them: deep nesting,
// huge tables, broken and runaway style sheets. Each must finish, without
// throwing, in reasonable time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';

const file = pageForFile();

test('deep nesting: 5000 nested elements finish without throwing, text intact', async () => {
  const { page } = file.app;
  const result = await page.evaluate(() => {
    const depth = 5000;
    const divs = '<div class="kx">'.repeat(depth) + '<b>底</b>bottom' + '</div>'.repeat(depth);
    const spans = '<p>' + '<b><i><span>'.repeat(depth) + 'deep text' + '</span></i></b>'.repeat(depth) + '</p>';
    const lists = '<ul><li>'.repeat(depth) + 'item' + '</li></ul>'.repeat(depth);
    const quotes = '<blockquote>'.repeat(depth) + 'quoted' + '</blockquote>'.repeat(depth);
    const css = '.kx{display:flex}';
    const t0 = performance.now();
    const out = {
      divs: HTMLEditor.htmlToMd(divs),
      divsKeep: HTMLEditor.htmlToMd(divs, { layoutMode: 'keep', css }),
      spans: HTMLEditor.htmlToMd(spans),
      lists: HTMLEditor.htmlToMd(lists),
      quotes: HTMLEditor.htmlToMd(quotes),
      sample: HTMLEditor.compareLayoutModes(divs, css),
    };
    out.ms = performance.now() - t0;
    return out;
  });
  assert.match(result.divs, /bottom/);
  assert.match(result.divsKeep, /bottom/);
  assert.match(result.spans, /deep text/);
  assert.match(result.lists, /item/);
  assert.match(result.quotes, /> (> )*quoted/);
  assert.ok(result.ms < 15000, `took ${result.ms} ms`);
  assert.deepEqual(file.app.pageErrors, []);
});

test('a 2000 × 20 table converts row for row', async () => {
  const { page } = file.app;
  const result = await page.evaluate(() => {
    const row = (r, tag) => '<tr>' + Array.from({ length: 20 }, (_, c) => `<${tag}>r${r}c${c}</${tag}>`).join('') + '</tr>';
    const head = row('h', 'th');
    const body = Array.from({ length: 2000 }, (_, r) => row(r, 'td')).join('');
    const huge = `<table><thead>${head}</thead><tbody>${body}</tbody></table>`;
    // A hostile colspan is read as browsers read it: at most 1000.
    const wide = '<table><tr><td colspan="99999999">x</td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>';
    const t0 = performance.now();
    const md = HTMLEditor.htmlToMd(huge);
    const keep = HTMLEditor.htmlToMd(huge, { layoutMode: 'keep', css: 'td{display:flex}' });
    return { lines: md.trim().split('\n'), keepSame: keep === md, wide: HTMLEditor.htmlToMd(wide), ms: performance.now() - t0 };
  });
  assert.equal(result.lines.length, 2002);
  assert.equal(result.lines[2], '| r0c0 | r0c1 | r0c2 | r0c3 | r0c4 | r0c5 | r0c6 | r0c7 | r0c8 | r0c9 | r0c10 | r0c11 | r0c12 | r0c13 | r0c14 | r0c15 | r0c16 | r0c17 | r0c18 | r0c19 |');
  assert.ok(result.keepSame, 'table cells are never kept blocks');
  assert.equal(result.wide.split('\n')[1].split('---').length - 1, 1000);
  assert.ok(result.ms < 10000, `took ${result.ms} ms`);
});

test('hostile style sheets: unclosed braces and comments, deep groups, runaway variables', async () => {
  const { page } = file.app;
  const result = await page.evaluate(() => {
    const n = 100000;
    const sheets = {
      unclosedGroups: '@supports (x:y){'.repeat(n) + '.a{color:red}',
      unclosedMedia: '@media (max-width:900px){'.repeat(n) + '.a{color:red}',
      unclosedRules: '.a{'.repeat(n),
      closers: '}'.repeat(n) + '.a{color:red}',
      openComment: '.a{color:red} /* ' + '.b{x:1} '.repeat(n),
      atNoSemicolon: '@x '.repeat(n) + '{',
      varChain: ':root{' + Array.from({ length: 2000 }, (_, i) => `--v${i}:var(--v${i + 1}) var(--v${i + 1});`).join('') + '--v2000:1px}.kx{display:flex;padding:var(--v0)}',
      varCycle: ':root{--a:var(--b);--b:var(--a)}.kx{display:flex;padding:var(--a);margin:var(--c, rgb(1,2,3))}',
      hyphens: '--a'.repeat(n) + ':1;.kx{display:flex}',
    };
    const html = '<div class="kx"><div><b>A</b>a</div><div><b>B</b>b</div></div>';
    const out = {};
    for (const [name, css] of Object.entries(sheets)) {
      const t0 = performance.now();
      const scoped = HTMLEditor.scopeCss(css, '#s');
      const scopedAt = HTMLEditor.scopeCss(css, '#s', { mediaWidth: 600 });
      const md = HTMLEditor.htmlToMd(html, { layoutMode: 'keep', css });
      // What is left once the closing braces that end the text are taken off.
      out[name] = { scopedHead: scoped.slice(0, 4), scopedTail: scoped.replace(/\}+$/, '').slice(-30), scopedAtTail: scopedAt.replace(/\}+$/, '').slice(-30), md, ms: performance.now() - t0 };
    }
    return out;
  });
  for (const [name, r] of Object.entries(result)) assert.ok(r.ms < 5000, `${name} took ${r.ms} ms`);
  // Every rule still lands inside the scope, however the text is broken.
  assert.match(result.closers.scopedTail, /\}\.a \{color:red$/);
  for (const name of ['unclosedGroups', 'unclosedMedia']) {
    assert.match(result[name].scopedTail, /#s \.a, #s\.a \{color:red$/, name);
  }
  assert.match(result.unclosedGroups.scopedAtTail, /#s \.a, #s\.a \{color:red$/);
  assert.equal(result.unclosedMedia.scopedAtTail, '#s .a, #s.a {color:red');
  assert.equal(result.closers.scopedHead, '#s }');
  assert.match(result.unclosedRules.scopedTail, /^\.a\{\.a\{/);
  // The scoper reads comments as text; the rule heads after one stay scoped.
  assert.match(result.openComment.scopedTail, /\}#s \.b, #s\.b \{x:1\} $/);
  // Runaway and circular variables leave the value out instead of looping.
  assert.match(result.varChain.md, /^<div class="kx" style="display:flex">/);
  assert.match(result.varCycle.md, /^<div class="kx" style="display:flex">/);
  assert.match(result.hyphens.md, /^<div class="kx" style="display:flex">/);
  assert.deepEqual(file.app.pageErrors, []);
});
