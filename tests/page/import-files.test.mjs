// Importing batches into the HTML editor: the 打开 .html button through the
// native dialog (stand-in bridge) and the browser's file input, binding to
// the chosen paths, the documents made from pages and Markdown files, the
// notice, the preview for styled pages, and every alert with its exact text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pagesForFile, reloadWithStore, storedList } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';
import { nativeBridge, plan, calls } from '../support/bridge.mjs';

const KEY = 'zorv_html_docs_v1';
const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const MISSING_TAIL = '\n\n两个办法任选：\n· 选中 .html 时把同目录的 .css 和图片一起多选；\n· 或直接把整个文件夹拖进窗口，资源会自动按文件名配对内联。';
const MISSING_HEAD = '以下外部资源没有找到（对应位置会显示占位框）：\n\n';

// In the page: files from specs [name, text, type], imported without waiting
// for the closing alert.
function pageHelpers() {
  window.makeFiles = (specs) => specs.map(([name, content = '', type = '']) => new File([content], name, { type }));
  window.startImport = (specs) => {
    window.imported = false;
    HTMLEditor.importFiles(window.makeFiles(specs)).then(() => { window.imported = true; });
  };
}

const file = pagesForFile({ native: { init: [nativeBridge, pageHelpers] }, web: { init: [pageHelpers] } });

async function restart(app) {
  await reloadWithStore(app.page, KEY);
  await app.page.click('#tab-html');
  await app.page.evaluate(() => { window.bridgeCalls = []; });
  return app.page;
}

const stored = (page) => storedList(page, KEY);

// Waits until the import is over, answering its alert on the way; answers
// the alert's text (or null) and the notice.
async function finished(page) {
  await page.waitForFunction(() => window.imported || document.querySelector('.ui-overlay'));
  const alert = await page.evaluate(() => document.querySelector('.ui-overlay .ui-msg')?.textContent ?? null);
  if (alert !== null) await page.click('.ui-overlay .ui-btn');
  await page.waitForFunction(() => window.imported);
  const toast = await page.evaluate(() => {
    const el = document.getElementById('toast');
    const text = el.classList.contains('hidden') ? '' : el.textContent;
    el.classList.add('hidden');
    return text;
  });
  return { alert, toast };
}

const shown = (page) => page.evaluate(() => ({
  items: [...document.querySelectorAll('#html-doc-items li')].map((li) => `${li.classList.contains('active') ? '*' : ''}${li.textContent}`),
  title: document.getElementById('html-title').value,
  preview: !document.getElementById('html-frame').classList.contains('hidden')
    && document.getElementById('btn-html-preview').classList.contains('btn-primary'),
  savedTo: document.getElementById('html-saved-to').textContent,
}));

