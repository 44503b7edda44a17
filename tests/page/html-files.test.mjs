// The HTML editor and the world outside it: every outcome of 保存 and 另存为
// (stand-in bridge, and a plain browser), 导出 PDF's arguments, and the two
// Markdown outputs with the layout mode chooser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pagesForFile, reloadWithStore, storedList } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';
import { nativeBridge, plan, calls } from '../support/bridge.mjs';
import { mdValue } from '../support/md-text.mjs';

const KEY = 'zorv_html_docs_v1';

const file = pagesForFile({ native: { init: [nativeBridge] }, web: {} });

const record = (id, title, content, extra = {}) =>
  ({ id, title, content, css: '', bodyClass: '', filePath: '', updated: 1, ...extra });

async function restart(app, docs) {
  await reloadWithStore(app.page, KEY, docs);
  await app.page.click('#tab-html');
  await app.page.evaluate(() => { window.bridgeCalls = []; });
  return app.page;
}

const stored = (page) => storedList(page, KEY);
const savedTo = (page) => page.$eval('#html-saved-to', (el) => el.textContent);
const toastShown = (page) => page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));

async function takeToast(page) {
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    const text = el.classList.contains('hidden') ? '' : el.textContent;
    el.textContent = '';
    el.classList.add('hidden');
    return text;
  });
}

async function takeAlert(page) {
  const box = page.locator('.ui-overlay .ui-msg');
  if (await box.count() === 0) return null;
  const text = await box.textContent();
  await page.click('.ui-overlay .ui-btn');
  return text;
}

async function withDownload(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: download.suggestedFilename(), content: await readFile(await download.path(), 'utf8') };
}

// The standalone page the editor is expected to write for a record.
const standalone = (page, options) => page.evaluate((o) => PdfExport.buildDoc(o), options);

