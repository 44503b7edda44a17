// The page document and the interface style sheet: markup, layers, print.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile, reloadPage } from '../support/page.mjs';

// The frame as served: the editors, which fill it in, are not started.
const frameOnly = { stubs: { 'assets/js/md.js': '/* not started */', 'assets/js/html.js': '/* not started */' } };
// `shared` is loaded over http, for the checks that change nothing;
// `scratch` is reloaded before each check that changes the page.
const file = pagesForFile({ shared: frameOnly, scratch: frameOnly });

async function freshScratch() {
  await file.scratch.page.emulateMedia({ media: 'screen' });
  await reloadPage(file.scratch.page);
  return file.scratch;
}

const TOOLTIP_PDF = '先预览分页效果，再导出 PDF；可只挑其中几页导出（图片版一键下载 / 矢量版可搜索）';

test('the page loads over http and from file:// without errors', async () => {
  const fromFile = await file.env.open({ file: true });
  for (const [app, how] of [[file.shared, 'http'], [fromFile, 'file://']]) {
    const globals = await app.page.evaluate(() => [typeof UI, typeof FileSaver, typeof App]);
    assert.deepEqual(globals, ['object', 'object', 'object'], how);
    assert.deepEqual(app.problems(), [], how);
  }
  assert.match(fromFile.page.url(), /^file:/);
  await fromFile.close();
});

test('the head: language, metadata, title and style sheets in order', async () => {
  const app = file.shared;
  const head = await app.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    title: document.title,
    sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
  }));
  assert.deepEqual(head, {
    lang: 'zh-CN',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    title: 'Zorvane · 本地离线 · 免费',
    sheets: ['vendor/md/hljs-github.min.css', 'assets/css/style.css', 'assets/css/paper.css'],
  });
});