test('打开 .html through the native dialog: filters, a styled page with its image, a Markdown file, binding and preview', async () => {
  const page = await restart(file.native);
  const site = '<!doctype html><html><head><link rel="stylesheet" href="css/site.css"></head>' +
    '<body class="article"><h1 onclick="steal()">报告</h1><p>正文 <img src="img/Logo.png" alt="logo"></p><script>steal()</script></body></html>';
  await plan(page, {
    dialog_open: { resolve: ['/docs/site/index.html', '/docs/site/css/site.css', '/docs/site/img/logo.png', '/docs/notes/读我.md'] },
    read_text_file: { byPath: {
      '/docs/site/index.html': { resolve: site },
      '/docs/site/css/site.css': { resolve: '.article h1 { color: rgb(10, 20, 30); }' },
      '/docs/notes/读我.md': { resolve: '# 读我\n\n<b onclick=steal()>粗</b><script>steal()</script>\n' },
    } },
    read_file_base64: { byPath: { '/docs/site/img/logo.png': { resolve: PNG_1PX } } },
  });
  await page.evaluate(() => { window.imported = false; });
  await page.click('#btn-html-import');
  await page.waitForFunction(() => document.querySelectorAll('#html-doc-items li').length === 3);
  assert.deepEqual((await page.evaluate(() => window.bridgeCalls))[0], ['dialog_open', { options: {
    title: '打开文件', multiple: true, directory: false,
    filters: [
      { name: '网页 / Markdown', extensions: ['html', 'htm', 'md', 'markdown', 'txt'] },
      { name: '样式与图片（与网页同批选中即自动内联）', extensions: ['css', 'png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'avif'] },
      { name: '全部文件', extensions: ['*'] },
    ],
  } }]);
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), '已导入 2 份文档（含外部样式），已关联源文件');
  assert.equal(await page.locator('.ui-overlay').count(), 0, 'nothing was missing');

  const [note, web1] = await stored(page);
  assert.deepEqual([note.title, note.filePath, note.css, note.bodyClass], ['读我', '/docs/notes/读我.md', '', '']);
  assert.match(note.content, /<h1[^>]*>读我<\/h1>/);
  assert.match(note.content, /<b>粗<\/b>/);
  assert.doesNotMatch(note.content, /onclick|<script/i);
  assert.deepEqual([web1.title, web1.filePath, web1.css, web1.bodyClass],
    ['index', '/docs/site/index.html', '\n.article h1 { color: rgb(10, 20, 30); }', 'article']);
  assert.equal(web1.content, `<h1>报告</h1><p>正文 <img src="data:image/png;base64,${PNG_1PX}" alt="logo"></p>`);

  // The Markdown file came last and is current; the page was styled, so the
  // preview is on for it.
  await page.waitForFunction(() => !document.getElementById('html-frame').classList.contains('hidden'));
  assert.deepEqual(await shown(page), { items: ['*读我', 'index', '未命名网页'], title: '读我', preview: true, savedTo: '已关联 读我.md' });

  // The page shows styled in the editor, its image drawn.
  await page.click('#html-doc-items li:nth-child(2)');
  await page.waitForFunction(() => document.querySelector('#html-editor img')?.complete);
  assert.deepEqual(await page.evaluate(() => [
    getComputedStyle(document.querySelector('#html-editor h1')).color,
    document.querySelector('#html-editor img').naturalWidth,
    document.getElementById('html-editor').classList.contains('article'),
  ]), ['rgb(10, 20, 30)', 1, true]);

  // The next panel starts in the folder of the page shown.
  await plan(page, { dialog_open: { resolve: null } });
  await page.click('#btn-html-import');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal((await page.evaluate(() => window.bridgeCalls))[0][1].options.folder, '/docs/site');
  assert.deepEqual(file.native.problems(), []);
});

test('a cancelled native dialog does nothing; a failed one says 打开失败', async () => {
  const page = await restart(file.native);
  const before = await stored(page);
  const cases = [
    ['cancelled', { dialog_open: { resolve: null } }, null],
    ['dialog fails', { dialog_open: { reject: 'no window' } }, '打开失败：no window'],
    ['a read fails', { dialog_open: { resolve: ['/a.html'] }, read_text_file: { byPath: { '/a.html': { reject: 'Permission denied' } } } },
      '打开失败：Permission denied'],
  ];
  for (const [what, commands, expected] of cases) {
    await plan(page, commands);
    await page.click('#btn-html-import');
    if (expected) await page.waitForSelector('.ui-overlay');
    else await page.waitForFunction(() => window.bridgeCalls.length > 0);
    await holdsFor(50);  // a late alert or document would have come
    const alert = await page.evaluate(() => document.querySelector('.ui-overlay .ui-msg')?.textContent ?? null);
    if (alert !== null) await page.click('.ui-overlay .ui-btn');
    assert.equal(alert, expected, what);
    assert.deepEqual(await stored(page), before, what);
  }
});

