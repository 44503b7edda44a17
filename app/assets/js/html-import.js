/*
 * HtmlImport: opening pages, and Markdown notes, as documents of the HTML
 * editor.
 *
 * A page comes with its style sheets and images as files of the same
 * batch; every local reference is matched to one of them by file name and
 * inlined, so the document owns everything it shows. What can run is
 * stripped: an imported page is only to be seen. What the editor cannot
 * keep of a page is counted, for the warning before a save overwrites it.
 */
(function () {
  'use strict';

  var toSet = SafeHtml.toSet;
  var asText = Strings.asText;
  var addressProbe = SafeHtml.addressProbe;
  var tagOf = InertPage.tagOf;
  var collapse = InertPage.collapse;
  var attributesOf = InertPage.attributesOf;
  var parentOf = InertPage.parentOf;
  var docBody = InertPage.docBody;
  var MISSING_ATTR = InertPage.MISSING_ATTR;

  // ---------- Constants ----------

  var INLINE_IMG_MAX = 2 * 1024 * 1024;
  var INLINE_TOTAL_MAX = 6 * 1024 * 1024;
  var MISSING_SHOWN_MAX = 10;
  var PLACEHOLDER_PATH_MAX = 90;

  var STYLE_FILE = /\.css$/i;
  var NOT_LOCAL = /^(?:http:|https:|data:|blob:|#|\/\/)/i;
  var IMPORT_RULE = /@import\s+(?:url\(\s*)?['"]?([^'")\s;]+)['"]?\s*\)?[^;]*;/gi;

  var MEDIA_REFS = 'img[src],source[src],video[poster]';
  var MISSING_IMG_STYLE = 'width:300px!important;max-width:100%!important;height:auto!important;border-radius:8px';

  // Types for files that arrive without a usable one (a drop from some
  // systems, a file read as text): pictures as everywhere else, and the
  // sounds and films only a page's media can name.
  var SOUND_AND_FILM_BY_EXT = {
    mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', ogv: 'video/ogg',
    mp3: 'audio/mpeg', m4a: 'audio/mp4', oga: 'audio/ogg', ogg: 'audio/ogg', wav: 'audio/wav'
  };

  function typeByName(name) {
    var ext = extensionOf(name);
    return FileKinds.imageType(name) ||
      (Object.prototype.hasOwnProperty.call(SOUND_AND_FILM_BY_EXT, ext) ? SOUND_AND_FILM_BY_EXT[ext] : '');
  }

  var IMPORT_FILTERS = [
    { name: '网页 / Markdown', extensions: ['html', 'htm', 'md', 'markdown', 'txt'] },
    { name: '样式与图片（与网页同批选中即自动内联）',
      extensions: ['css', 'png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'avif'] },
    { name: '全部文件', extensions: ['*'] }
  ];

  var ONLY_ASSETS_ALERT = '这批文件里只有样式和图片，没有 .html 网页文件。\n' +
    '请把网页文件和它同目录的资源一起选中，或直接把整个文件夹拖进窗口。';
  var NOTHING_TO_OPEN_ALERT = '这批文件里没有可打开的 .html / .md 文件。';
  var MISSING_HEAD = '以下外部资源没有找到（对应位置会显示占位框）：\n\n';
  var MISSING_TAIL = '\n\n两个办法任选：\n· 选中 .html 时把同目录的 .css 和图片一起多选；\n' +
    '· 或直接把整个文件夹拖进窗口，资源会自动按文件名配对内联。';

  // ---------- inert access to a parsed page ----------

  // A parsed page may name its elements after DOM members (<img
  // name="querySelectorAll">, <input name="getAttribute"> in a form), which
  // shadow them on the document and on forms; so these calls go through the
  // prototypes.
  function queryAll(root, selector) {
    var proto = root.nodeType === 9 ? Document.prototype
      : root.nodeType === 11 ? DocumentFragment.prototype : Element.prototype;
    return Array.prototype.slice.call(proto.querySelectorAll.call(root, selector));
  }

  function attrOf(el, name) {
    return Element.prototype.getAttribute.call(el, name);
  }

  function setAttr(el, name, value) {
    Element.prototype.setAttribute.call(el, name, value);
  }

  function parsePage(html) {
    return new DOMParser().parseFromString(asText(html), 'text/html');
  }

  // ---------- matching references to files ----------

  function assetMapOf(files) {
    var assets = new Map();
    for (var i = 0; i < files.length; i++) {
      if (files[i] && files[i].name) assets.set(String(files[i].name).toLowerCase(), files[i]);
    }
    return assets;
  }

  function refBaseName(ref) {
    var path = asText(ref).trim().split(/[?#]/)[0];
    try {
      path = decodeURIComponent(path);
    } catch (malformed) {
      // Matched as written.
    }
    return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1).toLowerCase();
  }

  function pickAsset(assets, ref) {
    var text = asText(ref).trim();
    if (!text || NOT_LOCAL.test(text)) return null;
    return assets.get(refBaseName(text)) || null;
  }

  // Where a page's references are looked for: the files of its batch, by
  // name, and, for a page that came from a path, the disk beside it (the
  // open dialog cannot pick files in subfolders). Each file on disk is read
  // once per page.
  function pageSource(assets, folder) {
    return { assets: assets, folder: folder || '', reads: new Map() };
  }

  // Answers the file, TOO_LARGE, or null. `under` is the folder, inside the
  // page's, of the style sheet that holds the reference.
  var TOO_LARGE = { tooLarge: true };
  var SHEET_ENDING = /\.css$/i;

  // `type`: empty for a style sheet, the media type a media file is read
  // as, or null for a file not to be read from disk.
  function findAsset(source, ref, type, under) {
    var file = pickAsset(source.assets, ref);
    if (file || type === null || !source.folder || NOT_LOCAL.test(asText(ref).trim())) return Promise.resolve(file);
    var path = FileSaver.besidePath(source.folder, ref, under);
    if (!path || !(type ? typeByName(path) === type : SHEET_ENDING.test(path))) {
      return Promise.resolve(null);
    }
    if (!source.reads.has(path)) source.reads.set(path, readBeside(path, type));
    return source.reads.get(path);
  }

  function readBeside(path, type) {
    return FileSaver.readPath(path, type).then(function (file) { return file; }, function (error) {
      // The shell refuses what is over its own reading limit.
      return /太大|过大|too (?:large|big)|limit/i.test(FileSaver.errorText(error)) ? TOO_LARGE : null;
    });
  }

  function extensionOf(path) {
    var name = asText(path);
    var dot = name.lastIndexOf('.');
    return dot < 0 || dot < name.lastIndexOf('/') ? '' : name.slice(dot + 1).toLowerCase();
  }

  // A path's folder inside the page's, for the references of a sheet read
  // from there.
  function folderWithin(ref) {
    var clean = asText(ref).trim().split(/[?#]/)[0];
    var cut = Math.max(clean.lastIndexOf('/'), clean.lastIndexOf('\\'));
    return cut <= 0 ? '' : clean.slice(0, cut);
  }

  function tooLargeEntry(ref) {
    return ref + '（文件过大，未内联）';
  }

  // ---------- reading files ----------

  function readText(file) {
    return new Promise(function (resolve) { resolve(file.text()); }).then(asText);
  }

  function readAsDataUrl(file) {
    return new Promise(function (resolve) {
      try {
        var reader = new FileReader();
        reader.onload = function () { resolve(typeof reader.result === 'string' ? reader.result : ''); };
        reader.onerror = function () { resolve(''); };
        reader.readAsDataURL(file);
      } catch (failed) {
        resolve('');
      }
    });
  }

  // The media type an inlined file may carry in its data address: an image
  // for images and posters, video or audio too for the media's own source.
  // Anything else (a page or a style sheet named by an image reference) is
  // not inlined.
  function inlineType(file, imageOnly) {
    var own = asText(file.type).toLowerCase().split(';')[0].trim();
    var name = asText(file.name);
    var byExt = typeByName(name);
    var ok = imageOnly ? /^image\/[\w.+-]+$/ : /^(?:image|video|audio)\/[\w.+-]+$/;
    if (ok.test(own)) return own;
    return ok.test(byExt) ? byExt : '';
  }

  function inlineDataUrl(file, imageOnly) {
    var type = inlineType(file, imageOnly);
    if (!type) return Promise.resolve('');
    var blob;
    try {
      blob = file.slice(0, file.size, type);
    } catch (failed) {
      return Promise.resolve('');
    }
    return readAsDataUrl(blob);
  }

  // ---------- the placeholder ----------

  // Characters XML does not allow would leave the image ill-formed.
  function xmlSafe(text) {
    return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?:^|[^\ud800-\udbff])[\udc00-\udfff]/g,
      function (bad) { return bad.length === 2 ? bad.charAt(0) : ''; });
  }

  function missingImgPlaceholder(path) {
    // Cut by characters, not code units: half a pair cannot be encoded.
    var shown = Array.from(xmlSafe(asText(path))).slice(0, PLACEHOLDER_PATH_MAX).join('')
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="110" viewBox="0 0 300 110">' +
      '<rect x="1" y="1" width="298" height="108" rx="10" fill="#F5F7FB" stroke="#C9D2E0" stroke-dasharray="6 5"/>' +
      '<text x="150" y="46" text-anchor="middle" font-family="PingFang SC,sans-serif" font-size="14" fill="#8A94A6">图片未能载入</text>' +
      '<text x="150" y="69" text-anchor="middle" font-family="Menlo,monospace" font-size="10" fill="#AEB6C2">' + shown + '</text>' +
      '</svg>';
    return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
  }

  // ---------- inlining one page ----------

  function isStyleSheetLink(link) {
    var rel = asText(attrOf(link, 'rel')).toLowerCase().split(/\s+/);
    return rel.indexOf('stylesheet') !== -1;
  }

  // Each sheet takes the link's place, so the cascade keeps its order.
  // Each sheet takes the link's place, so the cascade keeps its order. A
  // sheet read from a subfolder has its own @import read from there; the
  // style elements it became are remembered with that folder.
  function inlineLinkedSheets(doc, source, missing, sheetFolders) {
    var links = queryAll(doc, 'link[href]').filter(isStyleSheetLink);
    return links.reduce(function (chain, link) {
      return chain.then(function () {
        var href = attrOf(link, 'href');
        return findAsset(source, href, '', '').then(function (file) {
          if (file === TOO_LARGE) return missing.push(tooLargeEntry(href));
          if (!file) return missing.push(href);
          return readText(file).then(function (text) {
            var style = Document.prototype.createElement.call(doc, 'style');
            style.textContent = SafeHtml.styleText(text);
            Node.prototype.replaceChild.call(parentOf.call(link), style, link);
            sheetFolders.set(style, folderWithin(href));
          }, function () { missing.push(href); });
        });
      });
    }, Promise.resolve());
  }

  function styleTexts(doc) {
    return queryAll(doc, 'style').map(function (style) { return style.textContent; });
  }

  // One level only: an imported sheet's own @import is not followed.
  function importedStyle(doc, source, missing, sheetFolders) {
    var targets = [];
    queryAll(doc, 'style').forEach(function (style) {
      var found;
      IMPORT_RULE.lastIndex = 0;
      while ((found = IMPORT_RULE.exec(style.textContent))) {
        targets.push({ ref: found[1], under: sheetFolders.get(style) || '' });
      }
    });
    var imported = '';
    return targets.reduce(function (chain, target) {
      return chain.then(function () {
        return findAsset(source, target.ref, '', target.under).then(function (file) {
          if (file === TOO_LARGE) return missing.push(tooLargeEntry(target.ref));
          if (!file) return missing.push(target.ref);
          return readText(file).then(function (css) {
            imported += '\n' + SafeHtml.styleText(css);
          }, function () { missing.push(target.ref); });
        });
      });
    }, Promise.resolve()).then(function () { return imported; });
  }

  function markMissingImage(img, ref) {
    setAttr(img, MISSING_ATTR, ref);
    setAttr(img, 'title', ref);
    setAttr(img, 'style', MISSING_IMG_STYLE);
    setAttr(img, 'src', missingImgPlaceholder(ref));
  }

  // Media in document order; the byte budget is the page's own and every
  // reference spends from it, the same file twice included.
  function inlineMedia(doc, source, missing) {
    var spent = 0;
    return queryAll(doc, MEDIA_REFS).reduce(function (chain, el) {
      return chain.then(function () {
        var tag = tagOf(el);
        var attr = Element.prototype.hasAttribute.call(el, 'src') ? 'src' : 'poster';
        var ref = attrOf(el, attr);
        if (NOT_LOCAL.test(asText(ref).trim())) return;
        var imageOnly = tag === 'img' || attr === 'poster';
        var unsatisfied = function () {
          missing.push(ref);
          if (tag === 'img') markMissingImage(el, ref);
        };
        return findAsset(source, ref, mediaTypeOf(ref, imageOnly), '').then(function (file) {
          if (file === TOO_LARGE) return missing.push(tooLargeEntry(ref));
          if (!file) return unsatisfied();
          var size = Number(file.size) || 0;
          if (size > INLINE_IMG_MAX || spent + size > INLINE_TOTAL_MAX) return missing.push(tooLargeEntry(ref));
          return inlineDataUrl(file, imageOnly).then(function (url) {
            if (!url) return unsatisfied();
            setAttr(el, attr, url);
            spent += size;
          });
        });
      });
    }, Promise.resolve());
  }

  // The type a media file on disk is read as, by its name: an image for
  // images and posters, video or audio too for a media source.
  function mediaTypeOf(ref, imageOnly) {
    var type = typeByName(asText(ref).trim().split(/[?#]/)[0]);
    return type && (!imageOnly || /^image\//.test(type)) ? type : null;
  }

  function unique(list) {
    return list.filter(function (item, i) { return list.indexOf(item) === i; });
  }

  // ---------- what the editor cannot keep ----------

  // The editor holds a page's body, its style and the body's classes; saving
  // writes a new head around them. Whatever else the page held is gone from
  // the saved file, so it is counted here, in the words the user will read
  // before 保存 overwrites the original.
  var LOST_ELEMENTS = [
    { selector: 'script', label: '脚本', unit: '个' },
    { selector: 'form', label: '表单', unit: '个' },
    { selector: 'iframe,frame,frameset', label: '内嵌框架', unit: '个' },
    { selector: 'object,embed,applet', label: '嵌入对象', unit: '个' },
    { selector: 'noscript', label: '无脚本时的备用内容', unit: '处' },
    // Style sheets inlined by now have left as style elements.
    { selector: 'link', label: '外部链接（样式表、图标等）', unit: '个' },
    { selector: 'base,meta:not([charset]):not([http-equiv="content-type" i])', label: '页头信息（meta 等）', unit: '项' }
  ];
  // The root element's language and direction are written back on saving,
  // the body's classes are kept with the document.
  var KEPT_ROOT_ATTRS = { html: toSet(['lang', 'dir']), body: toSet(['class']) };

  function countLabel(label, count, unit) {
    return label + ' ' + count + ' ' + unit;
  }

  function lostAttributes(doc) {
    var handlers = 0;
    var scriptAddresses = 0;
    var rootAttrs = 0;
    queryAll(doc, '*').forEach(function (el) {
      var kept = KEPT_ROOT_ATTRS[tagOf(el)];
      Array.prototype.forEach.call(attributesOf.call(el), function (attr) {
        var name = attr.name.toLowerCase();
        if (name.slice(0, 2) === 'on') handlers++;
        else if (SafeHtml.isScriptUrl(addressProbe(attr.value))) scriptAddresses++;
        else if (kept && !kept[name]) rootAttrs++;
      });
    });
    var lost = [];
    if (handlers) lost.push(countLabel('事件处理属性（onclick 等）', handlers, '个'));
    if (scriptAddresses) lost.push(countLabel('脚本地址（javascript: 等）', scriptAddresses, '个'));
    if (rootAttrs) lost.push(countLabel('<html>、<body> 标签上的属性', rootAttrs, '个'));
    return lost;
  }

  // The page's own title, when it says more than the file name the document
  // is called by.
  function lostTitle(doc, docTitle) {
    var titles = queryAll(doc, 'title');
    var text = titles.length ? collapse(titles[0].textContent || '').trim() : '';
    return text && text !== docTitle ? ['网页标题「' + text + '」'] : [];
  }

  function commentCount(doc) {
    var comments = Document.prototype.createNodeIterator.call(doc, doc, NodeFilter.SHOW_COMMENT);
    var count = 0;
    while (comments.nextNode()) count++;
    return count;
  }

  function lostParts(doc, docTitle) {
    var lost = [];
    LOST_ELEMENTS.forEach(function (kind) {
      var count = queryAll(doc, kind.selector).length;
      if (count) lost.push(countLabel(kind.label, count, kind.unit));
    });
    var comments = commentCount(doc);
    if (comments) lost.push(countLabel('注释', comments, '处'));
    return lost.concat(lostTitle(doc, docTitle), lostAttributes(doc));
  }

  // Kinds counted on the whole page already, whatever else drops them.
  var COUNTED_ELEMENTS = toSet(['script', 'form', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
    'noscript', 'link', 'meta', 'base', 'title']);

  // What the editor, which shows the stored body through the sanitiser,
  // leaves out of it besides the kinds above (comments are counted on the
  // whole page).
  function lostWhenShown(bodyHtml) {
    var elements = 0;
    var attributes = 0;
    SafeHtml.dropped(bodyHtml).forEach(function (item) {
      if (item.element) elements += COUNTED_ELEMENTS[item.element] || item.element === '#comment' ? 0 : 1;
      else attributes++;
    });
    var lost = [];
    if (elements) lost.push(countLabel('编辑器不支持的元素', elements, '个'));
    if (attributes) lost.push(countLabel('编辑器不支持的属性', attributes, '个'));
    return lost;
  }

  // What a saved page writes back of the original, and what it cannot.
  function originalOf(doc, lost) {
    var root = doc.documentElement;
    var original = {
      lang: root ? asText(attrOf(root, 'lang')).trim() : '',
      dir: root ? asText(attrOf(root, 'dir')).trim() : '',
      lost: lost
    };
    return original.lang || original.dir || original.lost.length ? original : null;
  }

  // `folder`: the page's folder on disk, when it came from a path.
  function inlineExternalAssets(rawHtml, assets, folder, docTitle) {
    var doc = parsePage(rawHtml);
    var missing = [];
    var imported = '';
    var source = pageSource(assets, folder);
    var sheetFolders = new Map();
    return inlineLinkedSheets(doc, source, missing, sheetFolders)
      .then(function () { return importedStyle(doc, source, missing, sheetFolders); })
      .then(function (css) {
        imported = css;
        return inlineMedia(doc, source, missing);
      })
      .then(function () {
        var lost = lostParts(doc, asText(docTitle));
        SafeHtml.cleanTree(doc, 'import');
        var body = docBody(doc);
        var bodyHtml = body ? body.innerHTML : '';
        var original = originalOf(doc, lost.concat(lostWhenShown(bodyHtml)));
        return {
          body: bodyHtml,
          css: imported + '\n' + styleTexts(doc).join('\n'),
          bodyClass: body ? asText(attrOf(body, 'class')) : '',
          missing: unique(missing),
          original: original
        };
      });
  }

  // Rendered Markdown gets the same cleaning as a page.
  function inertMarkup(html) {
    return SafeHtml.html(html, 'import');
  }

  // ---------- a batch ----------

  function isPageFile(file) {
    return FileKinds.kindOf(file) === 'html';
  }
  // By name only: files read from disk all arrive typed as plain text, style
  // sheets included.
  function isNoteFile(file) { return !isPageFile(file) && FileKinds.kindOfName(file.name) === 'md'; }
  function isStyleOrImage(file) { return STYLE_FILE.test(asText(file.name)) || FileKinds.imageType(file.name) !== ''; }

  // A file chosen in the native dialog binds its document to its path.
  function bindToDisk(doc, file, outcome) {
    if (!file.diskPath) return;
    doc.filePath = String(file.diskPath);
    outcome.bound = true;
  }

  // A page that came from a path has its references read beside it; a
  // caller that knows where a batch lies (a command-line open) gives it.
  function pageFolder(file, basePath) {
    if (!FileSaver.isNative()) return '';
    if (basePath) return String(basePath).replace(/[\/\\]+$/, '');
    return file.diskPath ? FileSaver.folderOf(file.diskPath) : '';
  }

  function importPage(editor, file, assets, outcome, basePath) {
    var title = FileKinds.titleOf(file.name);
    return readText(file)
      .then(function (text) { return inlineExternalAssets(text, assets, pageFolder(file, basePath), title); })
      .then(function (page) {
        if (page.css.trim()) outcome.styled = true;
        var doc = editor.createDoc(title, page.body, page.css, page.bodyClass, page.original);
        bindToDisk(doc, file, outcome);
        outcome.made++;
        Array.prototype.push.apply(outcome.missing, page.missing);
      });
  }

  function importNote(editor, file, outcome) {
    return readText(file).then(function (text) {
      var doc = editor.createDoc(FileKinds.titleOf(file.name), inertMarkup(MdEngine.render(text)), '', '');
      bindToDisk(doc, file, outcome);
      outcome.made++;
    });
  }

  function missingAlert(missing) {
    var shown = missing.slice(0, MISSING_SHOWN_MAX).join('\n');
    var more = missing.length > MISSING_SHOWN_MAX ? '\n…另有 ' + (missing.length - MISSING_SHOWN_MAX) + ' 项' : '';
    return MISSING_HEAD + shown + more + MISSING_TAIL;
  }

  function finishImport(editor, outcome, count) {
    editor.showImported();
    toast('已导入 ' + count + ' 份文档' + (outcome.styled ? '（含外部样式）' : '') +
      (outcome.bound ? '，已关联源文件' : ''));
    // Not awaited: the preview builds while the user reads the alert.
    if (outcome.styled) Promise.resolve(editor.showPreview()).catch(function () { /* editing pane stays */ });
    var missing = unique(outcome.missing);
    return missing.length ? alertUser(missingAlert(missing)) : undefined;
  }

  // Files are read one after another, pages first; each document is stored
  // as it is made, so a failure keeps those made before it. `editor` is the
  // HTML editor's side: persist() its pending edits, createDoc(title,
  // content, css, bodyClass, original) to store a document, showImported()
  // once the batch is in, and showPreview() for a page that brought style.
  function importHtmlFiles(list, basePath, editor) {
    var files = Array.prototype.slice.call(list || []).filter(Boolean);
    if (!files.length) return Promise.resolve();
    var assets = assetMapOf(files);
    var pages = files.filter(isPageFile);
    var notes = files.filter(isNoteFile);
    if (!pages.length && !notes.length) {
      return alertUser(files.every(isStyleOrImage) ? ONLY_ASSETS_ALERT : NOTHING_TO_OPEN_ALERT);
    }
    // Edits of the shown document still waiting for the autosave go first.
    editor.persist();
    var outcome = { made: 0, styled: false, bound: false, missing: [] };
    var chain = Promise.resolve();
    pages.forEach(function (file) {
      chain = chain.then(function () { return importPage(editor, file, assets, outcome, basePath); });
    });
    notes.forEach(function (file) {
      chain = chain.then(function () { return importNote(editor, file, outcome); });
    });
    return chain.then(function () {
      return finishImport(editor, outcome, pages.length + notes.length);
    }, function (error) {
      if (outcome.made) editor.showImported();
      return alertUser('打开失败：' + (FileSaver.errorText(error) || '未知错误'));
    });
  }

  // ---------- Talking to the user ----------

  function toast(message) {
    UI.toast(message);
  }

  function alertUser(message) {
    return UI.alert(message);
  }

  window.HtmlImport = {
    FILTERS: IMPORT_FILTERS,
    importBatch: importHtmlFiles,
    assetMapOf: assetMapOf,
    inlineExternalAssets: inlineExternalAssets,
    missingImgPlaceholder: SafeHtml.guarded(missingImgPlaceholder, '')
  };
})();
