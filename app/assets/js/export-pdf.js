/*
 * PdfExport: the low-level pieces every export shares. It reads the paper
 * style sheet as text, assembles standalone documents, loads a document into
 * an off-screen frame until its fonts and images have settled, and opens the
 * print panel on such a document. It neither lays out nor paginates: that is
 * the export dialog's job, so that every output comes from one pagination.
 *
 * Whatever leaves here can be opened where the shell's bridge is in reach
 * (a frame of the application's own origin, or the saved file opened in the
 * program again), so a built document never carries anything that runs, and
 * the off-screen frames run no script whatever document they are given.
 */
(function () {
  'use strict';

  var PAPER_CSS_PATH = 'assets/css/paper.css';

  // A text this short is an error page or an empty file, not the sheet.
  var MIN_SHEET_CHARS = 200;

  var READY_FALLBACK_MS = 2500;
  var SETTLE_MS = 160;
  var PRINT_FRAME_LIFETIME_MS = 90000;
  // An A4 page at 96 px per inch, rounded.
  var DEFAULT_PRINT_WIDTH = 794;
  var LOAD_FAILED = '文档装载失败';
  var DEFAULT_LANG = 'zh-CN';

  // For a page that leaves the program: opened in a browser, it still runs
  // nothing, whatever a later edit lets through, and loads what it shows.
  var STANDALONE_POLICY = "script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

  // No scripts at all. Same origin only so that this page can read the
  // frame's font loading and call its print, and modals because print is
  // one: with scripts off, nothing inside the frame can use either.
  var OFFSCREEN_SANDBOX = 'allow-same-origin allow-modals';

  // The highlighter theme's token colours. A standalone document cannot reach
  // the page's linked theme; the block background is left to the paper.
  var HLJS_CSS =
    '.hljs{color:#24292e;background:transparent}' +
    '.hljs-doctag,.hljs-keyword,.hljs-meta .hljs-keyword,.hljs-template-tag,.hljs-template-variable,' +
    '.hljs-type,.hljs-variable.language_{color:#d73a49}' +
    '.hljs-title,.hljs-title.class_,.hljs-title.function_{color:#6f42c1}' +
    '.hljs-attr,.hljs-attribute,.hljs-literal,.hljs-meta,.hljs-number,.hljs-operator,.hljs-selector-attr,' +
    '.hljs-selector-class,.hljs-selector-id,.hljs-variable{color:#005cc5}' +
    '.hljs-meta .hljs-string,.hljs-regexp,.hljs-string{color:#032f62}' +
    '.hljs-built_in,.hljs-symbol{color:#e36209}' +
    '.hljs-code,.hljs-comment,.hljs-formula{color:#6a737d}' +
    '.hljs-name,.hljs-quote,.hljs-selector-pseudo,.hljs-selector-tag{color:#22863a}' +
    '.hljs-subst{color:#24292e}' +
    '.hljs-section{color:#005cc5;font-weight:700}' +
    '.hljs-bullet{color:#735c0f}' +
    '.hljs-emphasis{font-style:italic}' +
    '.hljs-strong{font-weight:700}' +
    '.hljs-addition{color:#22863a;background-color:#f0fff4}' +
    '.hljs-deletion{color:#b31d28;background-color:#ffeef0}';

  // Keeps a document readable when the paper sheet cannot be had. It comes
  // first in every standalone document, so any later sheet overrides it.
  var FALLBACK_CSS =
    'body{font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;line-height:1.8;' +
    'color:#24292F;font-size:15px;margin:0}' +
    'h1,h2,h3,h4{margin:1.6em 0 .7em;font-weight:600;line-height:1.4}' +
    'h1{font-size:1.7em}h2{font-size:1.4em}h3{font-size:1.15em}' +
    'p{margin:1em 0}' +
    'ul,ol{margin:1em 0;padding-left:1.7em}' +
    'pre{background:#F6F8FA;border:1px solid #E5E9F2;border-radius:8px;padding:14px 16px;overflow:visible}' +
    'code{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.875em;background:#F0F2F7;' +
    'padding:.15em .4em;border-radius:4px}' +
    'pre code{background:none;padding:0;white-space:pre-wrap;word-break:break-all}' +
    'table{border-collapse:collapse;width:100%;margin:1.2em 0}' +
    'th,td{border:1px solid #E5E9F2;padding:8px 12px;text-align:left}' +
    'th{background:#F4F6FA}' +
    'blockquote{margin:1.2em 0;padding:.2em 1.1em;border-left:3px solid #1D4ED8;background:#F5F8FF;color:#4B5563}' +
    'img{max-width:100%}' +
    'a{color:#1D4ED8;text-decoration:none}';

  // The on-screen sheet look (centred column, padding, corners, shadow) gives
  // way so that page margins come from the print setup or the PDF page.
  var FLAT_CSS =
    'html,body{margin:0;padding:0;background:#fff}' +
    '.doc-paper{max-width:none!important;margin:0!important;padding:0!important;' +
    'border-radius:0!important;box-shadow:none!important;min-height:0!important}';

  var FLAT_NOTE = '/* Paper flattened for paged output: the page margins come from the print setup. */';

  var OFFSCREEN_STYLE = 'position:fixed;left:-10000px;top:0;width:{width}px;height:1200px;border:0;background:#fff;';

  // Created on first use and kept for the page's life, also when it settled
  // on the fallback: the sheet does not appear later in a page that lacked it.
  var paperCssPromise = null;

  // ---------- Text helpers ----------

  var asText = Strings.asText;

  function escTitle(title) {
    return asText(title).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function escAttr(value) {
    return asText(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  }

  // A style element ends at the first "</style"; the sanitiser knows how to
  // keep a style text inside its element.
  function styleText(css) {
    return SafeHtml.styleText(css);
  }

  function usable(text) {
    return typeof text === 'string' && text.length > MIN_SHEET_CHARS;
  }

  // ---------- Paper sheet ----------

  function fetchPaperCss() {
    try {
      return fetch(PAPER_CSS_PATH)
        .then(function (response) { return response.ok ? response.text() : ''; })
        .catch(function () { return ''; });
    } catch (e) {
      return Promise.resolve('');
    }
  }

  // A page opened from a local file may refuse the fetch; its linked sheet
  // is loaded all the same, and in some engines its rules can be read back.
  function paperCssFromSheets() {
    var texts = [];
    try {
      var sheets = document.styleSheets;
      for (var i = 0; i < sheets.length; i++) {
        var sheet = sheets[i];
        if (!sheet.href || sheet.href.indexOf('paper.css') === -1) continue;
        var rules = sheet.cssRules;
        for (var j = 0; j < rules.length; j++) texts.push(rules[j].cssText);
      }
    } catch (e) {
      return '';
    }
    return texts.join('\n');
  }

  function loadPaperCss() {
    if (paperCssPromise) return paperCssPromise;
    paperCssPromise = fetchPaperCss()
      .then(function (text) {
        if (usable(text)) return text;
        var fromSheets = paperCssFromSheets();
        return usable(fromSheets) ? fromSheets : FALLBACK_CSS;
      })
      .catch(function () { return FALLBACK_CSS; });
    return paperCssPromise;
  }

  // ---------- Standalone document ----------

  function textAsMarkup(text) {
    return asText(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  // Callers hand over bodies that are usually clean already; cleaning them
  // again with the print profile costs little and leaves no caller able to
  // produce a document that runs.
  function inertBody(html) {
    var text = asText(html);
    if (!text) return '';
    try {
      return SafeHtml.html(text, 'print');
    } catch (e) {
      // Shown as text, never unfiltered.
      return textAsMarkup(text);
    }
  }

  function styleElement(css) {
    return '<style>' + css + '</style>\n';
  }

  // A page opened from a file keeps the language and direction it declared.
  function rootAttributes(opts) {
    var lang = asText(opts.lang).trim() || DEFAULT_LANG;
    var dir = asText(opts.dir).trim();
    return ' lang="' + escAttr(lang) + '"' + (dir ? ' dir="' + escAttr(dir) + '"' : '');
  }

  function policyMeta(policy) {
    var text = asText(policy).trim();
    return text ? '<meta http-equiv="Content-Security-Policy" content="' + escAttr(text) + '">' : '';
  }

  // `css` is one sheet or a list of sheets, each in a style element of its
  // own, in order. The last element holds the rules that put the document on
  // paper: the flattened sheet look unless `pageCss` gives rules of its own
  // (pages laid out by the export preview).
  function buildDoc(options) {
    var opts = options || {};
    var title = opts.title === undefined ? '文档' : opts.title;
    var flat = opts.flat === undefined ? true : !!opts.flat;
    var body = inertBody(opts.bodyHtml);
    var bodyClass = escAttr(opts.bodyClass);
    var content = opts.wrap ? '<div class="doc-paper">' + body + '</div>' : body;
    var sheets = Array.isArray(opts.css) ? opts.css : [opts.css];
    var paging = opts.pageCss === undefined ? '\n' + FLAT_NOTE + '\n' + (flat ? FLAT_CSS : '') + '\n' : opts.pageCss;

    return '<!DOCTYPE html>\n' +
      '<html' + rootAttributes(opts) + '><head><meta charset="UTF-8"><title>' + escTitle(title) + '</title>' +
      policyMeta(opts.policy) + '\n' +
      styleElement(FALLBACK_CSS) +
      styleElement(styleText(opts.paperCss)) +
      styleElement(HLJS_CSS) +
      sheets.map(function (css) { return styleElement(styleText(css)); }).join('') +
      styleElement(styleText(paging)) +
      '</head><body' + (bodyClass ? ' class="' + bodyClass + '"' : '') + '>' +
      content +
      '</body></html>';
  }

  // ---------- Off-screen frame ----------

  function frameWidth(width) {
    return typeof width === 'number' && isFinite(width) && width > 0 ? width : DEFAULT_PRINT_WIDTH;
  }

  function loadOffscreen(html, width) {
    return new Promise(function (resolve, reject) {
      var frame = document.createElement('iframe');
      var assigned = false;
      var settled = false;
      var timer = null;

      frame.setAttribute('style', OFFSCREEN_STYLE.replace('{width}', String(frameWidth(width))));
      frame.setAttribute('sandbox', OFFSCREEN_SANDBOX);
      frame.setAttribute('aria-hidden', 'true');

      // Inserting the frame loads its empty first document at once, and some
      // engines report that load synchronously: it says nothing about ours.
      function isFirstEmptyDocument() {
        if (!assigned) return true;
        try {
          var doc = frame.contentDocument;
          return !!doc && doc.URL === 'about:blank';
        } catch (e) {
          return false;
        }
      }

      function ready() {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        try {
          var doc = frame.contentDocument;
          var fonts = doc && doc.fonts && doc.fonts.ready;
          Promise.resolve(fonts)
            .catch(function () { /* a font that fails leaves its fallback in place */ })
            .then(function () {
              // Images decode and the layout reflows a moment after the fonts.
              setTimeout(function () { resolve(frame); }, SETTLE_MS);
            });
        } catch (e) {
          reject(e);
        }
      }

      frame.addEventListener('load', function () {
        if (!isFirstEmptyDocument()) ready();
      });
      frame.addEventListener('error', function () {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        reject(new Error(LOAD_FAILED));
      });

      try {
        document.body.appendChild(frame);
        frame.srcdoc = asText(html);
        assigned = true;
      } catch (e) {
        settled = true;
        reject(e);
        return;
      }
      // Some engines never report the load of an inline document.
      timer = setTimeout(ready, READY_FALLBACK_MS);
    });
  }

  // ---------- Printing ----------

  function removeFrame(frame) {
    try {
      if (frame.parentNode) frame.parentNode.removeChild(frame);
    } catch (e) { /* already gone with its page */ }
  }

  function printHtml(html, options) {
    var width = frameWidth(options && options.width);
    var paperMm = options && options.paperMm;
    return loadOffscreen(html, width).then(function (frame) {
      // The print system may still read the document after the panel closed.
      setTimeout(function () { removeFrame(frame); }, PRINT_FRAME_LIFETIME_MS);
      return nameThePrintPaper(paperMm).then(function () {
        var win = frame.contentWindow;
        win.focus();
        win.print();
        return true;
      });
    });
  }

  // The desktop shell's web engine lays prints out on the print panel's
  // paper, whatever the document's page rule says, so the shell is told the
  // sheet the pages were cut for. A browser honours the page rule and has no
  // shell to tell. Should the shell refuse, the panel still opens, on its
  // default paper, where the user can pick the sheet.
  function nameThePrintPaper(paperMm) {
    var bridge = window.ZorvaneBridge;
    if (!bridge || typeof bridge.invoke !== 'function' || !isPaperSize(paperMm)) {
      return Promise.resolve();
    }
    return new Promise(function (resolve) {
      resolve(bridge.invoke('set_print_paper', { width_mm: paperMm[0], height_mm: paperMm[1] }));
    }).catch(function (err) {
      console.warn('print paper not set:', err && err.message ? err.message : err);
    });
  }

  function isPaperSize(paperMm) {
    return Array.isArray(paperMm) && paperMm.length === 2 &&
      paperMm.every(function (mm) { return typeof mm === 'number' && isFinite(mm) && mm > 0; });
  }

  window.PdfExport = {
    PAPER_CSS_PATH: PAPER_CSS_PATH,
    loadPaperCss: loadPaperCss,
    buildDoc: buildDoc,
    STANDALONE_POLICY: STANDALONE_POLICY,
    loadOffscreen: loadOffscreen,
    printHtml: printHtml,
    hljsCss: HLJS_CSS,
    fallbackCss: FALLBACK_CSS,
  };
})();
