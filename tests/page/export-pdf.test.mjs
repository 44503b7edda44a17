// PdfExport: the paper sheet read as text, standalone documents, the
// off-screen frame and printing, and that nothing in a built or printed
// document can run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pageForFile, APP_DIR } from '../support/page.mjs';
import { VECTORS, recordersScript, provokeAndInspect, ranAfter } from '../support/xss.mjs';
import { holdsFor, waitFor } from '../support/wait.mjs';

const PAPER_TEXT = readFileSync(new URL('assets/css/paper.css', `file://${APP_DIR}`), 'utf8');
const PNG_1PX = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

// The editors are not what is tested here; keep their start-up out of it.
const NOT_SCRIPT = '/* nothing runs */';
const STUBS = { 'assets/js/md.js': NOT_SCRIPT, 'assets/js/html.js': NOT_SCRIPT };

const SAMPLE_MD = `# 季度报告

正文**加粗**与 \`code\`，以及[链接](https://example.org)。

- 一
  - 二

> 引用

\`\`\`js
const answer = 42; // 注释
\`\`\`

| 名称 | 数量 |
|---|---:|
| 苹果 | 3 |
`;

const file = pageForFile({ stubs: STUBS });

// The page has frames of its own; the off-screen ones hang left of it.
const OFFSCREEN = 'body > iframe[style*="left:-10000px"]';

// Waits until `count` off-screen frames hold their documents, loaded (unless
// `loaded` is false: the frame is ready by its time limit), with their fonts
// settled: then the page's own wait on the fonts has run too (in the same
// turn as this answer), and only its last timed pause is left.
async function framesSettled(page, count, what, loaded = true) {
  await waitFor(() => page.evaluate(([sel, n, load]) => [...document.querySelectorAll(sel)].filter((f) =>
    f.contentDocument?.URL === 'about:srcdoc' && (!load || f.contentDocument.readyState === 'complete') &&
    f.contentDocument.fonts.status === 'loaded').length === n, [OFFSCREEN, count, loaded]), what);
  await page.evaluate((sel) => Promise.all([...document.querySelectorAll(sel)].map((f) => f.contentDocument.fonts.ready)),
    OFFSCREEN);
}

// A request of the page that hangs until released.
async function hold(page, path, body, contentType) {
  let release;
  const released = new Promise((r) => { release = r; });
  let arrived;
  const requested = new Promise((r) => { arrived = r; });
  await page.route(`${file.env.server.origin}${path}`, async (route) => {
    arrived();
    await released;
    await route.fulfill({ status: 200, contentType, body }).catch(() => {});
  });
  return { requested, release };
}

// Splits a built document into the parts the format fixes.
function parts(doc) {
  const m = /^<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8"><title>([^]*?)<\/title>\n((?:<style>[^]*?<\/style>\n){5})<\/head><body( class="[^"]*")?>([^]*)<\/body><\/html>$/.exec(doc);
  assert.ok(m, `unexpected document shape:\n${doc.slice(0, 400)}`);
  const styles = [...m[2].matchAll(/<style>([^]*?)<\/style>\n/g)].map((s) => s[1]);
  return { title: m[1], styles, bodyAttr: m[3] || '', content: m[4] };
}

const build = (page, options) => page.evaluate((o) => PdfExport.buildDoc(o), options);

// ---------- buildDoc ----------