test('the body: regions, labels, tooltips and attributes', async () => {
  const app = file.shared;
  // [selector, text, title, { attribute: value }]
  const cases = [
    ['body > header.topbar > nav.tabs > button#tab-md.tab.active[data-view="md"]', 'Markdown 编辑器'],
    ['nav.tabs > button#tab-html.tab[data-view="html"]:not(.active)', 'HTML 编辑器'],
    ['.topbar-right > a#site-link.site-link', '🌐 访问官网 www.qelnor.example', '在浏览器中打开Qelnor官网',
      { href: 'https://www.qelnor.example/', target: '_blank', rel: 'noopener noreferrer' }],
    ['.topbar-right > button#btn-support.support-btn', '💬 添加客服', '扫码添加企业微信客服', { type: 'button' }],
    ['main#view-md.view:not(.hidden) > aside.doc-list > button#btn-new-doc.btn.btn-primary.btn-block', '＋ 新建文档'],
    ['#view-md aside.doc-list > ul#doc-items.doc-items', ''],
    ['#view-md section.md-work > div.md-head > input#doc-title.doc-title', '', null, { placeholder: '文档标题' }],
    ['#view-md div.md-head > span#md-saved-to.saved-to', '', '', {}],
    ['#view-md div.md-head > div.md-actions > span#md-count.count', ''],
    ['span.seg#md-view-mode > button[data-mode="edit"]:not(.active)', '编辑', '只看编辑区'],
    ['span.seg#md-view-mode > button.active[data-mode="split"]', '分屏', '左编辑 · 右成稿'],
    ['span.seg#md-view-mode > button[data-mode="preview"]', '预览', '只看成稿：纸张铺满全宽，最接近最终导出效果'],
    ['.md-actions > button#btn-import-md.btn', '打开 .md'],
    ['.md-actions > input#md-file.hidden[type="file"][multiple]', '', null,
      { accept: '.md,.markdown,.txt,.html,.htm,text/markdown,text/plain,text/html' }],
    ['.md-actions > button#btn-send-html.btn', '转 HTML 编辑'],
    ['button#btn-export-html.btn.btn-primary', '导出 .HTML',
      '把当前 Markdown 渲染成一份可直接打开的网页文件；要存 .md 本身用「保存 / 另存为」'],
    ['button#btn-print-pdf.btn.btn-primary', '导出 PDF', TOOLTIP_PDF],
    ['button#btn-save-md.btn', '保存', '保存到当前文件（首次会弹出保存对话框）'],
    ['button#btn-saveas-md.btn', '另存为', '另存为新文件'],
    ['button#btn-del-doc.btn.btn-danger', '删除'],
    ['#view-md div.md-split#md-split > div.pane-edit > div#md-editor.md-text > textarea[spellcheck="false"]', '', null,
      { placeholder: '用 Markdown 写点什么…\n也可以把 .md / .html 文件直接拖进窗口。' }],
    ['#md-split > div.splitter#md-splitter', '', '拖动调整编辑 / 预览宽度，双击恢复对半'],
    ['#md-split > div.pane-preview#md-preview-pane > div#md-preview.doc-paper', ''],
    ['main#view-html.view.hidden > aside.doc-list > button#btn-html-new-doc.btn.btn-primary.btn-block', '＋ 新建文档'],
    ['#view-html aside.doc-list > ul#html-doc-items.doc-items', ''],
    ['#view-html div.md-head > input#html-title.doc-title', '', null, { placeholder: '网页标题' }],
    ['#view-html div.md-head > span#html-saved-to.saved-to', '', '', {}],
    ['#view-html .md-actions > span#html-count.count', ''],
    ['#view-html .md-actions > button#btn-html-import.btn', '打开 .html'],
    ['#view-html .md-actions > input#html-file.hidden[type="file"][multiple]', '', null,
      { accept: '.html,.htm,.md,.markdown,.txt,.css,.png,.jpg,.jpeg,.gif,.webp,.svg,.bmp,.avif,text/html,text/markdown,text/plain,text/css,image/*' }],
    ['button#btn-html-src.btn', '源码模式'],
    ['button#btn-html-preview.btn', '预览'],
    ['button#btn-html-to-md.btn', '转 Markdown 编辑'],
    ['button#btn-html-export-md.btn.btn-primary', '导出 .md',
      '转成 Markdown 文件下载（会先让你选标准 / 保留版面）；要存 .html 本身用「保存 / 另存为」'],
    ['button#btn-html-print.btn.btn-primary', '导出 PDF', TOOLTIP_PDF],
    ['button#btn-save-html.btn', '保存', '保存当前网页为 .html 文件'],
    ['button#btn-saveas-html.btn', '另存为', '另存为新文件'],
    ['button#btn-html-del.btn.btn-danger', '删除'],
    ['#html-split.md-split > div.html-pane#html-edit-pane:not(.hidden) > div#html-editor.doc-paper.html-edit', '', null,
      { contenteditable: 'true', 'data-placeholder': '在这里直接编辑网页内容，或把 .html（连同它的 .css 与图片）拖进窗口…' }],
    ['#html-split > div.html-pane.plain.hidden#html-src-pane > textarea#html-src.src-ta[spellcheck="false"]', '', null,
      { placeholder: 'HTML 源码…' }],
    ['#html-split > iframe#html-frame.html-frame.hidden', '', '网页预览', { sandbox: 'allow-same-origin' }],
    ['div#drop-overlay.drop-overlay.hidden > div.drop-card > div.icon', '📥'],
    ['.drop-card > div.t', '松手即导入'],
    ['div#toast.toast.hidden', ''],
    ['div#support-root.modal-root.hidden > div.modal-mask#support-mask', ''],
    ['#support-root > div.modal-card.support-card', null, null,
      { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'support-title', tabindex: '-1' }],
    ['.modal-card > div.modal-hd > b#support-title', '添加客服'],
    ['.modal-hd > button.modal-x#support-close', '×', null, { type: 'button', 'aria-label': '关闭' }],
    ['.support-body > p.support-hint', '扫码添加企业微信，获取使用帮助与产品动态。'],
    ['.support-body > div.support-qr > img', '', null, { src: 'assets/img/wecom-qr.png', alt: 'Qelnor企业微信二维码' }],
    ['.support-body > p.support-mail', '或发邮件至 support@qelnor.example'],
    ['p.support-mail > a', 'support@qelnor.example', null, { href: 'mailto:support@qelnor.example' }],
  ];
  const found = await app.page.evaluate((list) => list.map(([selector, , , attrs]) => {
    const nodes = document.querySelectorAll(selector);
    if (nodes.length !== 1) return { selector, count: nodes.length };
    const node = nodes[0];
    return {
      selector,
      text: node.textContent.trim(),
      title: node.getAttribute('title'),
      attrs: Object.fromEntries(Object.keys(attrs || {}).map((name) => [name, node.getAttribute(name)])),
    };
  }), cases);
  cases.forEach(([selector, text, title, attrs], i) => {
    const got = found[i];
    assert.equal(got.count, undefined, `${selector} should match exactly one element (got ${got.count})`);
    if (text !== null) assert.equal(got.text, text, `text of ${selector}`);
    if (title !== undefined) assert.equal(got.title, title, `tooltip of ${selector}`);
    assert.deepEqual(got.attrs, attrs || {}, `attributes of ${selector}`);
  });

  // The drop card's description keeps its three lines.
  const lines = await app.page.$eval('.drop-card .d', (d) => [...d.childNodes]
    .filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent));
  assert.deepEqual(lines, ['.md / .markdown / .txt → Markdown 编辑器', '.html（连同同目录的 .css 与图片）→ HTML 编辑器',
    '整个文件夹拖进来也可以（会自动递归读取）']);

  // Body order: top bar, views, then the layers.
  const order = await app.page.evaluate(() => [...document.body.children]
    .filter((n) => n.tagName !== 'SCRIPT').map((n) => n.id || n.className));
  assert.deepEqual(order, ['topbar', 'view-md', 'view-html', 'drop-overlay', 'toast', 'support-root']);
});

