/*
 * HTMLEditor: the HTML workbench: the visual and source editor of web
 * pages, their store, saving, preview and export, and the hand-over to
 * Markdown.
 *
 * The parts that stand on their own load before it, each a module of its
 * own: the style scoper (ScopeCss), the conversion to Markdown with its
 * layout keeping (HtmlToMd, KeepLayout) and its chooser (LayoutChooser),
 * and the import (HtmlImport). Their operations other modules and tests
 * reach through the editor stay here as delegations.
 *
 * Documents come from anywhere, and the page around them can reach the disk
 * through the shell's bridge: document markup enters the page only through
 * the sanitiser.
 */
(function () {
  'use strict';

  var toSet = SafeHtml.toSet;
  var asText = Strings.asText;
  var guarded = SafeHtml.guarded;
  var DEFAULT_SCOPE = ScopeCss.DEFAULT_SCOPE;

  // ---------- Editor: constants and elements ----------

  var STORE_KEY = 'zorv_html_docs_v1';
  var DEFAULT_TITLE = FileKinds.defaultTitle('html');
  var FILE_TITLE = '网页';
  var HANDOVER_TITLE = '来自 HTML';
  var HTML_MIME = FileKinds.savedType('html');
  var MD_MIME = FileKinds.savedType('md');
  var EDIT_SAVE_MS = 300;
  var TITLE_SAVE_MS = 400;
  var RESIZE_MS = 160;
  // A hidden editor measures nothing; its style is evaluated at this width.
  var EDITOR_MIN_WIDTH = 320;
  var EDITOR_CLASSES = 'doc-paper html-edit';
  var FONT_BLOCKS = toSet(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'LI', 'BLOCKQUOTE', 'TD', 'TH', 'PRE']);

  function byId(id) { return document.getElementById(id); }

  var listEl = byId('html-doc-items');
  var titleInput = byId('html-title');
  var savedToEl = byId('html-saved-to');
  var countEl = byId('html-count');
  var editor = byId('html-editor');
  var editPane = byId('html-edit-pane');
  var srcPane = byId('html-src-pane');
  var srcInput = byId('html-src');
  var frame = byId('html-frame');
  var srcBtn = byId('btn-html-src');
  var previewBtn = byId('btn-html-preview');
  var saveBtn = byId('btn-save-html');
  var toolbar = byId('html-toolbar');
  var fontSizeSelect = byId('html-fontsize');
  var importInput = byId('html-file');

  // ---------- Editor: state ----------

  var sourceMode = false;
  var previewMode = false;
  var paneBeforeSource = null;
  var saveTimer = DocList.delayed();
  var lastEditorRange = null;
  // Settles once the store is loaded and the editor wired; none before init.
  var loaded = null;
  // Each preview build takes a number; a build that finishes after a newer
  // one started, or after the preview was ended, shows nothing.
  var previewSeq = 0;
  // The width the document style was last evaluated at (0 when the editor
  // was hidden), and the width last seen for the editor's room.
  var styledWidth = 0;
  var seenWidth = 0;

  // The current document's style sheet, scoped to the editor. Added after
  // the application's own sheets, the paper's included, so that it wins.
  var docStyleEl = document.createElement('style');
  docStyleEl.id = 'html-doc-style';
  document.head.appendChild(docStyleEl);

  // ---------- Editor: small helpers ----------

  function toast(message) {
    UI.toast(message);
  }

  function alertUser(message) {
    return UI.alert(message);
  }

  // Document markup enters the page only through the sanitiser.
  function inertFragment(html) {
    return SafeHtml.fragment(html);
  }

  function titleOr(fallback) {
    return titleInput.value || fallback;
  }

  // ---------- Editor: store ----------

  var store = DocList.createStore('html', STORE_KEY, 'title');

  // `original` is what an opened page declared and lost (see originalOf);
  // only such documents carry it, last, so older records read the same.
  function createDoc(title, content, css, bodyClass, original) {
    var time = Date.now();
    var doc = {
      id: 'h' + time + Math.floor(Math.random() * 1000),
      title: title ? String(title) : DEFAULT_TITLE,
      content: asText(content),
      css: asText(css),
      bodyClass: asText(bodyClass),
      filePath: '',
      updated: time
    };
    if (original) doc.original = original;
    return store.add(doc);
  }

  // ---------- Editor: content and autosave ----------

  function currentContent() {
    return sourceMode ? srcInput.value : editor.innerHTML;
  }

  function saveCurrent() {
    var doc = store.current;
    if (!doc) return;
    doc.content = currentContent();
    doc.title = titleInput.value || DEFAULT_TITLE;
    doc.updated = Date.now();
  }

  function persist() {
    saveCurrent();
    store.save();
  }

  // One timer for the editor, the source and the title: each input cancels
  // whatever save is pending and schedules its own.
  function scheduleSave(ms, after) {
    saveTimer.start(ms, function () {
      persist();
      if (after) after();
    });
  }

  function onEditorInput() {
    scheduleSave(EDIT_SAVE_MS);
    updateCount();
  }

  function onSourceInput() {
    scheduleSave(EDIT_SAVE_MS);
  }

  function onTitleInput() {
    scheduleSave(TITLE_SAVE_MS, renderList);
  }

  // ---------- Editor: showing a document ----------

  function renderList() {
    DocList.paintList(listEl, store, 'title', DEFAULT_TITLE);
  }

  function paintSavedTo(doc) {
    FileSaver.paintBinding(savedToEl, saveBtn, doc ? asText(doc.filePath) : null, '网页');
  }

  function updateCount() {
    var text = editor.textContent.trim();
    countEl.textContent = text ? DocList.countWords(text) + ' 字' : '';
  }

  function showContent(html) {
    editor.replaceChildren(inertFragment(html));
    switchOffStyles(editor);
    // Freshly sanitised: the guard need not look at it again.
    if (editorGuard) editorGuard.takeRecords();
  }

  // A document's own style elements would apply to the whole application
  // page, not only to the document: in the page they stay switched off (the
  // editor shows the document through its scoped style sheet instead). The
  // switch is not part of the markup, so the document keeps them as written;
  // an observer catches those that come back through editing or undo.
  function switchOffStyles(root) {
    var styles = root.querySelectorAll('style');
    for (var i = 0; i < styles.length; i++) styles[i].disabled = true;
  }

  // What the browser inserts into the editor by itself, past the paste and
  // drop handlers (undo and redo, a drag inside the editor, spelling fixes,
  // editing commands), is held to the sanitiser's rules as well: an element
  // that could run or load something is cleaned or taken out. The switch
  // above is applied in the same pass.
  var editorGuard = null;

  function guardEditor(root) {
    switchOffStyles(root);
    editorGuard = new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var record = records[i];
        if (record.type === 'childList') {
          for (var j = 0; j < record.addedNodes.length; j++) guardAdded(record.addedNodes[j]);
        } else if (record.type === 'attributes' && record.target !== root) {
          SafeHtml.cleanInPage(record.target);
        }
        // New text makes a new sheet, switched on again.
        var target = record.type === 'characterData' ? record.target.parentNode : record.target;
        if (target && target.localName === 'style') target.disabled = true;
      }
    });
    editorGuard.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
  }

  function guardAdded(node) {
    if (node.nodeType !== 1 || !node.isConnected) return;
    SafeHtml.cleanInPage(node);
    if (!node.isConnected) return;
    if (node.localName === 'style') node.disabled = true;
    else switchOffStyles(node);
  }

  // ---------- Editor: paste and drop ----------

  // The browser's own paste and drop would put foreign markup into the
  // application's page as it stands, frames and embedded pages included.
  // Both go through the sanitiser instead, and are inserted by an editing
  // command so that one undo takes them back, as with the browser's own.

  var draggingInEditor = false;

  function transferTypes(data) {
    return Array.prototype.slice.call(data.types || []);
  }

  function firstAddress(uriList) {
    var lines = asText(uriList).split(/\r?\n/);
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].trim();
      if (line && line.charAt(0) !== '#') return line;
    }
    return '';
  }

  function insertTransfer(data) {
    var markup = data.getData('text/html');
    var clean = markup ? SafeHtml.html(markup) : '';
    if (clean.trim()) {
      document.execCommand('insertHTML', false, clean);
      return;
    }
    var text = data.getData('text/plain') || firstAddress(data.getData('text/uri-list'));
    if (text) document.execCommand('insertText', false, text);
  }

  function onEditorPaste(event) {
    var data = event.clipboardData;
    if (!data) return;
    event.preventDefault();
    insertTransfer(data);
  }

  function caretRangeAt(x, y) {
    if (document.caretRangeFromPoint) return document.caretRangeFromPoint(x, y);
    if (!document.caretPositionFromPoint) return null;
    var position = document.caretPositionFromPoint(x, y);
    if (!position) return null;
    var range = document.createRange();
    range.setStart(position.offsetNode, position.offset);
    range.collapse(true);
    return range;
  }

  function placeCaretAt(x, y) {
    var range = caretRangeAt(x, y);
    if (!range || !editor.contains(range.startContainer)) {
      range = document.createRange();
      range.selectNodeContents(editor);
      range.collapse(false);
    }
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  // Files go on to the whole-window drop; a drag that started in the editor
  // moves its own, already clean, markup the browser's way.
  function onEditorDrop(event) {
    var data = event.dataTransfer;
    if (!data || draggingInEditor || transferTypes(data).indexOf('Files') !== -1) return;
    event.preventDefault();
    editor.focus();
    placeCaretAt(event.clientX, event.clientY);
    insertTransfer(data);
  }

  function onEditorDragStart() {
    draggingInEditor = true;
  }

  function onDragEnd() {
    draggingInEditor = false;
  }

  // `kept`: the fields show the current document already, as the start's
  // early show put it there; it is not made inert again.
  function refreshAll(kept) {
    var doc = store.current;
    renderList();
    paintSavedTo(doc);
    if (previewMode) setPreview(false);
    else previewSeq++;
    if (!doc) {
      applyDocCss('');
      applyBodyClass('');
      titleInput.value = '';
      editor.replaceChildren();
      srcInput.value = '';
      countEl.textContent = '';
      showPane('edit');
      return;
    }
    if (!kept) showFields(doc);
    showPane(sourceMode ? 'src' : 'edit');
  }

  function showFields(doc) {
    applyDocCss(doc.css);
    applyBodyClass(doc.bodyClass);
    titleInput.value = asText(doc.title);
    showContent(doc.content);
    srcInput.value = asText(doc.content);
    updateCount();
  }

  // Shows the document bound to `path`, if there is one; answers whether
  // it did, so a page opened again is not imported twice.
  function showFile(path) {
    var wanted = asText(path);
    var doc = store.find('filePath', wanted);
    if (doc) showDoc(doc.id);
    return !!doc;
  }

  function showDoc(id) {
    if (id === store.currentId) return;
    persist();
    store.currentId = id;
    refreshAll();
  }

  // ---------- Editor: document style ----------

  function docCss() {
    var doc = store.current;
    return doc ? asText(doc.css) : '';
  }

  function docWrap() {
    return !docCss().trim();
  }

  // The document's media queries see the room the editor is laid out in, as
  // a page's see the browser window: the editor's own width follows the
  // document's body rules (a centred column of 36em, say), and a query
  // answered by that width would restyle the body that set it.
  function editorRoomWidth() {
    var style = getComputedStyle(editPane);
    var room = editPane.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
    return Math.max(0, Math.round(room));
  }

  function applyDocCss(css) {
    var text = asText(css);
    if (!text) {
      docStyleEl.textContent = '';
      return;
    }
    var measured = editorRoomWidth();
    styledWidth = measured;
    var width = Math.max(EDITOR_MIN_WIDTH, measured);
    docStyleEl.textContent = ScopeCss.scope(text, DEFAULT_SCOPE, { mediaWidth: width, printHit: false });
  }

  function applyBodyClass(classes) {
    var extra = asText(classes).trim();
    editor.setAttribute('class', extra ? EDITOR_CLASSES + ' ' + extra : EDITOR_CLASSES);
  }

  function reapplyDocCss() {
    var doc = store.current;
    if (doc && !previewMode && !sourceMode) applyDocCss(doc.css);
  }

  // A document shown while the editor was hidden (the HTML view at start-up,
  // the source pane or the preview in front) was evaluated at the floor
  // width, and window resizes meanwhile were skipped: when the editor
  // appears again, its real width decides. Only appearing counts, so a
  // document style that changes the editor's own width cannot start a loop.
  function onEditorResized() {
    var width = editorRoomWidth();
    var appeared = seenWidth === 0 && width > 0;
    seenWidth = width;
    if (appeared && width !== styledWidth) reapplyDocCss();
  }

  // ---------- Editor: panes and modes ----------

  function showPane(which) {
    editPane.classList.toggle('hidden', which !== 'edit');
    srcPane.classList.toggle('hidden', which !== 'src');
    frame.classList.toggle('hidden', which !== 'preview');
    if (which === 'edit') onEditorResized();
  }

  function stripNavLinks(html) {
    var holder = document.implementation.createHTMLDocument('').createElement('div');
    holder.innerHTML = asText(html);
    var links = holder.querySelectorAll('a[href]');
    for (var i = 0; i < links.length; i++) {
      var link = links[i];
      if (!link.hasAttribute('data-href')) link.setAttribute('data-href', link.getAttribute('href'));
      link.removeAttribute('href');
    }
    return holder.innerHTML;
  }

  function paperCssFor(wrap) {
    return wrap ? Promise.resolve(PdfExport.loadPaperCss()) : Promise.resolve('');
  }

  function setPreview(on) {
    if (!on) {
      previewSeq++;
      previewMode = false;
      frame.srcdoc = '';
      showPane(sourceMode ? 'src' : 'edit');
      previewBtn.classList.remove('btn-primary');
      return Promise.resolve();
    }
    persist();
    var seq = ++previewSeq;
    var wrap = docWrap();
    return paperCssFor(wrap).then(function (paperCss) {
      if (seq !== previewSeq) return;
      var doc = store.current;
      frame.srcdoc = PdfExport.buildDoc({
        title: titleOr(DEFAULT_TITLE),
        bodyHtml: stripNavLinks(currentContent()),
        css: docCss(),
        bodyClass: doc ? asText(doc.bodyClass) : '',
        wrap: wrap,
        paperCss: paperCss || ''
      });
      showPane('preview');
      previewBtn.classList.add('btn-primary');
      previewMode = true;
    });
  }

  function setSourceMode(on) {
    if (on) {
      paneBeforeSource = previewMode ? 'preview' : 'edit';
      if (previewMode) setPreview(false);
      srcInput.value = editor.innerHTML;
      showPane('src');
      srcBtn.classList.add('btn-primary');
      sourceMode = true;
      updateCount();
      return;
    }
    sourceMode = false;
    // Typed or pasted source becomes part of the application's page here,
    // so it goes through the sanitiser like every other document markup.
    if (srcInput.value.trim()) showContent(srcInput.value);
    srcBtn.classList.remove('btn-primary');
    if (paneBeforeSource === 'preview') {
      setPreview(true).catch(function () { showPane('edit'); });
    } else {
      showPane('edit');
      if (previewMode) setPreview(false);
    }
    paneBeforeSource = null;
    updateCount();
  }

  // The hand-over shows its document in the editing pane: both modes end
  // without copying anything into the new record.
  function leaveModesQuietly() {
    sourceMode = false;
    paneBeforeSource = null;
    srcBtn.classList.remove('btn-primary');
  }

  // ---------- Editor: documents ----------

  function newDoc() {
    persist();
    createDoc();
    refreshAll();
    titleInput.focus();
  }

  // The document is not saved before it goes.
  function deleteDoc() {
    var doc = store.current;
    if (!doc) return Promise.resolve();
    var title = titleOr(DEFAULT_TITLE);
    return UI.confirm('确定删除「' + title + '」？此操作不可恢复。', { danger: true, okText: '删除' }).then(function (yes) {
      if (!yes || store.current !== doc) return;
      store.remove(doc.id);
      refreshAll();
      toast('已删除');
    });
  }

  function loadDoc(title, html, css) {
    persist();
    createDoc(title || DEFAULT_TITLE, html ? SafeHtml.html(html) : '', css || '');
    leaveModesQuietly();
    refreshAll();
  }

  // ---------- Editor: saving ----------

  function originalFacts(doc) {
    var original = doc && doc.original;
    return original && typeof original === 'object' ? original : {};
  }

  function buildSaveHtml() {
    var doc = store.current;
    var original = originalFacts(doc);
    return PdfExport.buildDoc({
      title: titleOr(FILE_TITLE),
      bodyHtml: currentContent(),
      css: asText(doc.css),
      bodyClass: asText(doc.bodyClass),
      lang: asText(original.lang),
      dir: asText(original.dir),
      flat: false
    });
  }

  // What the bound file holds and a save over it would drop; empty once the
  // user has agreed to lose it, or when the document lives in another file.
  function lostOnSave(doc) {
    var lost = originalFacts(doc).lost;
    return Array.isArray(lost) ? lost.map(asText).filter(Boolean) : [];
  }

  function forgetLost(doc) {
    if (!lostOnSave(doc).length) return;
    doc.original.lost = [];
    store.save();
  }

  function lossWarning(doc, lost) {
    var file = FileSaver.baseName(doc.filePath) || asText(doc.filePath);
    return '「' + file + '」原有的以下内容，编辑器没有保留：\n\n' +
      lost.map(function (item) { return '· ' + item; }).join('\n') +
      '\n\n直接保存会用没有这些内容的网页覆盖原文件。要保留原文件，请另存为新文件。';
  }

  // The first 保存 onto a page that lost parts of itself asks: overwriting
  // is a choice the user makes once, 另存为 leaves the original untouched.
  function confirmLoss(doc) {
    var lost = lostOnSave(doc);
    if (!lost.length) return Promise.resolve(true);
    return UI.confirm(lossWarning(doc, lost), { danger: true, okText: '仍然覆盖', cancelText: '另存为' })
      .then(function (overwrite) {
        if (overwrite) forgetLost(doc);
        return overwrite;
      });
  }

  function saveHtml(forceDialog) {
    var doc = store.current;
    if (!doc) return Promise.resolve();
    persist();
    var asking = forceDialog || !doc.filePath ? Promise.resolve(true) : confirmLoss(doc);
    return asking.then(function (overwrite) {
      if (store.current !== doc) return;
      return writeHtml(doc, forceDialog || !overwrite);
    });
  }

  function writeHtml(doc, forceDialog) {
    persist();
    return FileSaver.saveDocument({
      boundPath: doc.filePath,
      forceDialog: forceDialog,
      defaultName: titleOr(FILE_TITLE) + '.html',
      content: buildSaveHtml(),
      mime: HTML_MIME,
      bind: function (path) {
        doc.filePath = path;
        if (doc.original) doc.original.lost = [];
        store.save();
      },
      settled: function () { paintSavedTo(store.current); }
    });
  }

  // ---------- Editor: export and Markdown outputs ----------

  function exportArgs() {
    var doc = store.current;
    var content = currentContent();
    return {
      title: titleOr(FILE_TITLE),
      // Cleaned by the dialog, once it says that it is working.
      bodyHtml: function () { return content; },
      css: docCss(),
      bodyClass: doc ? asText(doc.bodyClass) : '',
      wrap: docWrap()
    };
  }

  function exportPdf() {
    if (!store.current) return;
    persist();
    ExportDialog.open(exportArgs());
  }

  function download(name, content, type) {
    FileSaver.download(name, content, type);
  }

  // Both outputs convert the shown document in the mode the user picks;
  // answers { mode, markdown }, or null when there is nothing to convert or
  // the user cancelled.
  function convertCurrent() {
    if (!store.current) return Promise.resolve(null);
    persist();
    var html = currentContent();
    var css = docCss();
    return LayoutChooser.choose(html, css).then(function (mode) {
      if (!mode) return null;
      return { mode: mode, markdown: HtmlToMd.convert(html, { layoutMode: mode, css: css }) };
    });
  }

  function exportMd() {
    return convertCurrent().then(function (result) {
      if (!result) return;
      download(titleOr(FILE_TITLE) + '.md', result.markdown, MD_MIME);
      toast(result.mode === 'keep' ? '已导出 .md（并排版面已保留）' : '已导出 .md');
    });
  }

  function sendToMd() {
    return convertCurrent().then(function (result) {
      if (!result) return;
      App.toMdEditor(titleOr(HANDOVER_TITLE), result.markdown);
      toast(result.mode === 'keep' ? '已转到 Markdown 编辑器（并排版面已保留）' : '已转到 Markdown 编辑器');
    });
  }

  // ---------- Editor: toolbar ----------

  function cacheRange() {
    var sel = window.getSelection();
    if (sel && sel.rangeCount && editor.contains(sel.anchorNode)) lastEditorRange = sel.getRangeAt(0).cloneRange();
  }

  // The drop-down and the link prompt take the focus, and the selection
  // with it; the range cached when the editor lost the focus brings it back.
  function restoreRange(sel) {
    if (!lastEditorRange) return;
    try {
      sel.removeAllRanges();
      sel.addRange(lastEditorRange);
    } catch (e) {
      // A range that no longer fits the document: the selection stays.
    }
  }

  function afterToolbarAction() {
    persist();
    updateCount();
  }

  function onToolbarClick(event) {
    var button = event.target.closest ? event.target.closest('button') : null;
    if (!button || !toolbar.contains(button)) return;
    editor.focus();
    var cmd = button.getAttribute('data-cmd');
    var block = button.getAttribute('data-block');
    if (cmd) {
      // Formatting is written as elements, not as inline styles.
      document.execCommand('styleWithCSS', false, false);
      // Without an argument none is passed: some commands would take a null
      // as a value (a rule with the id "null").
      var arg = button.getAttribute('data-arg');
      if (arg) document.execCommand(cmd, false, arg);
      else document.execCommand(cmd, false);
    } else if (block) {
      document.execCommand('formatBlock', false, block);
    }
    afterToolbarAction();
  }

  function closestBlock(node) {
    var at = node && node.nodeType === 3 ? node.parentElement : node;
    while (at && at !== editor && editor.contains(at)) {
      if (FONT_BLOCKS[at.tagName]) return at;
      at = at.parentElement;
    }
    return null;
  }

  function wrapRange(range, px) {
    var span = document.createElement('span');
    span.style.fontSize = px + 'px';
    try {
      range.surroundContents(span);
    } catch (e) {
      // The range starts and ends in different elements.
      span.appendChild(range.extractContents());
      range.insertNode(span);
    }
    return span;
  }

  function applyFontSize(px) {
    var sel = window.getSelection();
    if (!sel) return;
    editor.focus();
    restoreRange(sel);
    // Only the editor's own text is ever resized, never the page around it.
    if (sel.rangeCount && editor.contains(sel.anchorNode) && editor.contains(sel.focusNode)) {
      if (sel.isCollapsed) {
        var block = closestBlock(sel.anchorNode);
        if (block) block.style.fontSize = px + 'px';
      } else {
        var span = wrapRange(sel.getRangeAt(0), px);
        var end = document.createRange();
        end.selectNodeContents(span);
        end.collapse(false);
        sel.removeAllRanges();
        sel.addRange(end);
      }
    }
    lastEditorRange = null;
    fontSizeSelect.value = '';
    afterToolbarAction();
  }

  function onFontSizeChange() {
    var px = fontSizeSelect.value;
    if (px) applyFontSize(px);
  }

  // A script address would run with the page's rights if the link were ever
  // followed; such an answer inserts nothing.
  function insertLink() {
    return UI.prompt('链接地址：', 'https://').then(function (url) {
      if (!url || SafeHtml.isScriptUrl(url)) return;
      editor.focus();
      restoreRange(window.getSelection());
      document.execCommand('createLink', false, url);
      persist();
    });
  }

  // Following a link would replace the whole application page.
  function onEditorClick(event) {
    var link = event.target.closest ? event.target.closest('a[href]') : null;
    if (link && editor.contains(link)) event.preventDefault();
  }

  // ---------- Editor: start ----------

  function on(node, type, handler) {
    if (node) node.addEventListener(type, handler);
  }

  function onResize() {
    var timer = null;
    return function () {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(function () {
        timer = null;
        reapplyDocCss();
      }, RESIZE_MS);
    };
  }

  // Answers a promise that settles once the current document is shown.
  function init() {
    if (!loaded) loaded = showFirst().then(store.load).then(wire);
    return loaded;
  }

  // The list and the first document show before the other documents'
  // contents are read; the editor takes input once everything is in, so
  // nothing typed before then is lost.
  function showFirst() {
    return DocList.showFirst(store, {
      listEl: listEl, titleField: 'title', defaultTitle: DEFAULT_TITLE,
      show: showFields, readOnly: setReadOnly
    });
  }

  function setReadOnly(on) {
    editor.contentEditable = on ? 'false' : 'true';
    titleInput.readOnly = on;
    srcInput.readOnly = on;
  }

  function wire() {
    setReadOnly(false);
    guardEditor(editor);
    if (!store.list.length) createDoc(DEFAULT_TITLE, '');
    refreshAll(store.keepsEarlyShow(store.current));

    DocList.onItemClick(listEl, showDoc);
    on(titleInput, 'input', onTitleInput);
    on(editor, 'input', onEditorInput);
    on(srcInput, 'input', onSourceInput);
    on(srcBtn, 'click', function () { setSourceMode(!sourceMode); });
    on(previewBtn, 'click', function () { setPreview(!previewMode); });
    on(byId('btn-html-new-doc'), 'click', newDoc);
    on(byId('btn-html-print'), 'click', exportPdf);
    on(saveBtn, 'click', function () { saveHtml(false); });
    on(byId('btn-saveas-html'), 'click', function () { saveHtml(true); });
    on(byId('btn-html-to-md'), 'click', sendToMd);
    on(byId('btn-html-export-md'), 'click', exportMd);
    on(byId('btn-html-del'), 'click', deleteDoc);
    on(byId('btn-html-import'), 'click', openImport);
    on(importInput, 'change', onImportChosen);

    on(toolbar, 'click', onToolbarClick);
    on(fontSizeSelect, 'change', onFontSizeChange);
    on(byId('btn-html-link'), 'click', insertLink);
    on(editor, 'click', onEditorClick);
    on(editor, 'paste', onEditorPaste);
    on(editor, 'drop', onEditorDrop);
    on(editor, 'dragstart', onEditorDragStart);
    document.addEventListener('dragend', onDragEnd, true);
    on(editor, 'keyup', cacheRange);
    on(editor, 'mouseup', cacheRange);
    on(editor, 'blur', cacheRange);

    window.addEventListener('resize', onResize());
    if (typeof ResizeObserver === 'function') new ResizeObserver(onEditorResized).observe(editPane);
  }

  // ---------- Import ----------

  // What the import needs of the editor.
  var importSide = {
    persist: persist,
    createDoc: createDoc,
    showImported: function () {
      store.save();
      refreshAll();
    },
    showPreview: function () { return setPreview(true); }
  };

  // `opts.basePath`: the folder the pages of the batch lie in, for callers
  // whose files carry no path of their own.
  function importFiles(list, opts) {
    if (!loaded) return Promise.resolve();
    return loaded.then(function () { return HtmlImport.importBatch(list, opts && opts.basePath, importSide); }).then(function () {}, function (error) {
      if (typeof window.reportError === 'function') window.reportError(error);
    });
  }

  // ---------- Import: the 打开 .html button ----------

  // The native dialog gives each file its disk path; the browser's input
  // cannot, so its documents stay unbound.
  function openImport() {
    if (FileSaver.isNative()) {
      var near = store.current ? asText(store.current.filePath) : '';
      return FileSaver.openFiles({ multiple: true, filters: HtmlImport.FILTERS, near: near }).then(function (result) {
        if (!result || result.cancelled) return;
        if (!result.ok) return alertUser('打开失败：' + (result.error || '未知错误'));
        return importFiles(result.files || []);
      });
    }
    importInput.click();
    return Promise.resolve();
  }

  // Copied before the input is cleared (clearing empties the list), and
  // cleared so that choosing the same files again fires again.
  function onImportChosen() {
    var files = Array.prototype.slice.call(importInput.files || []);
    importInput.value = '';
    if (files.length) importFiles(files);
  }

  // ---------- Public ----------

  window.HTMLEditor = {
    scopeCss: ScopeCss.scope,
    htmlToMd: HtmlToMd.convert,
    compareLayoutModes: HtmlToMd.compareLayoutModes,
    init: init,
    loadDoc: loadDoc,
    importFiles: importFiles,
    showFile: guarded(showFile, false),
    // For checking an import by hand: the inlining of one page against a
    // list of files, and the image shown for a missing one.
    inlineExternalAssets: function (rawHtml, files, folder) {
      var assets = HtmlImport.assetMapOf(Array.prototype.slice.call(files || []));
      return HtmlImport.inlineExternalAssets(rawHtml, assets, folder).then(function (page) {
        delete page.original;
        return page;
      });
    },
    missingImgPlaceholder: HtmlImport.missingImgPlaceholder
  };
})();
