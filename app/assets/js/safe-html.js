/*
 * SafeHtml: the one way document markup becomes part of the application's
 * page. The page can reach the disk through the shell's bridge, so a script
 * that ran from a document would own the user's files: every path that shows,
 * hands over or exports document markup goes through here first.
 *
 * The engine is DOMPurify. It is configured to keep what documents carry by
 * design: raw HTML such as styled spans and style elements, task checkboxes
 * with their labels, data attributes, and ids equal to DOM property names
 * ("title"), which heading anchors produce.
 */
(function () {
  'use strict';

  // Elements reachable as properties of `document` by their name attribute;
  // a name there could shadow what the page's own code reads from document.
  var NAMED_ON_DOCUMENT = { IMG: true, FORM: true, EMBED: true, OBJECT: true, IFRAME: true };

  // A form's content stays, the form goes: sending it would reload the page
  // that holds the user's unsaved edits.
  var FORBIDDEN_TAGS = ['script', 'iframe', 'frame', 'frameset', 'object', 'embed',
    'applet', 'link', 'meta', 'base', 'portal', 'noscript', 'form'];

  var CONFIG = {
    FORCE_BODY: true,            // keeps a leading <style> the document starts with
    SANITIZE_DOM: false,         // would drop ids such as "title"; names are handled below
    ALLOW_DATA_ATTR: true,
    ADD_ATTR: ['target'],
    FORBID_TAGS: FORBIDDEN_TAGS,
    RETURN_DOM_FRAGMENT: true,
  };

  var SCRIPT_SCHEME = /^(?:javascript|vbscript|livescript|mocha):/i;

  var purifier = null;
  var inPlacePurifier = null;

  function configured(config) {
    if (typeof DOMPurify !== 'function' || !DOMPurify.isSupported) return null;
    var own = DOMPurify(window);
    if (!own || !own.isSupported) return null;
    own.setConfig(config);
    own.addHook('uponSanitizeAttribute', function (node, data) {
      if (data.attrName === 'name' && NAMED_ON_DOCUMENT[node.nodeName]) data.keepAttr = false;
      if (data.attrName === 'src' && node.nodeName === 'IMG' && isOwnObjectUrl(data.attrValue)) data.forceKeepAttr = true;
    });
    return own;
  }

  // An instance of our own, configured once: the preview sanitises on every
  // keystroke, and reading a configuration afresh costs more than cleaning
  // the paragraph being typed.
  function engine() {
    if (!purifier) purifier = configured(CONFIG);
    return purifier;
  }

  // The same rules for markup that is already part of the page.
  function inPlaceEngine() {
    if (!inPlacePurifier) {
      var config = Object.assign({}, CONFIG, { IN_PLACE: true });
      delete config.RETURN_DOM_FRAGMENT;
      inPlacePurifier = configured(config);
    }
    return inPlacePurifier;
  }

  // A picture the page itself read from disk is shown from an object URL
  // of this page; one made elsewhere names nothing here.
  function isOwnObjectUrl(url) {
    return String(url).indexOf('blob:' + window.location.origin + '/') === 0;
  }

  // Browsers ignore control characters and white space inside a scheme.
  function isScriptUrl(url) {
    var compact = String(url == null ? '' : url).replace(/[\u0000-\u0020\u007f-\u009f]+/g, '');
    return SCRIPT_SCHEME.test(compact);
  }

  // Without its engine the markup is shown as text: never unfiltered.
  function textFallback(html) {
    var fragment = document.createDocumentFragment();
    fragment.appendChild(document.createTextNode(html));
    return fragment;
  }

  function fragment(html) {
    var text = html == null ? '' : String(html);
    var purify = engine();
    if (!purify) return textFallback(text);
    var clean = purify.sanitize(text);
    // A document that is nothing but a frameset comes back as an empty
    // string rather than a fragment.
    return clean && typeof clean === 'object' && clean.nodeType === 11 ? clean
      : document.createDocumentFragment();
  }

  function html(markup) {
    var holder = document.createElement('div');
    holder.appendChild(fragment(markup));
    return holder.innerHTML;
  }

  // Whether cleaning `node` in place took anything away: true, false, or
  // null when the node itself may not stay (it is then left empty).
  function purgedInPlace(purify, node) {
    try {
      purify.sanitize(node);
      return purify.removed.length > 0;
    } catch (e) {
      return null;
    }
  }

  /*
   * Cleans an element that is already in the page, by the same rules as
   * markup, where the browser put it without asking (an editor's undo, a
   * drag inside it, spelling fixes). A copy is cleaned first and the element
   * itself only when the copy lost something, so that ordinary editing never
   * has its undo history disturbed. An element that may not stay at all is
   * taken out of the page. Answers whether anything changed.
   */
  function cleanTree(node) {
    if (!node || node.nodeType !== 1) return false;
    var purify = inPlaceEngine();
    if (!purify) {
      node.remove();
      return true;
    }
    // Copies live in a document of their own, where nothing loads or runs.
    var inert = document.implementation.createHTMLDocument('');
    var probe = purgedInPlace(purify, inert.importNode(node, true));
    if (probe === false) return false;
    if (probe === true) {
      if (purgedInPlace(purify, node) === null) node.remove();
      return true;
    }
    // The element itself may not stay; what it holds may, as with markup.
    var holder = inert.createElement('div');
    holder.appendChild(inert.importNode(node, true));
    purgedInPlace(purify, holder);
    node.replaceWith.apply(node, Array.prototype.slice.call(holder.childNodes));
    return true;
  }

  window.SafeHtml = {
    fragment: fragment,
    html: html,
    cleanTree: cleanTree,
    isScriptUrl: isScriptUrl,
  };
})();