test('the toolbars hold their items in order', async () => {
  const app = file.shared;
  const describe = (id) => app.page.evaluate((toolbarId) => [...document.getElementById(toolbarId).children].map((n) => {
    if (n.classList.contains('tb-sep')) return '|';
    if (n.tagName === 'LABEL') return `label:${n.htmlFor}:${n.className}:${n.textContent}`;
    if (n.tagName === 'SELECT') {
      return `select:${n.id}:${n.className}:${n.title}:${[...n.options].map((o) => `${o.value}=${o.text}`).join(',')}:${n.value}`;
    }
    const key = n.dataset.act || n.dataset.cmd || (n.dataset.block && `block-${n.dataset.block}`) || n.id;
    const arg = n.dataset.arg ? `(${n.dataset.arg})` : '';
    const styled = n.firstElementChild ? `<${n.firstElementChild.tagName.toLowerCase()}>` : '';
    return `${key}${arg}:${styled}${n.textContent}:${n.title}`;
  }), id);
  const select = (id) => `select:${id}:tb-select:字号:=字号,12=12,14=14,16=16,18=18,20=20,24=24,28=28,32=32,36=36,48=48:16`;

  assert.deepEqual(await describe('md-toolbar'), [
    'bold:B:加粗', 'italic:<i>I:斜体', '|',
    'label:md-fontsize:tb-label:字号', select('md-fontsize'),
    'h1:H1:', 'h2:H2:', 'h3:H3:', '|',
    'ul:• 列表:无序列表', 'ol:1. 列表:有序列表', 'quote:❝ 引用:引用', 'code:</>:行内代码', 'codeblock:{ }:代码块', '|',
    'link:🔗:链接', 'table:⊞ 表格:表格', 'hr:—:分割线',
  ]);
  assert.deepEqual(await describe('html-toolbar'), [
    'bold:<b>B:加粗', 'italic:<i>I:斜体', 'underline:<u>U:下划线', '|',
    'label:html-fontsize:tb-label:字号', select('html-fontsize'), '|',
    'block-h1:H1:', 'block-h2:H2:', 'block-h3:H3:', 'block-p:正文:', '|',
    'insertUnorderedList:• 列表:无序列表', 'insertOrderedList:1. 列表:有序列表', 'formatBlock(blockquote):❝ 引用:引用',
    'btn-html-link:🔗:链接', 'insertHorizontalRule:—:分割线', 'removeFormat:⌫ 格式:清除格式',
  ]);
});

