/*
 * MDText: the Markdown editor's text. Two editors stand behind it. The
 * browser's text area is as quick for a note, but lays out its whole text
 * again on every change, which at book size takes a tenth to half a second
 * per key. The line editor lays out only the lines in view, so a keystroke
 * costs it the same in a note and in a book; a note does without it, and
 * never loads it. Each document gets the one that is quicker at its size,
 * chosen when it is shown; a text that grows past that size while it is
 * edited (a big paste or drop) moves to the line editor at once, with the
 * change that made it grow still on the undo history.
 *
 * The line editor's cost grows faster than a line's length: a key in a line
 * of 100,000 characters takes it 0.2 s, in one of a million 22 s. Such lines
 * are not rare in Markdown (a picture written in as a data address is one),
 * so a text holding one stays in, or moves back to, the text area.
 *
 * Offsets are character offsets into the text, as a text area's are; the
 * rest of the page never sees which editor is live.
 */
(function () {
  'use strict';

  // Characters from which the line editor is the quicker one. Measured
  // with real key presses (median ms from key to frame, text area against
  // line editor, Chinese text): 640 characters 19.7 / 25.1, 1,900
  // 23.5 / 33.2, 3,800 34.4 / 33.1, 11,400 38.5 / 28.3. Below that a note
  // never loads the line editor at all.
  var LINE_EDITOR_FROM = 4000;
  // Characters in one line from which the text area is the quicker one
  // again. One character added at the end of such a line, until the next
  // frame, in the line editor: 10,000 characters 26-98 ms, 100,000
  // 0.2-2.1 s, 300,000 1.5-2.2 s, a million 21-26 s; in the text area:
  // 30,000 89-126 ms, 100,000 and 300,000 0.26-0.41 s.
  var LONG_LINE_FROM = 20000;
  var SCROLLBAR_STRIP = 14;

  var box = document.getElementById('md-editor');
  var area = box.querySelector('textarea');
  var placeholder = area.getAttribute('placeholder') || '';

  var editListeners = [];
  var keyListeners = [];
  var scrollListeners = [];
  var caretListeners = [];
  var readOnly = false;

  function tell(listeners, event) {
    listeners.forEach(function (fn) { fn(event); });
  }

  // ---------- The text area ----------

  // Set while the text area's text is put in by the page, not edited.
  var areaQuiet = 0;
  // The text and selection before the change now under way, for the move to
  // the line editor; taken only while the text is small enough to copy.
  var areaBefore = null;

  var textArea = {
    element: area,
    getText: function () { return area.value; },
    setText: function (text) {
      areaQuiet++;
      try { area.value = text; } finally { areaQuiet--; }
    },
    length: function () { return area.value.length; },
    selection: function () { return { start: area.selectionStart, end: area.selectionEnd }; },
    select: function (start, end) { area.setSelectionRange(start, end); },
    textRange: function (start, end) { return area.value.slice(start, end); },
    // Through the browser's editing command where it can, so that undo takes
    // it back, and directly otherwise (a hidden text area takes no command).
    replaceRange: function (start, end, text) {
      var value = area.value;
      var expected = value.slice(0, start) + text + value.slice(end);
      area.focus();
      area.setSelectionRange(start, end);
      if (start !== end || text) {
        try {
          document.execCommand(text ? 'insertText' : 'delete', false, text);
        } catch (e) {
          // the direct way below
        }
      }
      if (area.value !== expected) {
        area.value = expected;
        tell(editListeners);
      }
    },
    scroller: function () { return area; },
    scrollTop: function () { return area.scrollTop; },
    setScrollTop: function (v) { area.scrollTop = v; },
    scrollRange: function () { return area.scrollHeight - area.clientHeight; },
    isScrollBar: function (event) {
      return event.target === area && event.offsetX >= area.clientWidth - SCROLLBAR_STRIP;
    },
    focus: function () { area.focus(); },
    hasFocus: function () { return document.activeElement === area; },
    setReadOnly: function (on) { area.readOnly = on; },
    isReadOnly: function () { return area.readOnly; },
    show: function (on) { area.hidden = !on; }
  };

  area.addEventListener('beforeinput', function () {
    areaBefore = area.value.length < LINE_EDITOR_FROM
      ? { text: area.value, start: area.selectionStart, end: area.selectionEnd }
      : null;
  });
  area.addEventListener('input', function () {
    if (areaQuiet) return;
    var before = areaBefore;
    areaBefore = null;
    if (live === textArea && fits(area.value) === lineEditor) outgrowTextArea(before);
    tell(editListeners);
  });
  area.addEventListener('keydown', function (event) { tell(keyListeners, event); });
  area.addEventListener('scroll', function (event) { tell(scrollListeners, event); });
  area.addEventListener('select', function (event) { tell(caretListeners, event); });

  // ---------- The line editor ----------

  // Made the first time a text needs it: a page of notes never pays for it.
  var cm = null;
  var lineQuiet = 0;

  function makeLineEditor() {
    cm = CodeMirror(box, {
      value: '',
      mode: null,
      lineWrapping: true,
      tabSize: 2,
      indentUnit: 2,
      // Typed text is inserted as typed: no automatic indentation of new lines.
      smartIndent: false,
      electricChars: false,
      spellcheck: false,
      autocorrect: false,
      autocapitalize: false,
      placeholder: placeholder,
      readOnly: readOnly,
      extraKeys: {
        // Enter starts a plain new line, without copying the line's indent.
        Enter: function (editor) { editor.replaceSelection('\n', 'end', '+input'); },
        // Cmd (the Meta key) works as Ctrl does for the history and selecting all.
        'Cmd-Z': 'undo',
        'Shift-Cmd-Z': 'redo',
        'Cmd-Y': 'redo',
        'Cmd-A': 'selectAll'
      },
      // Whole lines to spare above and below the view keep short scrolls smooth.
      viewportMargin: 20
    });
    // A drag that carries files is the page's to import (and to show its
    // overlay for); the editor takes only dragged text.
    ['dragenter', 'dragover', 'drop'].forEach(function (type) { cm.on(type, leaveFilesToThePage); });
    cm.on('changes', function () { if (!lineQuiet) tell(editListeners); });
    cm.on('beforeChange', function (_, change) {
      if (lineQuiet || longestLineMade(change.from, change.to, change.text) < LONG_LINE_FROM) return;
      // Not made here: the text area makes it, once this event is over. A
      // paste at several carets turns several away, while the others are
      // made here meanwhile; marks keep each one's place till then.
      change.cancel();
      turnedAway.push({ from: cm.setBookmark(change.from), to: cm.setBookmark(change.to), text: change.text.join('\n') });
      if (turnedAway.length === 1) Promise.resolve().then(takeTurnedAway);
    });
    // Keys the page handles itself (preventDefault) never reach the editor.
    cm.on('keydown', function (_, event) { tell(keyListeners, event); });
    cm.on('scroll', function () { tell(scrollListeners); });
    // Shown again, or made wider or narrower (view modes, the splitter, the
    // window): the lines wrap anew.
    var lastSize = '';
    new ResizeObserver(function () {
      var size = box.clientWidth + 'x' + box.clientHeight;
      if (size === lastSize || !box.clientWidth || live !== lineEditor) return;
      lastSize = size;
      cm.refresh();
    }).observe(box);
  }

  function leaveFilesToThePage(_, event) {
    var types = event.dataTransfer ? Array.prototype.slice.call(event.dataTransfer.types || []) : [];
    if (types.indexOf('Files') !== -1) event.codemirrorIgnore = true;
  }

  function pos(index) { return cm.posFromIndex(index); }

  // Changes the line editor turned away as too long for it, waiting for
  // the text area to make them.
  var turnedAway = [];

  function takeTurnedAway() {
    var changes = [];
    turnedAway.forEach(function (change) {
      var from = change.from.find();
      var to = change.to.find();
      change.from.clear();
      change.to.clear();
      // A mark is gone only with the text it was in: another text is shown.
      if (from && to) changes.push({ start: cm.indexFromPos(from), end: cm.indexFromPos(to), text: change.text });
    });
    turnedAway = [];
    if (changes.length) moveToTextAreaFor(changes);
  }

  var lineEditor = {
    getText: function () { return cm.getValue(); },
    // Text put in by the page itself is not an edit, and undo does not reach
    // back past it.
    setText: function (text) {
      lineQuiet++;
      try {
        cm.setValue(text);
        cm.clearHistory();
      } finally {
        lineQuiet--;
      }
    },
    length: function () {
      var last = cm.lastLine();
      return cm.indexFromPos({ line: last, ch: cm.getLine(last).length });
    },
    selection: function () {
      return { start: cm.indexFromPos(cm.getCursor('from')), end: cm.indexFromPos(cm.getCursor('to')) };
    },
    // As a text area's setSelectionRange: the view stays where it is.
    select: function (start, end) { cm.setSelection(pos(start), pos(end), { scroll: false }); },
    textRange: function (start, end) { return cm.getRange(pos(start), pos(end)); },
    // One step of undo, whatever its size.
    replaceRange: function (start, end, text) {
      cm.focus();
      cm.replaceRange(text, pos(start), pos(end));
    },
    caretLine: function () { return cm.getCursor('from').line; },
    scroller: function () { return cm.getScrollerElement(); },
    scrollTop: function () { return cm.getScrollInfo().top; },
    setScrollTop: function (v) { cm.scrollTo(null, v); },
    scrollRange: function () {
      var info = cm.getScrollInfo();
      return info.height - info.clientHeight;
    },
    // The line editor draws its scroll bars as elements of their own.
    isScrollBar: function (event) {
      var target = event.target;
      return !!(target && target.closest && target.closest('.CodeMirror-vscrollbar'));
    },
    focus: function () { cm.focus(); },
    hasFocus: function () { return cm.hasFocus(); },
    setReadOnly: function (on) { cm.setOption('readOnly', on); },
    isReadOnly: function () { return !!cm.getOption('readOnly'); },
    show: function (on) {
      cm.getWrapperElement().hidden = !on;
      if (on) cm.refresh();
    }
  };

  // A key let go or a click, in whichever editor is live.
  ['keyup', 'click'].forEach(function (type) {
    box.addEventListener(type, function (event) { tell(caretListeners, event); });
  });

  // ---------- Which one is live ----------

  var live = textArea;

  function goLive(next) {
    if (next === lineEditor && !cm) makeLineEditor();
    if (live === next) return;
    var focused = live.hasFocus();
    // The one left behind lets its text go: a book is not kept twice.
    live.setText('');
    live.show(false);
    live = next;
    live.show(true);
    live.setReadOnly(readOnly);
    if (focused) live.focus();
  }

  function fits(text) {
    return text.length >= LINE_EDITOR_FROM && !hasLineFrom(text, LONG_LINE_FROM) ? lineEditor : textArea;
  }

  function hasLineFrom(text, length) {
    var start = 0;
    while (start + length <= text.length) {
      var end = text.indexOf('\n', start);
      if (end === -1) end = text.length;
      if (end - start >= length) return true;
      start = end + 1;
    }
    return false;
  }

  // The longest line there would be in the line editor once `from`..`to`
  // is replaced by `lines`; counted without making the text.
  function longestLineMade(from, to, lines) {
    var head = from.ch;
    var tail = cm.getLine(to.line).length - to.ch;
    if (lines.length === 1) return head + lines[0].length + tail;
    var longest = Math.max(head + lines[0].length, lines[lines.length - 1].length + tail);
    for (var i = 1; i < lines.length - 1; i++) longest = Math.max(longest, lines[i].length);
    return longest;
  }

  // A text shown anew goes to the editor that suits it.
  function setText(text) {
    goLive(fits(text));
    live.setText(text);
  }

  // The text area's text has just grown past its size. The line editor
  // starts from the text as it was before the change and then makes the
  // change itself, so that undo takes it back; the caret and the view stay
  // where the text area had them.
  function outgrowTextArea(before) {
    var after = area.value;
    var sel = { start: area.selectionStart, end: area.selectionEnd };
    var top = area.scrollTop;
    var focused = textArea.hasFocus();
    goLive(lineEditor);
    if (before) {
      lineEditor.setText(before.text);
      var change = changedStretch(before.text, after);
      lineQuiet++;
      try {
        cm.replaceRange(change.text, pos(change.start), pos(change.end), 'paste');
      } finally {
        lineQuiet--;
      }
    } else {
      lineEditor.setText(after);
    }
    lineEditor.select(sel.start, sel.end);
    lineEditor.setScrollTop(top);
    if (focused) lineEditor.focus();
  }

  // The one stretch of `before` that `after` replaced.
  function changedStretch(before, after) {
    var head = 0;
    var most = Math.min(before.length, after.length);
    while (head < most && before.charCodeAt(head) === after.charCodeAt(head)) head++;
    var tail = 0;
    while (tail < most - head &&
      before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail++;
    return { start: head, end: before.length - tail, text: after.slice(head, after.length - tail) };
  }

  // Changes that would make a line too long for the line editor: the text
  // goes back to the text area as it is, and the text area makes the
  // changes, the lowest first so that the offsets above it hold, and undo
  // takes them back. The caret ends after the topmost.
  function moveToTextAreaFor(changes) {
    if (live !== lineEditor) return;
    var value = lineEditor.getText();
    var sel = lineEditor.selection();
    var top = lineEditor.scrollTop();
    var focused = lineEditor.hasFocus();
    goLive(textArea);
    textArea.setText(value);
    textArea.select(sel.start, sel.end);
    area.scrollTop = top;
    changes.sort(function (a, b) { return b.start - a.start; });
    changes.forEach(function (change) { textArea.replaceRange(change.start, change.end, change.text); });
    var topmost = changes[changes.length - 1];
    var caret = topmost.start + topmost.text.length;
    textArea.select(caret, caret);
    if (!focused) area.blur();
  }

  // An edit by the page that makes the text area's text too big for it
  // moves the text to the line editor first, and then makes the edit there;
  // one that makes a line too long for the line editor moves the text back.
  function replaceRange(start, end, text) {
    if (live === lineEditor && longestLineMade(pos(start), pos(end), text.split('\n')) >= LONG_LINE_FROM) {
      moveToTextAreaFor([{ start: start, end: end, text: text }]);
      return;
    }
    // The text area hands out a fresh copy of a book on every read.
    var value = live === textArea ? area.value : '';
    if (live === textArea && value.length - (end - start) + text.length >= LINE_EDITOR_FROM &&
      fits(value.slice(0, start) + text + value.slice(end)) === lineEditor) {
      var sel = textArea.selection();
      var top = area.scrollTop;
      goLive(lineEditor);
      lineEditor.setText(value);
      lineEditor.select(sel.start, sel.end);
      lineEditor.setScrollTop(top);
    }
    live.replaceRange(start, end, text);
  }

  // The line the caret is on, counted from 0; `text`, if given, is the
  // text as just read, which spares a copy of it.
  function caretLine(text) {
    if (live === lineEditor) return lineEditor.caretLine();
    var value = text === undefined ? area.value : text;
    var end = area.selectionStart;
    var lines = 0;
    for (var i = value.indexOf('\n'); i !== -1 && i < end; i = value.indexOf('\n', i + 1)) lines++;
    return lines;
  }

  function setReadOnly(on) {
    readOnly = on;
    live.setReadOnly(on);
  }

  window.MDText = {
    element: box,
    getText: function () { return live.getText(); },
    setText: setText,
    length: function () { return live.length(); },
    selection: function () { return live.selection(); },
    select: function (start, end) { live.select(start, end === undefined ? start : end); },
    textRange: function (start, end) { return live.textRange(start, end); },
    replaceRange: replaceRange,
    caretLine: caretLine,
    // Every change to the text the user or the page makes; not a text shown.
    onEdit: function (fn) { editListeners.push(fn); },
    onKeydown: function (fn) { keyListeners.push(fn); },
    onScroll: function (fn) { scrollListeners.push(fn); },
    // A key let go, a click or a selection: the caret may have moved.
    onCaretMove: function (fn) { caretListeners.push(fn); },
    scroller: function () { return live.scroller(); },
    scrollTop: function () { return live.scrollTop(); },
    setScrollTop: function (v) { live.setScrollTop(v); },
    scrollRange: function () { return live.scrollRange(); },
    isScrollBar: function (event) { return live.isScrollBar(event); },
    focus: function () { live.focus(); },
    hasFocus: function () { return live.hasFocus(); },
    setReadOnly: setReadOnly,
    isReadOnly: function () { return live.isReadOnly(); },
    // Which editor is live: 'area' or 'lines'. For the benchmarks and tests.
    kind: function () { return live === lineEditor ? 'lines' : 'area'; }
  };
})();
