// A document shown inside the application (the visual editor, the Markdown
// preview) looks as the paper and its own style sheet make it look, as in a
// bare page that loads only the paper and the document's scoped style: the
// application's own rules for its bars, buttons and lists never reach an
// element of the document that happens to share their class names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile, reloadPage } from '../support/page.mjs';

// Class names and ids the application uses for its own interface.
const LOOKALIKE = '<header class="topbar"><nav class="tabs"><a class="tab active">标签</a></nav>' +
  '<div class="topbar-right"><button class="support-btn">客服</button></div></header>' +
  '<aside class="doc-list"><ul class="doc-items"><li class="active">条目</li></ul></aside>' +
  '<div class="md-head"><span class="count">12 字</span><span class="saved-to bound">已存</span>' +
  '<span class="seg"><button class="active">分屏</button><button>预览</button></span>' +
  '<a class="btn btn-primary">按钮</a><a class="btn btn-danger">删除</a></div>' +
  '<p class="hidden">不该藏起来</p><div class="modal-root"><div class="modal-card"><div class="modal-hd"><b>标题</b></div></div></div>' +
  '<div class="toast">提示</div><div class="ex-side"><div class="ex-radio"><strong>选项</strong></div></div>' +
  '<ul><li>列表</li></ul><figure><figcaption>图 1</figcaption></figure><p id="md-editor">段落</p>';

const DOC_CSS = '.topbar{background:rgb(200, 0, 0)} .btn{color:rgb(0, 128, 0)} .hidden{font-style:italic}';

// Computed properties an application rule could set on a document element.
// Lengths that follow from the font or the editor's width are left out.
const PROPS = [
  'display', 'position', 'float', 'boxSizing', 'visibility', 'opacity',
  'marginTop', 'marginRight', 'marginBottom', 'marginLeft',
  'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft',
  'borderTopWidth', 'borderTopStyle', 'borderLeftWidth', 'borderLeftStyle', 'borderTopLeftRadius',
  'backgroundColor', 'color', 'fontSize', 'fontWeight', 'fontStyle', 'lineHeight', 'letterSpacing',
  'textDecorationLine', 'listStyleType', 'textAlign', 'boxShadow', 'flexDirection', 'gap', 'zIndex',
];

const file = pagesForFile({ app: {}, bare: { goto: false } }, async ({ env, bare }) => {
  const url = `${env.server.origin}/bare-document.html`;
  await bare.page.route(url, (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: '<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="assets/css/paper.css">' +
      '<style id="doc-style"></style></head><body></body></html>',
  }));
  await bare.page.goto(url);
});

// In the page: the chosen computed styles of every element below `selector`.
function readStyles(page, selector) {
  return page.evaluate(([sel, props]) => Array.from(document.querySelector(sel).querySelectorAll('*'), (el) => {
    const style = getComputedStyle(el);
    return [`${el.localName}.${el.className}`, Object.fromEntries(props.map((p) => [p, style[p]]))];
  }), [selector, PROPS]);
}

// The same markup in the bare page, in an element of the same id and
// classes under the same scoped style, inside the application's font.
async function bareStyles(id, classes, markup, scopedCss, fontFamily) {
  await file.bare.page.evaluate(([id, classes, markup, css, font]) => {
    document.getElementById('doc-style').textContent = css;
    document.body.style.fontFamily = font;
    document.body.innerHTML = `<div id="${id}" class="${classes}"></div>`;
    document.getElementById(id).innerHTML = markup;
  }, [id, classes, markup, scopedCss, fontFamily]);
  return readStyles(file.bare.page, `#${id}`);
}

function assertSameLook(shown, reference, where) {
  assert.equal(shown.length, reference.length, `${where}: element count`);
  shown.forEach(([name, style], i) => assert.deepEqual(style, reference[i][1], `${where}: ${name}`));
}