test('打开 .html in a browser: the hidden input, unbound documents, the same files again', async () => {
  const page = await restart(file.web);
  assert.equal(await page.$eval('#html-file', (el) => el.accept),
    '.html,.htm,.md,.markdown,.txt,.css,.png,.jpg,.jpeg,.gif,.webp,.svg,.bmp,.avif,text/html,text/markdown,text/plain,text/css,image/*');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btn-html-import')]);
  assert.equal(chooser.isMultiple(), true);
  const files = [
    { name: 'Page.HTM', mimeType: 'text/html', buffer: Buffer.from('<style>p{color:red}</style><p>网页</p>') },
    { name: 'a.b.txt', mimeType: 'text/plain', buffer: Buffer.from('*文本*') },
  ];
  await chooser.setFiles(files);
  await page.waitForFunction(() => document.querySelectorAll('#html-doc-items li').length === 3);
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), '已导入 2 份文档（含外部样式）');
  const docs = await stored(page);
  assert.deepEqual(docs.slice(0, 2).map((d) => [d.title, d.filePath, d.css]), [['a.b', '', ''], ['Page', '', '\np{color:red}']]);
  assert.equal(docs[0].content, '<p><em>文本</em></p>\n');
  assert.equal(docs[1].content, '<p>网页</p>', 'a leading style element belongs to the head');
  assert.equal(await page.$eval('#html-file', (el) => el.value), '', 'the input is cleared');
  assert.equal((await shown(page)).savedTo, '未保存到文件');

  await page.setInputFiles('#html-file', files.slice(0, 1));
  await page.waitForFunction(() => document.querySelectorAll('#html-doc-items li').length === 4);
  assert.deepEqual(file.web.problems(), []);
});

test('batches without a page or a note: the two alerts, and nothing is created', async () => {
  const page = await restart(file.web);
  const before = await stored(page);
  const cases = [
    [[['site.css', 'p{}'], ['Logo.PNG', 'png'], ['a.avif', ''], ['b.JPEG', '']],
      '这批文件里只有样式和图片，没有 .html 网页文件。\n请把网页文件和它同目录的资源一起选中，或直接把整个文件夹拖进窗口。'],
    [[['app.js', 'x'], ['lib.js', 'y']], '这批文件里没有可打开的 .html / .md 文件。'],
    [[['site.css', 'p{}'], ['app.js', 'x']], '这批文件里没有可打开的 .html / .md 文件。'],
  ];
  for (const [files, expected] of cases) {
    await page.evaluate((f) => window.startImport(f), files);
    assert.deepEqual(await finished(page), { alert: expected, toast: '' }, files.map((f) => f[0]).join());
  }
  await page.evaluate(() => window.startImport([]));
  assert.deepEqual(await finished(page), { alert: null, toast: '' }, 'an empty batch');
  assert.deepEqual(await stored(page), before);
});

test('the missing list: each reference once, ten lines at most, then how many more', async () => {
  const page = await restart(file.web);
  const refs = (n, prefix) => Array.from({ length: n }, (_, i) => `<img src="img/${prefix}${i + 1}.png">`).join('');
  const cases = [
    ['ten', `${refs(10, 'a')}<img src="img/a1.png">`, Array.from({ length: 10 }, (_, i) => `img/a${i + 1}.png`).join('\n')],
    ['twelve over two pages, one repeated', [`${refs(7, 'b')}<link rel="stylesheet" href="https://cdn.example/x.css">`, `${refs(5, 'b')}${refs(4, 'c')}`],
      // Style sheets are looked at before images.
      ['https://cdn.example/x.css', ...Array.from({ length: 7 }, (_, i) => `img/b${i + 1}.png`), 'img/c1.png', 'img/c2.png'].join('\n') + '\n…另有 2 项'],
  ];
  for (const [what, html, lines] of cases) {
    const pages = Array.isArray(html) ? html : [html];
    await page.evaluate((p) => window.startImport(p.map((h, i) => [`p${i}.html`, h])), pages);
    const got = await finished(page);
    assert.equal(got.alert, MISSING_HEAD + lines + MISSING_TAIL, what);
    assert.equal(got.toast, `已导入 ${pages.length} 份文档`, what);
  }
});

