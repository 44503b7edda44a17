// Pictures beside a Markdown file: the relative images of a document bound
// to a file on disk are read through the bridge from its folder (and only
// from there), shown in the preview, and written into what leaves the
// workbench as data URLs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pagesForFile, reloadWithStore } from '../support/page.mjs';
import { nativeBridge, plan, calls } from '../support/bridge.mjs';
import { typeMd } from '../support/md-text.mjs';

const KEY = 'zorv_md_docs_v1';
const fixture = (name) => readFile(new URL(`../fixtures/pictures/${name}`, import.meta.url), 'base64');
const FIG01 = await fixture('fig01.png');
const FIG02 = await fixture('fig02.png');

const TEXT = [
  '# 年鉴',
  '![一](img/fig01.png)',
  '![二](./img/sub/fig%2002.png "标题")',
  '![上](../secret.png) ![根](/abs.png) ![网](http://example.org/x.png) ![文](img/notes.txt)',
  '![缺](img/none.png)',
  '<img src="img/fig01.png" alt="again">',
].join('\n\n');

const doc = (id, filePath, content = TEXT) => ({ id, name: id, content, filePath, updated: 1 });

// The files the stand-in bridge serves, by path.
const disk = (folder) => ({
  read_file_base64: {
    byPath: {
      [`${folder}/img/fig01.png`]: { resolve: FIG01 },
      [`${folder}/img/sub/fig 02.png`]: { resolve: FIG02 },
      [`${folder}/img/none.png`]: { reject: '文件不存在' },
    },
  },
});

// The bridge's answers are set before the page starts, so that its first
// rendering already finds the files.
function planFromSession() {
  const planned = sessionStorage.getItem('bridgePlan');
  if (planned) window.bridgePlan = JSON.parse(planned);
}

function standIns() {
  window.handedOver = [];
  window.addEventListener('DOMContentLoaded', () => {
    HTMLEditor.loadDoc = (title, html) => { window.handedOver.push([title, html]); };
  });
}

const file = pagesForFile({ native: { init: [nativeBridge, planFromSession, standIns] }, web: { init: [standIns] } });

async function start(app, docs, files) {
  await app.page.evaluate((p) => sessionStorage.setItem('bridgePlan', JSON.stringify(p)), files);
  await reloadWithStore(app.page, KEY, docs);
}

const shown = (page) => page.$$eval('#md-preview img', (imgs) =>
  imgs.map((img) => [img.alt, img.getAttribute('src').slice(0, 5), img.complete && img.naturalWidth]));

const reads = async (page) => (await calls(page)).filter(([c]) => c === 'read_file_base64').map(([, a]) => a.path);

const waitShown = (page, count) => page.waitForFunction((n) =>
  [...document.querySelectorAll('#md-preview img')].filter((img) => img.complete && img.naturalWidth > 0).length === n, count);

test('the preview shows the pictures beside the file, each read once, and nothing outside its folder', async () => {
  const { page } = file.native;
  await start(file.native, [doc('book', '/docs/book/year.md')], disk('/docs/book'));
  await waitShown(page, 3);
  assert.deepEqual(await shown(page), [
    ['一', 'blob:', 40], ['二', 'blob:', 24], ['上', '../se', 0], ['根', '/abs.', 0], ['网', 'http:', 0],
    ['文', 'img/n', 0], ['缺', 'img/n', 0], ['again', 'blob:', 40],
  ]);
  // Typing renders again without reading again.
  await typeMd(page, '\n\n![再](img/fig01.png) 加一段');
  await waitShown(page, 4);
  assert.deepEqual([...new Set(await reads(page))].sort(), ['/docs/book/img/fig01.png', '/docs/book/img/none.png', '/docs/book/img/sub/fig 02.png']);
  assert.equal((await reads(page)).length, 3);
});

