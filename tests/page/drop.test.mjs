// The whole-window drop: the overlay through a drag, what counts as a file
// drag, the kinds of files, collecting (folders, limits, duplicates) and the
// routing of a drop with its alerts and its summary. The Markdown workbench
// is the real one; the HTML import is a stand-in that records its batches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile, reloadWithStore, storedList } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';

const KEY = 'zorv_md_docs_v1';
const DEFAULT_CONTENT = '# 未命名文档\n\n开始写…\n';

const ALERTS = {
  noFiles: '这次拖放没有读到文件。\n· 拖的是文件夹：请等窗口提示"松手即导入"再松手；\n· 拖的是纯文本或链接：请改用「打开 .md」按钮。',
  assetsOnly: '投进来的都是样式或图片文件，没有 .html 网页。\n把网页和它同目录的 .css / 图片一起选中再拖，外部样式就会自动内联。',
  pdf: 'PDF 已经不在工作台的支持范围了。\n本工作台只做两件事：Markdown 编辑、HTML 编辑（都能导出 PDF）。\n需要改 PDF 里的文字，请先在别处转成 .md 或 .html 再拖进来。',
  nothing: '没认出可导入的文件。\n支持：.md / .markdown / .txt、.html（连同同批 .css 与图片），也可以直接拖文件夹。',
};

// The import records each batch and shows a notice of its own. With
// `holdImport` set it settles only on `finishImport()`, so that waiting for
// it and replacing its notice can be seen.
function importStandIn() {
  window.imports = [];
  window.holdImport = false;
  window.addEventListener('DOMContentLoaded', () => {
    HTMLEditor.importFiles = (list) => {
      window.imports.push(Array.from(list, (f) => f.name));
      UI.toast('导入自己的通知');
      if (!window.holdImport) return Promise.resolve();
      return new Promise((resolve) => { window.finishImport = resolve; });
    };
  });
}

