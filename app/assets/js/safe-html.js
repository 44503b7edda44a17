/*
 * SafeHtml: the one way document markup becomes part of the application's
 * page. The page can reach the disk through the shell's bridge, so a script
 * that ran from a document would own the user's files: every path that shows,
 * hands over, stores or exports document markup goes through here first.
 *
 * Each path cleans with a named profile, so that what it keeps is written
 * down in one place:
 *   show    markup shown in the page or handed between the editors (the
 *           default). The engine is DOMPurify, configured to keep what
 *           documents carry by design: raw HTML such as styled spans and
 *           style elements, task checkboxes with their labels, data
 *           attributes, and ids equal to DOM property names ("title"), which
 *           heading anchors produce.
 *   print   the export and print documents: `show`, then once more over the
 *           result without what loads or runs, until cleaning changes
 *           nothing, so the parse the document gets when it is opened is one
 *           the cleaner has seen whole.
 *   import  a page opened from disk, cleaned as a parsed document before it
 *           is stored: it keeps its head's style elements, its forms (shown
 *           without them, by `show`) and the data addresses of its media.
 *   keep    the blocks the HTML-to-Markdown conversion keeps as markup,
 *           which a Markdown renderer reads again: nothing that could run,
 *           load, name itself on the page or hold raw text.
 * Every profile tests addresses the same way (isScriptUrl), against one list
 * of the attributes that hold them.
 */