test('the scripts run in their fixed order at the end of the body', async () => {
  const app = file.shared;
  const scripts = await app.page.evaluate(() => {
    const all = [...document.body.children];
    const firstScript = all.findIndex((n) => n.tagName === 'SCRIPT');
    return {
      trailing: all.slice(firstScript).every((n) => n.tagName === 'SCRIPT'),
      inHead: document.head.querySelectorAll('script').length,
      srcs: [...document.scripts].map((s) => s.getAttribute('src')),
      deferred: [...document.scripts].some((s) => s.async || s.defer || s.type),
    };
  });
  assert.deepEqual(scripts, {
    trailing: true,
    inHead: 0,
    deferred: false,
    srcs: [
      'vendor/md/markdown-it.min.js', 'vendor/md/markdown-it-task-lists.min.js', 'vendor/md/markdown-it-footnote.min.js',
      'vendor/md/markdown-it-deflist.min.js', 'vendor/md/markdown-it-anchor.umd.js',
      'vendor/md/markdown-it-cjk-friendly.js', 'vendor/md/highlight.min.js',
      'vendor/jspdf.umd.min.js', 'vendor/html2canvas.min.js', 'vendor/purify.min.js',
      'vendor/codemirror/codemirror.js', 'vendor/codemirror/placeholder.js', 'assets/js/strings.js',
      'assets/js/file-kinds.js', 'assets/js/safe-html.js',
      'assets/js/scope-css.js', 'assets/js/inert-page.js', 'assets/js/keep-layout.js', 'assets/js/html-to-md.js',
      'assets/js/md-engine.js', 'assets/js/export-pdf.js', 'assets/js/dialogs.js', 'assets/js/save.js',
      'assets/js/page-range.js', 'assets/js/page-cuts.js', 'assets/js/page-copies.js', 'assets/js/image-pdf.js',
      'assets/js/page-raster.js', 'assets/js/export-dialog.js', 'assets/js/doc-list.js',
      'assets/js/md-text.js', 'assets/js/md-preview.js', 'assets/js/md-scroll-sync.js', 'assets/js/md.js', 'assets/js/layout-chooser.js',
      'assets/js/html-import.js', 'assets/js/html.js', 'assets/js/app.js',
    ],
  });
  // The libraries really loaded.
  assert.deepEqual(await app.page.evaluate(() =>
    [typeof markdownit, typeof hljs, typeof html2canvas, typeof jspdf, typeof DOMPurify, typeof SafeHtml, typeof CodeMirror]),
  ['function', 'object', 'function', 'object', 'function', 'object', 'function']);
});

test('theme tokens are defined on the root', async () => {
  const app = file.shared;
  const tokens = await app.page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--primary', '--primary-dark', '--bg', '--card', '--border', '--text', '--text-2',
      '--danger', '--radius'].map((name) => [name, style.getPropertyValue(name).trim()]));
  });
  assert.deepEqual(tokens, {
    '--primary': '#1D4ED8', '--primary-dark': '#1E40AF', '--bg': '#F4F6FA', '--card': '#FFFFFF',
    '--border': '#E5E9F2', '--text': '#1F2937', '--text-2': '#6B7280', '--danger': '#DC2626', '--radius': '10px',
  });
});

