/*
 * App: the application frame. Switches between the two editors' views, is the
 * only way the editors hand documents to each other, opens the maker's site
 * outside the window, runs the support modal, and starts the editors.
 *
 * Loaded last, so every element and every other module already exists.
 */
(function () {
  'use strict';

  var DEFAULT_MD_TITLE = '未命名文档';
  var DEFAULT_HTML_TITLE = '未命名网页';

  // The visible view is the one without `hidden`; nothing else records it.
  var views = {
    md: document.getElementById('view-md'),
    html: document.getElementById('view-html')
  };
  var supportRoot = document.getElementById('support-root');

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

  // A failing editor must not keep the other one from starting; its error
  // still reaches the host as an uncaught one would.
  function startEditor(editor) {
    if (!editor || typeof editor.init !== 'function') return;
    try {
      editor.init();
    } catch (error) {
      if (typeof window.reportError === 'function') window.reportError(error);
      else setTimeout(function () { throw error; }, 0);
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
  wireSiteLink();

  window.App = {
    toMdEditor: toMdEditor,
    toHtmlEditor: toHtmlEditor
  };

  // Whole-window drop: set up here, after the frame is wired and before the
  // editors start. Its members join App together with the checking ones below.

  App.openUrl = openUrl;
  App.toggleSupport = toggleSupport;

  startEditor(mdEditor());
  startEditor(htmlEditor());
})();