test('every outcome of 保存 and 另存为 with the native bridge', async () => {
  const page = await restart(file.native, [record('h1', '首页', '<p>首页正文</p>', { css: 'p{color:red}', bodyClass: 'home' })]);
  const expected = (title, body) => standalone(page, { title, bodyHtml: body, css: 'p{color:red}', bodyClass: 'home', flat: false });

  // 保存 on an unbound document asks once, for a standalone page of the
  // document as it was at the click.
  await plan(page, { dialog_save: { hold: true }, save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  await page.waitForFunction(() => window.held.dialog_save);
  await page.evaluate(() => { document.getElementById('html-editor').innerHTML = '<p>后来改的</p>'; });
  await page.evaluate(() => window.release('dialog_save', '/site/首页.html'));
  await toastShown(page);
  assert.deepEqual(await calls(page), [
    ['dialog_save', { options: { title: '保存文件', defaultPath: '首页.html', filters: [{ name: 'HTML 文件', extensions: ['html'] }] } }],
    ['save_text_file', { path: '/site/首页.html', contents: await expected('首页', '<p>首页正文</p>') }],
  ]);
  assert.equal(await takeToast(page), '已保存：首页.html（下次点【保存】直接覆盖）');
  assert.equal(await savedTo(page), '已关联 首页.html');
  assert.equal((await stored(page))[0].filePath, '/site/首页.html');

  // The next 保存 overwrites without asking.
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  await toastShown(page);
  assert.deepEqual(await calls(page), [['save_text_file', { path: '/site/首页.html', contents: await expected('首页', '<p>后来改的</p>') }]]);
  assert.equal(await takeToast(page), '已覆盖：首页.html');

  // 另存为 always asks and rebinds; a cancelled one changes and says nothing.
  await plan(page, { dialog_save: { resolve: '/elsewhere/new.html' }, save_text_file: { resolve: null } });
  await page.click('#btn-saveas-html');
  await toastShown(page);
  assert.equal(await takeToast(page), '已保存：new.html（下次点【保存】直接覆盖）');
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.html');
  await plan(page, { dialog_save: { resolve: null } });
  await page.click('#btn-saveas-html');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  await holdsFor(50);  // a notice of the cancelled save would have come
  assert.equal(await takeToast(page), '');
  assert.equal(await takeAlert(page), null);
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.html');
  assert.equal(await savedTo(page), '已关联 new.html');

  // A failing write falls back to a download; the binding stays.
  await plan(page, { save_text_file: { reject: 'Permission denied' } });
  const fallback = await withDownload(page, () => page.click('#btn-save-html'));
  assert.deepEqual(fallback, { name: 'new.html', content: await expected('首页', '<p>后来改的</p>') });
  await toastShown(page);
  assert.equal(await takeToast(page), '已下载 首页.html');
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.html');

  // A cleared title suggests 网页.html.
  await page.fill('#html-title', '');
  await plan(page, { dialog_save: { resolve: null } });
  await page.click('#btn-saveas-html');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal((await calls(page))[0][1].options.defaultPath, '网页.html');

  // A save that fails without a download: the alert, with or without a reason.
  for (const [answer, message] of [[{ ok: false, error: '磁盘已满' }, '保存失败：磁盘已满'], [{ ok: false }, '保存失败：未知错误']]) {
    await page.evaluate((a) => { window.realSave = FileSaver.save; FileSaver.save = () => Promise.resolve(a); }, answer);
    await page.click('#btn-save-html');
    await page.waitForSelector('.ui-overlay');
    assert.equal(await takeAlert(page), message);
    await page.evaluate(() => { FileSaver.save = window.realSave; });
  }
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.html');
  assert.deepEqual(file.native.problems(), []);
});

test('a document bound to a Markdown file is saved as a standalone page into that file', async () => {
  const page = await restart(file.native, [record('h1', '说明', '<h1>说明</h1>', { filePath: '/docs/说明.md' })]);
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  await toastShown(page);
  const [[command, args]] = await calls(page);
  assert.equal(command, 'save_text_file');
  assert.equal(args.path, '/docs/说明.md');
  assert.equal(args.contents, await standalone(page, { title: '说明', bodyHtml: '<h1>说明</h1>', css: '', bodyClass: '', flat: false }));
  assert.equal(await takeToast(page), '已覆盖：说明.md');
});

test('in a browser, 保存 and 另存为 download "{title}.html" and leave the document unbound', async () => {
  const page = await restart(file.web, [record('h1', '笔记', '<p>你好</p>')]);
  for (const button of ['#btn-save-html', '#btn-saveas-html']) {
    const file = await withDownload(page, () => page.click(button));
    assert.equal(file.name, '笔记.html');
    assert.match(file.content, /^<!DOCTYPE html>/);
    assert.match(file.content, /<body><p>你好<\/p><\/body>/);
    await toastShown(page);
    assert.equal(await takeToast(page), '已下载 笔记.html');
  }
  assert.equal((await stored(page))[0].filePath, '');
  assert.equal(await savedTo(page), '未保存到文件');
});

test('导出 PDF hands the export dialog the shown document, when the dialog exists', async () => {
  const page = await restart(file.web, [
    record('h2', '有样式', '<p>甲</p>', { css: 'p{margin:0}', bodyClass: 'x' }),
    record('h1', '无样式', '<p>乙</p>'),
  ]);
  // Without the export dialog the button does nothing, and nothing breaks.
  if (await page.evaluate(() => typeof window.ExportDialog === 'undefined')) await page.click('#btn-html-print');
  const missing = await page.evaluate(() => typeof window.ExportDialog === 'undefined');
  await page.evaluate(() => {
    window.exportCalls = [];
    window.ExportDialog = window.ExportDialog || {};
    window.realOpen = ExportDialog.open;
    ExportDialog.open = (options) => { window.exportCalls.push(options); };
  });
  await page.click('#btn-html-print');
  await page.click('#html-doc-items li:nth-child(2)');
  await page.fill('#html-title', '');
  await page.click('#btn-html-src');
  const source = '<p>源码</p><img src="data:image/png,x" onerror="alert(1)">';
  await page.fill('#html-src', source);
  await page.click('#btn-html-print');
  // The dialog takes the markup once it has said that it is working, and
  // cleans it itself.
  assert.deepEqual(await page.evaluate(() => window.exportCalls.map((options) => ({ ...options, bodyHtml: options.bodyHtml() }))), [
    { title: '有样式', bodyHtml: '<p>甲</p>', css: 'p{margin:0}', bodyClass: 'x', wrap: false },
    { title: '网页', bodyHtml: source, css: '', bodyClass: '', wrap: true },
  ]);
  // The export sees what was saved just before.
  assert.equal((await stored(page))[1].content, source);
  if (!missing) {
    await page.evaluate(() => { ExportDialog.open = window.realOpen; });
    await page.click('#btn-html-print');
    await page.waitForSelector('#ex-stage .pdf-page img', { state: 'attached' });
    assert.doesNotMatch(await page.innerHTML('#ex-stage'), /onerror/);
    await page.evaluate(() => ExportDialog.close());
  }
  assert.deepEqual(file.web.problems(), []);
});

const FLEX_CSS = '.row{display:flex;gap:8px} .box{padding:8px;border:1px solid #ccc}';
const FLEX_HTML = '<h2>架构</h2><div class="row">' +
  '<div class="box"><b>接入层</b><p>网关与鉴权，负责所有外部请求</p></div>' +
  '<div class="box"><b>服务层</b><p>业务逻辑</p></div>' +
  '<div class="box"><b>数据层</b><p>存储</p></div></div>';

const chooser = (page) => page.evaluate(() => {
  const box = document.querySelector('.ui-overlay .ui-box.lm-box');
  if (!box) return null;
  const cards = [...box.querySelectorAll('.lm-card')];
  return {
    title: box.querySelector('.ui-msg').textContent,
    explain: box.querySelector('.lm-explain').textContent,
    cards: cards.map((c) => [c.getAttribute('data-mode'), c.classList.contains('selected'),
      c.querySelector('.lm-name').textContent, c.querySelector('.lm-desc').textContent]),
    previews: cards.map((c) => c.querySelector('.lm-page').innerHTML),
    note: box.querySelector('.lm-note').textContent,
    buttons: [...box.querySelectorAll('.ui-btns button')].map((b) => `${b.className}:${b.textContent}`),
  };
});

test('the chooser: its texts, its look, its two renderings, and every way it closes', async () => {
  const page = await restart(file.web, [record('h1', '架构图', FLEX_HTML, { css: FLEX_CSS })]);
  await page.click('#btn-html-export-md');
  await page.waitForSelector('.lm-box');
  const shown = await chooser(page);
  const sample = await page.evaluate(([h, c]) => HTMLEditor.compareLayoutModes(h, c), [FLEX_HTML, FLEX_CSS]);
  assert.equal(shown.title, '用哪种方式转成 Markdown？');
  assert.equal(shown.explain, `下面是你这份文档里的一处并排版面（${sample.sampleText}…），两种方式的差别看这里最清楚。`);
  assert.equal(sample.sampleText, '接入层网关与鉴权，负责所有外部请求服务层业务逻辑数据层存储'.slice(0, 40));
  assert.deepEqual(shown.cards, [
    ['plain', true, '标准 Markdown', '纯 Markdown 语法。任何编辑器、任何平台都能正常显示，但并排的方块会变成一行行列表 —— 谁在谁旁边这层信息就没了。'],
    ['keep', false, '保留版面', '并排的方块原样保留（写成内嵌 HTML），外观跟原文档一致。样式已内联进去，离开这里也还在；但有些平台会忽略 HTML。'],
  ]);
  assert.equal(shown.previews[0], await page.evaluate((s) => SafeHtml.html(MD.render(s.plainMd)), sample));
  assert.equal(shown.previews[1], await page.evaluate((s) => SafeHtml.html(MD.render(s.keepHtml)), sample));
  assert.match(shown.previews[1], /display:\s*flex/);
  assert.equal(shown.note, '两种方式产出的 .md 内容不同，转完不能互换 —— 想换要重新转一次。');
  assert.deepEqual(shown.buttons, ['ui-btn:取消', 'ui-btn primary:开始转换']);

  // The look.
  const look = await page.evaluate(() => {
    const px = (el, ...props) => props.map((p) => getComputedStyle(el).getPropertyValue(p));
    const box = document.querySelector('.lm-box');
    const [plain, keep] = document.querySelectorAll('.lm-card');
    return {
      box: [box.getBoundingClientRect().width, ...px(box, 'padding-top', 'padding-left', 'padding-bottom')],
      title: px(box.querySelector('.ui-msg'), 'font-size', 'font-weight', 'margin-bottom'),
      explain: px(box.querySelector('.lm-explain'), 'font-size', 'color', 'margin-bottom'),
      cards: [plain.getBoundingClientRect().width === keep.getBoundingClientRect().width,
        plain.getBoundingClientRect().height === keep.getBoundingClientRect().height,
        keep.getBoundingClientRect().left - plain.getBoundingClientRect().right],
      selected: px(plain, 'border-top-color', 'background-color', 'cursor'),
      unselected: px(keep, 'border-top-color', 'background-color'),
      dots: [px(plain.querySelector('.lm-dot'), 'width', 'background-color'), px(keep.querySelector('.lm-dot'), 'background-color')],
      view: [...px(plain.querySelector('.lm-view'), 'height', 'overflow'), ...px(plain.querySelector('.lm-page'), 'width', 'transform', 'font-size')],
    };
  });
  assert.deepEqual(look, {
    box: [720, '20px', '22px', '16px'],
    title: ['15px', '500', '6px'],
    explain: ['12.5px', 'rgb(122, 122, 117)', '14px'],
    cards: [true, true, 14],
    selected: ['rgb(29, 78, 216)', 'rgba(0, 0, 0, 0.02)', 'pointer'],
    unselected: ['rgb(229, 233, 242)', 'rgb(255, 255, 255)'],
    dots: [['13px', 'rgb(29, 78, 216)'], ['rgba(0, 0, 0, 0)']],
    view: ['198px', 'hidden', '600px', 'matrix(0.42, 0, 0, 0.42, 0, 0)', '13px'],
  });

  // A card click selects; Enter confirms nothing.
  await page.click('.lm-card[data-mode="keep"]');
  assert.deepEqual((await chooser(page)).cards.map((c) => c[1]), [false, true]);
  await page.keyboard.press('Enter');
  assert.notEqual(await chooser(page), null);

  // Escape, a press beside the box, and 取消 all cancel: nothing is converted.
  await page.keyboard.press('Escape');
  assert.equal(await chooser(page), null);
  await page.click('#btn-html-export-md');
  await page.waitForSelector('.lm-box');
  await page.mouse.click(5, 5);
  assert.equal(await chooser(page), null);
  await page.click('#btn-html-to-md');
  await page.waitForSelector('.lm-box');
  await page.click('.lm-box .ui-btn:not(.primary)');
  assert.equal(await chooser(page), null);
  await holdsFor(50);  // a notice of a conversion would have come
  assert.equal(await takeToast(page), '');
  assert.equal(await page.isVisible('#view-html'), true);

  // A closed chooser no longer answers Escape.
  const escaped = await page.evaluate(() => {
    const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
    document.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(escaped, false);
  assert.deepEqual(file.web.problems(), []);
});

test('导出 .md and 转 Markdown 编辑 convert in the chosen mode; without a layout worth keeping, in plain mode at once', async () => {
  const page = await restart(file.web, [record('h2', '架构图', FLEX_HTML, { css: FLEX_CSS }), record('h1', '平文', '<h1>标题</h1><p>正文</p>')]);
  const convert = (mode) => page.evaluate(([h, c, m]) => HTMLEditor.htmlToMd(h, { layoutMode: m, css: c }), [FLEX_HTML, FLEX_CSS, mode]);
  const pick = async (mode) => {
    await page.waitForSelector('.lm-box');
    await page.click(`.lm-card[data-mode="${mode}"]`);
    await page.click('.lm-box .ui-btn.primary');
  };

  for (const mode of ['plain', 'keep']) {
    const file = await withDownload(page, async () => {
      await page.click('#btn-html-export-md');
      await pick(mode);
    });
    assert.deepEqual(file, { name: '架构图.md', content: await convert(mode) });
    await toastShown(page);
    assert.equal(await takeToast(page), mode === 'keep' ? '已导出 .md（并排版面已保留）' : '已导出 .md');
  }
  assert.notEqual(await convert('plain'), await convert('keep'));

  await page.click('#btn-html-to-md');
  await pick('keep');
  await toastShown(page);
  assert.equal(await takeToast(page), '已转到 Markdown 编辑器（并排版面已保留）');
  assert.equal(await page.isVisible('#view-md'), true);
  assert.deepEqual([await page.inputValue('#doc-title'), await mdValue(page)], ['架构图', await convert('keep')]);

  // A document without a side-by-side layout: no chooser; an empty title
  // gives 网页.md and 来自 HTML.
  await page.click('#tab-html');
  await page.click('#html-doc-items li:nth-child(2)');
  await page.fill('#html-title', '');
  const plainMd = await page.evaluate(() => HTMLEditor.htmlToMd('<h1>标题</h1><p>正文</p>', { layoutMode: 'plain', css: '' }));
  const plain = await withDownload(page, () => page.click('#btn-html-export-md'));
  assert.deepEqual(plain, { name: '网页.md', content: plainMd });
  assert.equal(await page.locator('.lm-box').count(), 0);
  await toastShown(page);
  assert.equal(await takeToast(page), '已导出 .md');
  await page.click('#btn-html-to-md');
  await toastShown(page);
  assert.equal(await takeToast(page), '已转到 Markdown 编辑器');
  assert.deepEqual([await page.inputValue('#doc-title'), await mdValue(page)], ['来自 HTML', plainMd]);
  assert.deepEqual(file.web.problems(), []);
});
