// The Markdown workbench and the disk: opening files (native dialog and the
// browser's input), every outcome of save and save-as, the hand-over to the
// HTML editor, and the two exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pagesForFile, reloadWithStore, storedList } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';
import { nativeBridge, plan, calls } from '../support/bridge.mjs';
import { fillMd, mdValue } from '../support/md-text.mjs';

const KEY = 'zorv_md_docs_v1';
const DEFAULT_CONTENT = '# 未命名文档\n\n开始写…\n';
const PAPER_CSS = await readFile(new URL('../../app/assets/css/paper.css', import.meta.url), 'utf8');

// Stand-ins for what later work provides: the HTML editor's document loading
// and the export dialog. Each records its calls.
function standIns() {
  window.handedOver = [];
  window.exportCalls = [];
  window.addEventListener('DOMContentLoaded', () => {
    HTMLEditor.loadDoc = (title, html) => { window.handedOver.push([title, html]); };
  });
}

const file = pagesForFile({ native: { init: [nativeBridge, standIns] }, web: { init: [standIns] } });

async function restart(app) {
  await reloadWithStore(app.page, KEY);
  await app.page.evaluate(() => { window.bridgeCalls = []; });
}

const stored = (page) => storedList(page, KEY);
const savedTo = (page) => page.$eval('#md-saved-to', (el) => el.textContent);

// The notice, read and then cleared, so that "no message" can be checked.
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

async function withDownload(page, selector) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: download.suggestedFilename(), content: await readFile(await download.path(), 'utf8') };
}

async function setDoc(page, title, text) {
  await page.fill('#doc-title', title);
  await fillMd(page, text);
}