(function () {
  'use strict';

  // ---------- Addresses ----------

  // Attributes whose value the browser follows, loads or submits to, and the
  // animation attributes that can set one of them.
  var ADDRESS_ATTRS = toSet(['href', 'src', 'srcset', 'action', 'formaction', 'poster', 'background', 'data',
    'cite', 'longdesc', 'lowsrc', 'dynsrc', 'codebase', 'ping', 'icon', 'manifest', 'values', 'to', 'from', 'by']);

  var SCRIPT_SCHEME_AT_START = /^(?:javascript|vbscript|livescript|mocha):/;
  var SCRIPT_SCHEME_ANYWHERE = /(?:javascript|vbscript|livescript|mocha):/;

  // What browsers and Markdown renderers drop from an address before they
  // read its scheme: white space, control and format characters, backslashes.
  var IGNORED_IN_ADDRESS = /[\u0000-\u0020\u007f-\u00a0\u00ad\u1680\u180e\u2000-\u200f\u2028-\u202f\u205f-\u2064\u3000\ufeff\\]+/g;

  var ENTITY_CACHE_MAX = 4096;
  var entityHolder = null;
  var entityCache = Object.create(null);
  var entityCacheSize = 0;

  function toSet(list) {
    var set = Object.create(null);
    for (var i = 0; i < list.length; i++) set[list[i]] = true;
    return set;
  }

  var asText = Strings.asText;

  // Nothing is thrown across modules: a failure is reported like an uncaught
  // error and the caller gets an empty answer.
  function guarded(fn, fallback) {
    return function () {
      try {
        return fn.apply(null, arguments);
      } catch (error) {
        if (typeof window.reportError === 'function') window.reportError(error);
        return fallback;
      }
    };
  }

  // Decodes one character reference the way a browser or a Markdown renderer
  // would. Named ones go to an inert parser; only a name ever reaches it.
  function decodeEntity(ref) {
    if (ref in entityCache) return entityCache[ref];
    var out;
    var num = /^&#(x?)([0-9a-f]+);?$/i.exec(ref);
    if (num) {
      var code = parseInt(num[2], num[1] ? 16 : 10);
      out = code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\ufffd';
    } else {
      if (!entityHolder) entityHolder = new DOMParser().parseFromString('', 'text/html').createElement('div');
      entityHolder.innerHTML = ref;
      out = entityHolder.textContent;
    }
    if (entityCacheSize < ENTITY_CACHE_MAX) {
      entityCache[ref] = out;
      entityCacheSize++;
    }
    return out;
  }

  function decodeEntities(text) {
    if (text.indexOf('&') === -1) return text;
    return text.replace(/&(?:#x[0-9a-f]{1,8}|#[0-9]{1,10}|[a-z][a-z0-9]{0,31});?/gi, decodeEntity);
  }

  // What is left of an address once a browser or a Markdown renderer has
  // decoded it (an obfuscated scheme is seen for what it is, also when it
  // was encoded more than once) and dropped what they ignore; lower case.
  function addressProbe(text) {
    var s = asText(text);
    for (var i = 0; i < 3 && s.indexOf('&') !== -1; i++) {
      var next = decodeEntities(s);
      if (next === s) break;
      s = next;
    }
    return s.replace(IGNORED_IN_ADDRESS, '').toLowerCase();
  }

  // Whether following the address would run script.
  function isScriptUrl(url) {
    return SCRIPT_SCHEME_AT_START.test(addressProbe(url));
  }

  // Whether a script address appears anywhere in the value: in a list of
  // addresses, or where an unknown element may yet give it a meaning.
  function holdsScriptUrl(value) {
    return SCRIPT_SCHEME_ANYWHERE.test(addressProbe(value));
  }

  // `xlink:href` is an `href`, whatever its prefix.
  function isAddressAttr(name) {
    var lower = asText(name).toLowerCase();
    return !!ADDRESS_ATTRS[lower.slice(lower.indexOf(':') + 1)];
  }

  // ---------- Style text ----------

  // A style element ends at the first "</style", wherever it stands, and
  // markup after it would be live. "<\/" means the same to CSS, inside
  // strings and outside, and never closes the element.
  function styleText(css) {
    return asText(css).replace(/<\/(style)/gi, '<\\/$1');
  }

  // ---------- Walking a parsed tree ----------

  // A parsed document may name its elements after DOM members (<img
  // name="firstChild">, <input name="attributes"> in a form), which shadow
  // them on the document and on forms; the walk reads through the
  // prototypes.
  function getter(proto, name) {
    return Object.getOwnPropertyDescriptor(proto, name).get;
  }
  var attributesOf = getter(Element.prototype, 'attributes');
  var localNameOf = getter(Element.prototype, 'localName');
  var firstChildOf = getter(Node.prototype, 'firstChild');
  var nextSiblingOf = getter(Node.prototype, 'nextSibling');
  var nodeTypeOf = getter(Node.prototype, 'nodeType');
  var templateContentOf = getter(HTMLTemplateElement.prototype, 'content');

  function tagOf(el) {
    return asText(localNameOf.call(el)).toLowerCase();
  }

  // Cleans `root` and everything under it in place, template contents
  // included: elements the profile drops go with their content, and so do
  // attributes it drops; other nodes than elements and text go when the
  // profile keeps text only.
  function cleanTree(root, rules) {
    var stack = [root];
    while (stack.length) {
      var node = stack.pop();
      if (nodeTypeOf.call(node) === 1) {
        cleanAttributes(node, rules);
        if (tagOf(node) === 'template' && node instanceof HTMLTemplateElement) stack.push(templateContentOf.call(node));
      }
      var kid = firstChildOf.call(node);
      while (kid) {
        var next = nextSiblingOf.call(kid);
        var type = nodeTypeOf.call(kid);
        if (type === 1 ? rules.dropsElement[tagOf(kid)] : type !== 3 && rules.textOnly) {
          Node.prototype.removeChild.call(node, kid);
        } else if (type === 1 || type === 11) {
          stack.push(kid);
        }
        kid = next;
      }
    }
    return root;
  }

  function cleanAttributes(el, rules) {
    var attrs = Array.prototype.slice.call(attributesOf.call(el));
    for (var i = 0; i < attrs.length; i++) {
      var name = attrs[i].name.toLowerCase();
      if (rules.dropsAttribute(el, name, attrs[i].value)) Element.prototype.removeAttributeNode.call(el, attrs[i]);
    }
  }

  function isHandler(name) {
    return name.slice(0, 2) === 'on';
  }

  // ---------- Profile: print ----------

  // Loads nothing and runs nothing, whatever the engine let through.
  var PRINT_RULES = {
    dropsElement: toSet(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta',
      'base', 'portal', 'noscript', 'form']),
    dropsAttribute: function (el, name, value) {
      return isHandler(name) || name === 'srcdoc' || (isAddressAttr(name) && isScriptUrl(value));
    },
    textOnly: false
  };

  // ---------- Profile: import ----------

  // A stored page is only to be seen: what can run goes, its style elements
  // and forms stay (the sanitiser that shows it drops the forms), and its
  // addresses may be data addresses of media only.
  var FOREIGN_DATA_URL = /(?:^|[\s,])data:(?!image\/|video\/|audio\/)/;

  var IMPORT_RULES = {
    dropsElement: toSet(['script', 'noscript', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
      'base', 'portal', 'fencedframe']),
    dropsAttribute: function (el, name, value) {
      if (isHandler(name) || name === 'srcdoc') return true;
      if (isScriptUrl(value)) return true;
      return isAddressAttr(name) && FOREIGN_DATA_URL.test(addressProbe(value));
    },
    textOnly: false
  };

  // ---------- Profile: keep ----------

  // Everything that can run, load or hold raw text is dropped: raw text is
  // serialised unescaped and could turn into markup when parsed again, and
  // SVG animations can set an address after the fact.
  var KEEP_DROP = toSet(['script', 'style', 'noscript', 'iframe', 'object', 'embed', 'link', 'meta',
    'base', 'frame', 'frameset', 'applet', 'template', 'xmp', 'noembed', 'noframes', 'plaintext',
    'portal', 'fencedframe', 'animate', 'set', 'animatemotion', 'animatetransform', 'discard',
    'handler', 'listener']);
  var SAFE_ATTR_NAME = /^[A-Za-z_:][A-Za-z0-9_.:-]*$/;

  function isImageAttr(el, name) {
    var tag = tagOf(el);
    if ((tag === 'img' || tag === 'source') && (name === 'src' || name === 'srcset')) return true;
    return (tag === 'image' || tag === 'feimage') && (name === 'href' || name === 'xlink:href');
  }

  var KEEP_RULES = {
    dropsElement: KEEP_DROP,
    // The style attribute is rewritten declaration by declaration
    // (keepsDeclaration) by the conversion.
    dropsAttribute: function (el, name, value) {
      if (name === 'style') return false;
      if (isHandler(name) || name === 'srcdoc' || name === 'data-page-node-id') return true;
      // A name would make the element a property of the page's document.
      if (name === 'name') return true;
      if (!SAFE_ATTR_NAME.test(name)) return true;
      var probe = addressProbe(value);
      if (SCRIPT_SCHEME_ANYWHERE.test(probe)) return true;
      if (probe.indexOf('data:') === -1) return false;
      // Images may carry data addresses, as long as each of them is an
      // image. Elsewhere any value holding one goes: unknown elements and
      // attributes may still gain a meaning for it.
      return !isImageAttr(el, name) || /data:(?!image\/)/.test(probe);
    },
    textOnly: true
  };

  // Whether a style declaration may stay in a kept block: none that loads
  // or runs anything but an image.
  function keepsDeclaration(prop, value) {
    var name = asText(prop).toLowerCase();
    if (name === 'behavior' || name === '-moz-binding') return false;
    var probe = addressProbe(value);
    if (SCRIPT_SCHEME_ANYWHERE.test(probe) || probe.indexOf('expression(') !== -1) return false;
    return !/data:(?!image\/)/.test(probe);
  }

  var TREE_RULES = { print: PRINT_RULES, import: IMPORT_RULES, keep: KEEP_RULES };

  // ---------- Profile: show (the engine) ----------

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

  var PRINT_PASSES_MAX = 4;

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

  // Without its engine the markup is shown as text: never unfiltered.
  function textFallback(html) {
    var fragment = document.createDocumentFragment();
    fragment.appendChild(document.createTextNode(html));
    return fragment;
  }

  function shown(text) {
    var purify = engine();
    if (!purify) return textFallback(text);
    var clean = purify.sanitize(text);
    // A document that is nothing but a frameset comes back as an empty
    // string rather than a fragment.
    return clean && typeof clean === 'object' && clean.nodeType === 11 ? clean
      : document.createDocumentFragment();
  }

  function serialise(fragment) {
    var holder = document.createElement('div');
    holder.appendChild(fragment);
    return holder.innerHTML;
  }

  // What the show profile leaves out of the markup, by name: elements
  // ("#comment" for comments) and attributes, for telling the user what a
  // document loses once it is shown. The engine's own wrapper is not news.
  function dropped(markup) {
    var purify = engine();
    var text = asText(markup);
    // The engine cleans an empty text as an empty comment, and reports it.
    if (!purify || !text) return [];
    purify.sanitize(text);
    var found = [];
    (purify.removed || []).forEach(function (entry) {
      if (entry.element && entry.element.nodeName !== 'REMOVE') {
        found.push({ element: String(entry.element.nodeName).toLowerCase() });
      } else if (entry.attribute) {
        found.push({ attribute: String(entry.attribute.name).toLowerCase() });
      }
    });
    return found;
  }

  // ---------- Profiles on markup ----------

  function profileOf(name) {
    var profile = name === undefined || name === null || name === '' ? 'show' : String(name);
    if (profile !== 'show' && !TREE_RULES[profile]) throw new Error('SafeHtml: no profile "' + profile + '"');
    return profile;
  }

  // The page's parse of a whole document, inert: nothing in it loads or runs.
  function parsedBody(text) {
    return new DOMParser().parseFromString(text, 'text/html');
  }

  function bodyHtml(doc) {
    var body = getter(Document.prototype, 'body').call(doc);
    return body ? body.innerHTML : '';
  }

  function fragment(markup, profile) {
    var text = asText(markup);
    var name = profileOf(profile);
    if (name === 'show') return shown(text);
    if (name === 'print') return cleanTree(shown(text), PRINT_RULES);
    // Left in the template's inert document: nothing in it loads before
    // the caller puts it in the page.
    var holder = document.createElement('template');
    holder.innerHTML = html(text, name);
    return holder.content;
  }

  function html(markup, profile) {
    var text = asText(markup);
    var name = profileOf(profile);
    if (name === 'show') return serialise(shown(text));
    if (name === 'print') return printHtml(text);
    return bodyHtml(cleanTree(parsedBody(text), TREE_RULES[name]));
  }

  // Cleaned until cleaning changes nothing: the markup is parsed once more
  // when the document is opened, and that parse must be one seen whole.
  function printHtml(text) {
    if (!text) return '';
    var clean = serialise(fragment(text, 'print'));
    for (var pass = 1; pass < PRINT_PASSES_MAX; pass++) {
      var again = serialise(fragment(clean, 'print'));
      if (again === clean) break;
      clean = again;
    }
    return clean;
  }

  // For markup already parsed (a page read from disk, a block the converter
  // copied): cleaned in place with the `import`, `keep` or `print` rules.
  function clean(root, profile) {
    var name = profileOf(profile);
    if (name === 'show') throw new Error('SafeHtml: the show profile cleans markup, not a tree');
    return cleanTree(root, TREE_RULES[name]);
  }

  // ---------- Markup already in the page ----------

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
   * Cleans an element that is already in the page, by the show rules, where
   * the browser put it without asking (an editor's undo, a drag inside it,
   * spelling fixes). A copy is cleaned first and the element itself only
   * when the copy lost something, so that ordinary editing never has its
   * undo history disturbed. An element that may not stay at all is taken
   * out of the page. Answers whether anything changed.
   */
  function cleanInPage(node) {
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
    cleanTree: clean,
    cleanInPage: cleanInPage,
    dropped: dropped,
    isScriptUrl: isScriptUrl,
    holdsScriptUrl: holdsScriptUrl,
    isAddressAttr: isAddressAttr,
    addressProbe: addressProbe,
    decodeEntities: decodeEntities,
    keepsDeclaration: keepsDeclaration,
    styleText: styleText,
    // Small helpers the page's later modules share from here, the first of
    // them to load.
    toSet: toSet,
    guarded: guarded,
  };
})();