test('a page and a Markdown file: the note is current and gets the preview when the page was styled', async () => {
  const page = await restart(file.web);
  const cases = [
    ['styled', '<style>h2{color:red}</style><h2>页</h2>', true, '已导入 2 份文档（含外部样式）'],
    ['only white space as style', '<style>\n  </style><h2>页</h2>', false, '已导入 2 份文档'],
  ];
  for (const [what, html, preview, toast] of cases) {
    await page.evaluate((h) => window.startImport([['note.markdown', '## 记'], ['site.html', h]]), html);
    assert.deepEqual(await finished(page), { alert: null, toast }, what);
    if (preview) await page.waitForFunction(() => !document.getElementById('html-frame').classList.contains('hidden'));
    const view = await shown(page);
    assert.deepEqual([view.items[0], view.items[1], view.title, view.preview], ['*note', 'site', 'note', preview], what);
    const docs = await stored(page);
    assert.deepEqual([docs[0].css, docs[0].content], ['', '<h2 id="记" tabindex="-1">记</h2>\n'], what);
    if (preview) await page.click('#btn-html-preview');
  }
});

test('pages by other names, a failed read keeps what was made, and nothing happens before the editor starts', async () => {
  const page = await restart(file.web);
  await page.evaluate(() => window.startImport([['a.XHTML', '<p>x</p>'], ['index', '<p>i</p>', 'text/html'], ['b.HTML', '<p>b</p>']]));
  assert.equal((await finished(page)).toast, '已导入 3 份文档');
  assert.deepEqual((await stored(page)).slice(0, 3).map((d) => d.title), ['b', 'index', 'a']);

  await page.evaluate(() => {
    window.imported = false;
    const broken = { name: 'broken.html', type: '', size: 1, text: () => Promise.reject(new Error('The file was removed')) };
    HTMLEditor.importFiles([...window.makeFiles([['first.html', '<p>1</p>']]), broken, ...window.makeFiles([['after.md', 'x']])])
      .then(() => { window.imported = true; });
  });
  assert.deepEqual(await finished(page), { alert: '打开失败：The file was removed', toast: '' });
  assert.deepEqual((await stored(page)).slice(0, 2).map((d) => d.title), ['first', 'b']);
  assert.equal((await shown(page)).title, 'first');

  const early = await file.env.open({ stubs: { 'assets/js/app.js': '' } });
  const result = await early.page.evaluate(async () => {
    const answer = await HTMLEditor.importFiles([new File(['<p>x</p>'], 'a.html')]);
    return [answer, localStorage.getItem('zorv_html_docs_v1'), document.querySelectorAll('.ui-overlay').length];
  });
  assert.deepEqual(result, [undefined, null, 0]);
  await early.close();
});

test('edits not yet saved stay with their document when an import makes another one current', async () => {
  const page = await restart(file.web);
  await page.fill('#html-title', '草稿');
  await page.evaluate(() => {
    const editor = document.getElementById('html-editor');
    editor.innerHTML = '<p>刚打的字</p>';
    editor.dispatchEvent(new Event('input', { bubbles: true }));
    window.startImport([['new.html', '<p>新</p>']]);
  });
  await finished(page);
  const docs = await stored(page);
  assert.deepEqual(docs.map((d) => [d.title, d.content]), [['new', '<p>新</p>'], ['草稿', '<p>刚打的字</p>']]);
});