test('opening through the native dialog: filters, names, conversion of pages, binding, and 保存 back to the source', async () => {
  const { page } = file.native;
  await restart(file.native);
  const page1 = '<html><head><title>t</title></head><body><h2>标题</h2><p>一段 <b>粗体</b></p></body></html>';
  await plan(page, {
    dialog_open: { resolve: ['/docs/notes.MD', '/docs/site/Page.HTM', '/docs/empty.md'] },
    read_text_file: { byPath: { '/docs/notes.MD': { resolve: '# 笔记\n' }, '/docs/site/Page.HTM': { resolve: page1 }, '/docs/empty.md': { resolve: '' } } },
  });
  await page.click('#btn-import-md');
  await page.waitForFunction(() => document.querySelectorAll('#doc-items li').length === 4);
  assert.deepEqual((await calls(page))[0], ['dialog_open', { options: {
    title: '打开文件', multiple: true, directory: false,
    filters: [{ name: 'Markdown / 文本', extensions: ['md', 'markdown', 'txt'] }, { name: '网页', extensions: ['html', 'htm'] }],
  } }]);
  const converted = await page.evaluate((html) => HTMLEditor.htmlToMd(html), page1);
  assert.match(converted, /## 标题/);
  assert.deepEqual((await stored(page)).slice(0, 3).map((d) => [d.name, d.content, d.filePath]), [
    ['empty', DEFAULT_CONTENT, '/docs/empty.md'],
    ['Page', converted, '/docs/site/Page.HTM'],
    ['notes', '# 笔记\n', '/docs/notes.MD'],
  ]);
  assert.equal(await mdValue(page), DEFAULT_CONTENT, 'the last file is shown');
  assert.equal(await page.textContent('#doc-items li.active'), 'empty');

  assert.equal(await takeToast(page), '已导入 3 份文档（已关联源文件，保存会直接覆盖）');
  assert.equal(await savedTo(page), '已关联 empty.md');

  // The next panel starts in the folder of the file shown.
  await plan(page, { dialog_open: { resolve: null } });
  await page.click('#btn-import-md');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal((await calls(page))[0][1].options.folder, '/docs');

  // The page opened from the Markdown side is bound to its .html path, and
  // 保存 writes the Markdown there without asking.
  await page.click('#doc-items li:nth-child(2)');
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-md');
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.deepEqual(await calls(page), [['save_text_file', { path: '/docs/site/Page.HTM', contents: converted }]]);
  assert.equal(await takeToast(page), '已覆盖：Page.HTM');
  assert.deepEqual(file.native.problems(), []);
});

test('a cancelled native open does nothing; a failed one says 打开失败 and imports nothing', async () => {
  const { page } = file.native;
  await restart(file.native);
  const before = await stored(page);
  const cases = [
    ['cancelled', { dialog_open: { resolve: null } }, null],
    ['empty answer', { dialog_open: { resolve: [] } }, null],
    ['dialog fails', { dialog_open: { reject: 'no window' } }, '打开失败：no window'],
    ['one read fails', {
      dialog_open: { resolve: ['/a.md', '/gone.md'] },
      read_text_file: { byPath: { '/a.md': { resolve: 'a' }, '/gone.md': { reject: 'No such file or directory' } } },
    }, '打开失败：No such file or directory'],
  ];
  for (const [what, commands, expected] of cases) {
    await plan(page, commands);
    await page.click('#btn-import-md');
    if (expected) await page.waitForSelector('.ui-overlay');
    else await page.waitForFunction(() => window.bridgeCalls.length > 0);
    await holdsFor(50);  // a late alert, document or notice would have come
    assert.equal(await takeAlert(page), expected, what);
    assert.deepEqual(await stored(page), before, what);
    assert.equal(await takeToast(page), '', what);
  }
});

test('opening in a browser: the hidden input, names without their final ending, unbound, same file again', async () => {
  const { page } = file.web;
  await restart(file.web);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btn-import-md')]);
  assert.equal(chooser.isMultiple(), true);
  const upload = (name, text) => ({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
  await chooser.setFiles([
    upload('notes.MD', 'n'), upload('a.b.txt', 'ab'), upload('x.markdown', 'x'), upload('report.md.txt', 'r'),
    upload('page.html', '<p>网页</p>'), upload('data.csv', 'c'),
  ]);
  await page.waitForFunction(() => document.querySelectorAll('#doc-items li').length === 7);
  const docs = await stored(page);
  assert.deepEqual(docs.slice(0, 6).map((d) => [d.name, d.filePath]).reverse(),
    [['notes', ''], ['a.b', ''], ['x', ''], ['report.md', ''], ['page', ''], ['data.csv', '']]);
  assert.equal(docs[1].content, await page.evaluate(() => HTMLEditor.htmlToMd('<p>网页</p>')));
  assert.equal(await takeToast(page), '已导入 6 份文档');
  assert.equal(await savedTo(page), '未保存到文件');
  assert.equal(await page.$eval('#md-file', (el) => el.value), '', 'the input is cleared');

  await page.setInputFiles('#md-file', [upload('notes.MD', 'again')]);
  await page.waitForFunction(() => document.querySelectorAll('#doc-items li').length === 8);
  assert.equal(await mdValue(page), 'again');
  assert.deepEqual(file.web.problems(), []);
});

test('every outcome of 保存 and 另存为 with the native bridge', async () => {
  const { page } = file.native;
  await restart(file.native);
  await setDoc(page, '周报', '# 本周\n');
  const toastShown = () => page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));

  // 保存 on an unbound document asks once; the text is the one at the click.
  await plan(page, { dialog_save: { hold: true }, save_text_file: { resolve: null } });
  await page.click('#btn-save-md');
  await page.waitForFunction(() => window.held.dialog_save);
  await fillMd(page, '# 本周\n\n后来打的字\n');
  await page.evaluate(() => window.release('dialog_save', '/out/周报.md'));
  await toastShown();
  assert.deepEqual(await calls(page), [
    ['dialog_save', { options: { title: '保存文件', defaultPath: '周报.md', filters: [{ name: 'MD 文件', extensions: ['md'] }] } }],
    ['save_text_file', { path: '/out/周报.md', contents: '# 本周\n' }],
  ]);
  assert.equal(await takeToast(page), '已保存：周报.md（下次点【保存】直接覆盖）');
  assert.equal(await savedTo(page), '已关联 周报.md');
  assert.equal((await stored(page))[0].filePath, '/out/周报.md');

  // The next 保存 overwrites without asking.
  await plan(page, { save_text_file: { resolve: null } });
  await page.click('#btn-save-md');
  await toastShown();
  assert.deepEqual(await calls(page), [['save_text_file', { path: '/out/周报.md', contents: '# 本周\n\n后来打的字\n' }]]);
  assert.equal(await takeToast(page), '已覆盖：周报.md');

  // 另存为 asks again and rebinds; a cancelled one changes nothing.
  await plan(page, { dialog_save: { resolve: '/elsewhere/new.md' }, save_text_file: { resolve: null } });
  await page.click('#btn-saveas-md');
  await toastShown();
  assert.equal(await takeToast(page), '已保存：new.md（下次点【保存】直接覆盖）');
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.md');
  await plan(page, { dialog_save: { resolve: null } });
  await page.click('#btn-saveas-md');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal((await calls(page))[0][1].options.folder, '/elsewhere', 'a bound document\'s panel starts beside its file');
  await holdsFor(50);  // a notice of the cancelled save would have come
  assert.equal(await takeToast(page), '');
  assert.equal(await takeAlert(page), null);
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.md');
  assert.equal(await savedTo(page), '已关联 new.md');

  // A failing write falls back to a download; the binding stays.
  await plan(page, { save_text_file: { reject: 'Permission denied' } });
  const fallback = await withDownload(page, '#btn-save-md');
  assert.deepEqual(fallback, { name: 'new.md', content: '# 本周\n\n后来打的字\n' });
  await toastShown();
  assert.equal(await takeToast(page), '已下载 周报.md');
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.md');

  // A cleared title suggests 文档.md.
  await page.fill('#doc-title', '');
  await plan(page, { dialog_save: { resolve: null } });
  await page.click('#btn-saveas-md');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal((await calls(page))[0][1].options.defaultPath, '文档.md');

  // A save that fails without a download: the alert, with or without a reason.
  for (const [answer, expected] of [[{ ok: false, error: '磁盘已满' }, '保存失败：磁盘已满'], [{ ok: false }, '保存失败：未知错误']]) {
    await page.evaluate((a) => { window.realSave = FileSaver.save; FileSaver.save = () => Promise.resolve(a); }, answer);
    await page.click('#btn-save-md');
    await page.waitForSelector('.ui-overlay');
    assert.equal(await takeAlert(page), expected);
    await page.evaluate(() => { FileSaver.save = window.realSave; });
  }
  assert.equal((await stored(page))[0].filePath, '/elsewhere/new.md');
  assert.deepEqual(file.native.problems(), []);
});

test('in a browser, 保存 and 另存为 download the source and leave the document unbound', async () => {
  const { page } = file.web;
  await restart(file.web);
  await setDoc(page, '笔记', '# 你好\n\n世界');
  for (const button of ['#btn-save-md', '#btn-saveas-md']) {
    assert.deepEqual(await withDownload(page, button), { name: '笔记.md', content: '# 你好\n\n世界' }, button);
    await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
    assert.equal(await takeToast(page), '已下载 笔记.md', button);
    assert.equal(await savedTo(page), '未保存到文件', button);
  }
  assert.deepEqual((await stored(page))[0].filePath, '');
});

test('转 HTML 编辑 hands the title and the inert rendering to the HTML editor and shows it', async () => {
  const { page } = file.web;
  await restart(file.web);
  const source = '# 标题\n\n<img src="data:image/png;base64,AAAA" onerror="alert(1)">\n\n<a href="javascript:alert(2)">链接</a> <span style="font-size:20px">大</span>\n';
  await setDoc(page, '周报', source);
  await page.click('#btn-send-html');
  const [[title, html]] = await page.evaluate(() => window.handedOver.splice(0));
  assert.equal(title, '周报');
  assert.equal(html, await page.evaluate((s) => SafeHtml.html(MdEngine.render(s)), source));
  assert.doesNotMatch(html, /onerror|javascript:/);
  assert.match(html, /<img src="data:image\/png;base64,AAAA">/);
  assert.match(html, /<a>链接<\/a>/);
  assert.match(html, /<span style="font-size:20px">大<\/span>/);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('view-html').classList.contains('hidden'),
    document.getElementById('view-md').classList.contains('hidden'),
    document.getElementById('tab-html').classList.contains('active'),
  ]), [false, true, true]);
  assert.equal(await takeToast(page), '已转到 HTML 编辑器');
  assert.deepEqual((await stored(page))[0].content, source, 'the fields were taken first');

  await page.click('#tab-md');
  await page.fill('#doc-title', '');
  await page.click('#btn-send-html');
  assert.equal((await page.evaluate(() => window.handedOver.splice(0)))[0][0], '来自 Markdown');
  assert.equal(await savedTo(page), '未保存到文件');
});

