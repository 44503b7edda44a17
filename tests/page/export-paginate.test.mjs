// Where the export preview cuts a document into pages: constructed documents
// of known geometry, then the long real design document on several papers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import {
  CONTENT_H, LONG_DOCUMENT_MISSING, readLongDocument, openExport, readBounds, boundFaults, inspectCuts,
} from '../support/pages.mjs';

const H = CONTENT_H.a4.normal; // 986.46

const file = pageForFile();

// Opens an unwrapped document whose own CSS fixes the geometry, and answers
// the bounds with the measured offsets of the elements named by id.
async function layOut(body, css, ids = []) {
  const { page } = file.app;
  await openExport(page, { title: 't', bodyHtml: body, css, wrap: false });
  const bounds = await readBounds(page);
  const at = await page.evaluate((ids) => {
    const root = document.querySelector('.pdf-measure .pdf-doc-scope');
    const base = root.getBoundingClientRect().top;
    const out = {};
    for (const id of ids) {
      const r = root.querySelector(`#${id}`).getBoundingClientRect();
      out[id] = { top: r.top - base, bottom: r.bottom - base };
    }
    return out;
  }, ids);
  assert.deepEqual(boundFaults(bounds, H), [], 'steps between bounds');
  return { bounds, at };
}

// The measured text line tops of an element, relative to the document root.
function lineTopsOf(id) {
  return file.app.page.evaluate((id) => {
    const root = document.querySelector('.pdf-measure .pdf-doc-scope');
    const base = root.getBoundingClientRect().top;
    const range = document.createRange();
    range.selectNodeContents(root.querySelector(`#${id}`));
    return [...new Set(Array.from(range.getClientRects(), (r) => Math.round((r.top - base) * 100) / 100))].sort((a, b) => a - b);
  }, id);
}

const BASE_CSS = 'p,h2,div,pre,table{margin:0;padding:0}';
const LINES = (n) => Array.from({ length: n }, (_, i) => `第${i + 1}行文字内容，足够长以占满一整行的宽度，继续写下去直到换行为止。`).join('');

test('one page when the content fits, or when nothing can be measured', async () => {
  for (const [body, css] of [
    ['<div style="height:987px">x</div>', ''],
    ['<div style="height:987.46px">x</div>', ''],
    ['<img alt="">', ''],
  ]) {
    const { bounds } = await layOut(body, BASE_CSS + css);
    assert.deepEqual(bounds, [0], body);
  }
  const { bounds } = await layOut('<div style="height:988px">x</div>', BASE_CSS);
  assert.equal(bounds.length, 2);
});

test('a paragraph is cut 4 px above the top of the last line that begins above the plain cut', async () => {
  const { bounds } = await layOut(`<p id="p" style="line-height:25px">${LINES(120)}</p>`, BASE_CSS);
  const tops = await lineTopsOf('p');
  const expected = tops.filter((t) => t < H).pop() - 4;
  assert.ok(Math.abs(bounds[1] - expected) < 0.02, `${bounds[1]} vs ${expected}`);
  const report = await inspectCuts(file.app.page, H);
  assert.deepEqual(report.crossedLines, []);
});

test('a heading goes to the next page with the paragraph it introduces; a framed block that fits opens the next page', async () => {
  const css = BASE_CSS +
    '#a{height:900px}' +
    'h2{margin-top:30px;height:31px;line-height:30.8px;font-size:20px}' +
    '#c{margin-top:19px;line-height:25px}' +
    'pre{margin-top:9px;height:260px;border:1px solid #ccc}';
  const { bounds, at } = await layOut(`<p id="a">a</p><h2 id="h">标题</h2><p id="c">${LINES(40)}</p>`, css, ['h', 'c']);
  assert.equal(at.h.top, 930);
  assert.equal(at.c.top, 980);
  assert.deepEqual(bounds.slice(0, 2), [0, 930]);

  const boxed = await layOut(`<p id="a">a</p><pre id="code">code\nmore</pre><p>${LINES(40)}</p>`, css, ['code']);
  assert.equal(boxed.at.code.top, 909);
  assert.deepEqual(boxed.bounds.slice(0, 2), [0, 909]);

  // A chain of headings moves together.
  const chain = await layOut(`<p id="a" style="height:880px">a</p><h2>一</h2><h2 id="h3">二</h2><p id="c">${LINES(40)}</p>`,
    BASE_CSS + 'h2{line-height:30px;height:30px;margin-top:4px}#c{line-height:25px}', ['h3']);
  assert.deepEqual(chain.bounds.slice(0, 2), [0, 884]);
});