// In the page: files from specs [name, text, type, lastModified], and a drop
// of them as a real DataTransfer, through the whole drag.
function pageHelpers() {
  window.makeFiles = (specs) => specs.map(([name, text = '', type = '', lastModified = 1]) =>
    new File([text], name, { type, lastModified }));
  window.dropFiles = (specs, targetSelector = '#md-editor') => {
    const dt = new DataTransfer();
    for (const file of window.makeFiles(specs)) dt.items.add(file);
    const target = document.querySelector(targetSelector);
    const fire = (type) => {
      const event = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return [fire('dragenter'), fire('dragover'), fire('drop')];
  };
}

const file = pageForFile({ init: [importStandIn, pageHelpers] });

async function restart() {
  await reloadWithStore(file.app.page, KEY);
}

const stored = (page) => storedList(page, KEY);
const shownView = (page) => page.evaluate(() =>
  ['md', 'html'].filter((v) => !document.getElementById(`view-${v}`).classList.contains('hidden'))
    .concat([...document.querySelectorAll('.tab.active')].map((t) => t.dataset.view)).join('/'));
const overlayShown = (page) => page.$eval('#drop-overlay', (el) => !el.classList.contains('hidden'));

// The outcome of a drop once it has settled: the alert (answered) or the
// summary notice, the new Markdown documents (oldest first), the batches the
// HTML import got, and the view.
async function outcome(page, docsBefore = 1) {
  await page.waitForFunction(() => document.querySelector('.ui-overlay')
    || (!document.getElementById('toast').classList.contains('hidden')
      && document.getElementById('toast').textContent !== '导入自己的通知'));
  const alert = await page.evaluate(() => document.querySelector('.ui-overlay .ui-msg')?.textContent ?? null);
  if (alert !== null) await page.click('.ui-overlay .ui-btn');
  const toast = await page.evaluate(() => {
    const el = document.getElementById('toast');
    return el.classList.contains('hidden') ? '' : el.textContent;
  });
  const docs = (await stored(page)).slice(0, -docsBefore).reverse().map((d) => [d.name, d.content]);
  return { alert, toast, docs, imports: await page.evaluate(() => window.imports), view: await shownView(page) };
}

test('a file drag shows the overlay over nested elements until it leaves or ends; a text drag is left alone', async () => {
  const { page } = file.app;
  await restart();
  const result = await page.evaluate(() => {
    const fileDrag = new DataTransfer();
    fileDrag.items.add(new File(['x'], 'a.md'));
    // Outside a real drag the engine ignores the drop effect; this one keeps it.
    let effect = 'none';
    Object.defineProperty(fileDrag, 'dropEffect', { get: () => effect, set: (v) => { effect = v; } });
    const textDrag = new DataTransfer();
    textDrag.setData('text/plain', '选中的文字');
    const overlay = document.getElementById('drop-overlay');
    const log = [];
    const fire = (type, dt, target) => {
      const event = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      log.push(`${type}:${event.defaultPrevented ? 'cancelled' : 'kept'}:${dt.dropEffect}:${overlay.classList.contains('hidden') ? 'hidden' : 'shown'}`);
    };
    const editor = document.getElementById('md-editor');
    const toolbar = document.getElementById('md-toolbar');
    fire('dragenter', textDrag, editor);
    fire('dragover', textDrag, editor);
    fire('drop', textDrag, editor);
    fire('dragenter', fileDrag, document.body);
    fire('dragenter', fileDrag, toolbar);
    fire('dragover', fileDrag, toolbar);
    fire('dragleave', fileDrag, document.body);
    fire('dragenter', fileDrag, editor);
    fire('dragleave', fileDrag, toolbar);
    fire('dragleave', fileDrag, editor);
    fire('dragleave', fileDrag, editor);
    fire('dragover', fileDrag, editor);
    fire('dragend', fileDrag, editor);
    fire('dragenter', fileDrag, editor);
    fire('dragleave', fileDrag, editor);
    return log;
  });
  assert.deepEqual(result, [
    'dragenter:kept:none:hidden',
    'dragover:kept:none:hidden',
    'drop:kept:none:hidden',
    'dragenter:cancelled:copy:shown',
    'dragenter:cancelled:copy:shown',
    'dragover:cancelled:copy:shown',
    'dragleave:kept:copy:shown',
    'dragenter:cancelled:copy:shown',
    'dragleave:kept:copy:shown',
    'dragleave:kept:copy:hidden',
    'dragleave:kept:copy:hidden', // never below zero: the next enter shows it again
    'dragover:cancelled:copy:shown',
    'dragend:kept:copy:hidden', // depth back to 0, so one leave hides it below
    'dragenter:cancelled:copy:shown',
    'dragleave:kept:copy:hidden',
  ]);
  assert.equal(await overlayShown(page), false);
  assert.deepEqual(await page.evaluate(() => window.imports), []);
});

test('hasFiles looks at the file list, the items and the types', async () => {
  const { page } = file.app;
  const answers = await page.evaluate(() => [
    App.hasFiles({}),
    App.hasFiles({ dataTransfer: null }),
    App.hasFiles({ dataTransfer: { files: [{}], items: [], types: [] } }),
    App.hasFiles({ dataTransfer: { files: [], items: [{ kind: 'string' }, { kind: 'file' }], types: [] } }),
    App.hasFiles({ dataTransfer: { files: [], items: [], types: ['text/plain', 'Files'] } }),
    App.hasFiles({ dataTransfer: { types: ['Files'] } }),
    App.hasFiles({ dataTransfer: { files: [], items: [{ kind: 'string' }], types: ['text/plain', 'text/uri-list'] } }),
  ]);
  assert.deepEqual(answers, [false, false, true, true, true, true, false]);
});

test('classify: names first, then media types, README-like names, and style sheets stay assets', async () => {
  const cases = [
    ['report.pdf', '', 'pdf'], ['REPORT.PDF', 'text/html', 'pdf'], ['scan', 'application/pdf', 'pdf'],
    ['page.html', '', 'html'], ['Page.HTM', 'text/plain', 'html'], ['a.xhtml', '', 'html'],
    ['index', 'text/html', 'html'], ['page.php', 'TEXT/HTML', 'html'],
    ['a.md', '', 'md'], ['b.Markdown', '', 'md'], ['c.mdown', '', 'md'], ['d.mkd', '', 'md'], ['e.MKDN', '', 'md'],
    ['f.mdwn', '', 'md'], ['g.txt', 'text/plain', 'md'], ['h.text', '', 'md'], ['notes.mdx', 'text/markdown', 'md'],
    ['x.log', 'text/plain', 'md'], ['data.bin', 'application/x-markdown', 'md'],
    ['README', '', 'md'], ['LICENSE', 'text/plain', 'md'], ['Makefile', 'text/x-makefile', 'md'],
    ['archive', 'application/zip', 'asset'], ['v1.2.tar', '', 'asset'],
    ['style.css', 'text/css', 'asset'], ['app.js', 'text/javascript', 'asset'], ['data.csv', 'text/csv', 'asset'],
    ['logo.png', 'image/png', 'asset'], ['Logo.PNG', '', 'asset'], ['a.verylongext', '', 'md'],
    ['', '', 'md'], ['', 'image/png', 'asset'],
  ];
  const kinds = await file.app.page.evaluate((list) => list.map(([name, type]) => App.classify({ name, type })), cases);
  assert.deepEqual(kinds.map((kind, i) => `${cases[i][0]}|${cases[i][1]} → ${kind}`),
    cases.map(([name, type, kind]) => `${name}|${type} → ${kind}`));
});

test('a document takes its title from its file name; pictures are known by their ending', async () => {
  const titles = [
    ['周报.md', '周报'], ['a.MARKDOWN', 'a'], ['b.mdown', 'b'], ['c.txt', 'c'], ['d.text', 'd'],
    ['page.HTM', 'page'], ['x.xhtml', 'x'], ['notes.html.md', 'notes.html'], ['page.md.html', 'page.md'],
    ['v1.2.md', 'v1.2'], ['README', 'README'], ['style.css', 'style.css'], ['', ''],
  ];
  const pictures = [
    ['a.png', 'image/png'], ['B.JPG', 'image/jpeg'], ['c.jpeg', 'image/jpeg'], ['d.svg', 'image/svg+xml'],
    ['e.ico', 'image/x-icon'], ['f.avif', 'image/avif'], ['g.css', ''], ['png', ''], ['h.constructor', ''],
    ['dir.png/x', ''], ['', ''],
  ];
  const answers = await file.app.page.evaluate(([t, p]) => ({
    titles: t.map(([name]) => FileKinds.titleOf(name)),
    pictures: p.map(([name]) => FileKinds.imageType(name)),
  }), [titles, pictures]);
  assert.deepEqual(answers.titles.map((title, i) => `${titles[i][0]} → ${title}`), titles.map(([n, title]) => `${n} → ${title}`));
  assert.deepEqual(answers.pictures.map((type, i) => `${pictures[i][0]} → ${type}`),
    pictures.map(([n, type]) => `${n} → ${type}`));
});

test('routing a drop: documents, the import batch, the view and the one message', async () => {
  const { page } = file.app;
  const cases = [
    {
      what: 'two notes, a page with its style sheet and image',
      files: [['a.md', '# A'], ['page.css', 'p{}', 'text/css'], ['b.markdown', '# B'], ['page.html', '<p>x</p>', 'text/html'],
        ['logo.png', 'png', 'image/png']],
      docs: [['a', '# A'], ['b', '# B']], imports: [['page.html', 'page.css', 'logo.png']],
      view: 'md/md', toast: '已导入：2 份 Markdown、1 个网页', alert: null,
    },
    {
      what: 'a tie goes to Markdown',
      files: [['one.html', '<p>1</p>'], ['one.md', '1']],
      docs: [['one', '1']], imports: [['one.html']], view: 'md/md', toast: '已导入：1 份 Markdown、1 个网页', alert: null,
    },
    {
      what: 'more pages than notes, pages of every kind',
      files: [['x.html', ''], ['y.HTM', ''], ['z.xhtml', ''], ['index', '<p>i</p>', 'text/html'], ['n.txt', 'n', 'text/plain']],
      docs: [['n', 'n']], imports: [['x.html', 'y.HTM', 'z.xhtml', 'index']],
      view: 'html/html', toast: '已导入：1 份 Markdown、4 个网页', alert: null,
    },
    {
      what: 'assets only: an alert, nothing imported',
      files: [['style.css', 'p{}', 'text/css'], ['logo.png', 'png', 'image/png']],
      docs: [], imports: [], view: 'md/md', toast: '', alert: ALERTS.assetsOnly,
    },
    {
      what: 'assets and a PDF: still the assets alert',
      files: [['style.css', 'p{}', 'text/css'], ['report.pdf', '%PDF', 'application/pdf']],
      docs: [], imports: [], view: 'md/md', toast: '', alert: ALERTS.assetsOnly,
    },
    {
      what: 'a PDF alone',
      files: [['report.pdf', '%PDF', 'application/pdf']],
      docs: [], imports: [], view: 'md/md', toast: '', alert: ALERTS.pdf,
    },
    {
      what: 'a PDF with a note',
      files: [['report.pdf', '%PDF'], ['notes.md', '# N']],
      docs: [['notes', '# N']], imports: [], view: 'md/md',
      toast: '已导入：1 份 Markdown（1 个 PDF 已跳过：工作台不再支持 PDF 导入）', alert: null,
    },
    {
      what: 'assets beside notes are dropped silently',
      files: [['notes.md', 'n'], ['pic.png', 'png', 'image/png']],
      docs: [['notes', 'n']], imports: [], view: 'md/md', toast: '已导入：1 份 Markdown', alert: null,
    },
    {
      what: 'README, an empty note, names keep all but their Markdown ending',
      files: [['README', 'read me'], ['empty.md', ''], ['a.b.TXT', 'ab'], ['notes.mdx', 'x', 'text/markdown']],
      docs: [['README', 'read me'], ['empty', DEFAULT_CONTENT], ['a.b', 'ab'], ['notes.mdx', 'x']],
      imports: [], view: 'md/md', toast: '已导入：4 份 Markdown', alert: null,
    },
    {
      what: 'the same file twice is imported once; another time is another file',
      files: [['a.md', 'same', '', 5], ['a.md', 'same', '', 5], ['a.md', 'same', '', 6]],
      docs: [['a', 'same'], ['a', 'same']], imports: [], view: 'md/md', toast: '已导入：2 份 Markdown', alert: null,
    },
  ];
  for (const c of cases) {
    await restart();
    await page.click('#tab-md');
    const cancelled = await page.evaluate((files) => window.dropFiles(files), c.files);
    assert.deepEqual(cancelled, [true, true, true], c.what);
    const got = await outcome(page);
    assert.deepEqual(got, { alert: c.alert, toast: c.toast, docs: c.docs, imports: c.imports, view: c.view }, c.what);
    assert.equal(await overlayShown(page), false, c.what);
  }
  assert.deepEqual(file.app.problems(), []);
});

test('a drop from the HTML view that brings only notes switches to Markdown; the summary outlasts the import notice', async () => {
  const { page } = file.app;
  await restart();
  await page.click('#tab-html');
  await page.evaluate(() => window.dropFiles([['n.md', 'n']], '#html-editor'));
  assert.deepEqual((await outcome(page)).view, 'md/md');

  await page.click('#tab-md');
  await page.evaluate(() => { window.holdImport = true; window.dropFiles([['p.html', '<p>p</p>']]); });
  // While the import is still at work, its own notice shows and no view changed.
  await page.waitForFunction(() => window.imports.length === 1);
  await holdsFor(50);  // a notice of the drop's own would have replaced it by now
  assert.equal(await page.textContent('#toast'), '导入自己的通知');
  assert.equal(await shownView(page), 'md/md');
  await page.evaluate(() => { window.holdImport = false; window.finishImport(); });
  const got = await outcome(page);
  assert.deepEqual([got.toast, got.view], ['已导入：1 个网页', 'html/html']);
});

test('an unreadable note becomes a document with the default text; the rest of the batch goes on', async () => {
  const { page } = file.app;
  await restart();
  await page.evaluate(() => {
    const broken = { name: 'broken.md', type: '', text: () => Promise.reject(new Error('gone')) };
    const throwing = { name: 'throws.md', type: '', text() { throw new Error('gone'); } };
    App.routeDrop([broken, throwing, ...window.makeFiles([['fine.md', 'ok']])]);
  });
  const got = await outcome(page);
  assert.deepEqual(got.docs, [['broken', DEFAULT_CONTENT], ['throws', DEFAULT_CONTENT], ['fine', 'ok']]);
  assert.equal(got.toast, '已导入：3 份 Markdown');
});

test('nothing collected, or nothing given: the two alerts', async () => {
  const { page } = file.app;
  await restart();
  // A drag that says it carries files but delivers none.
  await page.evaluate(() => {
    const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    Object.defineProperty(event.dataTransfer, 'types', { value: ['Files'] });
    document.body.dispatchEvent(event);
  });
  assert.equal((await outcome(page)).alert, ALERTS.noFiles);
  await page.evaluate(() => { App.routeDrop([]); });
  assert.equal((await outcome(page)).alert, ALERTS.nothing);
});

// ---------- Folders, through stand-in file-system entries ----------

// In the page: a tree of stand-in entries. A folder is an object of children
// ({ name: text | folder }); the special key '!fail' makes one batch of that
// folder's reading fail, and a text of null is a file that cannot be read.
function entryHelpers() {
  const BATCH = 100; // what engines hand out per readEntries
  window.entryOf = (name, value) => {
    if (value === null || typeof value === 'string') {
      return {
        isFile: true, isDirectory: false, name,
        file(ok, fail) {
          if (value === null) fail(new Error('unreadable'));
          else ok(new File([value], name, { lastModified: 7 }));
        },
      };
    }
    const kids = Object.entries(value).filter(([k]) => k !== '!fail').map(([k, v]) => window.entryOf(k, v));
    return {
      isFile: false, isDirectory: true, name,
      createReader() {
        let at = 0;
        let failed = !value['!fail'];
        return {
          readEntries(ok, fail) {
            if (!failed && at > 0) { failed = true; fail(new Error('batch')); return; }
            const batch = kids.slice(at, at + BATCH);
            at += BATCH;
            setTimeout(() => ok(batch), 0);
          },
        };
      },
    };
  };
  window.transferOf = (tree, listed = []) => ({
    items: Object.entries(tree).map(([name, value]) => ({ kind: 'file', webkitGetAsEntry: () => window.entryOf(name, value) })),
    files: listed.map((name) => new File([''], name)),
  });
}

test('folders: walked in order to five levels, unreadable parts skipped, duplicates once', async () => {
  const { page } = file.app;
  await page.evaluate(entryHelpers);
  const names = await page.evaluate(async () => {
    const deep = { 'l2.md': '2', d3: { 'l3.md': '3', d4: { 'l4.md': '4', d5: { 'l5.md': '5', d6: { 'l6.md': '6' } } } } };
    const tree = {
      'top.md': 'top',
      site: { 'page.html': '<p>', css: { 'site.css': 'p{}' }, img: { 'logo.png': 'png', 'bad.png': null }, deep },
      'again.md': 'top', // same content under another name: a file of its own
      copy: { 'top.md': 'top' }, // same name, size and time as the dropped top.md: once
    };
    const files = await App.collectDrop(window.transferOf(tree, ['ignored.md']));
    return files.map((f) => f.name);
  });
  assert.deepEqual(names, ['top.md', 'page.html', 'site.css', 'logo.png', 'l2.md', 'l3.md', 'l4.md', 'again.md']);
});

test('folders: 1000 notes give exactly 400 documents; a failing batch ends that folder only', async () => {
  const { page } = file.app;
  await restart();
  await page.evaluate(entryHelpers);
  const counts = await page.evaluate(async () => {
    const many = {};
    for (let i = 0; i < 1000; i++) many[`n${String(i).padStart(4, '0')}.md`] = `# ${i}`;
    const big = await App.collectDrop(window.transferOf({ notes: many }));
    const half = {};
    for (let i = 0; i < 250; i++) half[`h${i}.md`] = 'h';
    half['!fail'] = true; // the second batch fails: 100 are read
    const broken = await App.collectDrop(window.transferOf({ half, 'after.md': 'a' }));
    await App.routeDrop(big);
    return { big: big.length, first: big[0].name, last: big[399].name, broken: broken.length, lastBroken: broken.at(-1).name };
  });
  assert.deepEqual(counts, { big: 400, first: 'n0000.md', last: 'n0399.md', broken: 101, lastBroken: 'after.md' });
  assert.equal((await outcome(page)).toast, '已导入：400 份 Markdown');
  assert.equal((await stored(page)).length, 401);
});

test('folders that yield nothing fall back to the file list, but never to the folder itself', async () => {
  const { page } = file.app;
  await page.evaluate(entryHelpers);
  const results = await page.evaluate(async () => {
    const run = async (tree, listed) => (await App.collectDrop(window.transferOf(tree, listed))).map((f) => f.name);
    const noEntries = { items: [{ kind: 'file', webkitGetAsEntry: () => null }, { kind: 'string' }], files: [new File(['a'], 'a.md')] };
    const throwing = { get items() { throw new Error('gone'); }, files: [new File(['a'], 'b.md')] };
    return [
      await run({ empty: {} }, ['empty']),
      await run({ empty: {}, 'x.md': 'x' }, ['empty', 'x.md']),
      await run({ 'a.md': 'a', 'b.md': 'b' }, ['a.md', 'b.md']), // files only: the list, not the entries
      (await App.collectDrop(noEntries)).map((f) => f.name),
      (await App.collectDrop(throwing)).map((f) => f.name),
      (await App.collectDrop(null)).map((f) => f.name),
    ];
  });
  assert.deepEqual(results, [[], ['x.md'], ['a.md', 'b.md'], ['a.md'], ['b.md'], []]);
});