test('another document, or another folder, reads its own pictures and lets the old ones go', async () => {
  const { page } = file.native;
  await start(file.native, [doc('a', '/docs/book/year.md'), doc('b', '/other/b.md'), doc('loose', '')],
    { ...disk('/docs/book'), read_file_base64: { byPath: { ...disk('/docs/book').read_file_base64.byPath, ...disk('/other').read_file_base64.byPath } } });
  await waitShown(page, 3);
  const first = await page.$eval('#md-preview img', (img) => img.src);
  await page.click('#doc-items li[data-id="b"]');
  await waitShown(page, 3);
  assert.notEqual(await page.$eval('#md-preview img', (img) => img.src), first);
  // The old object URL no longer answers.
  assert.equal(await page.evaluate((url) => fetch(url).then(() => 'live', () => 'revoked'), first), 'revoked');
  const paths = await reads(page);
  assert.ok(paths.includes('/other/img/fig01.png'), paths.join());
  // An unbound document reads nothing.
  await plan(page, disk('/docs/book'));
  await page.click('#doc-items li[data-id="loose"]');
  await typeMd(page, ' ');
  await page.evaluate(() => MD.whenRendered());
  assert.deepEqual(await reads(page), []);
  assert.deepEqual((await shown(page)).map(([, src]) => src).slice(0, 2), ['img/f', './img']);
});

test('the hand-over and the HTML export carry the pictures as data URLs', async () => {
  const { page } = file.native;
  await start(file.native, [doc('book', '/docs/book/year.md')], disk('/docs/book'));
  const srcs = (markup) => [...markup.matchAll(/<img [^>]*?src="([^"]*)"/g)].map((m) => m[1].slice(0, 22));
  const expected = ['data:image/png;base64,', 'data:image/png;base64,', '../secret.png', '/abs.png', 'http://example.org/x.p',
    'img/notes.txt', 'img/none.png', 'data:image/png;base64,'];
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-export-html')]);
  const exported = await readFile(await download.path(), 'utf8');
  assert.deepEqual(srcs(exported), expected);
  assert.ok(exported.includes(`data:image/png;base64,${FIG01}`));

  // The hand-over shows the HTML editor: it goes last.
  await page.click('#btn-send-html');
  await page.waitForFunction(() => window.handedOver.length === 1);
  const [[, html]] = await page.evaluate(() => window.handedOver);
  assert.deepEqual(srcs(html), expected);
  assert.ok(html.includes(`data:image/png;base64,${FIG02}`));
  // Nothing outside the folder was asked for.
  assert.ok((await reads(page)).every((path) => path.startsWith('/docs/book/img/')));
});

test('the export preview shows the pictures', async () => {
  const { page } = file.native;
  await start(file.native, [doc('book', '/docs/book/year.md', '# 图\n\n![一](img/fig01.png)\n')], disk('/docs/book'));
  await page.click('#btn-print-pdf');
  await page.waitForSelector('#ex-overlay:not(.hidden) .pdf-page');
  const drawn = await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('#ex-stage img')];
    return imgs.length && imgs.every((img) => img.complete && img.naturalWidth === 40) && imgs[0].getAttribute('src').slice(0, 11);
  });
  assert.equal(await drawn.jsonValue(), 'data:image/');
  await page.evaluate(() => ExportDialog.close());
});

test('in a plain browser nothing changes', async () => {
  const { page } = file.web;
  await reloadWithStore(page, KEY, [doc('book', '/docs/book/year.md')]);
  assert.deepEqual((await shown(page)).map(([, src]) => src), ['img/f', './img', '../se', '/abs.', 'http:', 'img/n', 'img/n', 'img/f']);
  await page.click('#btn-send-html');
  await page.waitForFunction(() => window.handedOver.length === 1);
  assert.ok(!(await page.evaluate(() => window.handedOver[0][1])).includes('data:'));
});

test('the sanitiser keeps pictures given as object and data URLs, and only on images', async () => {
  const { page } = file.web;
  const kept = await page.evaluate(() => {
    const url = URL.createObjectURL(new Blob(['x'], { type: 'image/png' }));
    const out = SafeHtml.html(`<img src="${url}"><img src="data:image/png;base64,AA"><a href="${url}">a</a>` +
      '<img src="blob:https://elsewhere.example/1">');
    URL.revokeObjectURL(url);
    return out.replace(url, 'OWN');
  });
  assert.equal(kept, '<img src="OWN"><img src="data:image/png;base64,AA"><a>a</a><img>');
});
