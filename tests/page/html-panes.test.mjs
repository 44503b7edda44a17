// The HTML editor's three panes: every transition between editing, source
// and preview, what the preview frame is built from, and the document's own
// style applied to the visual editor (scoped, body classes, media queries
// evaluated at the editor's width, again after resizes and once the editor
// is shown).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile, reloadWithStore } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';

const KEY = 'zorv_html_docs_v1';

const file = pageForFile();

const record = (id, title, content, extra = {}) =>
  ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1, ...extra });

async function restart(docs, { show = true } = {}) {
  const { page } = file.app;
  await reloadWithStore(page, KEY, docs);
  if (show) await page.click('#tab-html');
  return page;
}

// Which pane shows, which buttons are highlighted, what the frame holds.
const state = (page) => page.evaluate(() => {
  const shown = ['html-edit-pane', 'html-src-pane', 'html-frame']
    .filter((id) => !document.getElementById(id).classList.contains('hidden'));
  const lit = (id) => document.getElementById(id).classList.contains('btn-primary');
  const frame = document.getElementById('html-frame');
  return {
    pane: shown.join(' '),
    src: lit('btn-html-src'),
    preview: lit('btn-html-preview'),
    frame: frame.srcdoc ? frame.contentDocument?.body?.textContent.trim() ?? '?' : '',
  };
});

async function press(page, name) {
  // The document shown before, so that waiting below means the new one.
  await page.evaluate(() => {
    const doc = document.getElementById('html-frame').contentDocument;
    if (doc) doc.shownBefore = true;
  });
  await page.click(name === 'preview' ? '#btn-html-preview' : '#btn-html-src');
  // The preview waits for the paper style sheet before it is built (the
  // sheet's one promise answers its callers in turn), then the frame loads
  // its document.
  await page.evaluate(() => PdfExport.loadPaperCss());
  await page.waitForFunction(() => {
    if (!document.getElementById('btn-html-preview').classList.contains('btn-primary')) return true;
    const doc = document.getElementById('html-frame').contentDocument;
    return !!doc && !doc.shownBefore && doc.readyState === 'complete';
  });
}

const PANE = { edit: 'html-edit-pane', src: 'html-src-pane', preview: 'html-frame' };

test('every transition between editing, source, preview, and source with preview', async () => {
  // [steps to reach the state, button pressed, pane, 源码模式 lit, 预览 lit]
  const cases = [
    [[], 'preview', 'preview', false, true],
    [[], 'src', 'src', true, false],
    [['preview'], 'preview', 'edit', false, false],
    [['preview'], 'src', 'src', true, false],
    [['src'], 'src', 'edit', false, false],
    [['src'], 'preview', 'preview', true, true],
    [['src', 'preview'], 'preview', 'src', true, false],
    [['src', 'preview'], 'src', 'edit', false, false],
    [['preview', 'src'], 'src', 'preview', false, true],
    [['preview', 'src', 'preview'], 'preview', 'src', true, false],
    [['preview', 'src', 'preview'], 'src', 'preview', false, true],
  ];
  const page = await restart([record('h1', '页', '<p>正文</p>')]);
  for (const [steps, pressed, pane, srcLit, previewLit] of cases) {
    const what = `${[...steps, pressed].join(' → ')}`;
    await restart([record('h1', '页', '<p>正文</p>')]);
    for (const step of steps) await press(page, step);
    await press(page, pressed);
    const now = await state(page);
    assert.deepEqual([now.pane, now.src, now.preview], [PANE[pane], srcLit, previewLit], what);
    assert.equal(now.frame, pane === 'preview' ? '正文' : '', `${what}: the frame is emptied when it is not shown`);
    assert.equal(await page.innerHTML('#html-editor'), '<p>正文</p>', what);
  }
  assert.deepEqual(file.app.problems(), []);
});

