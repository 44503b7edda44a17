/*
 * MD: the Markdown workbench. A list of documents kept in the page's store, the
 * current one open as plain text beside its rendered paper, the editing aids
 * around them, and the ways a document leaves the workbench: save and
 * save-as of its source, the hand-over to the HTML editor, and the exports.
 *
 * Document markup is made inert (SafeHtml) before it enters the page, hands
 * over or leaves as a file: the page can reach the disk through the shell's
 * bridge, so a script that ran from a document would own the user's files.
 *
 * The preview itself (MdPreview) and the scrolling of the two sides
 * together (MdScrollSync) have files of their own.
 */
(function () {
  'use strict';

  // ---------- Constants ----------

  var STORE_KEY = 'zorv_md_docs_v1';
  var DEFAULT_TITLE = FileKinds.defaultTitle('md');
  var DEFAULT_CONTENT = '# ' + DEFAULT_TITLE + '\n\n开始写…\n';
  var HANDOVER_TITLE = '来自 Markdown';
  var FILE_TITLE = '文档';
  var MD_MIME = FileKinds.savedType('md');
  var HTML_MIME = FileKinds.savedType('html');

  var EDIT_SAVE_MS = 300;
  var TITLE_SAVE_MS = 400;
  var RESIZE_MS = 160;
  var EDIT_MIN = 0.18;
  var EDIT_MAX = 0.82;
  var TAB_TEXT = '  ';

  // The welcome document an earlier version put into every new store.
  var LEGACY_WELCOME = /^#?\s*欢迎使用Kestrova/;

  var OPEN_FILTERS = [
    { name: 'Markdown / 文本', extensions: ['md', 'markdown', 'txt'] },
    { name: '网页', extensions: ['html', 'htm'] }
  ];

  // ---------- Elements ----------

  function byId(id) { return document.getElementById(id); }

  var listEl = byId('doc-items');
  var titleInput = byId('doc-title');
  var savedToEl = byId('md-saved-to');
  var countEl = byId('md-count');
  var editor = MDText;
  var preview = byId('md-preview');
  var pane = byId('md-preview-pane');
  var split = byId('md-split');
  var splitter = byId('md-splitter');
  var modeBar = byId('md-view-mode');
  var toolbar = byId('md-toolbar');
  var fontSize = byId('md-fontsize');
  var fileInput = byId('md-file');
  var saveBtn = byId('btn-save-md');

  // ---------- Small helpers ----------

  var asText = Strings.asText;

  function now() { return performance.now(); }

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  function render(src) {
    return MdEngine.render(src);
  }

  // ---------- Store ----------

  var store = DocList.createStore('md', STORE_KEY, 'name');
  var bodyWrite = DocList.delayed();
  var titleWrite = DocList.delayed();

  function createDoc(name, content) {
    var time = Date.now();
    return store.add({
      id: 'd' + time + Math.floor(Math.random() * 1000),
      name: name ? String(name) : DEFAULT_TITLE,
      content: content ? String(content) : DEFAULT_CONTENT,
      filePath: '',
      updated: time
    });
  }

  function loadStore() {
    return store.load().then(function () {
      var kept = store.list.filter(function (doc) {
        return !LEGACY_WELCOME.test(asText(doc.name) + asText(doc.content));
      });
      if (kept.length !== store.list.length) {
        store.list = kept;
        store.currentId = kept.length ? kept[0].id : null;
        store.save();
      }
      if (!store.list.length) createDoc(DEFAULT_TITLE, '');
    });
  }

  // A body edit still waiting for its timer belongs to the document it was
  // typed into: it is applied before another document becomes current.
  function flushBody() {
    if (!bodyWrite.pending()) return;
    bodyWrite.cancel();
    var doc = store.current;
    if (doc) {
      doc.content = editor.getText();
      doc.updated = Date.now();
    }
  }

  // Save, save-as, the hand-over and the exports all start from the fields.
  function takeFields() {
    flushBody();
    var doc = store.current;
    if (!doc) return null;
    if (titleInput.value !== '') doc.name = titleInput.value;
    doc.content = editor.getText();
    store.save();
    return doc;
  }

  // ---------- Showing ----------

  function renderList() {
    DocList.paintList(listEl, store, 'name', DEFAULT_TITLE);
  }

  function paintSavedTo() {
    var doc = store.current;
    FileSaver.paintBinding(savedToEl, saveBtn, doc ? asText(doc.filePath) : null, '文档');
  }


  var isLetter = DocList.isLetter;
  var countWords = DocList.countWords;
  var changedSpan = MdPreview.changedSpan;

  // The text counted last and its words. A keystroke changes one stretch
  // near the caret; only that stretch, widened to whole letter runs, is
  // counted again. `caret` is where the caret is after the change (or -1):
  // the unchanged start and end are checked, never assumed.
  var lastCount = { text: '', words: 0 };

  function wordCount(text, caret) {
    var old = lastCount.text;
    var words = -1;
    if (text === old) {
      words = lastCount.words;
    } else if (old && caret >= 0) {
      var span = changedSpan(old, text, caret);
      if (span) {
        var from = span[0];
        var oldTo = span[1];
        var newTo = span[2];
        while (from > 0 && isLetter(text.charCodeAt(from - 1))) from--;
        while (oldTo < old.length && isLetter(old.charCodeAt(oldTo))) {
          oldTo++;
          newTo++;
        }
        words = lastCount.words - countWords(old, from, oldTo) + countWords(text, from, newTo);
      }
    }
    if (words < 0) words = countWords(text, 0, text.length);
    lastCount = { text: text, words: words };
    return words;
  }

  function updateCount(text, caret) {
    countEl.textContent = text ? wordCount(text, caret === undefined ? -1 : caret) + ' 字 / ' + text.length + ' 字符' : '';
  }

  function showEmptyState() {
    var p = document.createElement('p');
    p.style.color = '#6B7280';
    p.textContent = '左侧新建或选择一个文档';
    preview.replaceChildren(p);
    MdPreview.forget();
  }

  // `kept`: the fields show the current document already, as the start's
  // early show put it there; it is not rendered again.
  function refreshAll(kept) {
    renderList();
    paintSavedTo();
    var doc = store.current;
    if (!doc) {
      titleInput.value = '';
      editor.setText('');
      showEmptyState();
      countEl.textContent = '';
      previewCaughtUp();
      return;
    }
    if (!kept) showFields(doc);
    previewCaughtUp();
    showStart();
  }

  function showFields(doc) {
    titleInput.value = asText(doc.name);
    var text = asText(doc.content);
    editor.setText(text);
    // Another document sets its own pace for the catch-ups of its typing.
    var start = now();
    renderInto(text);
    updateCount(text);
    catchUp.cost = now() - start;
  }

  // ---------- Preview ----------

  MdPreview.attach(preview, function () { return editor.selection().start; });

  function renderInto(text) {
    MdPreview.paint(text);
    showPictures();
  }

  // ---------- Pictures beside the file ----------
  //
  // A document opened from disk names its pictures by paths relative to its
  // folder (`![](img/fig01.png)`), which mean nothing to the page. They are
  // read through the bridge, only downwards from that folder and only image
  // files, each once per document and folder. The preview shows them from
  // object URLs set on its own nodes after they are made inert, so typing
  // never waits for a read; the hand-over and the exports, which must stand
  // alone, carry them as data URLs. A picture that cannot be read stays the
  // broken reference it was.

  // Holds the reference as written on a preview image that now shows the
  // file's object URL.
  var LOCAL_ATTR = 'data-zorv-local';

  // The reads of one document in one folder: path → { file, url, data }.
  var pictures = { docId: null, folder: '', byPath: new Map() };

  function pictureFolder(doc) {
    if (!doc || !doc.filePath || !FileSaver.isNative()) return '';
    return FileSaver.folderOf(doc.filePath);
  }

  // Image files only, and only those the folder rule lets through.
  function picturePath(folder, src) {
    var path = FileSaver.besidePath(folder, src);
    return FileKinds.imageType(path) ? path : '';
  }

  // Another document, or the same one bound to another file: the reads so
  // far belong to a folder no longer shown.
  function picturesFollow(doc, folder) {
    var id = doc ? doc.id : null;
    if (pictures.docId === id && pictures.folder === folder) return;
    releasePictures();
    pictures.docId = id;
    pictures.folder = folder;
  }

  function releasePictures() {
    pictures.byPath.forEach(function (entry) {
      if (entry.url) URL.revokeObjectURL(entry.url);
    });
    pictures.byPath = new Map();
    var shown = preview.querySelectorAll('img[' + LOCAL_ATTR + ']');
    for (var i = 0; i < shown.length; i++) {
      shown[i].setAttribute('src', shown[i].getAttribute(LOCAL_ATTR));
      shown[i].removeAttribute(LOCAL_ATTR);
    }
  }

  function pictureEntry(path) {
    var entry = pictures.byPath.get(path);
    if (entry) return entry;
    entry = { url: '', data: null, file: null, awaited: false };
    entry.file = FileSaver.readDiskFiles([path]).then(function (files) {
      var file = files[0] || null;
      // Still wanted: the document or its folder may have changed meanwhile.
      if (file && pictures.byPath.get(path) === entry) entry.url = URL.createObjectURL(file);
      return file;
    }, function () { return null; });
    pictures.byPath.set(path, entry);
    return entry;
  }

  function showPictures() {
    var doc = store.current;
    var folder = pictureFolder(doc);
    picturesFollow(doc, folder);
    if (!folder) return;
    var imgs = preview.querySelectorAll('img[src]:not([' + LOCAL_ATTR + '])');
    for (var i = 0; i < imgs.length; i++) {
      var path = picturePath(folder, imgs[i].getAttribute('src'));
      if (!path) continue;
      var entry = pictureEntry(path);
      if (entry.url) {
        swapPicture(imgs[i], entry.url);
      } else if (!entry.awaited) {
        // One wait per read, however often the text is rendered meanwhile.
        entry.awaited = true;
        entry.file.then(showPicturesOf.bind(null, path, entry));
      }
    }
  }

  function showPicturesOf(path, entry) {
    if (!entry.url || pictures.byPath.get(path) !== entry) return;
    var imgs = preview.querySelectorAll('img[src]:not([' + LOCAL_ATTR + '])');
    for (var i = 0; i < imgs.length; i++) {
      if (picturePath(pictures.folder, imgs[i].getAttribute('src')) === path) swapPicture(imgs[i], entry.url);
    }
  }

  function swapPicture(img, url) {
    img.setAttribute(LOCAL_ATTR, img.getAttribute('src'));
    img.setAttribute('src', url);
  }

  function readAsDataUrl(blob) {
    return new Promise(function (resolve) {
      var reader = new FileReader();
      reader.onload = function () { resolve(typeof reader.result === 'string' ? reader.result : ''); };
      reader.onerror = function () { resolve(''); };
      reader.readAsDataURL(blob);
    });
  }

  function pictureData(path) {
    var entry = pictureEntry(path);
    if (!entry.data) {
      entry.data = entry.file.then(function (file) { return file ? readAsDataUrl(file) : ''; });
    }
    return entry.data;
  }

  // Inert markup of the current document with its pictures written in as
  // data URLs, for what leaves the workbench and must stand alone.
  function withPictures(html) {
    var doc = store.current;
    var folder = pictureFolder(doc);
    picturesFollow(doc, folder);
    if (!folder) return Promise.resolve(html);
    // A template's content is inert: nothing in it loads while it is read.
    var holder = document.createElement('template');
    holder.innerHTML = html;
    var imgs = holder.content.querySelectorAll('img[src]');
    var reads = [];
    for (var i = 0; i < imgs.length; i++) {
      var path = picturePath(folder, imgs[i].getAttribute('src'));
      if (!path) continue;
      reads.push(pictureData(path).then(function (img, data) {
        if (data) img.setAttribute('src', data);
      }.bind(null, imgs[i])));
    }
    if (!reads.length) return Promise.resolve(html);
    return Promise.all(reads).then(function () { return holder.innerHTML; });
  }

  // ---------- Body edits ----------

  // Set while this module changes the editor itself; it runs the edit path
  // once the selection is where it belongs.
  var quietInput = false;

  function onInput() {
    if (quietInput) return;
    bodyEdited();
  }

  function bodyEdited() {
    bodyWrite.start(EDIT_SAVE_MS, function () {
      var doc = store.current;
      if (!doc) return;
      doc.content = editor.getText();
      doc.updated = Date.now();
      store.save();
    });
    previewFallsBehind();
  }

  // ---------- The preview catching up with the typing ----------
  //
  // A keystroke only changes the text. The preview, the counts and the
  // caret's place in the preview follow it: a frame later while they
  // cost little, and otherwise once the typing pauses, and at least every
  // CATCH_UP_MAX_MS while it goes on. In a book-sized document one catch-up
  // costs more than the time between two keys, so doing it for every key
  // would make every key wait for it. A pause is longer than the gap
  // between two keys of someone typing steadily (3 to 8 a second), the
  // same wait after which the text is stored.

  var CHEAP_CATCH_UP_MS = 12;
  var TYPING_PAUSE_MS = 300;
  var CATCH_UP_MAX_MS = 2000;
  var CATCH_UP_SHARE = 4;

  var catchUp = { behind: false, since: 0, frame: 0, timer: null, cost: 0, waiting: [] };

  function previewFallsBehind() {
    var t = now();
    if (!catchUp.behind) {
      catchUp.behind = true;
      catchUp.since = t;
    }
    if (catchUp.cost <= CHEAP_CATCH_UP_MS) {
      // The frame being drawn shows the key; the preview follows in the
      // next one, so that drawing it never holds the key back.
      if (!catchUp.frame) {
        catchUp.frame = requestAnimationFrame(function () {
          catchUp.frame = requestAnimationFrame(catchUpNow);
        });
      }
      return;
    }
    if (catchUp.timer !== null) clearTimeout(catchUp.timer);
    // A catch-up that holds the page up longer asks for a longer pause, and
    // comes less often, so that it never takes more than a share of the
    // typing's time.
    var pause = Math.max(TYPING_PAUSE_MS, catchUp.cost);
    var longest = Math.max(CATCH_UP_MAX_MS, catchUp.cost * CATCH_UP_SHARE);
    var wait = Math.min(pause, catchUp.since + longest - t);
    catchUp.timer = setTimeout(catchUpNow, Math.max(0, wait));
  }

  function cancelCatchUp() {
    if (catchUp.frame) cancelAnimationFrame(catchUp.frame);
    if (catchUp.timer !== null) clearTimeout(catchUp.timer);
    catchUp.frame = 0;
    catchUp.timer = null;
    catchUp.behind = false;
  }

  function catchUpNow() {
    var start = now();
    cancelCatchUp();
    // Either editor hands out a fresh copy of its text on every read.
    var text = editor.getText();
    renderInto(text);
    updateCount(text, editor.selection().start);
    syncPreview(text);
    catchUp.cost = now() - start;
    previewCaughtUp();
  }

  // Whatever now shows the editor's text in the preview ends a wait for it.
  function previewCaughtUp() {
    cancelCatchUp();
    var waiting = catchUp.waiting;
    catchUp.waiting = [];
    waiting.forEach(function (resolve) { resolve(); });
  }

  // Settles once the preview shows the text as it is now.
  function whenRendered() {
    if (!catchUp.behind) return Promise.resolve();
    return new Promise(function (resolve) { catchUp.waiting.push(resolve); });
  }

  // A caret moved by a key or the pointer is brought along by the catch-up
  // when one is due, and at once otherwise.
  function followCaret() {
    if (!catchUp.behind) syncPreview();
  }

  function onTitleInput() {
    var doc = store.current;
    if (!doc) return;
    doc.name = titleInput.value;
    doc.updated = Date.now();
    titleWrite.start(TITLE_SAVE_MS, function () {
      store.save();
      renderList();
    });
  }

  // The preview follows the editor: its caret and the scrolls the user starts.
  MdScrollSync.attach(editor, pane, preview);
  var syncPreview = MdScrollSync.syncPreview;
  var showStart = MdScrollSync.showStart;

  // ---------- View modes and splitter ----------

  var viewMode = 'split';

  function setMode(mode) {
    viewMode = mode;
    split.classList.toggle('mode-edit', mode === 'edit');
    split.classList.toggle('mode-preview', mode === 'preview');
    var buttons = modeBar.querySelectorAll('[data-mode]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle('active', buttons[i].getAttribute('data-mode') === mode);
    }
    // The newly shown pane has no layout until this event is over.
    if (mode !== 'edit') setTimeout(function () { syncPreview(); }, 0);
  }

  function applyEditWidth(px) {
    var total = split.clientWidth || 1;
    var width = clamp(px, total * EDIT_MIN, total * EDIT_MAX);
    split.style.setProperty('--edit-w', Math.round(width) + 'px');
  }

  function bindSplitter() {
    var editPane = editor.element.parentElement;
    splitter.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      event.preventDefault();
      splitter.classList.add('dragging');
      try { splitter.setPointerCapture(event.pointerId); } catch (e) { /* moves still reach the splitter */ }
      var startX = event.clientX;
      var startWidth = editPane.getBoundingClientRect().width;
      function move(ev) { applyEditWidth(startWidth + ev.clientX - startX); }
      function release() {
        splitter.classList.remove('dragging');
        splitter.removeEventListener('pointermove', move);
        splitter.removeEventListener('pointerup', release);
        splitter.removeEventListener('pointercancel', release);
        syncPreview();
      }
      splitter.addEventListener('pointermove', move);
      splitter.addEventListener('pointerup', release);
      splitter.addEventListener('pointercancel', release);
    });
    splitter.addEventListener('dblclick', function () {
      split.style.removeProperty('--edit-w');
      syncPreview();
    });
  }

  // ---------- Editing the text ----------

  // Replaces [start, end) as one step that undo takes back. Leaves the edit
  // path to the caller.
  function replaceRange(start, end, text) {
    editor.focus();
    if (start === end && !text) return;
    quietInput = true;
    try {
      editor.replaceRange(start, end, text);
    } finally {
      quietInput = false;
    }
  }

  function wrapSel(before, after, placeholder) {
    var sel = editor.selection();
    var start = sel.start;
    var end = sel.end;
    var inner = start === end ? placeholder : editor.textRange(start, end);
    replaceRange(start, end, before + inner + after);
    editor.select(start + before.length, start + before.length + inner.length);
    bodyEdited();
  }

  // A search from -1 would still look at the first character.
  function lineStartOf(value, pos) {
    return pos > 0 ? value.lastIndexOf('\n', pos - 1) + 1 : 0;
  }

  var LIST_MARKER = /^(\s*)(?:[-*+]|\d+\.)\s+/;

  function prefixLines(prefix, numbered) {
    var value = editor.getText();
    var sel = editor.selection();
    var lineStart = lineStartOf(value, sel.start);
    var lineEnd = value.indexOf('\n', sel.end);
    if (lineEnd === -1) lineEnd = value.length;
    var lines = value.slice(lineStart, lineEnd).split('\n').map(function (line, i) {
      return (numbered ? (i + 1) + '. ' : prefix) + line.replace(LIST_MARKER, '$1');
    });
    var block = lines.join('\n');
    replaceRange(lineStart, lineEnd, block);
    editor.select(lineStart + block.length, lineStart + block.length);
    bodyEdited();
  }

  // Text in front of the selection, which stays selected after it.
  function insertBefore(text) {
    var sel = editor.selection();
    var start = sel.start;
    var end = sel.end;
    var selected = editor.textRange(start, end);
    replaceRange(start, end, text + selected);
    editor.select(start + text.length, start + text.length + selected.length);
    bodyEdited();
  }

  function insertText(text) {
    var sel = editor.selection();
    var start = sel.start;
    replaceRange(start, sel.end, text);
    editor.select(start + text.length, start + text.length);
    bodyEdited();
  }

  var actions = {
    bold: function () { wrapSel('**', '**', '加粗文字'); },
    italic: function () { wrapSel('*', '*', '斜体文字'); },
    code: function () { wrapSel('`', '`', 'code'); },
    codeblock: function () { wrapSel('\n```js\n', '\n```\n', '// 代码'); },
    link: function () { wrapSel('[', '](https://)', '链接文字'); },
    h1: function () { prefixLines('# ', false); },
    h2: function () { prefixLines('## ', false); },
    h3: function () { prefixLines('### ', false); },
    ul: function () { prefixLines('- ', false); },
    ol: function () { prefixLines('', true); },
    quote: function () { prefixLines('> ', false); },
    hr: function () { insertBefore('\n---\n'); },
    table: function () { insertBefore('\n| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |\n'); }
  };

  var QUOTE_PREFIX = /^\s*(?:>\s?)+/;
  var LIST_ITEM = /^([-*+]|(\d{1,9})([.)]))\s+(?:(\[[ xX]\]\s+))?/;
  var TICKED = /\[[xX]\]/;

  // Enter at the end of a list item or quote line continues it; on an empty
  // item it ends the list. Answers whether it handled the key.
  function autoContinue() {
    var value = editor.getText();
    var sel = editor.selection();
    var start = sel.start;
    if (start !== sel.end) return false;
    if (start < value.length && value.charAt(start) !== '\n') return false;
    var lineStart = lineStartOf(value, start);
    var line = value.slice(lineStart, start);
    var quote = (line.match(QUOTE_PREFIX) || [''])[0];
    var body = line.slice(quote.length);
    var item = body.match(LIST_ITEM);
    if (item) {
      if (body.slice(item[0].length).trim() === '') {
        replaceRange(lineStart, start, '');
        editor.select(lineStart, lineStart);
      } else {
        var marker = item[2] !== undefined ? (parseInt(item[2], 10) + 1) + item[3] : item[1];
        // A new task is still to be done, whatever the one above it is.
        var box = item[4] ? item[4].replace(TICKED, '[ ]') : '';
        insertAtCaret('\n' + quote + marker + ' ' + box, start);
      }
    } else if (quote) {
      insertAtCaret(body.trim() ? '\n' + quote : '\n', start);
    } else {
      return false;
    }
    bodyEdited();
    return true;
  }

  function insertAtCaret(text, at) {
    replaceRange(at, at, text);
    editor.select(at + text.length, at + text.length);
  }

  // ---------- Indenting list items ----------
  //
  // Tab on a list item moves its whole line (every line the selection
  // touches) one level in: under the item above it, at that item's text.
  // Shift+Tab moves it back to the level of the item it sits under.

  var INDENTED_ITEM = /^( *)([-*+]|\d{1,9}[.)])(?: |$)/;
  var ITEM_LOOKBACK_LINES = 200;

  function itemOfLine(line) {
    var m = INDENTED_ITEM.exec(line);
    return m ? { indent: m[1].length, text: m[1].length + m[2].length + 1 } : null;
  }

  // The nearest item above the line at `lineStart` that `accepts` takes,
  // within the list: a line of plain text at the margin ends the search.
  function itemAbove(value, lineStart, accepts) {
    var end = lineStart - 1;
    for (var n = 0; end >= 0 && n < ITEM_LOOKBACK_LINES; n++) {
      var start = lineStartOf(value, end);
      var line = value.slice(start, end);
      var item = itemOfLine(line);
      if (item && accepts(item)) return item;
      if (!item && line !== '' && line.charAt(0) !== ' ') return null;
      end = start - 1;
    }
    return null;
  }

  // The new indent of the item `item` on the line at `lineStart`.
  function itemLevel(value, lineStart, item, outward) {
    if (outward) {
      var parent = itemAbove(value, lineStart, function (above) { return above.indent < item.indent; });
      return parent ? parent.indent : 0;
    }
    var sibling = itemAbove(value, lineStart, function (above) { return above.indent <= item.indent; });
    if (sibling && sibling.indent === item.indent) return sibling.text;
    return item.text;
  }

  function shiftLine(line, by) {
    if (by >= 0) return ' '.repeat(by) + line;
    var spaces = line.length - line.replace(/^ +/, '').length;
    return line.slice(Math.min(spaces, -by));
  }

  // Answers whether the selection starts on a list item, and so was handled.
  function indentItems(outward) {
    var value = editor.getText();
    var sel = editor.selection();
    var start = sel.start;
    var end = sel.end;
    var lineStart = lineStartOf(value, start);
    // A selection that ends at the start of a line leaves that line alone.
    var lastTouched = end > start && value.charAt(end - 1) === '\n' ? end - 1 : end;
    var lineEnd = value.indexOf('\n', lastTouched);
    if (lineEnd === -1) lineEnd = value.length;
    var firstEnd = value.indexOf('\n', lineStart);
    var item = itemOfLine(value.slice(lineStart, firstEnd === -1 ? value.length : firstEnd));
    if (!item) return false;
    var by = itemLevel(value, lineStart, item, outward) - item.indent;
    if (by === 0) return true;
    var lines = value.slice(lineStart, lineEnd).split('\n');
    var shifted = lines.map(function (line) { return shiftLine(line, by); });
    var block = shifted.join('\n');
    replaceRange(lineStart, lineEnd, block);
    var firstShift = shifted[0].length - lines[0].length;
    editor.select(Math.max(lineStart, start + firstShift),
      Math.max(lineStart, end + block.length - (lineEnd - lineStart)));
    bodyEdited();
    return true;
  }

  function onEditorKeydown(event) {
    // Keys that belong to an input method's composition (WebKit marks the
    // one that ends it only by its key code) are not edits.
    if (event.isComposing || event.keyCode === 229) return;
    var mod = event.metaKey || event.ctrlKey;
    if (event.key === 'Tab' && !mod && !event.altKey) {
      event.preventDefault();
      if (!indentItems(event.shiftKey)) insertText(TAB_TEXT);
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey && !mod && !event.altKey) {
      if (autoContinue()) event.preventDefault();
      return;
    }
    if (mod && !event.shiftKey && !event.altKey) {
      var key = String(event.key).toLowerCase();
      if (key === 'b') actions.bold();
      else if (key === 'i') actions.italic();
      else if (key === 'k') actions.link();
      else if (key === 'e') setMode(viewMode === 'edit' ? 'split' : 'edit');
      else return;
      event.preventDefault();
    }
  }

  // In preview mode the editor is hidden, and a hidden element loses the
  // keyboard focus, so its own handler never sees the switch back. The page
  // takes it then, as long as the key is not meant for a field or a dialog.
  function onPageKeydown(event) {
    if (viewMode !== 'preview' || event.defaultPrevented || editor.element.contains(event.target)) return;
    if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return;
    if (String(event.key).toLowerCase() !== 'e') return;
    if (App.shownView() !== 'md') return;
    if (UI.isShown() || ExportDialog.isShown()) return;
    var target = event.target;
    if (target !== document.body && !(App.viewOf(target) === 'md' && !/^(?:INPUT|TEXTAREA|SELECT)$/.test(target.tagName) &&
      !target.isContentEditable)) return;
    event.preventDefault();
    setMode('edit');
    editor.focus();
  }

  // ---------- Documents: new, delete, switch ----------

  function showDoc(id) {
    takeFields();
    store.currentId = id;
    refreshAll();
  }

  // Shows the document bound to `path`, if there is one; answers whether
  // it did, so a file opened again is not imported twice.
  function showFile(path) {
    var wanted = asText(path);
    var doc = store.find('filePath', wanted);
    if (doc) showDoc(doc.id);
    return !!doc;
  }

  function newDoc() {
    takeFields();
    createDoc('', '');
    refreshAll();
    titleInput.focus();
  }

  function deleteDoc() {
    var doc = store.current;
    if (!doc) return;
    var name = asText(doc.name) || DEFAULT_TITLE;
    UI.confirm('确定删除「' + name + '」？此操作不可恢复。', { danger: true, okText: '删除' }).then(function (yes) {
      if (!yes || store.current !== doc) return;
      flushBody();
      store.remove(doc.id);
      refreshAll();
      UI.toast('已删除');
    });
  }

  function loadExternal(name, content) {
    flushBody();
    createDoc(name, content);
    refreshAll();
  }

  // ---------- Opening files ----------

  function openFiles() {
    if (FileSaver.isNative()) {
      var doc = store.current;
      var near = doc ? asText(doc.filePath) : '';
      return FileSaver.openFiles({ multiple: true, filters: OPEN_FILTERS, near: near }).then(function (result) {
        if (!result || result.cancelled) return;
        if (result.error) return UI.alert('打开失败：' + result.error);
        if (result.ok) return importMdFiles(result.files || []);
      });
    }
    fileInput.click();
    return Promise.resolve();
  }

  function onFilesChosen() {
    var files = Array.prototype.slice.call(fileInput.files || []);
    fileInput.value = '';
    if (files.length) importMdFiles(files);
  }

  function htmlToMarkdown(html) {
    return HtmlToMd.convert(html);
  }

  function importMdFiles(files) {
    var list = Array.prototype.slice.call(files || []);
    if (!list.length) return Promise.resolve();
    flushBody();
    var bound = false;
    var made = 0;
    var chain = Promise.resolve();
    list.forEach(function (file) {
      chain = chain.then(function () { return file.text(); }).then(function (text) {
        var fileName = asText(file.name);
        var name = FileKinds.titleOf(fileName);
        var content = FileKinds.kindOfName(fileName) === 'html' ? htmlToMarkdown(text) : text;
        var doc = createDoc(name, content);
        if (file.diskPath) {
          doc.filePath = String(file.diskPath);
          bound = true;
        }
        made++;
      });
    });
    function finish() {
      store.save();
      refreshAll();
    }
    return chain.then(function () {
      finish();
      UI.toast('已导入 ' + list.length + ' 份文档' + (bound ? '（已关联源文件，保存会直接覆盖）' : ''));
    }, function (error) {
      if (made) finish();
      return UI.alert('打开失败：' + FileSaver.errorText(error));
    });
  }

  // ---------- Saving ----------

  function saveMd(forceDialog) {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    return FileSaver.saveDocument({
      boundPath: doc.filePath,
      forceDialog: forceDialog,
      defaultName: (asText(doc.name) || FILE_TITLE) + '.md',
      content: editor.getText(),
      mime: MD_MIME,
      bind: function (path) {
        doc.filePath = path;
        store.save();
        // Pictures are now read beside the new file.
        if (store.current === doc) showPictures();
      },
      settled: paintSavedTo
    });
  }

  // ---------- Hand-over and export ----------

  function sendToHtml() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    var title = asText(doc.name) || HANDOVER_TITLE;
    return withPictures(SafeHtml.html(render(editor.getText()))).then(function (html) {
      App.toHtmlEditor(title, html);
      UI.toast('已转到 HTML 编辑器');
    });
  }

  function exportHtml() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    var title = asText(doc.name) || FILE_TITLE;
    var body = '';
    return withPictures(SafeHtml.html(render(doc.content))).then(function (html) {
      body = html;
      return PdfExport.loadPaperCss();
    }).then(function (paperCss) {
      var page = PdfExport.buildDoc({
        title: title, bodyHtml: body, wrap: true, paperCss: paperCss, flat: false, policy: PdfExport.STANDALONE_POLICY
      });
      FileSaver.download(title + '.html', page, HTML_MIME);
      UI.toast('已导出 .HTML');
    }).catch(function (error) {
      return UI.alert('导出失败：' + FileSaver.errorText(error));
    });
  }

  function exportPdf() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    var title = asText(doc.name) || FILE_TITLE;
    var content = doc.content;
    // The dialog cleans what it is given, and renders nothing until it has
    // said that it is working.
    return ExportDialog.open({
      title: title,
      wrap: true,
      bodyHtml: function () { return withPictures(render(content)); },
    });
  }

  // ---------- Start ----------

  // Settles once the store is loaded and the workbench wired.
  var loaded = null;

  function on(el, type, handler) {
    if (el) el.addEventListener(type, handler);
  }

  // Answers a promise that settles once the current document is shown.
  function init() {
    if (!loaded) loaded = showFirst().then(loadStore).then(wire);
    return loaded;
  }

  // The list and the first document show before the other documents'
  // contents are read; the editor takes input once everything is in.
  function showFirst() {
    return DocList.showFirst(store, {
      listEl: listEl, titleField: 'name', defaultTitle: DEFAULT_TITLE,
      show: showFields, readOnly: setReadOnly, opensWindow: true
    });
  }

  function setReadOnly(on) {
    editor.setReadOnly(on);
    titleInput.readOnly = on;
  }

  function wire() {
    setReadOnly(false);
    DocList.onItemClick(listEl, showDoc);
    on(byId('btn-new-doc'), 'click', newDoc);
    on(titleInput, 'input', onTitleInput);
    on(byId('btn-import-md'), 'click', openFiles);
    on(fileInput, 'change', onFilesChosen);
    on(byId('btn-send-html'), 'click', sendToHtml);
    on(byId('btn-export-html'), 'click', exportHtml);
    on(byId('btn-print-pdf'), 'click', exportPdf);
    on(saveBtn, 'click', function () { saveMd(false); });
    on(byId('btn-saveas-md'), 'click', function () { saveMd(true); });
    on(byId('btn-del-doc'), 'click', deleteDoc);

    editor.onEdit(onInput);
    editor.onCaretMove(followCaret);
    editor.onScroll(MdScrollSync.onEditorScroll);
    editor.onKeydown(onEditorKeydown);
    document.addEventListener('keydown', onPageKeydown);

    on(toolbar, 'click', function (event) {
      var button = event.target.closest ? event.target.closest('[data-act]') : null;
      if (!button || !toolbar.contains(button)) return;
      var action = actions[button.getAttribute('data-act')];
      if (typeof action === 'function') action();
    });
    on(fontSize, 'change', function () {
      var px = fontSize.value;
      if (!px) return;
      wrapSel('<span style="font-size:' + px + 'px">', '</span>', '文字');
      fontSize.value = '';
    });
    on(modeBar, 'click', function (event) {
      var button = event.target.closest ? event.target.closest('[data-mode]') : null;
      if (button && modeBar.contains(button)) setMode(button.getAttribute('data-mode'));
    });
    bindSplitter();

    // The paper's line wrapping changes with the window.
    var resizeTimer = null;
    window.addEventListener('resize', function () {
      if (resizeTimer !== null) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () {
        resizeTimer = null;
        syncPreview();
      }, RESIZE_MS);
    });

    refreshAll(store.keepsEarlyShow(store.current));
    DocList.firstShown();
  }

  window.MD = {
    init: init,
    render: render,
    loadExternal: loadExternal,
    openFiles: importMdFiles,
    showFile: showFile,
    whenRendered: whenRendered,
    toast: function (message) { UI.toast(message); }
  };
})();