test('.hidden beats every other display rule', async () => {
  const app = await freshScratch();
  const display = (selector) => app.page.$eval(selector, (n) => getComputedStyle(n).display);
  for (const selector of ['#view-html', '#drop-overlay', '#support-root', '#toast', '#html-src-pane', '#html-frame', '#md-file']) {
    assert.equal(await display(selector), 'none', `${selector} starts hidden`);
  }
  // Shown, each takes its own display; hidden again, each disappears.
  const shown = { '#view-md': 'flex', '#view-html': 'flex', '#drop-overlay': 'flex', '#support-root': 'flex' };
  for (const [selector, value] of Object.entries(shown)) {
    await app.page.$eval(selector, (n) => n.classList.remove('hidden'));
    assert.equal(await display(selector), value, `${selector} shown`);
    await app.page.$eval(selector, (n) => n.classList.add('hidden'));
    assert.equal(await display(selector), 'none', `${selector} hidden`);
  }
});

test('the bound-file indicator takes no room while empty', async () => {
  const app = await freshScratch();
  const box = () => app.page.$eval('#md-saved-to', (n) => {
    const r = n.getBoundingClientRect();
    return { display: getComputedStyle(n).display, width: r.width, titleX: document.getElementById('doc-title').getBoundingClientRect().right };
  });
  const empty = await box();
  assert.equal(empty.display, 'none');
  assert.equal(empty.width, 0);

  await app.page.$eval('#md-saved-to', (n) => { n.textContent = '/Users/me/a.md'; n.classList.add('bound'); });
  const filled = await box();
  assert.notEqual(filled.display, 'none');
  assert.ok(filled.width > 20);
  const bound = await app.page.$eval('#md-saved-to', (n) => {
    const s = getComputedStyle(n);
    return [s.color, s.borderTopStyle, s.borderTopColor];
  });
  assert.deepEqual(bound, ['rgb(29, 78, 216)', 'solid', 'rgb(199, 214, 248)']);

  // A long bound path gives way (ellipsis) before the title or the actions do.
  await app.page.$eval('#md-saved-to', (n) => { n.textContent = '/Users/me/Documents/projects/2025/weekly/report-final.md'; });
  const head = await app.page.evaluate(() => {
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    const pill = document.getElementById('md-saved-to');
    return {
      titleWide: rect('doc-title').width >= 120,
      pillClipped: pill.scrollWidth > pill.clientWidth && pill.getBoundingClientRect().width <= 240,
      segOneLine: rect('md-view-mode').height < 32,
      actionsInside: rect('btn-del-doc').right <= document.querySelector('#view-md .md-head').getBoundingClientRect().right,
    };
  });
  assert.deepEqual(head, { titleWide: true, pillClipped: true, segOneLine: true, actionsInside: true });
});

test('binding a file never moves the head\'s buttons, in either editor, wide or narrow', async () => {
  const app = await freshScratch();
  const { page } = app;
  const views = [['md', 'md-saved-to', 'btn-save-md', '文档'], ['html', 'html-saved-to', 'btn-save-html', '网页']];
  const boxes = (view) => page.evaluate((view) => [...document.querySelectorAll(`#view-${view} .md-actions > *`)]
    .filter((n) => n.getClientRects().length)
    .map((n) => { const r = n.getBoundingClientRect(); return [n.id || n.className, r.x, r.y, r.width, r.height]; }), view);
  const bind = (pill, button, path, noun) => page.evaluate(([pill, button, path, noun]) =>
    FileSaver.paintBinding(document.getElementById(pill), document.getElementById(button), path, noun), [pill, button, path, noun]);
  try {
    for (const width of [1220, 960]) {
      await page.setViewportSize({ width, height: 800 });
      for (const [view, pill, button, noun] of views) {
        await page.click(`.tab[data-view="${view}"]`);
        await bind(pill, button, '', noun);
        const unbound = await boxes(view);
        for (const path of ['/home/me/a.md', '/home/me/文档/2025 年第三季度工作总结（定稿，请勿外传）.md']) {
          await bind(pill, button, path, noun);
          assert.deepEqual(await boxes(view), unbound, `${view} at ${width} px, bound to ${path}`);
        }
      }
    }
  } finally {
    await page.setViewportSize({ width: 1220, height: 800 });
  }
});

