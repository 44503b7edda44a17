// FileSaver in a plain browser (downloads) and with a stand-in native bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pagesForFile } from '../support/page.mjs';
import { nativeBridge, plan as planBridge, calls } from '../support/bridge.mjs';

// Records every object URL made and released, with the blob's type, and the
// name each clicked download link asks for.
function urlSpies() {
  window.urlLog = [];
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    window.urlLog.push(['click', this.download, this.isConnected]);
    return click.call(this);
  };
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (blob) => {
    const url = create.call(URL, blob);
    window.urlLog.push(['create', url, blob.type]);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.urlLog.push(['revoke', url]);
    return revoke.call(URL, url);
  };
}

// Sets the bridge's answers and forgets the calls and object URLs so far.
async function plan(page, commands) {
  await planBridge(page, commands);
  await page.evaluate(() => { window.urlLog = []; });
}

// `web`: a plain browser; `native`: with a stand-in bridge.
const file = pagesForFile({ web: { init: [urlSpies] }, native: { init: [urlSpies, nativeBridge] } });

// Runs `fn(arg)` in the page and collects the single download it starts.
async function withDownload(page, fn, arg) {
  const [download, result] = await Promise.all([page.waitForEvent('download'), page.evaluate(fn, arg)]);
  return { result, name: download.suggestedFilename(), content: await readFile(await download.path(), 'utf8') };
}

const objectUrls = (page) => page.evaluate(() => window.urlLog.filter((e) => e[0] === 'create').length);

test('in a plain browser, saving downloads under the right name and opening is left to the caller', async () => {
  const { page } = file.web;
  assert.equal(await page.evaluate(() => FileSaver.isNative()), false);

  const cases = [
    ['saveAs 笔记.md', (o) => FileSaver.saveAs(o),
      { defaultName: '笔记.md', content: '# 你好\n\n世界', mime: 'text/markdown;charset=utf-8' }, '笔记.md', '# 你好\n\n世界'],
    ['saveAs with defaults', () => FileSaver.saveAs({}), null, 'document.txt', ''],
    ['save over a POSIX path', (o) => FileSaver.save(o), { path: '/Users/me/notes/a.md', content: 'A' }, 'a.md', 'A'],
    ['save over a Windows path', (o) => FileSaver.save(o), { path: 'C:\\docs\\b.html', content: '<p>B</p>' }, 'b.html', '<p>B</p>'],
    // The browser adds an extension to a bare name; the link itself asks for "document".
    ['save without a path', (o) => FileSaver.save(o), { content: 'C' }, 'document.txt', 'C', 'document'],
  ];
  for (const [what, fn, arg, name, content, linkName = name] of cases) {
    await page.evaluate(() => { window.urlLog = []; });
    const got = await withDownload(page, fn, arg);
    assert.deepEqual(got, { result: { ok: true, path: null, web: true }, name, content }, what);
    const clicks = await page.evaluate(() => window.urlLog.filter((e) => e[0] === 'click'));
    assert.deepEqual(clicks, [['click', linkName, true]], what);
  }
  assert.deepEqual(await page.evaluate(() => FileSaver.openFiles({ multiple: true })), { ok: false, web: true });
  assert.deepEqual(file.web.problems(), []);
});

test('download: text gets the given type or a binary default, a Blob goes out unchanged', async () => {
  const { page } = file.web;
  await page.evaluate(() => { window.urlLog = []; });
  const text = await withDownload(page, () => FileSaver.download('a.txt', '文字', 'text/plain;charset=utf-8'));
  const untyped = await withDownload(page, () => FileSaver.download('b.bin', 'xyz', ''));
  const blob = await withDownload(page, () => FileSaver.download('c.svg', new Blob(['<svg/>'], { type: 'image/svg+xml' }), 'text/plain'));
  assert.deepEqual([text.name, text.content, untyped.name, untyped.content, blob.name, blob.content],
    ['a.txt', '文字', 'b.bin', 'xyz', 'c.svg', '<svg/>']);
  const types = await page.evaluate(() => window.urlLog.filter((e) => e[0] === 'create').map((e) => e[2]));
  assert.deepEqual(types, ['text/plain;charset=utf-8', 'application/octet-stream', 'image/svg+xml']);
  assert.equal(await page.locator('a[download]').count(), 0, 'the temporary link is gone');
});