test('buildDoc writes the head, the five style elements in cascade order, and the body', async () => {
  const { fallbackCss, hljsCss } = await file.app.page.evaluate(() => PdfExport);
  const flatRules = 'html,body{margin:0;padding:0;background:#fff}' +
    '.doc-paper{max-width:none!important;margin:0!important;padding:0!important;' +
    'border-radius:0!important;box-shadow:none!important;min-height:0!important}';

  const full = parts(await build(file.app.page, {
    title: 'A & <B> "q" \'s\'', bodyHtml: '<p>正文</p>', css: '.mine{color:red}', bodyClass: 'theme-x wide',
    wrap: true, paperCss: '.doc-paper{color:#24292F}', flat: true, unknown: '<b>ignored</b>',
  }));
  assert.equal(full.title, 'A &amp; &lt;B&gt; "q" \'s\'');
  assert.deepEqual(full.styles.slice(0, 4), [fallbackCss, '.doc-paper{color:#24292F}', hljsCss, '.mine{color:red}']);
  assert.match(full.styles[4], /^\n\/\*[^]*?\*\/\n/);
  assert.ok(full.styles[4].endsWith(`*/\n${flatRules}\n`), full.styles[4]);
  assert.equal(full.bodyAttr, ' class="theme-x wide"');
  assert.equal(full.content, '<div class="doc-paper"><p>正文</p></div>');

  const cases = [
    [{}, { title: '文档', bodyAttr: '', content: '', paper: '', css: '' }],
    [{ title: '' }, { title: '' }],
    [{ title: 12 }, { title: '12' }],
    [{ bodyClass: '' }, { bodyAttr: '' }],
    [{ bodyClass: 'a"b<c>&d' }, { bodyAttr: ' class="a&quot;b&lt;c>&amp;d"' }],
    [{ bodyHtml: '<p>x</p>' }, { content: '<p>x</p>' }],
    [{ bodyHtml: '<p>x</p>', wrap: false }, { content: '<p>x</p>' }],
    [{ bodyHtml: '<p>x</p>', wrap: true }, { content: '<div class="doc-paper"><p>x</p></div>' }],
  ];
  for (const [options, expected] of cases) {
    const p = parts(await build(file.app.page, options));
    const got = { title: p.title, bodyAttr: p.bodyAttr, content: p.content, paper: p.styles[1], css: p.styles[3] };
    for (const key of Object.keys(expected)) assert.equal(got[key], expected[key], `${JSON.stringify(options)}: ${key}`);
    assert.ok(p.styles[4].endsWith(`${flatRules}\n`), `${JSON.stringify(options)}: flat by default`);
  }

  const notFlat = parts(await build(file.app.page, { flat: false }));
  assert.match(notFlat.styles[4], /^\n\/\*[^]*?\*\/\n\n$/, 'with flat false only the comment remains');
});

test('the embedded theme and fallback texts are the published rules, in order', async () => {
  const HLJS_ROWS = [
    ['.hljs', 'color:#24292e;background:transparent'],
    ['.hljs-doctag,.hljs-keyword,.hljs-meta .hljs-keyword,.hljs-template-tag,.hljs-template-variable,.hljs-type,.hljs-variable.language_', 'color:#d73a49'],
    ['.hljs-title,.hljs-title.class_,.hljs-title.function_', 'color:#6f42c1'],
    ['.hljs-attr,.hljs-attribute,.hljs-literal,.hljs-meta,.hljs-number,.hljs-operator,.hljs-selector-attr,.hljs-selector-class,.hljs-selector-id,.hljs-variable', 'color:#005cc5'],
    ['.hljs-meta .hljs-string,.hljs-regexp,.hljs-string', 'color:#032f62'],
    ['.hljs-built_in,.hljs-symbol', 'color:#e36209'],
    ['.hljs-code,.hljs-comment,.hljs-formula', 'color:#6a737d'],
    ['.hljs-name,.hljs-quote,.hljs-selector-pseudo,.hljs-selector-tag', 'color:#22863a'],
    ['.hljs-subst', 'color:#24292e'],
    ['.hljs-section', 'color:#005cc5;font-weight:700'],
    ['.hljs-bullet', 'color:#735c0f'],
    ['.hljs-emphasis', 'font-style:italic'],
    ['.hljs-strong', 'font-weight:700'],
    ['.hljs-addition', 'color:#22863a;background-color:#f0fff4'],
    ['.hljs-deletion', 'color:#b31d28;background-color:#ffeef0'],
  ];
  const { hljsCss, fallbackRules } = await file.app.page.evaluate(() => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(PdfExport.fallbackCss);
    return { hljsCss: PdfExport.hljsCss, fallbackRules: [...sheet.cssRules].map((r) => r.cssText) };
  });
  assert.equal(hljsCss, HLJS_ROWS.map(([s, d]) => `${s}{${d}}`).join(''));
  assert.deepEqual(fallbackRules, [
    'body { font-family: -apple-system, "PingFang SC", "Microsoft YaHei", sans-serif; line-height: 1.8; color: rgb(36, 41, 47); font-size: 15px; margin: 0px; }',
    'h1, h2, h3, h4 { margin: 1.6em 0px 0.7em; font-weight: 600; line-height: 1.4; }',
    'h1 { font-size: 1.7em; }',
    'h2 { font-size: 1.4em; }',
    'h3 { font-size: 1.15em; }',
    'p { margin: 1em 0px; }',
    'ul, ol { margin: 1em 0px; padding-left: 1.7em; }',
    'pre { background: rgb(246, 248, 250); border: 1px solid rgb(229, 233, 242); border-radius: 8px; padding: 14px 16px; overflow: visible; }',
    'code { font-family: ui-monospace, Menlo, Consolas, monospace; font-size: 0.875em; background: rgb(240, 242, 247); padding: 0.15em 0.4em; border-radius: 4px; }',
    'pre code { background: none; padding: 0px; white-space: pre-wrap; word-break: break-all; }',
    'table { border-collapse: collapse; width: 100%; margin: 1.2em 0px; }',
    'th, td { border: 1px solid rgb(229, 233, 242); padding: 8px 12px; text-align: left; }',
    'th { background: rgb(244, 246, 250); }',
    'blockquote { margin: 1.2em 0px; padding: 0.2em 1.1em; border-left: 3px solid rgb(29, 78, 216); background: rgb(245, 248, 255); color: rgb(75, 85, 99); }',
    'img { max-width: 100%; }',
    'a { color: rgb(29, 78, 216); text-decoration: none; }',
  ]);
});

