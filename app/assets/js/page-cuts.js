/*
 * PageCuts: where a laid-out document is cut into pages. It reads the layout
 * the engine produced (boxes, text lines, table rows) and never runs through
 * a line of text, a table row or a framed box that fits on a page, nor leaves
 * a heading alone at a page's foot; a page that continues a table repeats
 * its header rows. It also readies a layout for cutting: positions that
 * would follow the view are laid in the flow, and images and fonts settle.
 */
(function () {
  'use strict';

  // ---------- Constants ----------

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
  var REPEAT_MAX = 0.25;         // of a content height: a taller table header is not repeated
  var CAPTION_MAX_CHARS = 80;    // a longer paragraph before a table is text, not its caption
  var TABLE_WRAP_DEPTH = 3;      // wrappers looked through for the table they open with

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

  // Pages are offset slices of one layout: a fixed element would hang at the
  // same spot of every page, a sticky one needs a scroll container.
  function tamePositioned(root) {
    if (!root) return;
    var candidates = positionCandidates(root);
    var tame = candidates.filter(function (el) {
      var position = getComputedStyle(el).position;
      return position === 'fixed' || position === 'sticky';
    });
    tame.forEach(function (el) { el.style.position = 'static'; });
  }

  var PLAIN_POSITION = { '': true, static: true, relative: true, absolute: true };
  var TAMED_POSITION = /^(?:fixed|sticky|-webkit-sticky)$/;
  var INLINE_POSITION = '[style*="fixed" i],[style*="sticky" i]';

  // Asking every element of a long document for its computed position makes
  // the engine restyle all of them one by one: only the elements that a rule
  // or their own style could make fixed or sticky are asked. Anything the
  // rules cannot tell for certain (a variable, an inherited or reverted
  // position, nested rules, a sheet that cannot be read) has every element
  // asked.
  function positionCandidates(root) {
    var everything = function () { return [root].concat(Array.prototype.slice.call(root.querySelectorAll('*'))); };
    var selectors = [];
    try {
      for (var i = 0; i < document.styleSheets.length; i++) {
        if (!collectPositioned(document.styleSheets[i].cssRules, selectors)) return everything();
      }
      var query = selectors.concat(INLINE_POSITION).join(',');
      var found = Array.prototype.slice.call(root.querySelectorAll(query));
      return root.matches(query) ? [root].concat(found) : found;
    } catch (e) {
      return everything();
    }
  }

  // Answers false when a rule leaves the question open.
  function collectPositioned(rules, selectors) {
    for (var i = 0; i < rules.length; i++) {
      var rule = rules[i];
      var isStyleRule = typeof CSSStyleRule !== 'undefined' && rule instanceof CSSStyleRule;
      if (isStyleRule) {
        if (rule.cssRules && rule.cssRules.length) return false;
        var position = rule.style.getPropertyValue('position').trim().toLowerCase();
        if (TAMED_POSITION.test(position)) selectors.push(rule.selectorText);
        else if (!PLAIN_POSITION[position]) return false;
      } else if (rule.style && !PLAIN_POSITION[rule.style.getPropertyValue('position').trim().toLowerCase()]) {
        return false;  // an animation's frame
      } else if (rule.styleSheet && !collectPositioned(rule.styleSheet.cssRules, selectors)) {
        return false;
      } else if (rule.cssRules && !collectPositioned(rule.cssRules, selectors)) {
        return false;
      }
    }
    return true;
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

  window.PageCuts = {
    TOLERANCE: TOLERANCE,
    tamePositioned: tamePositioned,
    waitForImages: waitForImages,
    fontsReady: fontsReady,
    measureBlocks: measureBlocks,
    layOutPages: layOutPages,
    paginate: paginate,
  };
})();