test('framed boxes: moved whole when they fit, cut between lines when they do not, and pale fills are no frame', async () => {
  const cases = [
    // [what, box style, moved whole]
    ['border', 'border:1px solid #999', true],
    ['radius', 'border-radius:6px', true],
    ['shadow', 'box-shadow:0 1px 2px #000', true],
    ['coloured fill', 'background:rgb(249,250,250)', true],
    ['near-white fill', 'background:rgb(250,250,250)', false],
    ['faint fill', 'background:rgba(0,0,0,0.05)', false],
    ['background image', 'background-image:linear-gradient(red,blue)', false],
    ['border style none', 'border:3px none #000', false],
  ];
  for (const [what, style, whole] of cases) {
    const { bounds, at } = await layOut(
      `<p style="height:800px">a</p><div id="box" style="${style};line-height:25px">${LINES(12)}</div><p>${LINES(60)}</p>`,
      BASE_CSS, ['box']);
    assert.equal(at.box.top, 800, what);
    if (whole) assert.equal(bounds[1], 800, what);
    else assert.ok(bounds[1] > 800 + 0.2 * H - 200 && bounds[1] < H, `${what}: ${bounds[1]}`);
  }
  // Taller than a page: cut between its lines even though framed.
  const { bounds } = await layOut(
    `<p style="height:800px">a</p><div id="box" style="border:1px solid #999;line-height:25px">${LINES(80)}</div>`,
    BASE_CSS, ['box']);
  const tops = await lineTopsOf('box');
  assert.ok(Math.abs(bounds[1] - (tops.filter((t) => t < H).pop() - 4)) < 0.02, `${bounds[1]}`);
});

test('tables: the header stays with the first data row, a th row in the body counts as header, rows are never cut', async () => {
  const rows = (n, h = 40) => Array.from({ length: n }, (_, i) => `<tr style="height:${h}px"><td>r${i}</td><td>v</td></tr>`).join('');
  const css = BASE_CSS + 'table{border-collapse:collapse;line-height:20px}td,th{border:1px solid #ccc;padding:0}';
  const cases = [
    ['thead', `<thead><tr style="height:60px"><th>a</th><th>b</th></tr></thead><tbody>${rows(30)}</tbody>`],
    ['th row in tbody', `<tbody><tr style="height:60px"><th>a</th><th>b</th></tr>${rows(30)}</tbody>`],
  ];
  for (const [what, inner] of cases) {
    // The plain cut falls 6 px into the first data row, less than 0.6 of the
    // table's 20 px line height: the table moves on.
    const { bounds, at } = await layOut(`<div style="height:920px"></div><table id="t">${inner}</table>`, css, ['t']);
    assert.equal(at.t.top, 920, what);
    assert.equal(bounds[1], 920, what);
    // 26 px into it, the cut lands on the first data row's top.
    const later = await layOut(`<div style="height:900px"></div><table id="t">${inner}</table>`, css);
    assert.ok(Math.abs(later.bounds[1] - 960.5) <= 0.5, `${what}: ${later.bounds[1]}`);
  }
  // Half a line or more into the first data row, the cut lands on a row top.
  const long = await layOut(`<table id="t"><thead><tr style="height:60px"><th>a</th><th>b</th></tr></thead><tbody>${rows(60)}</tbody></table>`, css);
  const report = await inspectCuts(file.app.page, H);
  assert.deepEqual(report.cutRows, []);
  assert.ok(long.bounds.length >= 3);
  // Rows start at 60 + 40k (and half the collapsed border); the page ends at
  // the last one that starts above the plain cut.
  assert.ok(Math.abs(long.bounds[1] - 980) <= 0.5, `${long.bounds[1]}`);
  // A bordered table that fits moves whole at the top level.
  const boxed = await layOut(`<div style="height:900px"></div><table id="t" style="border:2px solid #000">${rows(5)}</table>`, css, ['t']);
  assert.equal(boxed.bounds[1], 900);
});

