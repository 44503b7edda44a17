/*
 * FileKinds: what kind of file a name (and a type, where one is known)
 * stands for. The drop, the files named at start and both editors' imports
 * must agree on it: a Markdown document, a web page, a PDF, or an asset that
 * a page uses (a style sheet, a picture). Also the picture types read as
 * bytes, what a new document of each kind is called until it is named and
 * the type it is saved with.
 */
(function () {
  'use strict';

  var MD_NAME = /\.(?:md|markdown|mdown|mkd|mkdn|mdwn|txt|text)$/i;
  var HTML_NAME = /\.(?:html|htm|xhtml)$/i;
  var PDF_NAME = /\.pdf$/i;
  var HAS_EXTENSION = /\.[A-Za-z0-9]{1,8}$/;
  var MD_TYPES = ['text/markdown', 'text/x-markdown', 'text/x-web-markdown', 'text/plain',
    'application/markdown', 'application/x-markdown'];

  var IMAGE_TYPES = {
    png: 'image/png',
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    gif: 'image/gif',
    webp: 'image/webp',
    svg: 'image/svg+xml',
    bmp: 'image/bmp',
    avif: 'image/avif',
    ico: 'image/x-icon'
  };

  var DEFAULT_TITLES = { md: '未命名文档', html: '未命名网页' };
  var SAVED_TYPES = { md: 'text/markdown;charset=utf-8', html: 'text/html;charset=utf-8' };

  // 'md', 'html', 'pdf' or 'asset', for a file or anything with a name and
  // perhaps a type.
  function kindOf(file) {
    var name = file && file.name ? String(file.name) : '';
    // A type may carry parameters ("text/html; charset=utf-8").
    var type = file && file.type ? String(file.type).toLowerCase().split(';')[0].trim() : '';
    if (PDF_NAME.test(name) || type === 'application/pdf') return 'pdf';
    if (HTML_NAME.test(name) || type === 'text/html') return 'html';
    if (MD_NAME.test(name) || MD_TYPES.indexOf(type) !== -1) return 'md';
    // README, LICENSE, Makefile. A style sheet ("text/css") has an extension
    // and must stay an asset, or its page would lose its look.
    if (!HAS_EXTENSION.test(name) && (type === '' || type.indexOf('text/') === 0)) return 'md';
    return 'asset';
  }

  function kindOfName(name) {
    return kindOf({ name: name });
  }

  // A document's title from its file's name: the name without the ending
  // of a Markdown document or a page.
  function titleOf(name) {
    var text = Strings.asText(name);
    return text.replace(MD_NAME.test(text) ? MD_NAME : HTML_NAME, '');
  }

  // The type of a picture named so, or '' for anything else.
  function imageType(name) {
    var text = Strings.asText(name);
    var dot = text.lastIndexOf('.');
    var ext = dot < 0 ? '' : text.slice(dot + 1).toLowerCase();
    return Object.prototype.hasOwnProperty.call(IMAGE_TYPES, ext) ? IMAGE_TYPES[ext] : '';
  }

  function defaultTitle(kind) {
    return DEFAULT_TITLES[kind] || '';
  }

  // The type a document of this kind is written or downloaded with.
  function savedType(kind) {
    return SAVED_TYPES[kind] || '';
  }

  window.FileKinds = {
    kindOf: kindOf,
    kindOfName: kindOfName,
    titleOf: titleOf,
    imageType: imageType,
    defaultTitle: defaultTitle,
    savedType: savedType
  };
})();