test('a standalone document opened on its own shows the paper, flattened or as on screen', async () => {
  const read = async (options) => {
    const doc = await file.app.page.evaluate(async ([src, o]) => PdfExport.buildDoc({
      ...o, bodyHtml: o.bodyHtml ?? MdEngine.render(src), paperCss: await PdfExport.loadPaperCss(),
    }), [SAMPLE_MD, options]);
    const page = await file.env.browser.newPage();
    try {
      await page.setContent(doc);
      return await page.evaluate(() => {
        const paper = document.querySelector('.doc-paper');
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          title: document.title,
          box: [cs('.doc-paper').maxWidth, cs('.doc-paper').padding, cs('.doc-paper').boxShadow !== 'none', cs('.doc-paper').borderRadius],
          outer: paper.parentElement.localName,
          type: [cs('.doc-paper').fontSize, cs('h1').fontWeight, cs('h1').borderBottomStyle],
          keyword: cs('.hljs-keyword').color,
          codeBlock: [cs('pre').backgroundColor, cs('pre code').backgroundColor],
        };
      });
    } finally {
      await page.close();
    }
  };

  const screen = await read({ title: '季度报告', wrap: true, flat: false });
  assert.deepEqual(screen, {
    title: '季度报告',
    box: ['820px', '46px 54px 58px', true, '3px'],
    outer: 'body',
    type: ['16px', '600', 'solid'],
    keyword: 'rgb(215, 58, 73)',
    codeBlock: ['rgb(246, 248, 250)', 'rgba(0, 0, 0, 0)'],
  });
  const flat = await read({ wrap: true });
  assert.deepEqual(flat.box, ['none', '0px', false, '0px']);
  assert.equal(flat.title, '文档');
  // The flattening rules come last: they beat the document's own rules of
  // equal weight, also on a paper the body brings along unwrapped.
  const own = { wrap: false, bodyHtml: '<div class="doc-paper"><h1>T</h1><pre><code class="hljs-keyword">x</code></pre></div>', css: '.doc-paper{padding:30px;max-width:500px}' };
  assert.deepEqual((await read(own)).box, ['none', '0px', false, '0px']);
  assert.deepEqual((await read({ ...own, flat: false })).box, ['500px', '30px', true, '3px']);
});

// ---------- loadPaperCss ----------

// Counts the page's fetches of the sheet, however they end.
function countFetches() {
  window.__paperFetches = 0;
  const original = window.fetch;
  window.fetch = function (input) {
    if (String(input && input.url || input).includes('paper.css')) window.__paperFetches++;
    return original.apply(this, arguments);
  };
}

test('loadPaperCss fetches the sheet once and hands every caller the same promise', async () => {
  const page = await file.env.open({ stubs: STUBS, init: [countFetches] });
  try {
    const r = await page.page.evaluate(async () => {
      const first = PdfExport.loadPaperCss();
      const second = PdfExport.loadPaperCss();
      const text = await first;
      const third = PdfExport.loadPaperCss();
      return { same: first === second && second === third, text, again: await third, fetches: window.__paperFetches, path: PdfExport.PAPER_CSS_PATH };
    });
    assert.equal(r.same, true);
    assert.equal(r.text, PAPER_TEXT);
    assert.equal(r.again, PAPER_TEXT);
    assert.equal(r.fetches, 1);
    assert.equal(r.path, 'assets/css/paper.css');
    assert.deepEqual(page.problems(), []);
  } finally {
    await page.close();
  }
});