test('a page opened from a path brings what it names beside it on disk, and nothing from elsewhere', async () => {
  const page = await restart(file.native);
  const pandoc = (name, encoding = 'utf8') => readFile(new URL(`../fixtures/import/pandoc/${name}`, import.meta.url), encoding);
  const [report, sheet, chart] = await Promise.all([pandoc('report.html'), pandoc('style.css'), pandoc('img/chart.png', 'base64')]);
  const readPaths = async () => (await calls(page)).filter(([c]) => c.startsWith('read_')).map(([c, a]) => `${c === 'read_text_file' ? 'T' : 'B'} ${a.path}`);

  // The pandoc guide chosen alone: its sheet and its figure come from disk.
  await plan(page, {
    dialog_open: { resolve: ['/docs/guide/report.html'] },
    read_text_file: { byPath: { '/docs/guide/report.html': { resolve: report }, '/docs/guide/style.css': { resolve: sheet } } },
    read_file_base64: { byPath: { '/docs/guide/img/chart.png': { resolve: chart } } },
  });
  await page.evaluate(() => { window.imported = false; });
  await page.click('#btn-html-import');
  await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  assert.equal(await page.textContent('#toast'), '已导入 1 份文档（含外部样式），已关联源文件');
  assert.equal(await page.locator('.ui-overlay').count(), 0, 'nothing was missing');
  const [guide] = await stored(page);
  assert.ok(guide.css.includes('th { background: rgb(230, 238, 250); }'), guide.css);
  assert.ok(guide.content.includes(`<img src="data:image/png;base64,${chart}" alt="销售趋势">`), guide.content);
  assert.deepEqual(await readPaths(), ['T /docs/guide/report.html', 'T /docs/guide/style.css', 'B /docs/guide/img/chart.png']);

  // A page whose folder is given by the caller: references in and below it
  // are read (a sheet's @import from the sheet's folder), media by type;
  // what is too large is named so, not as missing.
  const BIG = 'A'.repeat(Math.ceil((2 * 1024 * 1024 + 1) / 3) * 4);
  await plan(page, {
    read_text_file: { byPath: {
      '/site/css/theme.css': { resolve: '@import "parts/base.css"; h1 { color: rgb(1, 2, 3); }' },
      '/site/css/parts/base.css': { resolve: 'p { margin: 3px; }' },
    } },
    read_file_base64: { byPath: {
      '/site/img/big.png': { resolve: BIG },
      '/site/img/refused.png': { reject: '文件太大，超过读取上限' },
      '/site/img/gone.png': { reject: '文件不存在' },
      '/site/media/clip.mp4': { resolve: 'AAAA' },
      '/site/img/a%b.png': { resolve: chart },
    } },
  });
  const html = '<link rel="stylesheet" href="css/theme.css?v=3"><h1>x</h1>' +
    '<img src="../up.png"><img src="/abs.png"><img src="http://example.org/w.png"><img src="img/notes.txt">' +
    '<img src="img/big.png"><img src="img/refused.png"><img src="img/gone.png"><img src="./img/a%25b.png">' +
    '<video poster="media/clip.mp4"><source src="media/clip.mp4"></video>';
  await page.evaluate((h) => {
    window.imported = false;
    HTMLEditor.importFiles(window.makeFiles([['page.html', h]]), { basePath: '/site/' }).then(() => { window.imported = true; });
  }, html);
  const { alert } = await finished(page);
  assert.equal(alert, `${MISSING_HEAD}../up.png\n/abs.png\nimg/notes.txt\nimg/big.png（文件过大，未内联）\n` +
    `img/refused.png（文件过大，未内联）\nimg/gone.png\nmedia/clip.mp4${MISSING_TAIL}`);
  assert.deepEqual(await readPaths(), ['T /site/css/theme.css', 'T /site/css/parts/base.css', 'B /site/img/big.png',
    'B /site/img/refused.png', 'B /site/img/gone.png', 'B /site/img/a%b.png', 'B /site/media/clip.mp4']);
  const [made] = await stored(page);
  assert.equal(made.css, '\np { margin: 3px; }\n@import "parts/base.css"; h1 { color: rgb(1, 2, 3); }');
  assert.ok(made.content.includes('<source src="data:video/mp4;base64,AAAA">'), made.content);
  assert.ok(made.content.includes(`<img src="data:image/png;base64,${chart}">`), made.content);
  assert.ok(made.content.includes('<video poster="media/clip.mp4">'), made.content);
});

test('in a browser, a page brings nothing from disk', async () => {
  const page = await restart(file.web);
  await page.evaluate(() => {
    window.startImport([['page.html', '<link rel="stylesheet" href="a.css"><img src="img/a.png">']]);
  });
  assert.equal((await finished(page)).alert, `${MISSING_HEAD}a.css\nimg/a.png${MISSING_TAIL}`);
  await page.evaluate(() => {
    window.imported = false;
    HTMLEditor.importFiles(window.makeFiles([['page.html', '<img src="img/a.png">']]), { basePath: '/site' })
      .then(() => { window.imported = true; });
  });
  assert.equal((await finished(page)).alert, `${MISSING_HEAD}img/a.png${MISSING_TAIL}`);
});
