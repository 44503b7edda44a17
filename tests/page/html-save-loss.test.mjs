// 保存 onto a page opened from disk: what the editor could not keep of it is
// named before the original is overwritten, once, and 另存为 is offered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile, reloadWithStore, reloadPage, storedList } from '../support/page.mjs';
import { nativeBridge, plan, calls } from '../support/bridge.mjs';

const KEY = 'zorv_html_docs_v1';
const PATH = '/site/page.html';

const file = pagesForFile({ native: { init: [nativeBridge] } });

const stored = (page) => storedList(page, KEY);
const toastShown = (page) => page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
const question = (page) => page.locator('.ui-overlay .ui-msg').textContent();
const button = (page, text) => page.click(`.ui-overlay .ui-btn:text-is("${text}")`);

async function takeToast(page) {
  await toastShown(page);
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    el.classList.add('hidden');
    return el.textContent;
  });
}

async function fresh() {
  await reloadWithStore(file.native.page, KEY, null);
  await file.native.page.click('#tab-html');
  return file.native.page;
}

// Opens one page through the native dialog; an alert about missing files
// is read and closed.
async function openPage(page, html) {
  const count = await page.locator('#html-doc-items li').count();
  await plan(page, { dialog_open: { resolve: [PATH] }, read_text_file: { byPath: { [PATH]: { resolve: html } } } });
  await page.click('#btn-html-import');
  await page.waitForFunction((n) => document.querySelectorAll('#html-doc-items li').length === n, count + 1);
  await takeToast(page);
  if (await page.locator('.ui-overlay').count()) await page.click('.ui-overlay .ui-btn');
}

// What the record of the page opened from `html` says it lost.
async function lostOf(page, html) {
  await openPage(page, html);
  const [doc] = await stored(page);
  return doc.original ? doc.original.lost : [];
}

const LOSSY = '<!DOCTYPE html><html lang="en" dir="ltr" class="no-js"><head><meta charset="utf-8">' +
  '<meta name="viewport" content="width=device-width"><title>Quarterly report</title>' +
  '<link rel="stylesheet" href="https://cdn.example/site.css"><script src="app.js"></script></head>' +
  '<body onload="start()"><h1>Report</h1><form action="/send"><input name="q"><button>Go</button></form>' +
  '<iframe src="map.html"></iframe><a href="javascript:go()">go</a><script>track()</script></body></html>';

const LOSSY_PARTS = ['脚本 2 个', '表单 1 个', '内嵌框架 1 个', '外部链接（样式表、图标等） 1 个', '页头信息（meta 等） 1 项',
  '网页标题「Quarterly report」', '事件处理属性（onclick 等） 1 个', '脚本地址（javascript: 等） 1 个',
  '<html>、<body> 标签上的属性 1 个'];

test('each kind of part an opened page cannot keep is named, and a clean page names none', async () => {
  const page = await fresh();
  const cases = [
    ['scripts', '<script>a()</script><p>x</p><script src="b.js"></script>', ['脚本 2 个']],
    ['a form (its content stays, the form goes)', '<form><input name="q"></form>', ['表单 1 个']],
    ['frames', '<iframe src="a.html"></iframe><iframe srcdoc="x"></iframe>', ['内嵌框架 2 个']],
    ['embedded objects', '<object data="a.swf"></object><embed src="b.swf">', ['嵌入对象 2 个']],
    ['no-script fallbacks', '<noscript><p>enable scripts</p></noscript>', ['无脚本时的备用内容 1 处']],
    ['handlers, the root\'s included', '<body onload="a()"><p onclick="b()" onmouseover="c()">x</p>', ['事件处理属性（onclick 等） 3 个']],
    ['script addresses', '<a href="java&#x09;script:a()">x</a><img src="x.png" data-x="1">', ['脚本地址（javascript: 等） 1 个']],
    ['a style sheet that was not found, and an icon', '<head><link rel="stylesheet" href="gone.css"><link rel="icon" href="i.png"></head>',
      ['外部链接（样式表、图标等） 2 个']],
    ['head information', '<head><base href="/"><meta name="description" content="d"><meta name="viewport" content="w"></head>',
      ['页头信息（meta 等） 3 项']],
    ['a title other than the file name', '<title> My   page </title>', ['网页标题「My page」']],
    ['attributes of the root and the body', '<html xmlns="http://www.w3.org/1999/xhtml" data-theme="dark"><body id="top" style="margin:0">',
      ['<html>、<body> 标签上的属性 4 个']],
    ['comments, before the page and in it, and elements the editor does not show',
      '<!-- note --><html><head><!-- head --></head><body><p>x<!-- body --></p><my-widget>w</my-widget><svg><foo></foo></svg>',
      ['注释 3 处', '编辑器不支持的元素 2 个']],
    ['a clean page: charset, a title equal to the file name, language, direction, body classes', '<!DOCTYPE html><html lang="en" dir="rtl">' +
      '<head><meta charset="utf-8"><meta http-equiv="Content-Type" content="text/html; charset=utf-8"><title>page</title>' +
      '<style>p{color:red}</style></head><body class="a b"><p style="color:blue">x</p></body></html>', []],
  ];
  for (const [what, html, lost] of cases) assert.deepEqual(await lostOf(page, html), lost, what);
  assert.deepEqual(file.native.problems(), []);
});

