/*
 * PageCopies: what each preview page holds of the laid-out document.
 */
(function () {
  'use strict';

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
  function sparePlan(root, blocks) {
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

  // A copy of `layout` for the slice [from, to): null when the full copy is
  // needed.
  function sparedCopy(layout, plan, from, to) {
    var range = keptRange(plan, from, to);
    if (!range) return null;
    var root = layout.cloneNode(false);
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
    return { root: root, spacer: spacer, spacerH: spacer ? plan[range.first - 1].block.top : 0, kept: kept };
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
  // Answers the copies whose blocks still are not where they were measured.
  function settleSpared(spared, tolerance) {
    var shifts = spared.map(function (s) {
      return s.spacer ? offsetIn(s.root, s.kept[0].el) - s.kept[0].top : 0;
    });
    spared.forEach(function (s, i) {
      if (!s.spacer || !shifts[i]) return;
      s.spacerH = Math.max(0, s.spacerH - shifts[i]);
      setSpacerHeight(s.spacer, s.spacerH);
    });
    return spared.filter(function (s) {
      return s.kept.some(function (k) { return Math.abs(offsetIn(s.root, k.el) - k.top) > tolerance; });
    });
  }

  window.PageCopies = {
    plan: sparePlan,
    copy: sparedCopy,
    settle: settleSpared,
  };
})();
