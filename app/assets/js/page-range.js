/*
 * PageRange: the page ranges a user types ("1-3、5", "全部") and the text
 * that names a set of pages, both in page numbers from 1.
 */
(function () {
  'use strict';

  var asText = Strings.asText;

  var RANGE_ITEM = /^(\d+)[-–—~至](\d+)$/;
  var ALL_WORD = /^(?:全|全部|all)$/i;

  // The page indices (from 0) a typed range names among `n` pages: null for
  // all of them, an empty set when nothing matched.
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

  // The shortest text for a set of page indices: "1-3,5".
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

  window.PageRange = {
    parse: parseRange,
    text: rangeText,
  };
})();