test('loadPaperCss falls back to the loaded sheet\'s rules when the fetch fails or answers too little', async () => {
  const answers = [
    ['refused', (route) => route.abort()],
    ['not found', (route) => route.fulfill({ status: 404, body: 'x'.repeat(500) })],
    ['200 characters', (route) => route.fulfill({ status: 200, contentType: 'text/css', body: 'a'.repeat(200) })],
  ];
  for (const [what, answer] of answers) {
    const page = await file.env.open({ stubs: STUBS, init: [countFetches], goto: false });
    try {
      // Only the script's fetch fails; the page's own link still loads the sheet.
      await page.page.route(`${file.env.server.origin}/assets/css/paper.css`, (route) =>
        (route.request().resourceType() === 'fetch' ? answer(route) : route.continue()));
      await page.page.goto(file.env.server.url);
      const r = await page.page.evaluate(async () => {
        const sheet = [...document.styleSheets].find((s) => s.href && s.href.includes('paper.css'));
        const expected = [...sheet.cssRules].map((rule) => rule.cssText).join('\n');
        const text = await PdfExport.loadPaperCss();
        const later = await PdfExport.loadPaperCss();
        return { matches: text === expected, long: text.length > 200, later: later === text, fetches: window.__paperFetches };
      });
      assert.deepEqual(r, { matches: true, long: true, later: true, fetches: 1 }, what);
    } finally {
      await page.close();
    }
  }
});

test('from a local file, where neither fetching nor reading the sheet is allowed, it settles on the fallback for good', async () => {
  const page = await file.env.open({ file: true, init: [countFetches] });
  try {
    const r = await page.page.evaluate(async () => {
      const first = await PdfExport.loadPaperCss();
      const second = await PdfExport.loadPaperCss();
      return { first: first === PdfExport.fallbackCss, second: second === PdfExport.fallbackCss, fetches: window.__paperFetches };
    });
    assert.deepEqual(r, { first: true, second: true, fetches: 1 });
  } finally {
    await page.close();
  }
});

// ---------- loadOffscreen and printHtml ----------

// Tracks the promise of a call made in the page under `name`.
function track(page, name, call) {
  return page.evaluate(([n, src]) => {
    window.__calls = window.__calls || {};
    const entry = { state: 'pending' };
    window.__calls[n] = entry;
    // eslint-disable-next-line no-new-func
    new Function(`return ${src}`)().then(
      (v) => { entry.state = 'resolved'; entry.value = v; },
      (e) => { entry.state = `rejected: ${e && e.message}`; });
  }, [name, call]);
}
const stateOf = (page, name) => page.evaluate((n) => window.__calls[n].state, name);

test('loadOffscreen loads off screen, in a frame that runs no script, and resolves once images and fonts settled', async () => {
  const page = await file.env.open({ stubs: STUBS, clock: true });
  const { page: p, clock } = { page: page.page, clock: page.page.clock };
  try {
    const image = await hold(p, '/held.png', PNG_1PX, 'image/png');
    await p.evaluate(() => {
      window.__doc = PdfExport.buildDoc({ bodyHtml: '<p>文字</p><img src="/held.png" alt="">' });
    });
    await track(p, 'load', 'PdfExport.loadOffscreen(window.__doc, 700)');
    await image.requested;
    const frame = await p.evaluate((sel) => {
      const f = document.querySelector(sel);
      const box = f.getBoundingClientRect();
      return { style: f.getAttribute('style'), sandbox: f.getAttribute('sandbox'), parent: f.parentElement === document.body, right: box.right, width: box.width, srcdoc: f.srcdoc === window.__doc };
    }, OFFSCREEN);
    assert.equal(frame.style, 'position:fixed;left:-10000px;top:0;width:700px;height:1200px;border:0;background:#fff;');
    assert.equal(typeof frame.sandbox, 'string');
    assert.ok(!/allow-scripts/.test(frame.sandbox), frame.sandbox);
    assert.deepEqual([frame.parent, frame.right <= 0, frame.width, frame.srcdoc], [true, true, 700, true]);

    // The image holds the load back; the frame's first empty document does not count as loaded.
    await clock.runFor(2000);
    assert.equal(await stateOf(p, 'load'), 'pending');
    image.release();
    await framesSettled(p, 1, 'the frame to load');
    await clock.runFor(159);
    assert.equal(await stateOf(p, 'load'), 'pending');
    await clock.runFor(1);
    assert.equal(await stateOf(p, 'load'), 'resolved');
    const after = await p.evaluate((sel) => {
      const f = window.__calls.load.value;
      const img = f.contentDocument.querySelector('img');
      return { same: f === document.querySelector(sel), loaded: img.complete && img.naturalWidth === 1 };
    }, OFFSCREEN);
    assert.deepEqual(after, { same: true, loaded: true });
    // The caller owns the frame: it stays.
    await clock.runFor(120000);
    assert.equal(await p.evaluate((sel) => document.querySelectorAll(sel).length, OFFSCREEN), 1);
    assert.deepEqual(page.problems(), []);
  } finally {
    await page.close();
  }
});

