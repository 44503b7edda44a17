/*
 * InertPage: reading a document from anywhere without letting it act. A
 * page is parsed into a detached, inert document, and the readers here keep
 * a hostile page from answering property reads with its own elements.
 *
 * The HTML-to-Markdown conversion, the layout keeping and the import all
 * read pages this way.
 */
(function () {
  'use strict';

  var asText = Strings.asText;

  // Set by the import on an image it could not find, holding the reference;
  // the conversion and the layout keeping write that reference back.
  var MISSING_ATTR = 'data-zorv-missing';

  var WS_RUN = /\s+/g;

  // ---------- Reading elements ----------

  function collapse(text) {
    return text.replace(WS_RUN, ' ');
  }

  function tagOf(el) {
    return el.localName ? el.localName.toLowerCase() : '';
  }

  // Characters counted as code points, so that an emoji counts once; only
  // worth doing when the code units alone exceed the limit.
  function longerThan(text, limit) {
    if (text.length <= limit) return false;
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) i++;
      if (++n > limit) return true;
    }
    return false;
  }

  function classTokens(el) {
    var cls = el.getAttribute('class');
    return cls ? cls.split(/\s+/).filter(Boolean) : [];
  }

  function firstClass(el) {
    var tokens = classTokens(el);
    return tokens.length ? tokens[0] : '';
  }

  function collapsedText(el) {
    return collapse(el.textContent || '').trim();
  }

  // ---------- Inert parsing ----------

  // Forms and documents answer property reads with their named elements: a
  // page with <input name="attributes"> in a form, or <img name="body">,
  // would otherwise hand the converter the wrong nodes, or none. Such reads
  // go through the prototypes, and every form is replaced by a stand-in
  // before anything else looks at the document.
  var FORM_STANDIN = 'x-form';
  var bodyOf = Object.getOwnPropertyDescriptor(Document.prototype, 'body').get;
  var attributesOf = Object.getOwnPropertyDescriptor(Element.prototype, 'attributes').get;
  var firstChildOf = Object.getOwnPropertyDescriptor(Node.prototype, 'firstChild').get;
  var parentOf = Object.getOwnPropertyDescriptor(Node.prototype, 'parentNode').get;

  function defuseForms(doc) {
    var forms = Array.prototype.slice.call(Document.prototype.getElementsByTagName.call(doc, 'form'));
    for (var i = forms.length - 1; i >= 0; i--) {
      var form = forms[i];
      var stand = Document.prototype.createElement.call(doc, FORM_STANDIN);
      var attrs = attributesOf.call(form);
      for (var a = 0; a < attrs.length; a++) {
        try {
          Element.prototype.setAttribute.call(stand, attrs[a].name, attrs[a].value);
        } catch (e) {
          // A name the parser accepts but the DOM cannot set: junk anyway.
        }
      }
      var kid;
      while ((kid = firstChildOf.call(form))) Node.prototype.appendChild.call(stand, kid);
      var parent = parentOf.call(form);
      if (parent) Node.prototype.replaceChild.call(parent, stand, form);
    }
    return doc;
  }

  function parseDoc(html) {
    return defuseForms(new DOMParser().parseFromString(asText(html), 'text/html'));
  }

  function docBody(doc) {
    return bodyOf.call(doc);
  }

  window.InertPage = {
    FORM_STANDIN: FORM_STANDIN,
    MISSING_ATTR: MISSING_ATTR,
    attributesOf: attributesOf,
    parentOf: parentOf,
    parseDoc: parseDoc,
    docBody: docBody,
    tagOf: tagOf,
    classTokens: classTokens,
    firstClass: firstClass,
    collapse: collapse,
    collapsedText: collapsedText,
    longerThan: longerThan
  };
})();