test('导出 .HTML downloads a standalone page with the paper embedded and not flattened', async () => {
  const { page } = file.native;
  await restart(file.native);
  await page.evaluate(() => { window.bridgeCalls = []; });
  const source = '# 周报\n\n正文 *强调*\n\n<img src="data:image/png;base64,AAAA" onerror="alert(1)">\n\n```js\nlet a = 1;\n```\n';
  await setDoc(page, '周报 & <草稿>', source);
  const exported = await withDownload(page, '#btn-export-html');
  assert.equal(exported.name, '周报 & <草稿>.html'.replace(/[<>]/g, '_'), 'the browser sanitises the suggested name only');
  const body = await page.evaluate((s) => SafeHtml.html(MdEngine.render(s)), source);
  assert.ok(exported.content.startsWith('<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8"><title>周报 &amp; &lt;草稿&gt;</title>'));
  assert.ok(exported.content.includes(`<body><div class="doc-paper">${body}</div></body></html>`));
  assert.ok(exported.content.includes(PAPER_CSS), 'the paper sheet is embedded whole');
  assert.doesNotMatch(exported.content, /onerror/);
  assert.equal(await takeToast(page), '已导出 .HTML');
  assert.deepEqual(await calls(page), [], 'a download, not a native save');
  assert.equal(await savedTo(page), '未保存到文件', 'exporting never binds');

  // Opened on its own, the paper looks as it does in the preview.
  const viewer = await file.env.browser.newPage({ viewport: { width: 1220, height: 800 } });
  try {
    await viewer.route('http://export.test/**', (route) => route.fulfill({ contentType: 'text/html', body: exported.content }));
    await viewer.goto('http://export.test/file.html');
    const look = await viewer.$eval('.doc-paper', (el) => {
      const s = getComputedStyle(el);
      return [s.maxWidth, s.paddingTop, s.boxShadow !== 'none', s.borderRadius];
    });
    const preview = await page.$eval('#md-preview', (el) => {
      const s = getComputedStyle(el);
      return [s.maxWidth, s.paddingTop, s.boxShadow !== 'none', s.borderRadius];
    });
    assert.deepEqual(look, preview);
    assert.deepEqual(look.slice(0, 3), ['820px', '46px', true]);
  } finally {
    await viewer.close();
  }

  await page.fill('#doc-title', '');
  const untitled = await withDownload(page, '#btn-export-html');
  assert.equal(untitled.name, '文档.html');
  assert.match(untitled.content, /<title>文档<\/title>/);
});

