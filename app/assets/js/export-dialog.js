/*
 * ExportDialog: the PDF export preview. A document is laid out once, off
 * screen, at the printable width of the chosen paper, and cut into pages
 * there (PageCuts). Every page shown is a clipped window onto a copy of that
 * layout (PageCopies), and both PDF paths work from exactly these pages: the
 * image path rasterises the page elements themselves (PageRaster), the
 * vector path prints a copy of their markup.
 *
 * The pages are live DOM in the application's own page, where the shell's
 * bridge can reach the disk: whatever document markup gets here is made inert
 * first, and the document's style sheet is confined to the page copies.
 */
(function () {
  'use strict';

  // ---------- Paper model ----------

  var MM = 96 / 25.4;

  var SIZES = {
    a4: { w: 210, h: 297, label: 'A4', desc: '210 × 297 mm' },
    letter: { w: 215.9, h: 279.4, label: 'Letter', desc: '216 × 279 mm' },
  };

  var MARGINS = { narrow: 12, normal: 18, wide: 25 };
  var MARGIN_LABEL = { narrow: '窄 12mm', normal: '常规 18mm', wide: '宽 25mm' };

  var SCOPE = '.pdf-doc-scope';

  // ---------- Showing the pages ----------

  var FILL_BUDGET_MS = 60;       // of page filling between two paints
  var PAINT_FALLBACK_MS = 1000;  // a hidden window holds its frames back; a busy one is only late

  // ---------- Output constants ----------

  var RASTER_MAX_PNG = 10;
  var PAGE_SHORTEN_MM = 0.4;

  // ---------- Zoom ----------

  var ZOOM_MIN = 0.25;
  var ZOOM_MAX = 1.6;
  var ZOOM_MIN_AVAILABLE = 240;
  var CANVAS_GUTTER = 46;

  // ---------- Texts ----------

  var DEFAULT_TITLE = '文档';
  var TEXT = {
    empty: '这个文档还是空的，没有可以导出的内容。',
    paginating: '正在分页…',
    typesetting: '正在排版…',
    ready: '预览与导出结果一致；有页码与页眉的纸张就是最终成品。',
    noMatch: '没匹配到页码，试试 1-3 或 2,5',
    noneSelected: '一页都没选，至少留一页',
    libsMissing: 'PDF 组件未加载完成，请刷新页面后重试。',
    noPages: '没有选中任何页面，先在左边勾选要导出的页。',
    exportFailed: '导出失败：',
    exportFailedHint: '导出失败，可直接改用「矢量版」',
    exportStopped: '已停止导出，没有生成文件。',
    preparingPrint: '正在准备打印文档…',
    printFailed: '调起打印失败：',
    printFailedHint: '调起打印失败，可改用「图片版」',
    vectorDesc: '调起系统打印面板选「存储为 PDF」；文字可选可搜索、体积小',
    vectorFileDesc: '直接存为 PDF 文件；文字可选可搜索、体积小',
    saveTitle: '导出 PDF',
    pdfFilter: 'PDF 文件',
    writingPdf: '正在生成 PDF…',
    vectorFailedHint: '导出失败，可改用「打印…」或「图片版」',
    // The file is there, but its Chinese text may not be found by a search.
    untidiedNote: '（字体未能整理，其中的中文可能搜不到：',
    pickTitle: '点击选中 / 取消这一页',
  };

  // ---------- Style sheets ----------

  var FONT_STACK = '-apple-system,BlinkMacSystemFont,"PingFang SC","Microsoft YaHei",sans-serif';

  // A page's fine edge is blurred by 4px, not 3: WebKit draws a blur of 3px
  // or less over the whole page on every repaint (see paper.css).
  var FRAME_CSS =
    '.pdf-stage{display:flex;flex-direction:column;align-items:center;gap:18px;padding:22px 18px 60px}\n' +
    '.pdf-slot{position:relative;flex:0 0 auto}\n' +
    '.pdf-page{position:absolute;top:0;left:0;background:#fff;box-sizing:border-box;overflow:hidden;' +
    'transform-origin:top left;box-shadow:0 1px 4px rgba(16,24,40,.10),0 16px 34px -12px rgba(16,24,40,.20)}\n' +
    '.pdf-stage.rasterizing .pdf-page{box-shadow:none}\n' +
    '.pdf-page-body{position:relative;overflow:hidden}\n' +
    '.pdf-page-slice,.pdf-repeat-slice{position:relative;overflow:hidden}\n' +
    '.pdf-page-repeat,.pdf-page-rest{position:relative;overflow:hidden}\n' +
    '.pdf-doc-scope{margin:0;padding:0}\n' +
    '.pdf-head,.pdf-foot{position:absolute;left:0;right:0;text-align:center;pointer-events:none;' +
    'font-family:' + FONT_STACK + ';font-size:10px;color:#AEB6C2;letter-spacing:.06em}\n' +
    '.pdf-head{top:7mm}\n' +
    '.pdf-foot{bottom:8mm}\n' +
    '.pdf-slot.off .pdf-page{opacity:.26}\n' +
    '.pdf-pick{position:absolute;left:-11px;top:-11px;z-index:4;width:28px;height:28px;' +
    'border:1px solid var(--border);background:#fff;color:var(--text-2);border-radius:9px;' +
    'font:500 12px/1 -apple-system,BlinkMacSystemFont,"PingFang SC",sans-serif;' +
    'display:flex;align-items:center;justify-content:center;cursor:pointer;' +
    'box-shadow:0 1px 3px rgba(16,24,40,.14);transition:background .12s,color .12s,border-color .12s}\n' +
    '.pdf-pick:hover{border-color:var(--primary);color:var(--primary)}\n' +
    '.pdf-slot.on .pdf-pick{background:var(--primary);border-color:var(--primary);color:#fff}\n';

  var PDF_MODE_CSS =
    '.pdf-doc-scope{margin:0;padding:0;-webkit-font-smoothing:antialiased;text-rendering:optimizeLegibility;' +
    'font-family:' + FONT_STACK + ';font-size:10.5pt;line-height:1.75;color:#111827}\n' +
    '.pdf-doc-scope > :first-child{margin-top:0}\n' +
    '.pdf-doc-scope > :last-child{margin-bottom:0}\n' +
    '.pdf-doc-scope img{max-width:100%}\n' +
    '.pdf-doc-scope :where(img,video,canvas,svg){max-width:100%;height:auto}\n' +
    '.pdf-doc-scope :where(table){max-width:100%}\n' +
    '.pdf-doc-scope :where(td,th,li,p,h1,h2,h3,h4,h5,h6,div,span,a,dt,dd){overflow-wrap:break-word}\n' +
    '.pdf-doc-scope :where(pre){white-space:pre-wrap;overflow-wrap:break-word}\n' +
    '.pdf-doc-scope .doc-paper{max-width:none!important;margin:0!important;padding:0!important;' +
    'border-radius:0!important;box-shadow:none!important;min-height:0!important;' +
    'font-size:10.5pt;line-height:1.78;letter-spacing:.01em;color:#111827}\n' +
    '.pdf-doc-scope .doc-paper pre{white-space:pre-wrap!important;word-break:break-word;overflow:visible!important;' +
    'background:#F6F8FA!important;border-radius:6px;-webkit-print-color-adjust:exact;print-color-adjust:exact}\n' +
    '.pdf-doc-scope .doc-paper pre code{white-space:pre-wrap!important}\n' +
    '.pdf-doc-scope .doc-paper table{overflow:visible!important}\n' +
    '.pdf-doc-scope .doc-paper pre[data-lang]::before{display:none}\n' +
    '.pdf-doc-scope .doc-paper a{color:#1F2937;border-bottom:none;background:none}\n' +
    '.pdf-doc-scope .doc-paper :is(th,blockquote,code,mark,thead,.hljs)' +
    '{-webkit-print-color-adjust:exact;print-color-adjust:exact}\n';

  // ---------- State ----------

  var ctx = null;          // the open dialog's context
  var opening = null;      // set while the dialog is shown and its context not yet made
  var docStyleEl = null;   // #ex-doc-style, kept after closing
  var busy = false;        // an export is running
  var rasterRun = null;    // the image export under way, for its stop control
  var ui = null;           // the dialog's elements, once built

  // ---------- Small helpers ----------

  var asText = Strings.asText;

  // Round half up to two decimals.
  function r2(n) {
    return Math.round(n * 100) / 100;
  }

  function clamp(n, lo, hi) {
    return Math.min(hi, Math.max(lo, n));
  }

  function errorText(error) {
    return error && error.message ? error.message : asText(error);
  }

  function make(tag, props, children) {
    var el = document.createElement(tag);
    var keys = Object.keys(props || {});
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i];
      if (key === 'text') el.textContent = props[key];
      else if (key === 'className') el.className = props[key];
      else el.setAttribute(key, props[key]);
    }
    (children || []).forEach(function (child) { el.appendChild(child); });
    return el;
  }

  function contentWidth(page, marginMm) {
    return r2((page.w - 2 * marginMm) * MM);
  }

  function contentHeight(page, marginMm) {
    return (page.h - 2 * marginMm) * MM;
  }

  // ---------- Preparing the content ----------

  // Cloned into every page: cleaned for print, so it loads and runs nothing.
  function sanitisedFragment(html) {
    return SafeHtml.fragment(html, 'print');
  }

  // The sanitiser's result, with style blocks taken out (their text is
  // returned).
  function inertContainer(html) {
    var holder = document.createElement('div');
    holder.appendChild(sanitisedFragment(asText(html)));
    var css = '';
    var styles = holder.querySelectorAll('style');
    for (var i = 0; i < styles.length; i++) {
      css += '\n' + styles[i].textContent;
      styles[i].remove();
    }
    return { holder: holder, css: css };
  }

  function prepareContent(html) {
    var prepared = inertContainer(html);
    return { html: prepared.holder.innerHTML, extraCss: prepared.css, holder: prepared.holder };
  }

  // Unscoped, the document's rules would restyle the application's own
  // interface, and the style element outlives the dialog.
  function scopeCssOrPlain(css, scope, mediaWidth) {
    var text = asText(css);
    if (!text.trim()) return '';
    return typeof mediaWidth === 'number'
      ? asText(ScopeCss.scope(text, scope, { mediaWidth: mediaWidth }))
      : asText(ScopeCss.scope(text, scope));
  }

  // ---------- Measuring ----------

  function scopeClass(bodyClass) {
    var extra = asText(bodyClass).trim();
    return 'pdf-doc-scope' + (extra ? ' ' + extra : '');
  }

  function buildMeasure(c, inert) {
    var host = document.createElement('div');
    host.className = 'pdf-measure';
    host.setAttribute('style', 'position:fixed;left:-30000px;top:0;width:' + c.contentW +
      'px;background:#fff;pointer-events:none;');
    var scope = document.createElement('div');
    scope.className = scopeClass(c.bodyClass);
    scope.style.width = c.contentW + 'px';
    // The container cleaned on opening serves the first measurement as it
    // is; later ones clean the markup it left again.
    var content = inert || inertContainer(c.bodyHtml).holder;
    var root = scope;
    if (c.wrap) {
      root = document.createElement('div');
      root.className = 'doc-paper';
      scope.appendChild(root);
    }
    while (content.firstChild) root.appendChild(content.firstChild);
    host.appendChild(scope);
    document.body.appendChild(host);
    PageCuts.tamePositioned(root);
    return { host: host, scope: scope, root: root };
  }

  // ---------- Dialog markup ----------

  function segment(id, label, options, active) {
    var seg = make('div', { className: 'seg', id: id }, options.map(function (opt) {
      return make('button', { type: 'button', 'data-v': opt[0], className: opt[0] === active ? 'active' : '', text: opt[1] });
    }));
    return make('div', { className: 'ex-group' }, [make('div', { className: 'ex-label', text: label }), seg]);
  }

  function checkBox(id, label) {
    var box = make('input', { type: 'checkbox', id: id });
    box.checked = true;
    return make('label', { className: 'chk' }, [box, document.createTextNode(label)]);
  }

  function radio(value, name, desc, checked) {
    var input = make('input', { type: 'radio', name: 'ex-mode', value: value });
    input.checked = !!checked;
    return make('label', { className: 'ex-radio' }, [input, make('span', {}, [
      make('b', { text: name }), make('small', { text: desc }),
    ])]);
  }

  function buildShell() {
    var head = make('div', { className: 'ex-head' }, [
      make('span', { className: 'ex-badge', text: 'PDF' }),
      make('span', { className: 'ex-title', text: '导出前预览' }),
      make('span', { className: 'ex-meta', id: 'ex-meta' }),
      make('button', { type: 'button', className: 'ex-x', id: 'ex-close', title: '关闭（Esc）', text: '✕' }),
    ]);
    var range = make('input', {
      type: 'text', className: 'ex-input', id: 'ex-range', placeholder: '全部页码（可填 1-3、5）',
      spellcheck: 'false', autocomplete: 'off',
    });
    var side = make('aside', { className: 'ex-side' }, [
      segment('ex-size', '纸张', [['a4', 'A4'], ['letter', 'Letter']], 'a4'),
      segment('ex-margin', '页边距', [['narrow', '窄'], ['normal', '常规'], ['wide', '宽']], 'normal'),
      segment('ex-zoom', '显示比例', [['fit', '适应'], ['1', '100%'], ['0.75', '75%']], 'fit'),
      make('div', { className: 'ex-group' }, [
        make('div', { className: 'ex-label', text: '导出范围' }),
        range,
        make('div', { className: 'ex-acts' }, [
          make('button', { type: 'button', className: 'ex-mini', id: 'ex-all', text: '全部' }),
          make('button', { type: 'button', className: 'ex-mini', id: 'ex-invert', text: '反选' }),
        ]),
        make('div', { className: 'ex-sel', id: 'ex-sel' }),
        make('div', { className: 'ex-tip', text: '也可以直接点纸张左上角的页码来挑页。' }),
      ]),
      make('div', { className: 'ex-group ex-checks' }, [
        checkBox('ex-pageno', '页脚页码'),
        checkBox('ex-header', '页眉文档名'),
      ]),
      make('div', { className: 'ex-group' }, [
        make('div', { className: 'ex-label', text: '输出方式' }),
        radio('raster', '图片版', '直接下载；每页存为一张高清图片，文字不可选', true),
        radio('print', '矢量版', desktopBridge() ? TEXT.vectorFileDesc : TEXT.vectorDesc),
      ]),
      make('div', { className: 'ex-actions' }, [
        make('button', { type: 'button', className: 'btn btn-primary btn-block', id: 'ex-go', text: '导出 PDF' }),
        make('button', { type: 'button', className: 'btn btn-block ex-stop hidden', id: 'ex-stop', text: '停止' }),
        // The vector path writes its file directly in the desktop program;
        // a real printer still needs the panel.
        make('button', {
          type: 'button', className: 'btn btn-block ex-print' + (desktopBridge() ? '' : ' hidden'),
          id: 'ex-print', text: '打印…', title: '调起系统打印面板',
        }),
        make('div', { className: 'ex-hint', id: 'ex-hint' }),
      ]),
    ]);
    var stage = make('div', { className: 'pdf-stage', id: 'ex-stage' });
    var canvas = make('div', { className: 'ex-canvas', id: 'ex-canvas' }, [stage]);
    var shell = make('div', { className: 'ex-shell' }, [head, make('div', { className: 'ex-main' }, [canvas, side])]);
    var overlay = make('div', { className: 'ex-overlay hidden', id: 'ex-overlay' }, [shell]);
    document.body.appendChild(overlay);
    return {
      overlay: overlay, shell: shell, stage: stage, canvas: canvas, meta: head.querySelector('#ex-meta'),
      close: head.querySelector('#ex-close'), size: side.querySelector('#ex-size'),
      margin: side.querySelector('#ex-margin'), zoom: side.querySelector('#ex-zoom'), range: range,
      all: side.querySelector('#ex-all'), invert: side.querySelector('#ex-invert'),
      sel: side.querySelector('#ex-sel'), pageNo: side.querySelector('#ex-pageno'),
      header: side.querySelector('#ex-header'), go: side.querySelector('#ex-go'),
      hint: side.querySelector('#ex-hint'), stop: side.querySelector('#ex-stop'),
      print: side.querySelector('#ex-print'),
    };
  }

  function setHint(text) {
    if (ui) ui.hint.textContent = text;
  }

  function markActive(seg, value) {
    var buttons = seg.querySelectorAll('button');
    for (var i = 0; i < buttons.length; i++) buttons[i].classList.toggle('active', buttons[i].getAttribute('data-v') === value);
  }

  function writeDocStyle(c) {
    docStyleEl.textContent = FRAME_CSS + '\n' + PDF_MODE_CSS + '\n' + c.scopedDocCss;
  }

  function ensureDocStyle() {
    if (docStyleEl) return;
    docStyleEl = document.createElement('style');
    docStyleEl.id = 'ex-doc-style';
    document.head.appendChild(docStyleEl);
  }

  // ---------- Opening and closing ----------

  var CONTENT_TAG = /<(?:img|table|hr|pre)(?![A-Za-z0-9_])/i;

  function isEmptyBody(html) {
    return !html.replace(/<[^>]*>/g, '').trim() && !CONTENT_TAG.test(html);
  }

  function cleanTitle(title) {
    var text = title === undefined ? DEFAULT_TITLE : asText(title);
    text = text.replace(/[\\/:*?"<>|]/g, '_').trim();
    return text || DEFAULT_TITLE;
  }

  function resetControls() {
    markActive(ui.size, 'a4');
    markActive(ui.margin, 'normal');
    markActive(ui.zoom, 'fit');
    ui.pageNo.checked = true;
    ui.header.checked = true;
    ui.range.value = '';
    ui.sel.classList.remove('warn');
  }

  function newContext(opts, prepared) {
    var page = SIZES.a4;
    var marginMm = MARGINS.normal;
    var c = {
      title: cleanTitle(opts.title),
      bodyHtml: prepared.html,
      rawDocCss: asText(opts.css) + prepared.extraCss,
      bodyClass: asText(opts.bodyClass),
      wrap: opts.wrap !== false,
      sizeKey: 'a4',
      marginKey: 'normal',
      zoom: 'fit',
      showPageNo: true,
      showHeader: true,
      page: page,
      marginMm: marginMm,
      contentW: contentWidth(page, marginMm),
      scopedDocCss: '',
      stage: ui.stage,
      canvas: ui.canvas,
      measure: null,
      bounds: [],
      heads: [],
      pageEls: [],
      sel: null,
      z: 1,
      job: null,       // the sheets still being filled, if any
    };
    c.scopedDocCss = scopeCssOrPlain(c.rawDocCss, SCOPE, c.contentW);
    return c;
  }

  // `bodyHtml` is the document's markup, or a function answering it or a
  // promise of it: a caller whose markup takes long to make passes the
  // function, and the dialog says it is working before that work begins.
  function open(opts) {
    var options = opts || {};
    var makeBody = typeof options.bodyHtml === 'function' ? options.bodyHtml : null;
    if (!makeBody && isEmptyBody(asText(options.bodyHtml))) {
      return alertUser(TEXT.empty).then(function () {});
    }
    bindOnce();
    close();
    ensureDocStyle();
    resetControls();
    showWorking();
    // The dialog says it is working before the long cleaning and measuring
    // begin, which hold the page until they are done.
    var token = opening = {};
    function stillOpening() { return opening === token; }
    return nextPaint().then(function () {
      if (!stillOpening()) return null;
      return makeBody ? makeBody() : options.bodyHtml;
    }).then(function (html) {
      if (!stillOpening()) return null;
      var prepared = prepareContent(html);
      // Made markup is judged once cleaned: what cleaning removes is not
      // content.
      if (makeBody && isEmptyBody(prepared.html)) {
        close();
        return alertUser(TEXT.empty);
      }
      opening = null;
      var c = ctx = newContext(options, prepared);
      writeDocStyle(c);
      c.measure = buildMeasure(c, prepared.holder);
      return Promise.all([PageCuts.waitForImages(c.measure.root), PageCuts.fontsReady()]).then(function () {
        if (ctx !== c) return null;
        return showPagesProgressively(c);
      });
    }, function (error) {
      // The document could not be made: the user hears why, and the page
      // is not left with a dialog that never fills.
      if (!stillOpening()) return null;
      close();
      return alertUser(TEXT.exportFailed + errorText(error));
    }).then(function () {});
  }

  function showWorking() {
    ui.overlay.classList.remove('hidden');
    ui.stage.replaceChildren(make('div', { className: 'ex-status', role: 'status', text: TEXT.typesetting }));
    ui.meta.textContent = '';
    ui.sel.textContent = '';
    ui.go.disabled = true;
    setHint(TEXT.paginating);
  }

  function isOpen() {
    return !!(ctx || opening);
  }

  // On screen, and so owning the keyboard.
  function isShown() {
    return !!ui && !ui.overlay.classList.contains('hidden');
  }

  function removeHost(c) {
    if (c.measure && c.measure.host) c.measure.host.remove();
    c.measure = null;
  }

  function close() {
    if (opening) {
      opening = null;
      ui.stage.replaceChildren();
      ui.overlay.classList.add('hidden');
    }
    if (!ctx) return;
    stopRaster();
    removeHost(ctx);
    ui.stage.replaceChildren();
    ui.overlay.classList.add('hidden');
    ctx = null;
  }

  // ---------- Relayout and rendering ----------

  function relayout(remeasure) {
    var c = ctx;
    if (!c) return;
    var page = SIZES[c.sizeKey];
    var marginMm = MARGINS[c.marginKey];
    var changed = page.w !== c.page.w || page.h !== c.page.h || marginMm !== c.marginMm;
    c.page = page;
    c.marginMm = marginMm;
    if (changed) {
      removeHost(c);
      c.contentW = contentWidth(page, marginMm);
      c.scopedDocCss = scopeCssOrPlain(c.rawDocCss, SCOPE, c.contentW);
      writeDocStyle(c);
      c.measure = buildMeasure(c);
    } else if (remeasure || !c.measure) {
      removeHost(c);
      c.measure = buildMeasure(c);
    }
    var wasFilling = !!c.job;
    renderStage(c);
    layoutZoom();
    applySel(false);
    if (wasFilling) setHint(TEXT.ready);
  }

  // ---------- Page copies ----------

  // Every page shows a slice of a copy of the laid-out document: only the
  // blocks around its slice where PageCopies can place them, the whole
  // layout where it cannot.
  var LAST_PAGE_SLACK = 2; // px below the content kept on the last page

  function wrapCopy(c, clone) {
    if (!c.wrap) return clone;
    var scope = document.createElement('div');
    scope.className = scopeClass(c.bodyClass);
    // The measured width, so that every copy wraps its lines where the
    // measured layout did.
    scope.style.width = c.contentW + 'px';
    scope.appendChild(clone);
    return scope;
  }

  function fullCopy(c) {
    return wrapCopy(c, c.measure.root.cloneNode(true));
  }

  // The height of the layout a page shows below its repeated header.
  function shownHeight(bounds, i, total, room) {
    var next = i + 1 < bounds.length ? bounds[i + 1] : total + LAST_PAGE_SLACK;
    return Math.max(1, Math.min(room, next - bounds[i]));
  }

  // A window onto a copy of the layout: the slice [from, from + shown).
  function sliceOf(c, className, from, shown, plan, spared) {
    var part = plan ? PageCopies.copy(c.measure.root, plan, from, from + shown) : null;
    if (part) part.copy = wrapCopy(c, part.root);
    var slice = make('div', { className: className }, [part ? part.copy : fullCopy(c)]);
    if (part) {
      part.slice = slice;
      spared.push(part);
    }
    slice.setAttribute('style', 'top:' + (-from) + 'px');
    return slice;
  }

  // A page that continues a table opens with a window onto the table's
  // header rows, as laid out, so that the columns line up; the rest of the
  // page is a window of its own, so that the rows above the page's start
  // stay hidden behind nothing.
  function pageContent(c, i, total, contentH, plan, spared) {
    var head = c.heads[i];
    var room = contentH - (head ? head.h : 0);
    var shown = shownHeight(c.bounds, i, total, room);
    var slice = sliceOf(c, 'pdf-page-slice', c.bounds[i], shown, plan, spared);
    if (!head) return { height: shown, parts: [slice] };
    var repeat = make('div', { className: 'pdf-page-repeat' },
      [sliceOf(c, 'pdf-repeat-slice', head.top, head.h, plan, spared)]);
    repeat.style.height = r2(head.h) + 'px';
    var rest = make('div', { className: 'pdf-page-rest' }, [slice]);
    rest.style.height = r2(shown) + 'px';
    return { height: head.h + shown, parts: [repeat, rest] };
  }

  // A sheet with its header and footer and an empty body: the pages are all
  // on the stage, in their places, before any of them is filled.
  function buildSheet(c, i, count) {
    var page = make('section', { className: 'pdf-page', 'data-page': String(i + 1) });
    page.style.width = r2(c.page.w * MM) + 'px';
    page.style.height = r2(c.page.h * MM) + 'px';
    page.style.padding = c.marginMm + 'mm';
    if (c.showHeader) page.appendChild(make('div', { className: 'pdf-head', text: c.title }));
    var body = make('div', { className: 'pdf-page-body' });
    page.appendChild(body);
    if (c.showPageNo) page.appendChild(make('div', { className: 'pdf-foot', text: (i + 1) + ' / ' + count }));
    return { page: page, body: body };
  }

  function fillSheet(job, i, spared) {
    var content = pageContent(job.c, i, job.total, job.contentH, job.plan, spared);
    job.bodies[i].style.height = r2(content.height) + 'px';
    content.parts.forEach(function (part) { job.bodies[i].appendChild(part); });
  }

  // Paginates the measured layout and puts the empty sheets on the stage.
  // Answers the job that fills them.
  function startStage(c) {
    var contentH = contentHeight(c.page, c.marginMm);
    var measured = PageCuts.measureBlocks(c.measure.root);
    var pages = PageCuts.layOutPages(measured.blocks, measured.total, contentH);
    c.bounds = pages.bounds;
    c.heads = pages.heads;
    var count = c.bounds.length;
    var fragment = document.createDocumentFragment();
    var pageEls = [];
    var bodies = [];
    for (var i = 0; i < count; i++) {
      var sheet = buildSheet(c, i, count);
      var pick = make('button', { type: 'button', className: 'pdf-pick', 'data-idx': String(i), title: TEXT.pickTitle, text: String(i + 1) });
      var slot = make('div', { className: 'pdf-slot' }, [sheet.page, pick]);
      fragment.appendChild(slot);
      pageEls.push({ slot: slot, page: sheet.page });
      bodies.push(sheet.body);
    }
    c.stage.replaceChildren(fragment);
    c.pageEls = pageEls;
    var job = {
      c: c, count: count, next: 0, total: measured.total, contentH: contentH, bodies: bodies,
      plan: count > 1 ? PageCopies.plan(c.measure.root, measured.blocks) : null,
    };
    c.job = job;
    return job;
  }

  // Fills sheets in order until `budgetMs` has gone by (at least one), then
  // settles what it filled. Answers whether sheets are left.
  function fillSome(job, budgetMs) {
    var start = performance.now();
    var spared = [];
    do {
      fillSheet(job, job.next, spared);
      job.next += 1;
    } while (job.next < job.count && performance.now() - start < budgetMs);
    PageCopies.settle(spared, PageCuts.TOLERANCE / 2).forEach(function (s) {
      s.slice.replaceChild(fullCopy(job.c), s.copy);
    });
    if (job.next < job.count) return true;
    if (job.c.job === job) job.c.job = null;
    return false;
  }

  function renderStage(c) {
    var job = startStage(c);
    while (fillSome(job, Infinity)) { /* all at once */ }
    return job.count;
  }

  // Resolves once the page has had the chance to paint what is on screen.
  function nextPaint() {
    return new Promise(function (resolve) {
      var done = false;
      function finish() {
        if (done) return;
        done = true;
        resolve();
      }
      requestAnimationFrame(function () { setTimeout(finish, 0); });
      setTimeout(finish, PAINT_FALLBACK_MS);
    });
  }

  function fillingHint(job) {
    return TEXT.typesetting + '已排好 ' + job.next + ' / ' + job.count + ' 页';
  }

  // The first sheet is shown as soon as it is filled, the rest follow
  // between paints; the export waits until all are there. A relayout on the
  // way (another paper, margin) replaces the job, which then stops.
  function showPagesProgressively(c) {
    var job = startStage(c);
    layoutZoom();
    applySel(false);
    var budget = 0;
    function step() {
      if (ctx !== c || c.job !== job) return null;
      var more = fillSome(job, budget);
      budget = FILL_BUDGET_MS;
      if (!more) {
        applySel(false);
        setHint(TEXT.ready);
        return null;
      }
      setHint(fillingHint(job));
      return nextPaint().then(step);
    }
    return Promise.resolve(step());
  }

  // ---------- Zoom and meta line ----------

  function layoutZoom() {
    var c = ctx;
    if (!c) return;
    var W = c.page.w * MM;
    var H = c.page.h * MM;
    var available = Math.max(ZOOM_MIN_AVAILABLE, c.canvas.clientWidth - CANVAS_GUTTER);
    var z = c.zoom === 'fit' ? Math.min(1, available / W) : c.zoom;
    z = clamp(z, ZOOM_MIN, ZOOM_MAX);
    c.z = z;
    c.pageEls.forEach(function (p) {
      p.slot.style.width = r2(W * z) + 'px';
      p.slot.style.height = r2(H * z) + 'px';
      p.page.style.transform = 'scale(' + z + ')';
    });
  }

  function selectedCount(c) {
    return c.sel ? c.sel.size : c.pageEls.length;
  }

  function updateMeta() {
    var c = ctx;
    if (!c) return;
    var n = c.pageEls.length;
    var count = selectedCount(c);
    var scope = count === n ? '共 ' + n + ' 页' : '共 ' + n + ' 页 · 只导出 ' + count + ' 页';
    ui.meta.textContent = scope + ' · ' + c.page.label + '（' + c.page.desc + '）· 页边距' +
      MARGIN_LABEL[c.marginKey] + ' · 显示 ' + Math.round(c.z * 100) + '%';
  }

  // ---------- Page selection ----------

  function allPages(n) {
    var set = new Set();
    for (var i = 0; i < n; i++) set.add(i);
    return set;
  }

  function setSelection(set) {
    ctx.sel = set && set.size === ctx.pageEls.length ? null : set;
  }

  function selectionLine(count, n) {
    if (count === n) return '全部 ' + n + ' 页';
    if (count === 0) return TEXT.noneSelected;
    return '已选 ' + count + ' / ' + n + ' 页：第 ' + PageRange.text(ctx.sel) + ' 页';
  }

  function applySel(keepInput) {
    var c = ctx;
    if (!c) return;
    var n = c.pageEls.length;
    if (c.sel) {
      c.sel = new Set(Array.from(c.sel).filter(function (i) { return i >= 0 && i < n; }));
      if (c.sel.size === n) c.sel = null;
    }
    c.pageEls.forEach(function (p, i) {
      var on = !c.sel || c.sel.has(i);
      p.slot.classList.toggle('on', on);
      p.slot.classList.toggle('off', !on);
    });
    var count = selectedCount(c);
    if (!keepInput) ui.range.value = c.sel ? PageRange.text(c.sel) : '';
    ui.sel.classList.toggle('warn', count === 0);
    ui.sel.textContent = selectionLine(count, n);
    // Picking pages stays possible during an export, or while the pages
    // are still being filled in, which must not make the button look ready.
    ui.go.disabled = count === 0 || rasterRun !== null || !!c.job;
    updateMeta();
  }

  function onRangeInput() {
    var text = ui.range.value;
    if (!text.trim()) {
      ctx.sel = null;
      return applySel(true);
    }
    var set = PageRange.parse(text, ctx.pageEls.length);
    if (set && !set.size) {
      // Half-typed input such as "1-" must not make the view jump.
      ui.sel.textContent = TEXT.noMatch;
      ui.sel.classList.add('warn');
      return;
    }
    setSelection(set);
    applySel(true);
  }

  function selectAll() {
    ctx.sel = null;
    applySel(false);
  }

  function invertSelection() {
    var n = ctx.pageEls.length;
    var current = ctx.sel || allPages(n);
    var inverted = new Set();
    for (var i = 0; i < n; i++) if (!current.has(i)) inverted.add(i);
    setSelection(inverted);
    applySel(false);
  }

  function togglePage(idx) {
    var set = ctx.sel ? new Set(ctx.sel) : allPages(ctx.pageEls.length);
    if (set.has(idx)) set.delete(idx);
    else set.add(idx);
    setSelection(set);
    applySel(false);
  }

  // ---------- Events ----------

  function onSegment(seg, apply) {
    seg.addEventListener('click', function (event) {
      var button = event.target.closest('button');
      if (!ctx || !button || !seg.contains(button)) return;
      var value = button.getAttribute('data-v');
      markActive(seg, value);
      apply(value);
    });
  }

  function whenOpen(handler) {
    return function (event) {
      if (ctx) handler(event);
    };
  }

  function runExport() {
    var checked = ui.shell.querySelector('input[name="ex-mode"]:checked');
    var mode = checked ? checked.value : 'raster';
    if (mode !== 'print') {
      runOutput(function () { return exportRaster(ctx, ui.hint, ui.go); });
    } else if (desktopBridge()) {
      runOutput(function () { return exportVectorFile(ctx, ui.hint, desktopBridge()); });
    } else {
      runOutput(function () { return exportPrint(ctx, ui.hint); });
    }
  }

  function runPrint() {
    runOutput(function () { return exportPrint(ctx, ui.hint); });
  }

  // Nothing is output while the preview's pages are still being filled in.
  function runOutput(output) {
    if (busy || !ctx || ctx.job) return;
    busy = true;
    var run;
    try {
      run = output();
    } catch (e) {
      run = Promise.reject(e);
    }
    // Both paths report their own failures; anything that still escapes them
    // is said, not dropped.
    Promise.resolve(run).catch(function (error) {
      return alertUser(TEXT.exportFailed + errorText(error));
    }).then(function () { busy = false; });
  }

  function bindOnce() {
    if (ui) return;
    ui = buildShell();
    ui.close.addEventListener('click', function () {
      if (isOpen()) close();
    });
    ui.overlay.addEventListener('mousedown', function (event) {
      if (isOpen() && event.target === ui.overlay) close();
    });
    document.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape' || !isOpen() || ui.overlay.classList.contains('hidden')) return;
      event.stopPropagation();
      close();
    }, true);
    onSegment(ui.size, function (value) {
      ctx.sizeKey = value;
      relayout(true);
    });
    onSegment(ui.margin, function (value) {
      ctx.marginKey = value;
      relayout(true);
    });
    onSegment(ui.zoom, function (value) {
      ctx.zoom = value === 'fit' ? 'fit' : Number(value);
      layoutZoom();
      updateMeta();
    });
    ui.pageNo.addEventListener('change', whenOpen(function () {
      ctx.showPageNo = ui.pageNo.checked;
      relayout(false);
    }));
    ui.header.addEventListener('change', whenOpen(function () {
      ctx.showHeader = ui.header.checked;
      relayout(false);
    }));
    ui.range.addEventListener('input', whenOpen(onRangeInput));
    ui.all.addEventListener('click', whenOpen(selectAll));
    ui.invert.addEventListener('click', whenOpen(invertSelection));
    ui.stage.addEventListener('click', whenOpen(function (event) {
      var pick = event.target.closest('.pdf-pick');
      if (pick && ui.stage.contains(pick)) togglePage(Number(pick.getAttribute('data-idx')));
    }));
    window.addEventListener('resize', whenOpen(function () {
      if (ctx.zoom !== 'fit') return;
      layoutZoom();
      updateMeta();
    }));
    ui.go.addEventListener('click', runExport);
    ui.stop.addEventListener('click', stopRaster);
    ui.print.addEventListener('click', runPrint);
  }

  // ---------- Naming ----------

  function rangeLabel(c) {
    return PageRange.text(c.sel).replace(/,/g, '、');
  }

  function baseName(c) {
    return c.sel ? c.title + '-第' + rangeLabel(c) + '页' : c.title;
  }

  function pdfName(c) {
    return baseName(c) + '.pdf';
  }

  function scopeLabel(c) {
    var n = c.pageEls.length;
    if (!c.sel) return ' ' + n + ' 页';
    if (c.sel.size === 1) return '第 ' + rangeLabel(c) + ' 页（原文档共 ' + n + ' 页）';
    return '第 ' + rangeLabel(c) + ' 页，共 ' + c.sel.size + ' 页（原文档共 ' + n + ' 页）';
  }

  // ---------- Image path ----------

  function alertUser(message) {
    return UI.alert(message);
  }

  function stopRaster() {
    if (!rasterRun || rasterRun.stopped) return;
    rasterRun.stopped = true;
    if (ui) ui.stop.disabled = true;
  }

  function progressText(i, count) {
    return '正在生成 ' + i + ' / ' + count + '…';
  }

  function exportRaster(c, hint, btn) {
    if (!PageRaster.librariesReady()) return alertUser(TEXT.libsMissing);
    var pages = c.pageEls.filter(function (p) { return !p.slot.classList.contains('off'); });
    if (!pages.length) return alertUser(TEXT.noPages);
    var lossless = pages.length <= RASTER_MAX_PNG;
    var scope = scopeLabel(c);
    var label = btn.textContent;
    var run = rasterRun = {
      pages: pages,
      paper: { w: c.page.w, h: c.page.h },
      name: pdfName(c),
      lossless: lossless,
      stopped: false,
      showProgress: function (i, count) {
        btn.textContent = progressText(i, count);
        if (ctx === c) hint.textContent = '正在生成第 ' + i + ' / ' + count + ' 页…';
      },
    };
    btn.disabled = true;
    btn.textContent = progressText(0, pages.length);
    ui.stop.disabled = false;
    ui.stop.classList.remove('hidden');
    c.stage.classList.add('rasterizing');
    var undo = PageRaster.prepMarkers(c.stage);
    var release = PageRaster.isolatePages(ui.overlay, c.pageEls.map(function (p) { return p.slot; }));
    var said = function (text) {
      if (ctx === c) hint.textContent = text;
    };
    return Promise.resolve()
      .then(function () { return PageRaster.write(run); })
      .then(function () {
        said('已导出' + scope + ' · ' + (lossless ? '无损 PNG' : 'JPEG 压缩') + ' · 文字为图像层');
      }, function (error) {
        // Closing the dialog takes the page away from under its drawing,
        // which then fails: the stop is what happened.
        if (error === PageRaster.STOPPED || run.stopped) return said(TEXT.exportStopped);
        return alertUser(TEXT.exportFailed + errorText(error)).then(function () {
          said(TEXT.exportFailedHint);
        });
      })
      .then(function () {
        release();
        undo();
        c.stage.classList.remove('rasterizing');
        if (rasterRun === run) rasterRun = null;
        ui.stop.classList.add('hidden');
        btn.textContent = label;
        btn.disabled = ctx === c && selectedCount(c) === 0;
      });
  }

  // ---------- Vector path ----------

  // Each page is a window onto a copy of the whole layout, most of it
  // clipped away above and below. Printing paginates every block in flow,
  // clipped or not: wherever a line of a copy crosses a sheet's edge, the
  // engine pushes it and everything below it down, and the window then shows
  // the text moved or cut off. Size containment makes a page one unbreakable
  // box, so its copy is laid out exactly as it was measured. The page is a
  // little shorter than the sheet, whose height the engine rounds down in
  // CSS pixels; the cuts leave more room than that above every line of text.
  function printRules(c) {
    var printH = r2(c.page.h - PAGE_SHORTEN_MM);
    var bodyH = r2(printH - 2 * c.marginMm);
    return '@page{size:' + c.page.w + 'mm ' + c.page.h + 'mm;margin:0}\n' +
      'html,body{margin:0;padding:0;background:#fff}\n' +
      '.pdf-stage{display:block!important;padding:0!important;gap:0!important}\n' +
      '.pdf-slot{position:static!important;width:auto!important;height:auto!important;display:block!important}\n' +
      '.pdf-page{position:relative!important;transform:none!important;box-shadow:none!important;' +
      'width:' + c.page.w + 'mm!important;height:' + printH + 'mm!important;padding:' + c.marginMm + 'mm!important;' +
      'margin:0 auto!important;contain:size layout paint;break-after:page;page-break-after:always}\n' +
      '.pdf-slot:last-child .pdf-page{break-after:auto;page-break-after:auto}\n' +
      '.pdf-page-body{height:' + bodyH + 'mm;overflow:hidden!important}\n' +
      '.pdf-pick{display:none!important}\n';
  }

  // Unselected pages are removed, not hidden: a hidden last page would still
  // add a blank sheet to every print.
  function stageHtmlFor(c) {
    var copy = c.stage.cloneNode(true);
    copy.querySelectorAll('.pdf-slot.off').forEach(function (slot) { slot.remove(); });
    copy.querySelectorAll('.pdf-pick').forEach(function (pick) { pick.remove(); });
    copy.classList.remove('rasterizing');
    return copy.innerHTML;
  }

  // The stage's markup is a copy of cleaned nodes; the standalone document
  // cleans it once more, as it does every body it is given.
  function printDocHtml(c, paperCss) {
    return PdfExport.buildDoc({
      title: baseName(c),
      paperCss: paperCss,
      css: [c.scopedDocCss, FRAME_CSS, PDF_MODE_CSS],
      pageCss: printRules(c),
      bodyHtml: '<div class="pdf-stage">' + stageHtmlFor(c) + '</div>',
      wrap: false,
    });
  }

  function exportPrint(c, hint) {
    hint.textContent = TEXT.preparingPrint;
    return Promise.resolve()
      .then(function () { return PdfExport.loadPaperCss(); })
      .then(function (paperCss) {
        var html = printDocHtml(c, paperCss);
        var scope = c.sel ? '只含第 ' + rangeLabel(c) + ' 页' : '全部 ' + c.pageEls.length + ' 页';
        hint.textContent = '已调起打印面板（' + scope + '），选「存储为 PDF」即可（文字可搜索）';
        // The desktop shell's web engine ignores the page rule's size and
        // margins, so the paper is also named to the shell directly.
        return PdfExport.printHtml(html, {
          width: Math.round(c.page.w * MM),
          paperMm: [c.page.w, c.page.h],
        });
      })
      .catch(function (error) {
        return alertUser(TEXT.printFailed + errorText(error)).then(function () {
          hint.textContent = TEXT.printFailedHint;
        });
      });
  }

  // ---------- Vector file (desktop program) ----------

  // The shell's bridge, in the desktop program only.
  function desktopBridge() {
    var bridge = window.ZorvaneBridge;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  }

  function askPdfPath(c, bridge) {
    return bridge.invoke('dialog_save', {
      options: { title: TEXT.saveTitle, defaultPath: pdfName(c), filters: [{ name: TEXT.pdfFilter, extensions: ['pdf'] }] },
    });
  }

  // The shell prints the picked pages straight into the file, on the chosen
  // paper; a cancelled choice of file ends the export without a word.
  function exportVectorFile(c, hint, bridge) {
    var scope = scopeLabel(c);
    return Promise.resolve()
      .then(function () { return askPdfPath(c, bridge); })
      .then(function (path) {
        if (!path) return null;
        hint.textContent = TEXT.writingPdf;
        return PdfExport.loadPaperCss()
          .then(function (paperCss) {
            return bridge.invoke('print_pdf', { html: printDocHtml(c, paperCss), paper: c.sizeKey, path: path });
          })
          .then(function (untidied) {
            hint.textContent = '已导出' + scope + ' · 存到 ' + path +
              (untidied ? TEXT.untidiedNote + untidied + '）' : '');
          });
      })
      .catch(function (error) {
        return alertUser(TEXT.exportFailed + errorText(error)).then(function () {
          hint.textContent = TEXT.vectorFailedHint;
        });
      });
  }

  window.ExportDialog = {
    open: open,
    close: close,
    isShown: isShown,
    paginate: PageCuts.paginate,
  };
})();