test('source mode: what goes in and what comes back', async () => {
  const page = await restart([record('h2', '二', '<p>第二份</p>'), record('h1', '一', '<p>第一份</p>')]);

  // Entering copies the editor's markup; leaving copies the source back.
  await typeAndPress(page, '<h2>改过</h2><p>段落</p>');
  assert.equal(await page.innerHTML('#html-editor'), '<h2>改过</h2><p>段落</p>');
  assert.equal(await page.textContent('#html-count'), '4 字');

  // A blank source leaves the editor as it was.
  await press(page, 'src');
  await page.fill('#html-src', '  \n ');
  await press(page, 'src');
  assert.equal(await page.innerHTML('#html-editor'), '<h2>改过</h2><p>段落</p>');

  // Preview → source → edit the source → source: the preview is rebuilt from the edit.
  await press(page, 'preview');
  await press(page, 'src');
  assert.equal(await page.inputValue('#html-src'), '<h2>改过</h2><p>段落</p>');
  await page.fill('#html-src', '<p>预览里改的</p>');
  await press(page, 'src');
  assert.deepEqual(await state(page), { pane: 'html-frame', src: false, preview: true, frame: '预览里改的' });
  assert.equal(await page.innerHTML('#html-editor'), '<p>预览里改的</p>');

  // The preview of source mode is built from the source text.
  await restart([record('h2', '二', '<p>第二份</p>'), record('h1', '一', '<p>第一份</p>')]);
  await press(page, 'src');
  await page.fill('#html-src', '<p>只在源码里</p>');
  await press(page, 'preview');
  assert.equal((await state(page)).frame, '只在源码里');

  // Showing another document ends the preview and keeps source mode.
  await page.click('#html-doc-items li:nth-child(2)');
  assert.deepEqual(await state(page), { pane: 'html-src-pane', src: true, preview: false, frame: '' });
  assert.equal(await page.inputValue('#html-src'), '<p>第一份</p>');
  const list = await page.evaluate((key) => DocList.stored(key), KEY);
  assert.deepEqual(list.map((d) => d.content), ['<p>只在源码里</p>', '<p>第一份</p>']);
  assert.deepEqual(file.app.problems(), []);

  async function typeAndPress(p, html) {
    await press(p, 'src');
    await p.fill('#html-src', html);
    await press(p, 'src');
  }
});

test('the preview: links keep their look but not their address, and a document style replaces the paper', async () => {
  const content = '<p>见 <a href="https://example.com/x">外链</a> 和 <a href="#a" data-href="keep">内链</a></p>';
  const page = await restart([
    record('h2', '有样式', content, { css: 'a{color:rgb(200, 0, 0)} .doc p{margin:3px}', bodyClass: 'doc wide' }),
    record('h1', '无样式', content),
  ]);
  await press(page, 'preview');
  const styled = await page.evaluate(() => {
    const doc = document.getElementById('html-frame').contentDocument;
    return {
      title: doc.title,
      bodyClass: doc.body.className,
      paper: !!doc.querySelector('.doc-paper'),
      links: [...doc.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttribute('data-href'), getComputedStyle(a).color]),
      sandbox: document.getElementById('html-frame').getAttribute('sandbox'),
    };
  });
  assert.deepEqual(styled, {
    title: '有样式',
    bodyClass: 'doc wide',
    paper: false,
    links: [[null, 'https://example.com/x', 'rgb(200, 0, 0)'], [null, 'keep', 'rgb(200, 0, 0)']],
    sandbox: 'allow-same-origin',
  });
  // A click on a link leaves the frame where it is.
  await page.frameLocator('#html-frame').locator('a').first().click();
  await holdsFor(100);  // a navigation would have replaced the frame's document
  assert.equal(await page.evaluate(() => document.getElementById('html-frame').contentDocument.querySelector('a') !== null), true);
  // The editor still holds the real addresses.
  assert.equal(await page.innerHTML('#html-editor'), content);

  // Without a style of its own, the document sits in the paper block with the paper style sheet.
  await page.click('#html-doc-items li:nth-child(2)');
  await press(page, 'preview');
  const bare = await page.evaluate(() => {
    const doc = document.getElementById('html-frame').contentDocument;
    return [doc.title, !!doc.querySelector('body > .doc-paper'), [...doc.querySelectorAll('style')].some((s) => s.textContent.includes('.doc-paper'))];
  });
  assert.deepEqual(bare, ['无样式', true, true]);
  assert.deepEqual(file.app.problems(), []);
});

