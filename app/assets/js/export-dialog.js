/*
 * ExportDialog: the PDF export preview. A document is laid out once, off
 * screen, at the printable width of the chosen paper; the layout is cut into
 * pages without running through a line of text, a table row or a framed box
 * that fits on a page, and without leaving a heading alone at a page's foot.
 * Every page shown is a clipped window onto a copy of that one layout, and
 * both PDF paths work from exactly these pages: the image path rasterises the
 * page elements themselves, the vector path prints a copy of their markup.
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

  // ---------- Pagination constants ----------

  var CUT_GAP = 4;               // clearance above a text line's top
  var CUT_MAX_DEPTH = 12;
  var TOLERANCE = 0.5;
  var HEADING_REACH = 2.5;       // line heights a heading needs below it
  var HEADING_CHAIN = 6;
  var HEADER_GUARD = 0.6;        // line heights into a table's first data row
  var LEAST_PROGRESS = 0.2;      // of a content height
  var CUT_LIMIT = 400;           // so at most 401 pages
  var IMAGE_WAIT_MS = 2500;
  var LINE_HEIGHT_FALLBACK = 20;
  var LINE_HEIGHT_FONT_FACTOR = 1.5;
  var LINE_HEIGHT_MIN = 4;
  var LAST_PAGE_SLACK = 2;       // px below the content kept on the last page
  var REPEAT_MAX = 0.25;         // of a content height: a taller table header is not repeated
  var CAPTION_MAX_CHARS = 80;    // a longer paragraph before a table is text, not its caption
  var TABLE_WRAP_DEPTH = 3;      // wrappers looked through for the table they open with

  // ---------- Showing the pages ----------

  var FILL_BUDGET_MS = 60;       // of page filling between two paints
  var PAINT_FALLBACK_MS = 1000;  // a hidden window holds its frames back; a busy one is only late

  // ---------- Output constants ----------

  // Factor 2 is about 192 dpi: text stays sharp when the PDF is viewed or
  // printed at 150 dpi, where 1.5 (144 dpi) already looks soft. At that
  // factor a text page in JPEG of quality 0.85 cannot be told from 0.94 even
  // at 300 dpi, while it is about a quarter smaller and four times quicker
  // to encode.
  var RASTER_SCALE = 2;
  var RASTER_MAX_PNG = 10;
  var JPEG_QUALITY = 0.85;
  var PAGE_SHORTEN_MM = 0.4;
  var MK_TEXT = { disc: '•', circle: '◦', square: '▪' };
  var MK_STYLE = 'display:inline-block;box-sizing:border-box;width:1.7em;margin-left:-1.7em;' +
    'text-align:right;padding-right:.34em';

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

  var FRAME_CSS =
    '.pdf-stage{display:flex;flex-direction:column;align-items:center;gap:18px;padding:22px 18px 60px}\n' +
    '.pdf-slot{position:relative;flex:0 0 auto}\n' +
    '.pdf-page{position:absolute;top:0;left:0;background:#fff;box-sizing:border-box;overflow:hidden;' +
    'transform-origin:top left;box-shadow:0 1px 3px rgba(16,24,40,.10),0 16px 34px -12px rgba(16,24,40,.20)}\n' +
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

  function asText(value) {
    return value == null ? '' : String(value);
  }

  // Round half up to two decimals.
  function r2(n) {
    return Math.round(n * 100) / 100;
  }

  function clamp(n, lo, hi) {
    return Math.min(hi, Math.max(lo, n));
  }

  function tagOf(el) {
    return el && el.tagName ? String(el.tagName).toUpperCase() : '';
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
    if (typeof SafeHtml !== 'undefined') return SafeHtml.fragment(html, 'print');
    // Without the sanitiser the markup is shown as text, never unfiltered.
    var fragment = document.createDocumentFragment();
    fragment.appendChild(document.createTextNode(html));
    return fragment;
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
    tamePositioned(root);
    return { host: host, scope: scope, root: root };
  }

  // Pages are offset slices of one layout: a fixed element would hang at the
  // same spot of every page, a sticky one needs a scroll container.
  function tamePositioned(root) {
    if (!root) return;
    var els = [root].concat(Array.prototype.slice.call(root.querySelectorAll('*')));
    var tame = els.filter(function (el) {
      var position = getComputedStyle(el).position;
      return position === 'fixed' || position === 'sticky';
    });
    tame.forEach(function (el) { el.style.position = 'static'; });
  }

  function waitForImage(img) {
    return new Promise(function (resolve) {
      if (img.complete) return resolve();
      var timer = setTimeout(resolve, IMAGE_WAIT_MS);
      function done() {
        clearTimeout(timer);
        resolve();
      }
      img.addEventListener('load', done, { once: true });
      img.addEventListener('error', done, { once: true });
    });
  }

  function waitForImages(el) {
    if (!el) return Promise.resolve();
    var imgs = Array.prototype.slice.call(el.querySelectorAll('img'));
    return Promise.all(imgs.map(waitForImage)).then(function () {});
  }

  function fontsReady() {
    try {
      return Promise.resolve(document.fonts && document.fonts.ready).catch(function () {});
    } catch (e) {
      return Promise.resolve();
    }
  }

  function lineHeightOf(el) {
    var style = getComputedStyle(el);
    var lh = parseFloat(style.lineHeight);
    if (!isFinite(lh) || lh <= 0) lh = LINE_HEIGHT_FONT_FACTOR * parseFloat(style.fontSize);
    if (!isFinite(lh) || lh <= LINE_HEIGHT_MIN) lh = LINE_HEIGHT_FALLBACK;
    return lh;
  }

  function measureBlocks(root) {
    if (!root) return { blocks: [], total: 0 };
    var base = root.getBoundingClientRect().top;
    var blocks = [];
    var kids = root.children;
    for (var i = 0; i < kids.length; i++) {
      var el = kids[i];
      var rect = el.getBoundingClientRect();
      if (rect.height <= 0 && rect.width <= 0) continue;
      blocks.push({
        el: el,
        tag: tagOf(el),
        top: rect.top - base,
        h: rect.height,
        bottom: rect.bottom - base,
        lh: lineHeightOf(el),
      });
    }
    return { blocks: blocks, total: blocks.length ? blocks[blocks.length - 1].bottom : 0 };
  }

  // ---------- Pagination ----------

  function paginate(blocks, total, contentH) {
    return layOutPages(blocks, total, contentH).bounds;
  }

  // The page bounds, and for each page the header rows it repeats: a page
  // that continues a table opens with the table's header, as browsers print
  // a thead, and has that much less room for what follows.
  function layOutPages(blocks, total, contentH) {
    if (!(total > contentH + 1)) return { bounds: [0], heads: [null] };
    var bounds = [0];
    var heads = [null];
    for (var n = 0; n < CUT_LIMIT; n++) {
      var from = bounds[bounds.length - 1];
      var head = heads[heads.length - 1];
      var naive = from + contentH - (head ? head.h : 0);
      if (naive >= total - 1) break;
      var cut = cutPoint(blocks, naive, from, contentH);
      // Also catches a cut that does not advance, and one that is no number.
      if (!(cut >= from + LEAST_PROGRESS * contentH)) cut = naive;
      bounds.push(cut);
      heads.push(repeatedHeader(blocks, cut, contentH));
    }
    return { bounds: bounds, heads: heads };
  }

  // The innermost table the offset runs through, found the way the cut
  // descended: one crossing box per level.
  function tableAt(blocks, at) {
    var b = blockContaining(blocks, at);
    var el = b && b.el;
    var rel = b ? at - b.top : 0;
    for (var depth = 0; el && depth <= CUT_MAX_DEPTH; depth++) {
      if (tagOf(el) === 'TABLE') return { el: el, top: at - rel };
      var kid = flowKids(el).filter(function (k) { return isCrossing(k, rel); })[0];
      if (!kid) return null;
      el = kid.el;
      rel -= kid.top;
    }
    return null;
  }

  // The band of header rows a table opens with: its head section's rows and
  // the rows of th cells right after them, in table offsets. Cells are read
  // with the rows, since a cell's box can reach past its row's.
  function headerBand(tbl) {
    var base = tbl.getBoundingClientRect().top;
    var rows = tableRows(tbl);
    var top = Infinity;
    var bottom = -Infinity;
    for (var i = 0; i < rows.length && isHeaderRow(rows[i]); i++) {
      var boxes = [rows[i]].concat(Array.prototype.slice.call(rows[i].cells || []));
      boxes.forEach(function (box) {
        var rect = box.getBoundingClientRect();
        top = Math.min(top, rect.top - base);
        bottom = Math.max(bottom, rect.bottom - base);
      });
    }
    if (!(bottom > top)) return null;
    // The band also shows the table's own top edge, unless a caption
    // stands between that edge and the header.
    if (!tbl.caption) top = 0;
    return { top: top, bottom: bottom };
  }

  // What a page that starts at `cut` repeats: null unless the cut runs
  // through a table below its header band, and the band takes no more than
  // a quarter of the page.
  function repeatedHeader(blocks, cut, contentH) {
    var found = tableAt(blocks, cut);
    var band = found && headerBand(found.el);
    if (!band || cut - found.top < band.bottom - TOLERANCE) return null;
    var h = band.bottom - band.top;
    return h <= REPEAT_MAX * contentH ? { top: found.top + band.top, h: h } : null;
  }

  // The first block in document order that the offset runs through; one
  // that only touches it does not count.
  function blockContaining(blocks, at) {
    for (var i = 0; i < blocks.length; i++) {
      if (blocks[i].top + TOLERANCE < at && at < blocks[i].bottom - TOLERANCE) return blocks[i];
    }
    return null;
  }

  function cutPoint(blocks, target, from, contentH) {
    var b = blockContaining(blocks, target);
    if (!b) return pullOrphanBlock(blocks, target);
    // Framed top-level blocks (code, quotations, pictures) have nothing
    // above them that could carry them whole.
    if (isVisual(b.el) && b.h <= contentH && b.top > from + TOLERANCE) return pullOrphanBlock(blocks, b.top);
    var rel = target - b.top;
    var cut = cutInside(b.el, rel, contentH, 0);
    var p = isFinite(cut) ? b.top + cut : b.top + rel;
    return pullOrphanBlock(blocks, clamp(p, b.top, target));
  }

  // A result of 0 asks the level above to move this whole element on.
  function cutInside(el, rel, contentH, depth) {
    return pullOrphanHeading(el, cutCore(el, rel, contentH, depth), depth);
  }

  function isCrossing(kid, rel) {
    return kid.top < rel - TOLERANCE && kid.top + kid.h > rel + TOLERANCE;
  }

  function cutCore(el, rel, contentH, depth) {
    if (!el || depth > CUT_MAX_DEPTH) return rel;
    if (tagOf(el) === 'TABLE') return cutTable(el, rel);
    var kids = flowKids(el);
    if (!kids.length) return cutByLines(el, rel);
    var crossing = kids.filter(function (kid) { return isCrossing(kid, rel); });
    // Between boxes the cut touches nothing, unless the element's own text
    // runs there: a list item's text above its sublist is the common case.
    if (!crossing.length) return hasOwnText(el) ? cutByLines(el, rel) : rel;
    // Tables run across pages between rows, text is cut between lines, and a
    // box taller than a page cannot be carried whole anyway.
    var mustCut = crossing.filter(function (kid) {
      return tagOf(kid.el) === 'TABLE' || !isVisual(kid.el) || kid.h > contentH;
    });
    if (!mustCut.length) {
      var push = Math.max.apply(null, crossing.map(function (kid) { return kid.top; }));
      return push > 1 ? push : 0;
    }
    var kid = mustCut.reduce(function (best, k) {
      return k.top < best.top || (k.top === best.top && k.h > best.h) ? k : best;
    });
    if (kid.h > 1) {
      var sub = cutInside(kid.el, rel - kid.top, contentH, depth + 1);
      if (isFinite(sub)) return kid.top + sub;
    }
    return rel;
  }

  function hasOwnText(el) {
    for (var node = el.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 3 && node.nodeValue.trim()) return true;
      if (node.nodeType === 1 && isInlineRun(node)) return true;
    }
    return false;
  }

  function tableRows(tbl) {
    var rows = [];
    var parts = tbl.children;
    for (var i = 0; i < parts.length; i++) {
      var tag = tagOf(parts[i]);
      if (tag === 'TR') rows.push(parts[i]);
      else if (tag === 'THEAD' || tag === 'TBODY') {
        var inner = parts[i].children;
        for (var j = 0; j < inner.length; j++) if (tagOf(inner[j]) === 'TR') rows.push(inner[j]);
      }
    }
    return rows;
  }

  // Office exports often carry the header as a row of th cells in the body.
  function isHeaderRow(row) {
    if (tagOf(row.parentNode) === 'THEAD') return true;
    var cells = row.cells;
    if (!cells || !cells.length) return false;
    for (var i = 0; i < cells.length; i++) if (tagOf(cells[i]) !== 'TH') return false;
    return true;
  }

  function cutTable(tbl, rel) {
    var base = tbl.getBoundingClientRect().top;
    var rows = tableRows(tbl).map(function (row) {
      var rect = row.getBoundingClientRect();
      return { top: rect.top - base, bottom: rect.bottom - base, header: isHeaderRow(row) };
    });
    var headerBottom = 0;
    var firstDataTop = Infinity;
    rows.forEach(function (row) {
      if (row.header) headerBottom = Math.max(headerBottom, row.bottom);
      else firstDataTop = Math.min(firstDataTop, row.top);
    });
    if (firstDataTop === Infinity) firstDataTop = headerBottom;
    // The whole table moves on: the header stays with its first row.
    if (rel <= firstDataTop + HEADER_GUARD * lineHeightOf(tbl)) return 0;
    var last = null;
    for (var i = 0; i < rows.length; i++) {
      if (rows[i].top <= 1) continue;
      if (rows[i].top >= rel) break;
      last = rows[i].top;
    }
    return last === null ? rel : last;
  }

  function cutByLines(el, rel) {
    var tops = lineTops(el, el.getBoundingClientRect().top);
    var above = null;
    for (var i = 0; i < tops.length && tops[i] < rel; i++) above = tops[i];
    return above === null ? rel : above - CUT_GAP;
  }

  // The lines the layout engine really produced; a grid guessed from the
  // line height drifts, since list items carry margins of their own. Text of
  // another size on the same line (inline code, a superscript) has boxes that
  // start a few px lower or higher than the line's other text: a box that
  // starts above the middle of the box that opened the current line belongs
  // to that line, so each line is counted once, from its highest box.
  function lineTops(el, base) {
    var boxes = [];
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    var range = document.createRange();
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.nodeValue || !node.nodeValue.trim()) continue;
      var rects;
      try {
        range.selectNodeContents(node);
        rects = range.getClientRects();
      } catch (e) {
        continue;
      }
      for (var i = 0; i < rects.length; i++) {
        if (rects[i].height < 1 || rects[i].width < 1) continue;
        boxes.push({ top: r2(rects[i].top - base), mid: rects[i].top - base + rects[i].height / 2 });
      }
    }
    boxes.sort(function (a, b) { return a.top - b.top; });
    var tops = [];
    var opener = null;
    boxes.forEach(function (box) {
      if (opener && (box.top < opener.mid || box.top <= opener.top + 1)) return;
      opener = box;
      tops.push(box.top);
    });
    return tops;
  }

  var REPLACED = { IMG: true, VIDEO: true, CANVAS: true, SVG: true, IFRAME: true, OBJECT: true, EMBED: true };

  // Inline text elements travel with the text: a code span may run over
  // several lines. Inline-block boxes are boxes.
  function isInlineRun(el, style) {
    var display = (style || getComputedStyle(el)).display;
    return display === 'inline' && !REPLACED[tagOf(el)];
  }

  function flowKids(el) {
    var base = el.getBoundingClientRect().top;
    var kids = [];
    var children = el.children;
    for (var i = 0; i < children.length; i++) {
      var child = children[i];
      var style = getComputedStyle(child);
      if (style.display === 'none' || style.position === 'absolute' || isInlineRun(child, style)) continue;
      var rect = child.getBoundingClientRect();
      if (rect.height <= TOLERANCE && rect.width <= TOLERANCE) continue;
      kids.push({ el: child, top: rect.top - base, h: rect.height });
    }
    return kids;
  }

  var VISUAL_TAGS = { IMG: true, VIDEO: true, CANVAS: true, SVG: true };
  var SIDES = ['Top', 'Right', 'Bottom', 'Left'];
  var NEAR_WHITE = 250;
  var MIN_ALPHA = 0.05;

  function hasBorder(style) {
    return SIDES.some(function (side) {
      var kind = style['border' + side + 'Style'];
      return parseFloat(style['border' + side + 'Width']) > 0 && kind !== 'none' && kind !== 'hidden';
    });
  }

  // A white or nearly white fill is invisible on the paper; counting it
  // would make nearly every container uncuttable.
  function hasVisibleFill(style) {
    var m = /rgba?\(([^)]*)\)/i.exec(style.backgroundColor || '');
    if (!m) return false;
    var parts = m[1].split(/[\s,\/]+/).filter(Boolean).map(parseFloat);
    if (parts.length < 3) return false;
    var alpha = parts.length > 3 ? parts[3] : 1;
    var nearWhite = parts[0] >= NEAR_WHITE && parts[1] >= NEAR_WHITE && parts[2] >= NEAR_WHITE;
    return alpha > MIN_ALPHA && !nearWhite;
  }

  function isVisual(el) {
    if (!el || el.nodeType !== 1) return false;
    if (VISUAL_TAGS[tagOf(el)]) return true;
    var style = getComputedStyle(el);
    if (hasBorder(style)) return true;
    if (parseFloat(style.borderTopLeftRadius) > 0) return true;
    if (style.boxShadow && style.boxShadow !== 'none') return true;
    return hasVisibleFill(style);
  }

  function isHeadingTag(tag) {
    return /^H[1-6]$/.test(tag);
  }

  // "表 3 …", "Figure 2: …", or a short line that ends with a colon.
  var CAPTION_LEAD = /^(?:表|图|圖|Table|Tab\.|Figure|Fig\.)\s*[0-9０-９一二三四五六七八九十百]/i;
  var CAPTION_END = /[:：]$/;

  function isCaption(el) {
    if (!el || el.nodeType !== 1) return false;
    var tag = tagOf(el);
    if (tag === 'FIGCAPTION' || tag === 'CAPTION') return true;
    if (tag !== 'P' && tag !== 'DIV') return false;
    var text = (el.textContent || '').replace(/\s+/g, ' ').trim();
    if (!text || text.length > CAPTION_MAX_CHARS) return false;
    return CAPTION_LEAD.test(text) || CAPTION_END.test(text);
  }

  // A table, or a wrapper (a few levels deep) that opens with one.
  function leadsWithTable(el) {
    for (var depth = 0; el && depth <= TABLE_WRAP_DEPTH; depth++, el = el.firstElementChild) {
      if (tagOf(el) === 'TABLE') return true;
    }
    return false;
  }

  // One pull step on records in document order: the last one ending at or
  // above the cut, if it is a heading with too little below it, or the
  // caption of a table that opens the next page.
  function orphanAbove(records, cut) {
    var above = null;
    var next = null;
    for (var i = 0; i < records.length; i++) {
      if (records[i].bottom > cut + TOLERANCE) {
        next = records[i];
        break;
      }
      above = records[i];
    }
    if (!above) return null;
    var tableOpensPage = !!next && next.top >= cut - TOLERANCE && leadsWithTable(next.el);
    if (!isHeadingTag(above.tag) && !(tableOpensPage && isCaption(above.el))) return null;
    return cut - above.bottom < HEADING_REACH * above.lh ? above : null;
  }

  function pullOrphans(records, cut) {
    for (var round = 0; round < HEADING_CHAIN; round++) {
      var heading = orphanAbove(records, cut);
      if (!heading) return cut;
      cut = heading.top;
    }
    return cut;
  }

  function pullOrphanHeading(el, cut, depth) {
    if (cut == null || !isFinite(cut) || depth > CUT_MAX_DEPTH) return cut;
    var records = flowKids(el).map(function (kid) {
      var tag = tagOf(kid.el);
      return {
        el: kid.el,
        tag: tag,
        top: kid.top,
        bottom: kid.top + kid.h,
        // Read only for headings and captions: the rest never needs it.
        get lh() { return lineHeightOf(kid.el); },
      };
    });
    return pullOrphans(records, cut);
  }

  function pullOrphanBlock(blocks, cut) {
    return pullOrphans(blocks, cut);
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

  function open(opts) {
    var options = opts || {};
    var body = asText(options.bodyHtml);
    if (isEmptyBody(body)) {
      return Promise.resolve(typeof UI !== 'undefined' ? UI.alert(TEXT.empty) : null).then(function () {});
    }
    bindOnce();
    close();
    ensureDocStyle();
    resetControls();
    showWorking();
    // The dialog says it is working before the long cleaning and measuring
    // begin, which hold the page until they are done.
    var token = opening = {};
    return nextPaint().then(function () {
      if (opening !== token) return null;
      opening = null;
      var prepared = prepareContent(body);
      var c = ctx = newContext(options, prepared);
      writeDocStyle(c);
      c.measure = buildMeasure(c, prepared.holder);
      return Promise.all([waitForImages(c.measure.root), fontsReady()]).then(function () {
        if (ctx !== c) return null;
        return showPagesProgressively(c);
      });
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

  // Every page shows a slice of a copy of the whole laid-out document. A page
  // can never show most of it, and copying all of it into every page makes
  // the preview cost pages × document. When the document's top-level blocks
  // lie in plain block flow, a page gets only the blocks around its slice,
  // copied whole, with one spacer standing for everything above them and an
  // empty stand-in of each neighbouring block, so that selectors relating
  // adjacent siblings still match. Once laid out, the spacer is corrected so
  // that the kept blocks sit exactly where they were measured; a page where
  // that cannot be had gets the full copy.
  var SPARE_REACH = 120;   // px around a slice whose blocks are always kept
  var FLOW_DISPLAY = { block: true, 'list-item': true, table: true, 'flow-root': true, flex: true, grid: true };
  var SPACER_STYLE = 'display:block!important;height:{h}px!important;min-height:0!important;max-height:none!important;' +
    'margin:0!important;padding:0!important;border:0!important;box-sizing:content-box!important;' +
    'float:none!important;position:static!important';

  function inPlainFlow(el) {
    var style = getComputedStyle(el);
    return !!FLOW_DISPLAY[style.display] && style.cssFloat === 'none' &&
      (style.position === 'static' || style.position === 'relative');
  }

  // The blocks in order, each with its width, or null when the top level
  // holds anything but blocks in plain flow (loose text, floats, positioned
  // or inline boxes), whose place a spacer could not keep.
  function sparePlan(c, blocks) {
    var root = c.measure.root;
    var display = getComputedStyle(root).display;
    if (display !== 'block' && display !== 'flow-root') return null;
    var byEl = new Map();
    blocks.forEach(function (block) { byEl.set(block.el, block); });
    var plan = [];
    for (var node = root.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === 3) {
        if (node.nodeValue.trim()) return null;
        continue;
      }
      if (node.nodeType !== 1) continue;
      var block = byEl.get(node);
      if (!block) {
        if (getComputedStyle(node).display === 'none') continue;
        return null;
      }
      if (!inPlainFlow(node)) return null;
      plan.push({ block: block, width: node.getBoundingClientRect().width });
    }
    return plan.length > 1 ? plan : null;
  }

  function standInFor(entry) {
    var el = entry.block.el.cloneNode(false);
    var own = el.getAttribute('style');
    el.setAttribute('style', (own ? own + ';' : '') +
      'box-sizing:border-box!important;height:' + entry.block.h + 'px!important;min-height:0!important;' +
      'max-height:none!important;width:' + entry.width + 'px!important;min-width:0!important;max-width:none!important');
    return el;
  }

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

  function keptRange(plan, from, to) {
    var first = -1;
    var last = -1;
    for (var i = 0; i < plan.length; i++) {
      var block = plan[i].block;
      if (block.bottom <= from - SPARE_REACH) continue;
      if (block.top >= to + SPARE_REACH) break;
      if (first < 0) first = i;
      last = i;
    }
    return first < 0 ? null : { first: first, last: last };
  }

  // A copy for the slice [from, to): null when the full copy is needed.
  function sparedCopy(c, plan, from, to) {
    var range = keptRange(plan, from, to);
    if (!range) return null;
    var root = c.measure.root.cloneNode(false);
    var spacer = null;
    if (range.first > 0) {
      spacer = document.createElement('div');
      spacer.className = 'pdf-gap';
      setSpacerHeight(spacer, plan[range.first - 1].block.top);
      root.appendChild(spacer);
      root.appendChild(standInFor(plan[range.first - 1]));
    }
    var kept = [];
    for (var i = range.first; i <= range.last; i++) {
      var clone = plan[i].block.el.cloneNode(true);
      kept.push({ el: clone, top: plan[i].block.top });
      root.appendChild(clone);
    }
    if (range.last + 1 < plan.length) root.appendChild(standInFor(plan[range.last + 1]));
    return { copy: wrapCopy(c, root), root: root, spacer: spacer, spacerH: spacer ? plan[range.first - 1].block.top : 0, kept: kept };
  }

  // Lengths far down a long document are written as attribute text: the
  // style's own serialisation keeps six digits, which would move the page's
  // content by up to half a pixel in the print document's copy.
  function setSpacerHeight(spacer, h) {
    spacer.setAttribute('style', SPACER_STYLE.replace('{h}', String(h)));
  }

  function offsetIn(root, el) {
    return el.getBoundingClientRect().top - root.getBoundingClientRect().top;
  }

  // Runs once the pages are in the stage, before any zoom is applied: reads
  // every page first and writes after, so the stage is laid out twice in all.
  function settleSpared(c, spared) {
    var shifts = spared.map(function (s) {
      return s.spacer ? offsetIn(s.root, s.kept[0].el) - s.kept[0].top : 0;
    });
    spared.forEach(function (s, i) {
      if (!s.spacer || !shifts[i]) return;
      s.spacerH = Math.max(0, s.spacerH - shifts[i]);
      setSpacerHeight(s.spacer, s.spacerH);
    });
    var misplaced = spared.filter(function (s) {
      return s.kept.some(function (k) { return Math.abs(offsetIn(s.root, k.el) - k.top) > TOLERANCE / 2; });
    });
    misplaced.forEach(function (s) { s.slice.replaceChild(fullCopy(c), s.copy); });
  }

  // The height of the layout a page shows below its repeated header.
  function shownHeight(bounds, i, total, room) {
    var next = i + 1 < bounds.length ? bounds[i + 1] : total + LAST_PAGE_SLACK;
    return Math.max(1, Math.min(room, next - bounds[i]));
  }

  // A window onto a copy of the layout: the slice [from, from + shown).
  function sliceOf(c, className, from, shown, plan, spared) {
    var part = plan ? sparedCopy(c, plan, from, from + shown) : null;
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
    var measured = measureBlocks(c.measure.root);
    var pages = layOutPages(measured.blocks, measured.total, contentH);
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
      plan: count > 1 ? sparePlan(c, measured.blocks) : null,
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
    settleSpared(job.c, spared);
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

  var RANGE_ITEM = /^(\d+)[-–—~至](\d+)$/;
  var ALL_WORD = /^(?:全|全部|all)$/i;

  function parseRange(text, n) {
    var trimmed = asText(text).trim();
    if (!trimmed) return null;
    var items = trimmed.split(/[,，、\s]+/);
    var set = new Set();
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (!item) continue;
      if (ALL_WORD.test(item)) return null;
      var m = RANGE_ITEM.exec(item);
      if (m) {
        var a = Number(m[1]);
        var b = Number(m[2]);
        if (a > b) { var t = a; a = b; b = t; }
        // Only pages that exist are visited: a huge upper end costs nothing.
        for (var p = Math.max(a, 1); p <= Math.min(b, n); p++) set.add(p - 1);
      } else if (/^\d+$/.test(item)) {
        var page = Number(item);
        if (page >= 1 && page <= n) set.add(page - 1);
      }
    }
    return set;
  }

  function rangeText(set) {
    if (!set || !set.size) return '';
    var sorted = Array.from(set).sort(function (a, b) { return a - b; });
    var runs = [];
    var start = sorted[0];
    var prev = start;
    for (var i = 1; i <= sorted.length; i++) {
      if (i < sorted.length && sorted[i] === prev + 1) {
        prev = sorted[i];
        continue;
      }
      runs.push(start === prev ? String(start + 1) : (start + 1) + '-' + (prev + 1));
      if (i < sorted.length) start = prev = sorted[i];
    }
    return runs.join(',');
  }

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
    return '已选 ' + count + ' / ' + n + ' 页：第 ' + rangeText(ctx.sel) + ' 页';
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
    if (!keepInput) ui.range.value = c.sel ? rangeText(c.sel) : '';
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
    var set = parseRange(text, ctx.pageEls.length);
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
    return rangeText(c.sel).replace(/,/g, '、');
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

  function markerText(type, i) {
    if (MK_TEXT[type]) return MK_TEXT[type];
    if (type === 'decimal') return (i + 1) + '.';
    if (type === 'lower-alpha') return String.fromCharCode(97 + (i % 26)) + '.';
    if (type === 'upper-alpha') return String.fromCharCode(65 + (i % 26)) + '.';
    return '•';
  }

  function directItems(list) {
    return Array.prototype.filter.call(list.children, function (child) { return tagOf(child) === 'LI'; });
  }

  // html2canvas draws native markers at the start of the text and drops the
  // full stop after a number: explicit markers hang in the list's padding
  // instead, taking no width, so nothing reflows and no cut moves.
  function prepMarkers(container) {
    var spans = [];
    var lists = [];
    var marks = [];
    Array.prototype.forEach.call(container.querySelectorAll('ul,ol'), function (list) {
      var items = directItems(list);
      items.forEach(function (li, i) {
        var type = getComputedStyle(li).listStyleType;
        if (!type || type === 'none') return;
        marks.push([li, markerText(type, i)]);
      });
      if (items.length) lists.push([list, list.getAttribute('style')]);
    });
    marks.forEach(function (mark) {
      var span = make('span', { className: 'pdf-mk', style: MK_STYLE, text: mark[1] });
      mark[0].insertBefore(span, mark[0].firstChild);
      spans.push(span);
    });
    lists.forEach(function (entry) { entry[0].style.listStyle = 'none'; });
    return function undo() {
      spans.forEach(function (span) {
        try { span.remove(); } catch (e) { /* already gone with its page */ }
      });
      lists.forEach(function (entry) {
        try {
          // Chromium writes an inline style change back into the attribute
          // only when someone reads it: unread, the write would come after
          // the removal and leave an empty style attribute behind.
          entry[0].getAttribute('style');
          if (entry[1] === null) entry[0].removeAttribute('style');
          else entry[0].setAttribute('style', entry[1]);
        } catch (e) { /* already gone with its page */ }
      });
    };
  }

  function librariesReady() {
    return typeof html2canvas === 'function' && typeof jspdf !== 'undefined' && jspdf && typeof jspdf.jsPDF === 'function';
  }

  function alertUser(message) {
    return Promise.resolve(typeof UI !== 'undefined' ? UI.alert(message) : null);
  }

  var IGNORE_ATTR = 'data-html2canvas-ignore';

  // html2canvas copies the whole document into a frame of its own for every
  // element it draws. The editors, the measuring layout and all the other
  // pages would make each page cost as much as the whole document, and a
  // long export quadratic in its length: everything but the page being drawn
  // carries the library's own mark for what to leave out.
  function isolatePages(c) {
    var outside = Array.prototype.filter.call(document.body.children, function (el) {
      var tag = tagOf(el);
      return el !== ui.overlay && tag !== 'STYLE' && tag !== 'LINK';
    });
    var marked = outside.concat(c.pageEls.map(function (p) { return p.slot; }))
      .filter(function (el) { return !el.hasAttribute(IGNORE_ATTR); });
    marked.forEach(function (el) { el.setAttribute(IGNORE_ATTR, ''); });
    return function release() {
      marked.forEach(function (el) { el.removeAttribute(IGNORE_ATTR); });
    };
  }

  // The display zoom never reaches the PDF.
  function renderPage(entry) {
    var page = entry.page;
    var transform = page.style.transform;
    page.style.transform = 'none';
    entry.slot.removeAttribute(IGNORE_ATTR);
    var restore = function () {
      page.style.transform = transform;
      entry.slot.setAttribute(IGNORE_ATTR, '');
    };
    return Promise.resolve()
      .then(function () {
        return html2canvas(page, { scale: RASTER_SCALE, backgroundColor: '#ffffff', logging: false, useCORS: true });
      })
      .then(function (canvas) { restore(); return canvas; }, function (error) { restore(); throw error; });
  }

  // A canvas keeps its pixels outside the script heap, where the collector
  // hardly sees them: at factor 2 an A4 page holds 14 MB until the canvas is
  // emptied by hand.
  function releaseCanvas(canvas) {
    if (!canvas) return;
    canvas.width = 0;
    canvas.height = 0;
  }

  function encodePage(canvas, lossless) {
    try {
      return lossless ? canvas.toDataURL('image/png') : canvas.toDataURL('image/jpeg', JPEG_QUALITY);
    } finally {
      releaseCanvas(canvas);
    }
  }

  // Lets the button's count paint and the dialog answer clicks between pages.
  function nextTurn() {
    return new Promise(function (resolve) { setTimeout(resolve, 0); });
  }

  var STOPPED = { stopped: true };

  function checkRunning(run) {
    if (run.stopped) throw STOPPED;
  }

  // One page at a time: drawn, encoded, added, its canvas emptied, before the
  // next is drawn, so what the export holds besides the PDF itself does not
  // grow with the page count.
  function writeRasterPdf(c, run) {
    var w = c.page.w;
    var h = c.page.h;
    var orientation = w > h ? 'landscape' : 'portrait';
    var format = run.lossless ? 'PNG' : 'JPEG';
    var pdf = new jspdf.jsPDF({ unit: 'mm', format: [w, h], orientation: orientation, compress: true });
    var count = run.pages.length;
    function drawFrom(i) {
      checkRunning(run);
      if (i === count) return null;
      run.showProgress(i + 1, count);
      return renderPage(run.pages[i]).then(function (canvas) {
        if (run.stopped) releaseCanvas(canvas);
        checkRunning(run);
        var data = encodePage(canvas, run.lossless);
        if (i > 0) pdf.addPage([w, h], orientation);
        pdf.addImage(data, format, 0, 0, w, h, undefined, 'FAST');
        return nextTurn().then(function () { return drawFrom(i + 1); });
      });
    }
    return Promise.resolve(0).then(drawFrom).then(function () {
      checkRunning(run);
      pdf.save(pdfName(c));
    });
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
    if (!librariesReady()) return alertUser(TEXT.libsMissing);
    var pages = c.pageEls.filter(function (p) { return !p.slot.classList.contains('off'); });
    if (!pages.length) return alertUser(TEXT.noPages);
    var lossless = pages.length <= RASTER_MAX_PNG;
    var scope = scopeLabel(c);
    var label = btn.textContent;
    var run = rasterRun = {
      pages: pages,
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
    var undo = prepMarkers(c.stage);
    var release = isolatePages(c);
    var said = function (text) {
      if (ctx === c) hint.textContent = text;
    };
    return Promise.resolve()
      .then(function () { return writeRasterPdf(c, run); })
      .then(function () {
        said('已导出' + scope + ' · ' + (lossless ? '无损 PNG' : 'JPEG 压缩') + ' · 文字为图像层');
      }, function (error) {
        // Closing the dialog takes the page away from under its drawing,
        // which then fails: the stop is what happened.
        if (error === STOPPED || run.stopped) return said(TEXT.exportStopped);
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

  function escTitle(text) {
    return asText(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // A style element ends at the first "</style" wherever it stands; "<\/"
  // means the same to CSS and never closes it.
  function styleElement(css) {
    return '<style>' + asText(css).replace(/<\/(style)/gi, '<\\/$1') + '</style>\n';
  }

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

  function printDocHtml(c, paperCss) {
    return '<!DOCTYPE html>\n' +
      '<html lang="zh-CN"><head><meta charset="UTF-8"><title>' + escTitle(baseName(c)) + '</title>\n' +
      styleElement(PdfExport.fallbackCss) +
      styleElement(paperCss) +
      styleElement(PdfExport.hljsCss) +
      styleElement(c.scopedDocCss) +
      styleElement(FRAME_CSS) +
      styleElement(PDF_MODE_CSS) +
      styleElement(printRules(c)) +
      '</head><body><div class="pdf-stage">' + stageHtmlFor(c) + '</div></body></html>';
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
    paginate: paginate,
    _frameCss: FRAME_CSS,
  };
})();