test('a caption or a heading with its caption moves to the next page with the table they introduce', async () => {
  const rows = (n) => Array.from({ length: n }, (_, i) => `<tr style="height:40px"><td>r${i}</td><td>v</td></tr>`).join('');
  const table = `<table id="t"><thead><tr style="height:60px"><th>a</th><th>b</th></tr></thead><tbody>${rows(30)}</tbody></table>`;
  const css = BASE_CSS + 'table{border-collapse:collapse;line-height:20px;margin-top:5px}td,th{border:1px solid #ccc;padding:0}' +
    '#cap{line-height:25px;height:25px}h2{line-height:30px;height:30px;margin:0}';
  // The plain cut (986.46) falls in the header of a table opening at 930,
  // so the table moves whole; what stands right above it decides the rest.
  const cases = [
    // [what, the line above the table, where page 2 starts]
    ['numbered caption', '<p id="cap">表 3 各季度销售额</p>', 900],
    ['English caption', '<p id="cap">Table 12. Quarterly sales</p>', 900],
    ['figure caption in a div', '<div id="cap">图2：趋势</div>', 900],
    ['short line ending with a colon', '<p id="cap">各季度的数据如下：</p>', 900],
    ['ordinary paragraph', '<p id="cap">这一段只是正文，说完了。</p>', 930],
    ['long line ending with a colon', `<p id="cap" style="white-space:nowrap;overflow:hidden">${'很长的正文'.repeat(20)}：</p>`, 930],
  ];
  for (const [what, line, start] of cases) {
    const { bounds, at } = await layOut(`<div style="height:900px"></div>${line}${table}`, css, ['t']);
    assert.equal(at.t.top, 930, what);
    assert.equal(bounds[1], start, what);
  }
  // A heading above the caption comes along too.
  const chain = await layOut(`<div style="height:860px"></div><h2>第三节</h2><p id="cap" style="margin-top:10px">表 3 销售额</p>${table}`, css, ['t']);
  assert.equal(chain.at.t.top, 930);
  assert.equal(chain.bounds[1], 860);
  // The same inside a container, and before a bordered table that fits.
  const nested = await layOut(`<section><div style="height:900px"></div><p id="cap">表 3 销售额</p>${table}</section>`, css, ['t']);
  assert.equal(nested.bounds[1], 900);
  const framed = await layOut(`<div style="height:900px"></div><p id="cap">表 3 销售额</p><table id="t" style="border:2px solid #000">${rows(5)}</table>`, css, ['t']);
  assert.equal(framed.bounds[1], 900);
  // A caption whose table is cut between rows further down stays put.
  const cut = await layOut(`<div style="height:200px"></div><p id="cap">表 3 销售额</p>${table}`, css);
  assert.ok(cut.bounds[1] > 900, `${cut.bounds[1]}`);
});

// Where each page shows its repeated header band (its top offset in the
// layout and its height), or null when it has none.
function repeatBands(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#ex-stage .pdf-page'), (p) => {
    const band = p.querySelector('.pdf-page-repeat');
    if (!band) return null;
    const slice = band.querySelector('.pdf-repeat-slice');
    return { top: -parseFloat(/top:\s*(-?[\d.e+-]+)px/.exec(slice.getAttribute('style'))[1]), h: parseFloat(band.style.height) };
  }));
}