test('导出 PDF opens the export preview with the title and the inert rendering, when it exists', async () => {
  const { page } = file.web;
  await restart(file.web);
  // Without the export dialog the button does nothing, and nothing breaks.
  const missing = await page.evaluate(() => typeof window.ExportDialog === 'undefined');
  if (missing) {
    await page.click('#btn-print-pdf');
    assert.deepEqual(file.web.problems(), []);
  }
  await page.evaluate(() => {
    window.ExportDialog = window.ExportDialog || {};
    window.realOpen = ExportDialog.open;
    ExportDialog.open = (options) => { window.exportCalls.push(options); };
  });
  const source = '# 打印\n\n<svg onload="alert(1)"><circle r="3"></circle></svg>\n';
  await setDoc(page, '打印稿', source);
  await page.click('#btn-print-pdf');
  await page.fill('#doc-title', '');
  await page.click('#btn-print-pdf');
  // The dialog makes the rendering once it has said that it is working.
  const sent = await page.evaluate(() => Promise.all(window.exportCalls.splice(0).map(
    async (options) => ({ ...options, bodyHtml: await options.bodyHtml() }))));
  const body = await page.evaluate((s) => MdEngine.render(s), source);
  assert.deepEqual(sent, [{ title: '打印稿', bodyHtml: body, wrap: true }, { title: '文档', bodyHtml: body, wrap: true }]);
  if (missing) return;
  // What the dialog shows of it is inert.
  await page.evaluate(() => { ExportDialog.open = window.realOpen; });
  await page.click('#btn-print-pdf');
  await page.waitForSelector('#ex-stage .pdf-page circle', { state: 'attached' });
  assert.doesNotMatch(await page.innerHTML('#ex-stage'), /onload/);
  await page.evaluate(() => ExportDialog.close());
});