test('the object URL of a download is released 2000 ms later, not at once', async () => {
  const app = await file.env.open({ init: [urlSpies], clock: { time: new Date('2025-03-01T09:00:00Z') } });
  const { page } = app;
  await withDownload(page, () => FileSaver.download('a.md', '# a', 'text/markdown'));
  const log = () => page.evaluate(() => window.urlLog.filter((e) => e[0] !== 'click'));
  const [[, url]] = await log();
  assert.deepEqual(await log(), [['create', url, 'text/markdown']]);
  await page.clock.runFor(1999);
  assert.deepEqual((await log()).length, 1, 'still held after 1999 ms');
  await page.clock.runFor(1);
  assert.deepEqual(await log(), [['create', url, 'text/markdown'], ['revoke', url]]);
  await app.close();
});

test('native saveAs: dialog with one filter, cancel, write, and the download fallback', async () => {
  const { page } = file.native;
  assert.equal(await page.evaluate(() => FileSaver.isNative()), true);

  // The filter follows the proposed name's extension.
  for (const [name, filter] of [['笔记.md', { name: 'MD 文件', extensions: ['md'] }],
    ['Page.HTML', { name: 'HTML 文件', extensions: ['html'] }], ['README', { name: 'TXT 文件', extensions: ['txt'] }]]) {
    await plan(page, { dialog_save: { resolve: null } });
    const result = await page.evaluate((n) => FileSaver.saveAs({ defaultName: n, content: 'x' }), name);
    assert.deepEqual(result, { ok: false, cancelled: true }, `${name}: cancelled`);
    assert.deepEqual(await calls(page), [['dialog_save', { options: { title: '保存文件', defaultPath: name, filters: [filter] } }]]);
    assert.equal(await objectUrls(page), 0, 'nothing downloaded on cancel');
  }

  await plan(page, { dialog_save: { resolve: '/Users/me/笔记.md' }, save_text_file: { resolve: null } });
  assert.deepEqual(await page.evaluate(() => FileSaver.saveAs({ defaultName: '笔记.md', content: '# 新\r\n' })),
    { ok: true, path: '/Users/me/笔记.md' });
  assert.deepEqual((await calls(page))[1], ['save_text_file', { path: '/Users/me/笔记.md', contents: '# 新\r\n' }]);
  assert.equal(await objectUrls(page), 0);

  // Dialog or write rejected: the text goes out as a download under the proposed name.
  const failures = [
    ['dialog rejects', { dialog_save: { reject: 'dialog service unavailable' } }, 'dialog service unavailable'],
    ['write rejects', { dialog_save: { resolve: '/gone/a.md' }, save_text_file: { reject: 'No such file or directory (os error 2)' } },
      'No such file or directory (os error 2)'],
    ['write rejects with an Error', { dialog_save: { resolve: '/ro/a.md' }, save_text_file: { rejectError: 'Permission denied (os error 13)' } },
      'Permission denied (os error 13)'],
  ];
  for (const [what, commands, error] of failures) {
    await plan(page, commands);
    const got = await withDownload(page, () => FileSaver.saveAs({ defaultName: '周报.md', content: '保住这段文字', mime: 'text/markdown;charset=utf-8' }));
    assert.deepEqual(got, {
      result: { ok: true, path: null, web: true, fellBack: true, error },
      name: '周报.md',
      content: '保住这段文字',
    }, what);
  }
});