test('a table continued on the next page opens it with its header rows, and the page holds that much less', async () => {
  const rows = (n) => Array.from({ length: n }, (_, i) => `<tr style="height:40px"><td>r${i}</td><td>v</td></tr>`).join('');
  const css = BASE_CSS + 'table{border-collapse:collapse;line-height:20px}td,th{border:1px solid #ccc;padding:0}';
  const cases = [
    ['thead', `<thead><tr style="height:60px"><th>a</th><th>b</th></tr></thead><tbody>${rows(60)}</tbody>`, 60.5],
    ['two th rows in the body', `<tbody><tr style="height:30px"><th>a</th><th>b</th></tr><tr style="height:30px"><th>c</th><th>d</th></tr>${rows(60)}</tbody>`, 60.5],
  ];
  for (const [what, inner, headH] of cases) {
    const { bounds, at } = await layOut(`<div style="height:300px"></div><table id="t">${inner}</table><p>后文</p>`, css, ['t']);
    assert.equal(at.t.top, 300, what);
    assert.equal(bounds.length, 3, `${what}: ${bounds}`);
    const bands = await repeatBands(file.app.page);
    // Not on the table's first page; on each page that continues it, the
    // band opens at the table's top edge and holds the header rows.
    assert.deepEqual(bands, [null, { top: 300, h: headH }, { top: 300, h: headH }], what);
    // Each continuation page ends at the last row that starts above its
    // shortened plain cut: rows lie at 360.5 + 40k.
    const room = H - headH;
    for (const i of [1, 2]) {
      const expected = 360.5 + 40 * Math.floor((bounds[i] + room - 360.5) / 40);
      if (bounds[i] + room < at.t.bottom) assert.ok(Math.abs(bounds[i + 1] - expected) <= 0.5, `${what}: page ${i + 2} at ${bounds[i + 1]}, not ${expected}`);
    }
    assert.deepEqual((await inspectCuts(file.app.page, H)).cutRows, [], what);
    // The shown heights add up to the page: band, then the rest.
    const heights = await file.app.page.evaluate(() => Array.from(document.querySelectorAll('#ex-stage .pdf-page'), (p) => ({
      body: parseFloat(p.querySelector('.pdf-page-body').style.height),
      rest: p.querySelector('.pdf-page-rest') ? parseFloat(p.querySelector('.pdf-page-rest').style.height) : null,
    })));
    assert.equal(heights[1].rest, Math.round((bounds[2] - bounds[1]) * 100) / 100, what);
    assert.ok(Math.abs(heights[1].body - (headH + heights[1].rest)) < 0.02, what);
    assert.ok(heights[1].body <= H + 0.01, what);
  }
  // Without header rows nothing repeats; nor when the header takes more
  // than a quarter of the page.
  const bare = await layOut(`<table>${rows(60)}</table>`, css);
  assert.ok(bare.bounds.length >= 3);
  assert.ok((await repeatBands(file.app.page)).every((band) => band === null));
  const tall = await layOut(`<table><thead><tr style="height:300px"><th>a</th></tr></thead><tbody>${rows(60)}</tbody></table>`, css);
  assert.ok(tall.bounds.length >= 3);
  assert.ok((await repeatBands(file.app.page)).every((band) => band === null));
});

test('nested containers are cut inside, side-by-side boxes move to the later top, inline code is text', async () => {
  const css = BASE_CSS + '.card{border:1px solid #999;height:300px}.row{display:flex;align-items:flex-start;gap:8px}';
  // A card three containers deep.
  const nested = await layOut(`<div><section><div><p style="height:820px">a</p><div id="card" class="card">卡片</div><p>${LINES(40)}</p></div></section></div>`, css, ['card']);
  assert.equal(nested.at.card.top, 820);
  assert.equal(nested.bounds[1], 820);
  // Two framed boxes side by side: the cut goes above the lower-starting one's top.
  const side = await layOut(`<div><p style="height:800px">a</p><div class="row"><div class="card">左</div><div id="right" class="card" style="margin-top:50px">右</div></div><p>${LINES(40)}</p></div>`, css, ['right']);
  assert.equal(side.at.right.top, 850);
  assert.equal(side.bounds[1], 850);
  // An inline code span across lines is cut between lines like its text;
  // an inline-block badge is a box.
  const inline = await layOut(`<div><p style="height:900px">a</p><p id="t" style="line-height:25px">${LINES(3)}<code style="background:#eee;border-radius:3px">${LINES(6)}</code>${LINES(3)}</p></div>`, css);
  const tops = await lineTopsOf('t');
  assert.ok(Math.abs(inline.bounds[1] - (tops.filter((t) => t < H).pop() - 4)) < 0.02, `${inline.bounds[1]}`);
  const badge = await layOut(`<div><p style="height:970px">a</p><div id="b" style="display:inline-block;border:1px solid #000;height:40px">徽章</div><p>${LINES(40)}</p></div>`, css, ['b']);
  assert.equal(badge.bounds[1], badge.at.b.top);
});

