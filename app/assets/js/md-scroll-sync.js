/*
 * MdScrollSync: the Markdown editor and its preview scroll together. The
 * preview follows the caret's block as the text changes; a scroll the user
 * starts on either side (a wheel turn, a drag of the scroll bar) brings the
 * other side to the same fraction of its range. Scrolls this module makes
 * itself are not echoed back.
 */
(function () {
  'use strict';

  var ECHO_GUARD_MS = 120;
  var INTENT_MS = 260;
  var SCROLLBAR_STRIP = 14;
  var VIEW_MARGIN = 8;

  // The editor's text (MDText), the scrolling pane around the preview, and
  // the preview.
  var editor = null;
  var pane = null;
  var preview = null;

  function now() { return performance.now(); }

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  var lastEdTop = -1;
  var progPreviewUntil = 0;
  var progEditorUntil = 0;
  var scrollIntentUntil = 0;
  var draggingBar = false;
  var pvIntentUntil = 0;
  var pvDraggingBar = false;
  var edFramePending = false;
  var pvFramePending = false;

  function editorRange() { return editor.scrollRange(); }
  function paneRange() { return pane.scrollHeight - pane.clientHeight; }

  // Both sides at the same fraction of their ranges; nothing is carried
  // over from earlier computations, so no error accumulates.
  function basePaneTop() {
    var edRange = editorRange();
    var pvRange = paneRange();
    if (edRange <= 0 || pvRange <= 0) return null;
    return clamp(editor.scrollTop() / edRange * pvRange, 0, pvRange);
  }

  function setPreviewScroll(v) {
    progPreviewUntil = now() + ECHO_GUARD_MS;
    pane.scrollTop = v;
  }

  function setEditorScroll(v) {
    progEditorUntil = now() + ECHO_GUARD_MS;
    editor.setScrollTop(v);
  }

  function syncPreview(text) {
    if (now() < progEditorUntil) return;
    var pvRange = paneRange();
    if (pvRange <= 0) return;
    if (editor.scrollTop() !== lastEdTop) {
      var base = basePaneTop();
      if (base !== null) setPreviewScroll(base);
      lastEdTop = editor.scrollTop();
    }
    var el = MdPreview.blockAtLine(editor.caretLine(text));
    if (!el) return;
    var paneTop = pane.scrollTop;
    var rect = el.getBoundingClientRect();
    var top = paneTop + rect.top - pane.getBoundingClientRect().top;
    var viewHeight = pane.clientHeight;
    if (top >= paneTop + VIEW_MARGIN && top + rect.height <= paneTop + viewHeight - VIEW_MARGIN) return;
    setPreviewScroll(clamp(top - viewHeight / 3, 0, pvRange));
  }

  // Another document starts at its top on both sides; the positions of the
  // one shown before mean nothing for it. No echo guard: scrolls nobody
  // asked for drive nothing anyway, and the caret may be synchronised next.
  function showStart() {
    editor.select(0, 0);
    editor.setScrollTop(0);
    pane.scrollTop = 0;
    lastEdTop = 0;
  }

  function editorAtAnEnd() {
    var edRange = editorRange();
    return edRange > 0 && (editor.scrollTop() <= 1 || editor.scrollTop() >= edRange - 1);
  }

  // Pictures load after the text is laid out and push what follows them
  // down: an editor at its start or end keeps the preview at its own.
  function onPreviewLoad(event) {
    if (event.target && event.target.tagName === 'IMG' && editorAtAnEnd()) syncPreviewByScroll();
  }

  function syncPreviewByScroll() {
    var base = basePaneTop();
    if (base === null) return;
    setPreviewScroll(base);
    lastEdTop = editor.scrollTop();
  }

  function onEditorScroll() {
    if (edFramePending) return;
    edFramePending = true;
    requestAnimationFrame(function () {
      edFramePending = false;
      var t = now();
      if (t < progEditorUntil || (!draggingBar && t > scrollIntentUntil)) {
        // The preview's echo, or the browser revealing the caret: the
        // preview stays with the caret's block.
        lastEdTop = editor.scrollTop();
        return;
      }
      syncPreviewByScroll();
    });
  }

  function onPreviewScroll() {
    if (pvFramePending) return;
    pvFramePending = true;
    requestAnimationFrame(function () {
      pvFramePending = false;
      var t = now();
      if (t < progPreviewUntil) return;
      if (!pvDraggingBar && t > pvIntentUntil) return;
      var edRange = editorRange();
      var pvRange = paneRange();
      if (edRange <= 0 || pvRange <= 0) return;
      setEditorScroll(clamp(pane.scrollTop / pvRange * edRange, 0, edRange));
      lastEdTop = editor.scrollTop();
    });
  }

  function onScrollBar(event, el) {
    return event.target === el && event.offsetX >= el.clientWidth - SCROLLBAR_STRIP;
  }

  function listen() {
    // Only a scroll the user starts drives the other side: a wheel turn, or a
    // drag of the scroll bar, opens a short window in which scroll events
    // count as the user's.
    // A wheel turn at the editor's end scrolls nothing, yet the preview may
    // still be short of its own end: it is brought there all the same.
    editor.element.addEventListener('wheel', function () {
      scrollIntentUntil = now() + INTENT_MS;
      onEditorScroll();
    }, { passive: true });
    pane.addEventListener('wheel', function () { pvIntentUntil = now() + INTENT_MS; }, { passive: true });
    editor.element.addEventListener('pointerdown', function (event) {
      if (!editor.isScrollBar(event)) return;
      draggingBar = true;
      scrollIntentUntil = now() + INTENT_MS;
    });
    pane.addEventListener('pointerdown', function (event) {
      if (!onScrollBar(event, pane)) return;
      pvDraggingBar = true;
      pvIntentUntil = now() + INTENT_MS;
    });
    window.addEventListener('pointermove', function () {
      if (draggingBar) scrollIntentUntil = now() + INTENT_MS;
      if (pvDraggingBar) pvIntentUntil = now() + INTENT_MS;
    });
    window.addEventListener('pointerup', function () {
      draggingBar = false;
      pvDraggingBar = false;
    });
    pane.addEventListener('scroll', onPreviewScroll);
    preview.addEventListener('load', onPreviewLoad, true);
  }

  function attach(text, previewPane, previewEl) {
    editor = text;
    pane = previewPane;
    preview = previewEl;
    listen();
  }

  window.MdScrollSync = {
    attach: attach,
    syncPreview: syncPreview,
    showStart: showStart,
    onEditorScroll: onEditorScroll
  };
})();