test('without a load event the frame is ready 2500 ms after insertion, once its fonts loaded, plus 160 ms', async () => {
  const page = await file.env.open({ stubs: STUBS, clock: true });
  const { page: p, clock } = { page: page.page, clock: page.page.clock };
  try {
    // An image that never arrives keeps the load event away for good.
    await p.route(`${file.env.server.origin}/never.png`, () => {});
    const font = await hold(p, '/held.woff2', Buffer.from('not a font'), 'font/woff2');
    await p.evaluate(() => {
      window.__doc = PdfExport.buildDoc({
        css: '@font-face{font-family:Held;src:url(/held.woff2) format("woff2")} p{font-family:Held,serif}',
        bodyHtml: '<p>文字 text</p><img src="/never.png" alt="">',
      });
    });
    await track(p, 'load', 'PdfExport.loadOffscreen(window.__doc, 600)');
    await font.requested;
    await clock.runFor(2499);
    assert.equal(await stateOf(p, 'load'), 'pending');
    await clock.runFor(1);
    // Ready now, but the fonts are still loading.
    await clock.runFor(1000);
    assert.equal(await stateOf(p, 'load'), 'pending');
    // A font that fails to load ends the wait like one that loads.
    font.release();
    await framesSettled(p, 1, 'the fonts to settle', false);
    await clock.runFor(159);
    assert.equal(await stateOf(p, 'load'), 'pending');
    await clock.runFor(1);
    assert.equal(await stateOf(p, 'load'), 'resolved');
  } finally {
    await page.close();
  }
});

test('a frame that reports a load error rejects with its message', async () => {
  const r = await file.app.page.evaluate(async () => {
    const pending = PdfExport.loadOffscreen('<p>x</p>', 500);
    const frame = document.body.lastElementChild;
    frame.dispatchEvent(new Event('error'));
    try {
      await pending;
      return 'resolved';
    } catch (e) {
      return e.message;
    } finally {
      frame.remove();
    }
  });
  assert.equal(r, '文档装载失败');
});