test('fixed and sticky elements lie in the flow; absolutely positioned ones are ignored when cutting', async () => {
  const { bounds, at } = await layOut(
    `<div><p style="height:700px">a</p><div id="f" style="position:fixed;top:0;height:200px;border:1px solid">固定</div><div id="s" style="position:sticky;top:0;height:200px;border:1px solid">粘性</div><p>${LINES(40)}</p></div>`,
    BASE_CSS, ['f', 's']);
  assert.equal(at.f.top, 700);
  assert.equal(at.s.top, 900);
  assert.equal(bounds[1], 900);
});

// Each case's element is 200 px tall after 700 px of text: laid in the flow
// it starts at 700 and the page is cut at its top, 900 px down.
test('elements made fixed or sticky by a rule lie in the flow too, however the rule says it', async () => {
  const box = 'height:200px;border:1px solid';
  const cases = [
    ['a document rule', '.pin{position:fixed;top:0}', '<div id="e" class="pin">x</div>'],
    ['a rule inside a media query', '@media screen{.pin{position:-webkit-sticky;position:sticky;top:0}}', '<div id="e" class="pin">x</div>'],
    ['a variable', '.pin{--p:fixed;position:var(--p);top:0}', '<div id="e" class="pin">x</div>'],
    ['inherited from a fixed parent', '.pin{position:inherit}', '<div style="position:fixed"><div id="e" class="pin">x</div></div>'],
    ['a class of the application', '', '<div id="e" class="toast">x</div>'],
  ];
  for (const [name, rule, markup] of cases) {
    const { at } = await layOut(`<div><p style="height:700px">a</p>${markup.replace('id="e"', `id="e" style="${box}"`)}<p>${LINES(40)}</p></div>`,
      `${BASE_CSS}\n${rule}`, ['e']);
    assert.equal(at.e.top, 700, name);
    assert.equal(await file.app.page.$eval('.pdf-measure #e', (el) => getComputedStyle(el).position), 'static', name);
  }
});

test('a page that would hold less than a fifth of its height falls back to the plain cut', async () => {
  const { bounds } = await layOut(
    `<div style="height:100px">x</div><p style="padding-bottom:2000px">只有一行</p>`, BASE_CSS);
  assert.ok(Math.abs(bounds[1] - H) < 0.01, `${bounds[1]}`);
});

test('a document longer than 401 pages shows 401, each a full content height apart', async () => {
  const { bounds } = await layOut('<div style="height:500000px">x</div>', BASE_CSS);
  assert.equal(bounds.length, 401);
  assert.ok(Math.abs(bounds[400] - 400 * H) < 0.5);
  const last = await file.app.page.$eval('#ex-stage .pdf-slot:last-child .pdf-page-body', (el) => parseFloat(el.style.height));
  assert.ok(Math.abs(last - H) < 0.01);
});

test('the real design document: no cut runs through a line, a table row or a framed box, and no page ends on a heading', { skip: LONG_DOCUMENT_MISSING }, async () => {
  const { page } = file.app;
  const bodyHtml = await page.evaluate((src) => SafeHtml.html(MD.render(src)), readLongDocument());
  for (const [size, margin] of [['a4', 'normal'], ['letter', 'narrow'], ['a4', 'wide']]) {
    await openExport(page, { title: '长文档', bodyHtml, wrap: true });
    if (size !== 'a4') await page.click(`#ex-size button[data-v="${size}"]`);
    if (margin !== 'normal') await page.click(`#ex-margin button[data-v="${margin}"]`);
    const contentH = CONTENT_H[size][margin];
    const report = await inspectCuts(page, contentH);
    assert.ok(report.bounds.length > 50, `${size} ${margin}: ${report.bounds.length} pages`);
    assert.deepEqual(boundFaults(report.bounds, contentH), [], `${size} ${margin}`);
    assert.deepEqual(report.crossedLines, [], `${size} ${margin}: lines`);
    assert.deepEqual(report.loneHeadings, [], `${size} ${margin}: headings`);
    assert.deepEqual(report.splitBoxes, [], `${size} ${margin}: boxes`);
    assert.deepEqual(report.cutRows, [], `${size} ${margin}: rows`);
  }
  assert.deepEqual(file.app.problems(), []);
});