test("the visual editor styles a document's lookalike elements by the document's own style and the paper only", async () => {
  const { page } = file.app;
  await page.click('#tab-html');
  await page.evaluate(([html, css]) => HTMLEditor.loadDoc('撞名', html, css), [LOOKALIKE, DOC_CSS]);
  const shown = await readStyles(page, '#html-editor');
  const { markup, css, classes, font } = await page.evaluate(() => {
    const editor = document.getElementById('html-editor');
    return {
      markup: editor.innerHTML,
      css: document.getElementById('html-doc-style').textContent,
      classes: editor.className,
      font: getComputedStyle(editor).fontFamily,
    };
  });
  assert.match(css, /#html-editor \.topbar/);
  assertSameLook(shown, await bareStyles('html-editor', classes, markup, css, font), 'editor');
  // The document's own rules still apply, and hide nothing.
  assert.equal(shown.find(([n]) => n === 'header.topbar')[1].backgroundColor, 'rgb(200, 0, 0)');
  assert.equal(shown.find(([n]) => n === 'a.btn btn-primary')[1].color, 'rgb(0, 128, 0)');
  assert.deepEqual(shown.find(([n]) => n === 'p.hidden')[1].display, 'block');
  // The application's own elements keep their look.
  const chrome = await page.evaluate(() => ({
    topbar: getComputedStyle(document.querySelector('body > .topbar')).height,
    btn: getComputedStyle(document.getElementById('btn-html-import')).paddingLeft,
    hidden: getComputedStyle(document.getElementById('html-src-pane')).display,
  }));
  assert.deepEqual(chrome, { topbar: '52px', btn: '12px', hidden: 'none' });
  assert.deepEqual(file.app.problems(), []);
});

test('the Markdown preview styles raw HTML with application class names by the paper only', async () => {
  const { page } = file.app;
  await page.click('#tab-md');
  const text = `# 撞名\n\n${LOOKALIKE}\n\n<style>.topbar{background:rgb(0, 0, 200)}</style>\n\n正文\n`;
  await page.evaluate((t) => {
    MDText.replaceRange(0, MDText.length(), t);
  }, text);
  await page.waitForFunction(() => !!document.querySelector('#md-preview .topbar'));
  const shown = await readStyles(page, '#md-preview');
  const { markup, font } = await page.evaluate(() => ({
    markup: document.getElementById('md-preview').innerHTML,
    font: getComputedStyle(document.getElementById('md-preview')).fontFamily,
  }));
  assertSameLook(shown, await bareStyles('md-preview', 'doc-paper', markup, '', font), 'preview');
  assert.equal(shown.find(([n]) => n === 'header.topbar')[1].backgroundColor, 'rgb(0, 0, 200)');
  assert.deepEqual(file.app.problems(), []);
});

// In the page: resolves once the editor has been seen at its new size.
function settled(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// A page as pandoc writes it: a centred column with room above, narrowed
// further on small screens.
const PANDOC_CSS = 'html{color:#1a1a1a;background-color:#fdfdfd}' +
  'body{margin:0 auto;max-width:36em;padding-left:50px;padding-right:50px;padding-top:50px;padding-bottom:50px;' +
  'hyphens:auto;overflow-wrap:break-word}' +
  '@media (max-width: 600px){body{font-size:0.9em;padding:12px}h1{font-size:1.8em}}' +
  'h1{margin-top:1.4em}p{margin:1em 0}';

test('a pandoc page keeps its centred column and the room above it in the editor, also when shown again', async () => {
  const { page } = file.app;
  await page.click('#tab-html');
  await page.evaluate((css) => HTMLEditor.loadDoc('季度报告', '<header id="title-block-header"><h1 class="title">季度报告</h1></header><p>正文</p>', css), PANDOC_CSS);
  const column = () => page.evaluate(() => {
    const editor = document.getElementById('html-editor');
    const pane = document.getElementById('html-edit-pane');
    const style = getComputedStyle(editor);
    const box = editor.getBoundingClientRect();
    const room = pane.getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(pane).paddingLeft);
    return {
      maxWidth: style.maxWidth,
      paddingTop: style.paddingTop,
      paddingLeft: style.paddingLeft,
      fontSize: style.fontSize,
      // Equal room left and right of the column, within a pixel.
      centred: Math.abs((box.left - room.left - padding) - (room.right - padding - box.right)) <= 1,
    };
  });
  const expected = { maxWidth: '576px', paddingTop: '50px', paddingLeft: '50px', fontSize: '16px', centred: true };
  assert.deepEqual(await column(), expected, 'loaded');
  // Hidden and shown again: the style is evaluated again at the room the
  // editor has, not at the column's own width.
  await page.click('#tab-md');
  await page.click('#tab-html');
  await settled(page);
  assert.deepEqual(await column(), expected, 'shown again');
  await reloadPage(page);
  await page.click('#tab-html');
  await page.waitForFunction(() => /36em/.test(document.getElementById('html-doc-style').textContent));
  await settled(page);
  assert.deepEqual(await column(), expected, 'after a restart');
  assert.deepEqual(file.app.problems(), []);
});