test('the drop overlay lets every pointer event through to the page', async () => {
  const app = await freshScratch();
  await app.page.$eval('#drop-overlay', (n) => n.classList.remove('hidden'));
  const tab = await app.page.$eval('#tab-html', (n) => {
    const r = n.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  const state = await app.page.evaluate(({ x, y }) => ({
    pointerEvents: getComputedStyle(document.getElementById('drop-overlay')).pointerEvents,
    hit: document.elementFromPoint(x, y).id,
    centre: document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('#drop-overlay'),
  }), tab);
  assert.deepEqual(state, { pointerEvents: 'none', hit: 'tab-html', centre: null });
  // A real click at the tab's place reaches the tab beneath the overlay.
  await app.page.mouse.click(tab.x, tab.y);
  assert.equal(await app.page.$eval('#view-html', (n) => n.classList.contains('hidden')), false);
});

test('the layers stack notice < drop < support < export dialog < in-page dialogs', async () => {
  const app = file.shared;
  const layers = await app.page.evaluate(() => {
    const ex = document.createElement('div');
    ex.className = 'ex-overlay';
    const ui = document.createElement('div');
    ui.className = 'ui-overlay';
    document.body.append(ex, ui);
    const z = (n) => Number(getComputedStyle(n).zIndex);
    const fixed = (n) => getComputedStyle(n).position;
    const nodes = [document.getElementById('toast'), document.getElementById('drop-overlay'),
      document.getElementById('support-root'), ex, ui];
    const result = { z: nodes.map(z), positions: nodes.map(fixed) };
    ex.remove();
    ui.remove();
    return result;
  });
  assert.deepEqual(layers.z.slice(0, 4), [99, 900, 1000, 1100]);
  assert.ok(layers.z[4] > 1100, 'in-page dialogs above the export dialog');
  assert.deepEqual(layers.positions, ['fixed', 'fixed', 'fixed', 'fixed', 'fixed']);
});

test('printing the page shows only the document paper on A4', async () => {
  const app = await freshScratch();
  await app.page.$eval('#md-preview', (n) => { n.textContent = 'Printed text'; });
  await app.page.emulateMedia({ media: 'print' });
  const result = await app.page.evaluate(() => {
    const shown = (selector) => [...document.querySelectorAll(selector)]
      .some((n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden');
    const interfaceParts = ['.topbar', '.doc-list', '.md-toolbar', '.md-head', '#md-editor', '.src-ta', '.splitter',
      '.seg', '.pane-edit'];
    document.getElementById('toast').classList.remove('hidden');
    document.getElementById('drop-overlay').classList.remove('hidden');
    document.getElementById('support-root').classList.remove('hidden');
    const split = getComputedStyle(document.getElementById('md-split'));
    const pane = getComputedStyle(document.getElementById('md-preview-pane'));
    const body = getComputedStyle(document.body);
    const pageRule = [...document.styleSheets].flatMap((s) => {
      try { return [...s.cssRules]; } catch { return []; }
    }).find((r) => r instanceof CSSPageRule);
    return {
      visibleInterface: interfaceParts.filter(shown),
      visibleLayers: ['#toast', '#drop-overlay', '#support-root'].filter(shown),
      paper: shown('#md-preview'),
      htmlView: shown('#view-html'),
      split: [split.display, split.borderTopWidth, split.borderTopLeftRadius, split.overflow],
      pane: [pane.display, pane.paddingTop, pane.backgroundColor],
      body: [body.overflow, body.height === `${innerHeight}px`, body.backgroundColor],
      page: pageRule && [pageRule.style.getPropertyValue('size').toLowerCase(), pageRule.style.getPropertyValue('margin')],
    };
  });
  assert.deepEqual(result, {
    visibleInterface: [],
    visibleLayers: [],
    paper: true,
    htmlView: false,
    split: ['block', '0px', '0px', 'visible'],
    pane: ['block', '0px', 'rgba(0, 0, 0, 0)'],
    body: ['visible', false, 'rgb(255, 255, 255)'],
    page: ['a4', '16mm 14mm'],
  });
});