test('native save: writes over the bound path without a dialog, falls back to a download under its own name', async () => {
  const { page } = file.native;
  await plan(page, { save_text_file: { resolve: null } });
  assert.deepEqual(await page.evaluate(() => FileSaver.save({ path: '/Users/me/a.md', content: 'A' })),
    { ok: true, path: '/Users/me/a.md' });
  assert.deepEqual(await calls(page), [['save_text_file', { path: '/Users/me/a.md', contents: 'A' }]]);

  await plan(page, { save_text_file: { reject: 'No such file or directory (os error 2)' } });
  const got = await withDownload(page, () => FileSaver.save({ path: '/Users/me/removed/a.md', content: '不丢' }));
  assert.deepEqual(got, {
    result: { ok: true, path: null, web: true, fellBack: true, error: 'No such file or directory (os error 2)' },
    name: 'a.md',
    content: '不丢',
  });
  assert.deepEqual(await calls(page), [['save_text_file', { path: '/Users/me/removed/a.md', contents: '不丢' }]]);
});

test('native openFiles: the dialog answer as one path, a list, or a cancel', async () => {
  const { page } = file.native;
  const filters = [{ name: 'Markdown / 文本', extensions: ['md', 'markdown', 'txt'] }, { name: '网页', extensions: ['html', 'htm'] }];
  const texts = { byPath: { '/d/a.md': { resolve: '# A' }, '/d/b.txt': { resolve: 'B' } } };
  const cases = [
    ['single path', '/d/a.md', { ok: true, paths: ['/d/a.md'], files: [['a.md', '# A', '/d/a.md']] }],
    ['array', ['/d/a.md', '/d/b.txt'], { ok: true, paths: ['/d/a.md', '/d/b.txt'], files: [['a.md', '# A', '/d/a.md'], ['b.txt', 'B', '/d/b.txt']] }],
    ['null', null, { ok: false, cancelled: true }],
    ['empty array', [], { ok: false, cancelled: true }],
  ];
  for (const [what, answer, expected] of cases) {
    await plan(page, { dialog_open: { resolve: answer }, read_text_file: texts });
    const result = await page.evaluate(async (f) => {
      const r = await FileSaver.openFiles({ filters: f });
      if (r.files) r.files = await Promise.all(r.files.map(async (file) => [file.name, await file.text(), file.diskPath]));
      return r;
    }, filters);
    assert.deepEqual(result, expected, what);
    assert.deepEqual((await calls(page))[0],
      ['dialog_open', { options: { title: '打开文件', multiple: true, directory: false, filters } }], what);
  }

  await plan(page, { dialog_open: { resolve: null } });
  await page.evaluate(() => FileSaver.openFiles({ multiple: false }));
  assert.deepEqual(await calls(page),
    [['dialog_open', { options: { title: '打开文件', multiple: false, directory: false, filters: [] } }]]);

  await plan(page, { dialog_open: { reject: 'open panel failed' } });
  assert.deepEqual(await page.evaluate(() => FileSaver.openFiles()), { ok: false, error: 'open panel failed' });
});