test('the first 保存 onto a page that lost parts asks; 仍然覆盖 writes it with its language, and later saves just save', async () => {
  const page = await fresh();
  await openPage(page, LOSSY);
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  await page.waitForSelector('.ui-overlay .ui-btn.danger');
  const asked = await question(page);
  assert.ok(asked.startsWith('「page.html」原有的以下内容，编辑器没有保留：'), asked);
  for (const part of LOSSY_PARTS) assert.ok(asked.includes(`· ${part}`), `${part} in: ${asked}`);
  assert.deepEqual(await page.$$eval('.ui-overlay .ui-btn', (els) => els.map((el) => el.textContent)), ['另存为', '仍然覆盖']);
  assert.deepEqual(await calls(page), [], 'nothing is written while the user decides');

  await button(page, '仍然覆盖');
  assert.equal(await takeToast(page), '已覆盖：page.html');
  const [[command, args]] = await calls(page);
  assert.deepEqual([command, args.path], ['save_text_file', PATH]);
  assert.match(args.contents, /^<!DOCTYPE html>\n<html lang="en" dir="ltr"><head>/);
  assert.match(args.contents, /<h1>Report<\/h1>/);
  assert.deepEqual((await stored(page))[0].original, { lang: 'en', dir: 'ltr', lost: [] });

  // Accepted once: the next 保存 overwrites at once, also after a restart.
  await reloadPage(page);
  await page.click('#tab-html');
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  assert.equal(await takeToast(page), '已覆盖：page.html');
  assert.equal(await page.locator('.ui-overlay').count(), 0);
  assert.equal((await calls(page)).length, 1);
  assert.deepEqual(file.native.problems(), []);
});

test('the record of what was lost survives a restart; 另存为 in the question saves elsewhere and binds there', async () => {
  const page = await fresh();
  await openPage(page, LOSSY);
  assert.deepEqual(Object.keys((await stored(page))[0]),
    ['id', 'title', 'content', 'css', 'bodyClass', 'filePath', 'updated', 'original']);

  await reloadPage(page);
  await page.click('#tab-html');
  await plan(page, { dialog_save: { resolve: '/site/page-edited.html' }, save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  await page.waitForSelector('.ui-overlay .ui-btn.danger');
  assert.ok((await question(page)).includes('· 脚本 2 个'));
  await button(page, '另存为');
  assert.equal(await takeToast(page), '已保存：page-edited.html（下次点【保存】直接覆盖）');
  const [dialog, write] = await calls(page);
  assert.deepEqual([dialog[0], dialog[1].options.defaultPath], ['dialog_save', 'page.html']);
  assert.deepEqual([write[0], write[1].path], ['save_text_file', '/site/page-edited.html']);
  const [doc] = await stored(page);
  assert.deepEqual([doc.filePath, doc.original.lost], ['/site/page-edited.html', []]);
  assert.equal(await page.textContent('#html-saved-to'), '已关联 page-edited.html');

  // The new file holds all the document has: saving onto it asks nothing.
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  assert.equal(await takeToast(page), '已覆盖：page-edited.html');
  assert.equal(await page.locator('.ui-overlay').count(), 0);

  // A cancelled 另存为 from the question leaves the record as it was.
  await openPage(page, LOSSY);
  await plan(page, { dialog_save: { resolve: null } });
  await page.click('#btn-save-html');
  await page.waitForSelector('.ui-overlay .ui-btn.danger');
  await button(page, '另存为');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  const [again] = await stored(page);
  assert.deepEqual([again.filePath, again.original.lost.length], [PATH, LOSSY_PARTS.length]);
  assert.deepEqual(file.native.problems(), []);
});

test('a page that lost nothing saves as before, in its own language', async () => {
  const page = await fresh();
  await openPage(page, '<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8"><title>page</title></head><body><p>Bonjour</p></body></html>');
  assert.deepEqual((await stored(page))[0].original, { lang: 'fr', dir: '', lost: [] });
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-html');
  assert.equal(await takeToast(page), '已覆盖：page.html');
  assert.equal(await page.locator('.ui-overlay').count(), 0);
  const [[, args]] = await calls(page);
  assert.match(args.contents, /^<!DOCTYPE html>\n<html lang="fr"><head>/);
  assert.deepEqual(file.native.problems(), []);
});
