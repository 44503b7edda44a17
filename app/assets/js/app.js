/*
 * App: the application frame. Switches between the two editors' views, is the
 * only way the editors hand documents to each other, opens the maker's site
 * outside the window, runs the support modal, and starts the editors.
 *
 * Loaded last, so every element and every other module already exists.
 */
(function () {
  'use strict';

  var DEFAULT_MD_TITLE = FileKinds.defaultTitle('md');
  var DEFAULT_HTML_TITLE = FileKinds.defaultTitle('html');

  // A mistaken drop of a huge folder must not freeze the window.
  var MAX_FILES = 400;
  var MAX_DEPTH = 5;

  // The visible view is the one without `hidden`; nothing else records it.
  var views = {
    md: document.getElementById('view-md'),
    html: document.getElementById('view-html')
  };
  var supportRoot = document.getElementById('support-root');
  var dropOverlay = document.getElementById('drop-overlay');
  // Nested dragenter events of the file drag that is over the window.
  var depth = 0;

  // ---------- Views ----------

  // The single way views change: tabs, the editor hand-over and the drop.
  function switchView(name) {
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].classList.toggle('active', tabs[i].getAttribute('data-view') === name);
    }
    Object.keys(views).forEach(function (key) {
      if (views[key]) views[key].classList.toggle('hidden', key !== name);
    });
  }

  // ---------- Editors ----------

  // The editors are plain globals defined by their own files; `typeof`
  // finds them however they were declared and tolerates a missing one.
  function mdEditor() {
    return typeof MD !== 'undefined' ? MD : null;
  }

  function htmlEditor() {
    return typeof HTMLEditor !== 'undefined' ? HTMLEditor : null;
  }

  function toMdEditor(title, mdText) {
    var editor = mdEditor();
    if (editor) editor.loadExternal(title || DEFAULT_MD_TITLE, mdText || '');
    switchView('md');
  }

  function toHtmlEditor(title, htmlBody) {
    var editor = htmlEditor();
    if (editor) editor.loadDoc(title || DEFAULT_HTML_TITLE, htmlBody || '');
    switchView('html');
  }

  function reportFailure(error) {
    if (typeof window.reportError === 'function') window.reportError(error);
    else setTimeout(function () { throw error; }, 0);
  }

  // A failing editor must not keep the other one from starting; its error
  // still reaches the host as an uncaught one would. Answers a promise that
  // settles when the editor has shown its document (its store loads
  // asynchronously), failed or not.
  function startEditor(editor) {
    if (!editor || typeof editor.init !== 'function') return Promise.resolve();
    try {
      return Promise.resolve(editor.init()).catch(reportFailure);
    } catch (error) {
      reportFailure(error);
      return Promise.resolve();
    }
  }

  // ---------- Outside links ----------

  function openInWindow(url) {
    window.open(url, '_blank', 'noopener');
  }

  // Inside the desktop web view a blank-target link opens nothing, so the
  // address goes to the shell, which hands it to the default browser.
  function openUrl(url) {
    var bridge = window.ZorvaneBridge;
    if (!bridge || typeof bridge.invoke !== 'function') {
      openInWindow(url);
      return;
    }
    var asked;
    try {
      asked = ZorvaneBridge.invoke('open_url', { url: url });
    } catch (error) {
      openInWindow(url);
      return;
    }
    Promise.resolve(asked).catch(function () { openInWindow(url); });
  }

  // ---------- Support modal ----------

  function toggleSupport(on) {
    if (!supportRoot) return;
    supportRoot.classList.toggle('hidden', !on);
    if (!on) return;
    // Focus the card itself so the next Tab reaches the close button.
    var card = supportRoot.querySelector('.modal-card');
    if (card) card.focus({ preventScroll: true });
  }

  function supportShown() {
    return !!supportRoot && !supportRoot.classList.contains('hidden');
  }

  // ---------- Keyboard ----------

  // The file commands of each view, as the buttons the user would click:
  // a shortcut always does exactly what its button does, in the view that
  // is showing.
  var FILE_KEYS = {
    md: { s: 'btn-save-md', S: 'btn-saveas-md', o: 'btn-import-md', n: 'btn-new-doc' },
    html: { s: 'btn-save-html', S: 'btn-saveas-html', o: 'btn-html-import', n: 'btn-html-new-doc' }
  };

  function visibleView() {
    var names = Object.keys(views);
    for (var i = 0; i < names.length; i++) {
      if (views[names[i]] && !views[names[i]].classList.contains('hidden')) return names[i];
    }
    return null;
  }

  // The view that holds `node`, or null.
  function viewOf(node) {
    var names = Object.keys(views);
    for (var i = 0; i < names.length; i++) {
      if (views[names[i]] && views[names[i]].contains(node)) return names[i];
    }
    return null;
  }

  // An in-page dialog owns the keyboard while it is up.
  function dialogShown() {
    return supportShown() || UI.isShown() || ExportDialog.isShown();
  }

  function isEditable(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && /^(?:text|search|url|email|tel|password|)$/i.test(el.type || '');
  }

  // 'undo', 'redo', a file key ('s', 'S', 'o', 'n') or null. Cmd answers
  // like Ctrl, for keyboards that have it.
  function shortcutOf(event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing) return null;
    var key = String(event.key).toLowerCase();
    if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
    if (key === 'y' && !event.shiftKey) return 'redo';
    if (key === 's') return event.shiftKey ? 'S' : 's';
    if ((key === 'o' || key === 'n') && !event.shiftKey) return key;
    return null;
  }

  // WebKitGTK binds no key to undo and redo, while the editing history is
  // kept all the same; Chromium binds them itself. Running the command here
  // and cancelling the key gives one step per press in both. The command
  // acts on the focused field's history.
  function runHistory(command) {
    if (!isEditable(document.activeElement)) return;
    try {
      document.execCommand(command, false);
    } catch (e) {
      // nothing to undo is not an error worth showing
    }
  }

  // The browser's own meanings of these keys (save the page, open a file,
  // a new window) are never wanted here.
  function onShortcut(event) {
    var shortcut = shortcutOf(event);
    if (!shortcut || event.defaultPrevented) return;
    event.preventDefault();
    if (shortcut === 'undo' || shortcut === 'redo') {
      runHistory(shortcut);
      return;
    }
    if (dialogShown()) return;
    var view = visibleView();
    var id = view && FILE_KEYS[view][shortcut];
    var button = id && document.getElementById(id);
    if (button && !button.disabled) button.click();
  }

  var classify = FileKinds.kindOf;

  // ---------- Whole-window drop: the drag ----------

  // Errs on the side of yes: a file drop let through makes the web view load
  // the file in place of the workbench. Engines report files in different
  // members, so all three are asked.
  function hasFiles(event) {
    var dt = event && event.dataTransfer;
    if (!dt) return false;
    if (dt.files && dt.files.length) return true;
    var items = dt.items || [];
    for (var i = 0; i < items.length; i++) {
      if (items[i] && items[i].kind === 'file') return true;
    }
    var types = dt.types || [];
    for (var t = 0; t < types.length; t++) {
      if (types[t] === 'Files') return true;
    }
    return false;
  }

  function showOverlay(on) {
    if (dropOverlay) dropOverlay.classList.toggle('hidden', !on);
  }

  function acceptDrag(event) {
    event.preventDefault();
    try { event.dataTransfer.dropEffect = 'copy'; } catch (ignored) { /* read-only in some engines */ }
    showOverlay(true);
  }

  function onDragEnter(event) {
    if (!hasFiles(event)) return;
    depth++;
    acceptDrag(event);
  }

  // A dragged link, text or markup that nothing takes would be loaded by the
  // web view in place of the workbench. The two editors take their own
  // drops: the visual editor inserts them cleaned, the Markdown editor as
  // plain text.
  function isEditorDrop(event) {
    var target = event.target;
    var element = target && target.nodeType === 1 ? target : target && target.parentElement;
    return !!(element && element.closest && element.closest('#html-editor, #md-editor'));
  }

  function refuseStrayDrag(event) {
    if (!isEditorDrop(event)) event.preventDefault();
  }

  function onDragOver(event) {
    if (hasFiles(event)) acceptDrag(event);
    else refuseStrayDrag(event);
  }

  function onDragLeave(event) {
    if (!hasFiles(event)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) showOverlay(false);
  }

  function onDrop(event) {
    if (!hasFiles(event)) return refuseStrayDrag(event);
    event.preventDefault();
    depth = 0;
    showOverlay(false);
    collectDrop(event.dataTransfer).then(function (files) {
      if (!files.length) return UI.alert(NO_FILES_ALERT);
      // Not awaited: a new drag may begin while this drop still imports.
      routeDrop(files);
    });
  }

  function onDragEnd() {
    depth = 0;
    showOverlay(false);
  }

  // ---------- Whole-window drop: collecting ----------

  function fileKey(file) {
    return [file.name, file.size || 0, file.lastModified || 0].join('|');
  }

  function collector() {
    var files = [];
    var seen = Object.create(null);
    return {
      files: files,
      full: function () { return files.length >= MAX_FILES; },
      add: function (file) {
        if (!file || !file.name || files.length >= MAX_FILES) return;
        var key = fileKey(file);
        if (seen[key]) return;
        seen[key] = true;
        files.push(file);
      }
    };
  }

  // The data transfer empties once the drop event is over, so its entries
  // and files are taken before the first wait.
  function dropEntries(dt) {
    var entries = [];
    var items = [];
    try { items = dt.items || []; } catch (ignored) { /* none */ }
    for (var i = 0; i < items.length; i++) {
      try {
        var item = items[i];
        if (!item || item.kind !== 'file') continue;
        var get = item.webkitGetAsEntry || item.getAsEntry;
        var entry = get ? get.call(item) : null;
        if (entry) entries.push(entry);
      } catch (ignored) { /* an item without an entry is skipped */ }
    }
    return entries;
  }

  function dropFileList(dt) {
    try { return Array.prototype.slice.call(dt.files || []); } catch (ignored) { return []; }
  }

  function entryFile(entry) {
    return new Promise(function (resolve) {
      try {
        entry.file(resolve, function () { resolve(null); });
      } catch (ignored) {
        resolve(null);
      }
    });
  }

  function readBatch(reader) {
    return new Promise(function (resolve) {
      try {
        reader.readEntries(resolve, function () { resolve([]); });
      } catch (ignored) {
        resolve([]);
      }
    });
  }

  // A folder's children, batch after batch until an empty one.
  function folderChildren(entry) {
    var reader;
    try { reader = entry.createReader(); } catch (ignored) { return Promise.resolve([]); }
    var children = [];
    function next() {
      return readBatch(reader).then(function (batch) {
        if (!batch || !batch.length) return children;
        for (var i = 0; i < batch.length; i++) children.push(batch[i]);
        return next();
      });
    }
    return next();
  }

  function walkEntries(entries, level, found) {
    return entries.reduce(function (chain, entry) {
      return chain.then(function () { return walkEntry(entry, level, found); });
    }, Promise.resolve());
  }

  function walkEntry(entry, level, found) {
    if (found.full() || level > MAX_DEPTH || !entry) return Promise.resolve();
    if (entry.isFile) return entryFile(entry).then(found.add);
    if (!entry.isDirectory) return Promise.resolve();
    return folderChildren(entry).then(function (children) {
      return walkEntries(children, level + 1, found);
    });
  }

  function collectDrop(dataTransfer) {
    var found = collector();
    var entries = [];
    var listed = [];
    try {
      entries = dropEntries(dataTransfer);
      listed = dropFileList(dataTransfer);
    } catch (ignored) { /* nothing found this way */ }
    var folders = entries.filter(function (entry) { return entry.isDirectory; });
    var walked = folders.length ? walkEntries(entries, 1, found) : Promise.resolve();
    return walked.catch(function () { /* what was found so far stands */ }).then(function () {
      // A dropped folder also stands in the plain list, as a file without
      // its contents; an empty folder must not become a document.
      var folderNames = folders.map(function (entry) { return entry.name; });
      if (!found.files.length) {
        listed.forEach(function (file) {
          if (folderNames.indexOf(file.name) === -1) found.add(file);
        });
      }
      return found.files;
    });
  }

  // ---------- Whole-window drop: routing ----------

  var NO_FILES_ALERT = [
    '这次拖放没有读到文件。',
    '· 拖的是文件夹：请等窗口提示"松手即导入"再松手；',
    '· 拖的是纯文本或链接：请改用「打开 .md」按钮。'
  ].join('\n');
  var ASSETS_ONLY_ALERT = [
    '投进来的都是样式或图片文件，没有 .html 网页。',
    '把网页和它同目录的 .css / 图片一起选中再拖，外部样式就会自动内联。'
  ].join('\n');
  var PDF_ALERT = [
    'PDF 已经不在工作台的支持范围了。',
    '本工作台只做两件事：Markdown 编辑、HTML 编辑（都能导出 PDF）。',
    '需要改 PDF 里的文字，请先在别处转成 .md 或 .html 再拖进来。'
  ].join('\n');
  var NOTHING_ALERT = [
    '没认出可导入的文件。',
    '支持：.md / .markdown / .txt、.html（连同同批 .css 与图片），也可以直接拖文件夹。'
  ].join('\n');

  function readText(file) {
    return new Promise(function (resolve) { resolve(file.text()); })
      .then(function (text) { return typeof text === 'string' ? text : ''; }, function () { return ''; });
  }

  function byKind(files) {
    var kinds = { md: [], html: [], pdf: [], asset: [] };
    files.forEach(function (file) { kinds[classify(file)].push(file); });
    return kinds;
  }

  function loadMarkdown(files) {
    return Promise.all(files.map(readText)).then(function (texts) {
      var editor = mdEditor();
      files.forEach(function (file, i) {
        if (editor) editor.loadExternal(FileKinds.titleOf(file.name), texts[i]);
      });
    });
  }

  // The import reports its own failures; the summary still follows.
  function importPages(files) {
    var editor = htmlEditor();
    if (!editor || typeof editor.importFiles !== 'function') return Promise.resolve();
    return new Promise(function (resolve) { resolve(editor.importFiles(files)); })
      .catch(function (error) {
        if (typeof window.reportError === 'function') window.reportError(error);
      });
  }

  function summary(parts, pdfCount) {
    var text = '已导入：' + parts.join('、');
    return pdfCount ? text + '（' + pdfCount + ' 个 PDF 已跳过：工作台不再支持 PDF 导入）' : text;
  }

  function routeDrop(files) {
    return App.ready.then(function () { return routeReadyDrop(files); });
  }

  function routeReadyDrop(files) {
    var kinds = byKind(Array.prototype.slice.call(files || []));
    var parts = [];
    var groups = [];
    function record(view, part, count) {
      parts.push(count + part);
      groups.push({ view: view, count: count });
    }
    return routeMarkdown(kinds.md, record)
      .then(function () { return routePages(kinds, record); })
      .then(function (stopped) {
        if (stopped) return;
        if (!parts.length) return UI.alert(kinds.pdf.length ? PDF_ALERT : NOTHING_ALERT);
        // Stable sort: on a tie the Markdown group, recorded first, wins.
        groups.sort(function (a, b) { return b.count - a.count; });
        switchView(groups[0].view);
        UI.toast(summary(parts, kinds.pdf.length));
      })
      .catch(function (error) {
        if (typeof window.reportError === 'function') window.reportError(error);
      });
  }

  function routeMarkdown(files, record) {
    if (!files.length) return Promise.resolve();
    return loadMarkdown(files).then(function () { record('md', ' 份 Markdown', files.length); });
  }

  // Answers true when the drop ends here, with the assets-only alert.
  function routePages(kinds, record) {
    if (kinds.html.length) {
      return importPages(kinds.html.concat(kinds.asset)).then(function () {
        record('html', ' 个网页', kinds.html.length);
      });
    }
    // Assets that came with Markdown files are dropped silently.
    if (!kinds.asset.length || kinds.md.length) return Promise.resolve(false);
    return UI.alert(ASSETS_ONLY_ALERT).then(function () { return true; });
  }

  function wireDrop() {
    window.addEventListener('dragenter', onDragEnter);
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('dragleave', onDragLeave);
    window.addEventListener('drop', onDrop);
    window.addEventListener('dragend', onDragEnd);
  }

  // ---------- Files named when the program starts ----------

  // `zorvane FILE…` (and a second launch with files) ends here. Each file is
  // read through the bridge as 打开 reads a chosen one, so its document is
  // bound to it; a file some document is already bound to is shown instead.
  // One unreadable file gets its alert and the others still open.
  //
  // A folder's listing (`options.folder`) opens its Markdown documents and
  // pages; its style sheets and pictures are found by the pages beside them,
  // and nothing else in it becomes a document.
  function openPaths(paths, options) {
    return App.ready.then(function () { return openReadyPaths(paths, options); });
  }

  function openReadyPaths(paths, options) {
    var fromFolder = !!(options && options.folder);
    var list = (Array.isArray(paths) ? paths : []).filter(function (path) {
      return typeof path === 'string' && path !== '';
    });
    if (fromFolder) list = list.filter(isDocumentPath);
    var fresh = { md: [], html: [] };
    var lastView = null;
    var reading = list.reduce(function (chain, path) {
      return chain.then(function () { return takePath(path, fresh); }).then(function (view) {
        if (view) lastView = view;
      });
    }, Promise.resolve());
    return reading
      .then(function () { return openRead(fresh); })
      .then(function () { if (lastView) switchView(lastView); })
      .catch(function (error) {
        if (typeof window.reportError === 'function') window.reportError(error);
      });
  }

  function isDocumentPath(path) {
    var kind = classify({ name: FileSaver.baseName(path) });
    return kind === 'md' || kind === 'html';
  }

  function kindOfPath(path) {
    var kind = classify({ name: FileSaver.baseName(path) });
    // Named on purpose: whatever text it is opens as a Markdown document.
    return kind === 'asset' ? 'md' : kind;
  }

  // Answers the view the file shows in, or nothing when it cannot.
  function takePath(path, fresh) {
    var kind = kindOfPath(path);
    if (kind === 'pdf') return UI.alert(PDF_ALERT).then(function () { return null; });
    var editor = kind === 'html' ? htmlEditor() : mdEditor();
    if (!editor) return Promise.resolve(null);
    if (typeof editor.showFile === 'function' && editor.showFile(path)) return Promise.resolve(kind);
    return FileSaver.readPath(path).then(function (file) {
      fresh[kind].push(file);
      return kind;
    }, function (error) {
      return UI.alert('打开失败：' + FileSaver.errorText(error)).then(function () { return null; });
    });
  }

  function openRead(fresh) {
    var md = mdEditor();
    var html = htmlEditor();
    var chain = Promise.resolve();
    if (fresh.md.length && md && typeof md.openFiles === 'function') {
      chain = chain.then(function () { return md.openFiles(fresh.md); });
    }
    if (fresh.html.length && html) {
      chain = chain.then(function () { return html.importFiles(fresh.html); });
    }
    return chain;
  }

  // ---------- Wiring ----------

  function bind(id, type, handler) {
    var node = document.getElementById(id);
    if (node) node.addEventListener(type, handler);
  }

  function wireTabs() {
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (event) {
        switchView(event.currentTarget.getAttribute('data-view'));
      });
    }
  }

  function wireSupport() {
    bind('btn-support', 'click', function () { toggleSupport(true); });
    bind('support-close', 'click', function () { toggleSupport(false); });
    bind('support-mask', 'click', function () { toggleSupport(false); });
    // Neither cancelled nor stopped: an in-page dialog above the modal
    // answers the same Escape.
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && supportShown()) toggleSupport(false);
    });
  }

  function wireKeys() {
    document.addEventListener('keydown', onShortcut);
  }

  // The link keeps its real address, so it still works without scripts and
  // can be copied from the context menu.
  function wireSiteLink() {
    var link = document.getElementById('site-link');
    if (!link) return;
    link.addEventListener('click', function (event) {
      event.preventDefault();
      openUrl(link.href);
    });
  }

  // ---------- Start-up ----------

  wireTabs();
  wireSupport();
  wireKeys();
  wireSiteLink();

  window.App = {
    toMdEditor: toMdEditor,
    toHtmlEditor: toHtmlEditor,
    shownView: visibleView,
    viewOf: viewOf
  };

  // After the frame and before the editors; the drop members are there for
  // trying the routing by hand in a browser.
  wireDrop();
  App.hasFiles = hasFiles;
  App.classify = classify;
  App.collectDrop = collectDrop;
  App.routeDrop = routeDrop;
  App.openUrl = openUrl;
  App.openPaths = openPaths;
  App.toggleSupport = toggleSupport;

  // Both stores load at once; files named at start and drops wait for them.
  App.ready = Promise.all([startEditor(mdEditor()), startEditor(htmlEditor())]).then(function () {});
})();