// Replaces print and focus of every frame's window with recorders, as soon
// as the frame's document has loaded.
function recordFramePrints() {
  window.__prints = [];
  new MutationObserver((records) => {
    for (const rec of records) {
      for (const node of rec.addedNodes) {
        if (node.localName !== 'iframe') continue;
        node.addEventListener('load', () => {
          const win = node.contentWindow;
          const calls = [];
          win.focus = () => calls.push('focus');
          win.print = () => {
            calls.push('print');
            window.__prints.push({ calls: calls.slice(), width: node.style.width, text: node.contentDocument.body.textContent });
          };
        });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

test('printHtml focuses the frame, asks for its print panel, resolves true and removes the frame after 90 s', async () => {
  const page = await file.env.open({ stubs: STUBS, clock: true, init: [recordFramePrints] });
  const { page: p, clock } = { page: page.page, clock: page.page.clock };
  try {
    await track(p, 'a4', 'PdfExport.printHtml(PdfExport.buildDoc({ bodyHtml: "<p>A4</p>" }))');
    await track(p, 'letter', 'PdfExport.printHtml(PdfExport.buildDoc({ bodyHtml: "<p>Letter</p>" }), { width: 816 })');
    await framesSettled(p, 2, 'both frames to load');
    await clock.runFor(159);
    assert.deepEqual(await p.evaluate(() => window.__prints), []);
    await clock.runFor(1);
    assert.deepEqual([await stateOf(p, 'a4'), await stateOf(p, 'letter')], ['resolved', 'resolved']);
    assert.deepEqual(await p.evaluate(() => [window.__calls.a4.value, window.__calls.letter.value]), [true, true]);
    const prints = await p.evaluate(() => window.__prints.sort((x, y) => x.text.localeCompare(y.text)));
    assert.deepEqual(prints, [
      { calls: ['focus', 'print'], width: '794px', text: 'A4' },
      { calls: ['focus', 'print'], width: '816px', text: 'Letter' },
    ]);
    await clock.runFor(89999);
    assert.equal(await p.evaluate((sel) => document.querySelectorAll(sel).length, OFFSCREEN), 2);
    await clock.runFor(1);
    assert.equal(await p.evaluate((sel) => document.querySelectorAll(sel).length, OFFSCREEN), 0);
    assert.deepEqual(page.problems(), []);
  } finally {
    await page.close();
  }
});

// A stand-in for the desktop shell's bridge that records what it was asked,
// and whether each request came before or after the frame's print call.
function recordingBridge(refuse) {
  window.__asked = [];
  window.ZorvaneBridge = {
    invoke(command, args) {
      window.__asked.push({ command, args, printsSoFar: (window.__prints || []).length });
      return refuse ? Promise.reject('command set_print_paper not found') : Promise.resolve(null);
    },
  };
}

test('printHtml names the paper to the desktop shell before the print panel, and prints even if refused', async () => {
  const cases = [
    { options: { width: 816, paperMm: [215.9, 279.4] }, asked: [{ width_mm: 215.9, height_mm: 279.4 }] },
    { options: { paperMm: [210, 297] }, asked: [{ width_mm: 210, height_mm: 297 }], refuse: true },
    { options: { width: 794 }, asked: [] },
    { options: { paperMm: [210] }, asked: [] },
    { options: { paperMm: ['210', 297] }, asked: [] },
  ];
  for (const c of cases) {
    const page = await file.env.open({ stubs: STUBS, init: [recordFramePrints, `(${recordingBridge})(${!!c.refuse})`] });
    try {
      const printed = await page.page.evaluate((options) => PdfExport.printHtml(PdfExport.buildDoc({ bodyHtml: '<p>x</p>' }), options), c.options);
      assert.equal(printed, true, JSON.stringify(c));
      const asked = await page.page.evaluate(() => window.__asked);
      assert.deepEqual(asked.map((a) => a.args), c.asked, JSON.stringify(c));
      assert.ok(asked.every((a) => a.command === 'set_print_paper' && a.printsSoFar === 0));
      assert.equal(await page.page.evaluate(() => window.__prints.length), 1);
    } finally {
      await page.close();
    }
  }
});

test('the sandbox of the print frame lets its print panel open', async () => {
  // Headless Chromium shows no panel, but it reports a print call that a
  // sandbox refuses. The frame without the modal permission shows the report
  // is there to be seen.
  const page = await file.env.open({ stubs: STUBS });
  const messages = [];
  page.page.on('console', (m) => messages.push(m.text()));
  try {
    const refused = /Ignored call to 'print\(\)'/;
    const printed = await page.page.evaluate(() => PdfExport.printHtml(PdfExport.buildDoc({ bodyHtml: '<p>x</p>' })));
    assert.equal(printed, true);
    await holdsFor(200);  // the report of a refused print would have come
    assert.deepEqual(messages.filter((m) => refused.test(m)), []);

    await page.page.evaluate(async () => {
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-same-origin');
      frame.srcdoc = '<p>x</p>';
      document.body.appendChild(frame);
      await new Promise((r) => frame.addEventListener('load', r));
      frame.contentWindow.print();
    });
    await waitFor(() => messages.some((m) => refused.test(m)), 'the report of the refused print');
    assert.equal(messages.filter((m) => refused.test(m)).length, 1);
  } finally {
    await page.close();
  }
});

// ---------- Nothing runs ----------

test('no vector of the corpus runs from a built document, in any field, even in a frame without sandbox', async () => {
  const page = await file.env.open({ stubs: STUBS, init: [recordersScript] });
  const p = page.page;
  // Links may be clicked; the frames and the page stay where they are.
  await p.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest() && request.frame() !== p.mainFrame()) return route.fulfill({ status: 204 });
    if (request.isNavigationRequest() && request.url() !== file.env.server.url) return route.fulfill({ status: 204 });
    if (!request.url().startsWith(file.env.server.origin)) return route.abort();
    return route.continue();
  });
  page.context.on('page', (popup) => popup.close());
  try {
    const leaks = [];
    const BATCH = 24;
    for (let i = 0; i < VECTORS.length; i += BATCH) {
      const batch = VECTORS.slice(i, i + BATCH);
      await p.evaluate(async ([payloads, inspect]) => {
        // eslint-disable-next-line no-new-func
        const provoke = new Function('root', `return (${inspect})(root);`);
        const frames = payloads.map((payload, k) => {
          const doc = PdfExport.buildDoc({
            title: payload, bodyHtml: payload, css: payload, paperCss: payload, bodyClass: payload, wrap: k % 2 === 0,
          });
          const frame = document.createElement('iframe');
          frame.style.cssText = 'position:fixed;left:-10000px;top:0;width:600px;height:400px';
          document.body.appendChild(frame);
          const loaded = new Promise((r) => frame.addEventListener('load', () => {
            if (frame.contentDocument.URL === 'about:srcdoc') r();
          }));
          frame.srcdoc = doc;
          return { frame, loaded };
        });
        await Promise.all(frames.map((f) => Promise.race([f.loaded, new Promise((r) => setTimeout(r, 15000))])));
        // A link the policy refuses to follow leaves its frame on the
        // browser's error page, out of reach: the recorders are kept from
        // before anything was provoked, and those of any later document too.
        const recorders = frames.map(({ frame }) => frame.contentWindow.__ran);
        const results = frames.map(({ frame }) => {
          const doc = frame.contentDocument;
          const findings = provoke(doc.body);
          const head = [...doc.head.children].map((el) => el.localName).join(',');
          if (head !== 'meta,title,style,style,style,style,style') findings.push(`head: ${head}`);
          if (doc.querySelector('script')) findings.push('a script element');
          return findings;
        });
        window.__batch = { frames, recorders, results };
      }, [batch.map((v) => v.payload), provokeAndInspect.toString()]);
      await holdsFor(150);  // what the provoking set off has its time to run
      const found = await p.evaluate(() => {
        const { frames, recorders, results } = window.__batch;
        const out = frames.map(({ frame }, k) => {
          const before = recorders[k];
          let now = before;
          try {
            now = frame.contentWindow.__ran;
          } catch {
            // Refused by the policy: no document of the test's remains there.
          }
          const ran = Array.isArray(before) ? [...before, ...(now !== before && Array.isArray(now) ? now : [])] : null;
          const entry = [...results[k], ...(ran || ['no recorders in the frame'])];
          frame.remove();
          return entry;
        });
        return { out, parent: window.__ran.splice(0) };
      });
      found.out.forEach((f, k) => { if (f.length) leaks.push(`${batch[k].title}: ${f.join(', ')}`); });
      if (found.parent.length) leaks.push(`vectors ${i}-${i + BATCH - 1} in the page: ${found.parent.join(', ')}`);
    }
    const late = await ranAfter(p, 300);
    assert.deepEqual(leaks, []);
    assert.deepEqual(late, []);
    assert.equal(new URL(p.url()).pathname, '/index.html');
  } finally {
    await page.close();
  }
});

test('a raw document in the off-screen frame runs nothing, whatever it holds', async () => {
  const page = await file.env.open({ stubs: STUBS, init: [recordersScript] });
  const p = page.page;
  try {
    const raw = '<!DOCTYPE html><html><head><meta http-equiv="refresh" content="0;url=javascript:parent.ZorvaneBridge.invoke(\'refresh\')">' +
      '<script>parent.ZorvaneBridge.invoke("script"); alert(1)</script></head>' +
      '<body onload="parent.ZorvaneBridge.invoke(\'onload\')"><img src="/nothing-here.png" onerror="parent.ZorvaneBridge.invoke(\'onerror\')">' +
      '<iframe srcdoc="<script>top.ZorvaneBridge.invoke(\'nested\')</script>"></iframe>' +
      '<a id="go" href="javascript:parent.ZorvaneBridge.invoke(\'link\')">x</a></body></html>';
    await p.evaluate(async (html) => {
      window.__raw = await PdfExport.loadOffscreen(html, 600);
      window.__raw.contentDocument.getElementById('go').click();
    }, raw);
    await holdsFor(300);  // the link's script address, were it followed, would have run
    const ran = await p.evaluate(() => [...window.__ran, ...(window.__raw.contentWindow.__ran || ['no recorders in the frame'])]);
    assert.deepEqual(ran, []);
  } finally {
    await page.close();
  }
});