test('the document style is scoped to the editor, with the body classes, and evaluated at the editor width', async () => {
  const css = '.doc h1{color:rgb(1, 2, 3)} body{letter-spacing:1px} @media (max-width: 600px){ .doc p{color:rgb(0, 0, 255)} } @media print{ p{display:none} }';
  const docs = [record('h2', '有样式', '<h1>题</h1><p>段</p>', { css, bodyClass: ' doc ' }), record('h1', '无样式', '<p>段</p>')];
  const read = (p) => p.evaluate(() => ({
    style: document.getElementById('html-doc-style').textContent,
    last: document.head.lastElementChild.id,
    classes: document.getElementById('html-editor').className,
    h1: document.querySelector('#html-editor h1') && getComputedStyle(document.querySelector('#html-editor h1')).color,
    width: document.getElementById('html-editor').clientWidth,
    page: getComputedStyle(document.querySelector('.topbar')).letterSpacing,
  }));

  // Shown: the editor is far wider than 600 px, so the narrow rule is left out.
  let page = await restart(docs);
  let now = await read(page);
  assert.ok(now.width > 600, `editor width ${now.width}`);
  assert.equal(now.style, '#html-editor .doc h1, #html-editor.doc h1 {color:rgb(1, 2, 3)}#html-editor {letter-spacing:1px}');
  assert.equal(now.last, 'html-doc-style', 'after every sheet of the page');
  assert.equal(now.classes, 'doc-paper html-edit doc');
  assert.equal(now.h1, 'rgb(1, 2, 3)');
  assert.equal(now.page, 'normal', 'the interface is not restyled');

  // A narrow window: evaluated again 160 ms after the last resize.
  await page.evaluate(() => addEventListener('resize', () => { window.lastResize = performance.now(); }));
  await page.setViewportSize({ width: 700, height: 800 });
  await page.waitForFunction(() => window.lastResize !== undefined);
  // A busy machine may take longer than the timer to get here: then there
  // is nothing to learn about the time before it.
  const early = await page.evaluate(() => ({
    narrow: /0, 0, 255/.test(document.getElementById('html-doc-style').textContent),
    since: performance.now() - window.lastResize,
  }));
  if (early.since < 150) assert.equal(early.narrow, false, 'not before the timer');
  await page.waitForFunction(() => /0, 0, 255/.test(document.getElementById('html-doc-style').textContent));
  now = await read(page);
  assert.ok(now.width <= 600, `editor width ${now.width}`);
  assert.match(now.style, /#html-editor \.doc p, #html-editor\.doc p \{color:rgb\(0, 0, 255\)\}/);
  // Not while the preview shows; the next showing of the editor catches up.
  await press(page, 'preview');
  await page.setViewportSize({ width: 1220, height: 800 });
  await holdsFor(300);  // past the resize timer, which must not run while hidden
  assert.match((await read(page)).style, /0, 0, 255/);
  await press(page, 'preview');
  assert.doesNotMatch((await read(page)).style, /0, 0, 255/);

  // A document without a style empties the element and drops the classes.
  await page.click('#html-doc-items li:nth-child(2)');
  now = await read(page);
  assert.deepEqual([now.style, now.classes], ['', 'doc-paper html-edit']);

  // At start-up the HTML view is hidden: evaluated at 320 px, then again
  // once the view is shown.
  page = await restart(docs, { show: false });
  assert.match((await read(page)).style, /0, 0, 255/);
  await page.click('#tab-html');
  await page.waitForFunction(() => !/0, 0, 255/.test(document.getElementById('html-doc-style').textContent));
  assert.deepEqual(file.app.problems(), []);
});

test("a document's own style elements never style the application around it, and stay in its markup", async () => {
  const hostile = '<style>body, .doc-list { display: none } html { background: rgb(9, 9, 9) }</style><p>正文</p>';
  const page = await restart([record('h1', '带样式', hostile, { css: 'p { color: rgb(1, 2, 3) }' })]);
  const look = () => page.evaluate(() => ({
    app: [document.body, document.querySelector('.doc-list'), document.getElementById('html-editor')]
      .map((el) => getComputedStyle(el).display !== 'none'),
    background: getComputedStyle(document.documentElement).backgroundColor,
    text: getComputedStyle(document.querySelector('#html-editor p')).color,
    styles: document.querySelectorAll('#html-editor style').length,
  }));
  const shown = await look();
  assert.deepEqual(shown.app, [true, true, true]);
  assert.notEqual(shown.background, 'rgb(9, 9, 9)');
  // The document's scoped style sheet still applies.
  assert.equal(shown.text, 'rgb(1, 2, 3)');
  assert.equal(shown.styles, 1);
  assert.equal(await page.innerHTML('#html-editor'), hostile);

  // Typed in the source and brought back, or put back by editing.
  await press(page, 'src');
  await page.fill('#html-src', '<style>body { display: none }</style><p>改过</p>');
  await press(page, 'src');
  assert.deepEqual((await look()).app, [true, true, true]);
  await page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '.doc-list { display: none }';
    document.querySelector('#html-editor p').appendChild(style);
    document.querySelector('#html-editor style').textContent = 'body { display: none }';
  });
  await holdsFor(50);  // whatever answers the edit has had its turn
  assert.deepEqual((await look()).app, [true, true, true]);
  assert.equal(await page.evaluate(() => document.getElementById('html-editor').innerHTML),
    '<style>body { display: none }</style><p>改过<style>.doc-list { display: none }</style></p>');
});