test('native reads: images as bytes with their type, everything else as UTF-8 text, each with its path', async () => {
  const { page } = file.native;
  const paths = ['/site/img/Logo.PNG', '/site/site.css', '/site/README', '/site/a.b/icon.svg', '/site/x.ico'];
  await plan(page, {
    dialog_open: { resolve: paths },
    read_file_base64: { byPath: { '/site/img/Logo.PNG': { resolve: 'iVBORw0KGgo=' }, '/site/a.b/icon.svg': { resolve: 'PHN2Zy8+' },
      '/site/x.ico': { resolve: '' } } },
    read_text_file: { byPath: { '/site/site.css': { resolve: 'body { color: red }' }, '/site/README': { resolve: '读我\n' } } },
  });
  const result = await page.evaluate(async () => {
    const r = await FileSaver.openFiles({});
    r.files = await Promise.all(r.files.map(async (f) => ({
      name: f.name, type: f.type, diskPath: f.diskPath, isFile: f instanceof File,
      bytes: [...new Uint8Array(await f.arrayBuffer())],
    })));
    return r;
  });
  const utf8 = (s) => [...Buffer.from(s)];
  assert.deepEqual(result, {
    ok: true,
    paths,
    files: [
      { name: 'Logo.PNG', type: 'image/png', diskPath: paths[0], isFile: true, bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] },
      { name: 'site.css', type: 'text/plain;charset=utf-8', diskPath: paths[1], isFile: true, bytes: utf8('body { color: red }') },
      { name: 'README', type: 'text/plain;charset=utf-8', diskPath: paths[2], isFile: true, bytes: utf8('读我\n') },
      { name: 'icon.svg', type: 'image/svg+xml', diskPath: paths[3], isFile: true, bytes: utf8('<svg/>') },
      { name: 'x.ico', type: 'image/x-icon', diskPath: paths[4], isFile: true, bytes: [] },
    ],
  });
  // One read at a time, in the chosen order, each through the right command.
  assert.deepEqual((await calls(page)).slice(1), [
    ['read_file_base64', { path: paths[0] }], ['read_text_file', { path: paths[1] }], ['read_text_file', { path: paths[2] }],
    ['read_file_base64', { path: paths[3] }], ['read_file_base64', { path: paths[4] }],
  ]);
});

test('native reads: one unreadable file among three delivers none of them', async () => {
  const { page } = file.native;
  const paths = ['/d/a.md', '/d/locked.md', '/d/c.md'];
  await plan(page, {
    dialog_open: { resolve: paths },
    read_text_file: { byPath: { '/d/a.md': { resolve: 'A' }, '/d/locked.md': { reject: 'Permission denied (os error 13)' },
      '/d/c.md': { resolve: 'C' } } },
  });
  assert.deepEqual(await page.evaluate(() => FileSaver.openFiles()), { ok: false, error: 'Permission denied (os error 13)' });
  assert.deepEqual((await calls(page)).map((c) => c[1].path), [undefined, '/d/a.md', '/d/locked.md'],
    'reading stops at the failure');

  // readDiskFiles itself rejects with the failure; an empty name reads as 未命名.
  await plan(page, { read_text_file: { byPath: { '/d/': { resolve: '' }, '/d/bad.txt': { reject: 'stream did not contain valid UTF-8' } } } });
  assert.deepEqual(await page.evaluate(async () => (await FileSaver.readDiskFiles(['/d/'])).map((f) => [f.name, f.diskPath])),
    [['未命名', '/d/']]);
  assert.equal(await page.evaluate(() => FileSaver.readDiskFiles(['/d/bad.txt']).then(() => 'resolved', (e) => String(e))),
    'stream did not contain valid UTF-8');
  assert.deepEqual(file.native.problems(), []);
});

test('baseName and base64ToBytes', async () => {
  const { page } = file.web;
  const names = [
    ['C:\\docs\\a.md', 'a.md'], ['/Users/me/a.md', 'a.md'], ['a.md', 'a.md'], ['/Users/me/', ''],
    ['C:\\mixed/dir\\笔记.md', '笔记.md'], ['', ''], [null, ''], [undefined, ''],
  ];
  const gotNames = await page.evaluate((list) => list.map(([p]) => FileSaver.baseName(p === null ? undefined : p)), names);
  assert.deepEqual(gotNames, names.map(([, n]) => n));
  assert.equal(await page.evaluate(() => FileSaver.baseName(null)), '');
  assert.equal(await page.evaluate(() => FileSaver.baseName()), '');

  const decodings = [
    ['AAEC/w==', [0, 1, 2, 255]], ['aGk=', [104, 105]], ['YWJj', [97, 98, 99]], ['+/+/', [251, 255, 191]], ['', []], [null, []],
  ];
  const gotBytes = await page.evaluate((list) => list.map(([t]) => {
    const bytes = FileSaver.base64ToBytes(t === null ? undefined : t);
    return [bytes instanceof Uint8Array, [...bytes]];
  }), decodings);
  assert.deepEqual(gotBytes, decodings.map(([, b]) => [true, b]));
});
