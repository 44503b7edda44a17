/*
 * HTMLEditor: the HTML workbench.
 *
 * The file opens with the parts of the editor that stand on their own and
 * that other modules use as well: the style scoper with its media evaluator
 * (the export scopes a document's style sheet through it), and the converter
 * from HTML to Markdown with its layout-keeping mode (the Markdown workbench
 * converts opened pages through it). The editor itself follows them.
 *
 * Documents come from anywhere, and the page around them can reach the disk
 * through the shell's bridge. So every document is parsed in a detached,
 * inert document, and nothing the converter writes may carry a script, an
 * event handler or a script address, however the Markdown is rendered later.
 */
(function () {
  'use strict';

  // ---------- Constants ----------

  var DEFAULT_SCOPE = '#html-editor';

  var PX_PER_PT = 96 / 72;
  var PX_PER_MM = 96 / 25.4;
  var PX_PER_EM = 16;
  // Half a pixel either way: widths measured from layout are fractional.
  var MEDIA_TOLERANCE = 0.5;

  // The width at which a kept block's conditional rules are read: the page
  // as it was read on a desktop screen, where its side-by-side layouts
  // hold, and not as on a phone.
  var KEEP_MEDIA_WIDTH = 1024;
  var KEEP_BLOCK_MAX = 60 * 1024;
  var KEEP_COUNT_MAX = 24;
  var KEEP_TEXT_MAX = 600;
  var CARD_TEXT_MAX = 160;
  var CARD_TITLE_MAX = 40;
  var SAMPLE_TEXT_MAX = 40;
  var VAR_ROUNDS = 6;
  var BADGE_MAX = 4;

  var KEEP_PROPS = toSet([
    'display', 'flex', 'flex-direction', 'flex-wrap', 'flex-flow', 'flex-grow', 'flex-shrink',
    'flex-basis', 'gap', 'row-gap', 'column-gap', 'grid-template-columns', 'grid-template-rows',
    'grid-auto-flow', 'grid-column', 'grid-row', 'align-items', 'align-self', 'justify-content',
    'justify-self', 'place-items', 'padding', 'padding-top', 'padding-right', 'padding-bottom',
    'padding-left', 'margin', 'margin-top', 'margin-right', 'margin-bottom', 'margin-left',
    'border', 'border-top', 'border-right', 'border-bottom', 'border-left', 'border-radius',
    'background', 'background-color', 'background-image', 'text-align', 'color', 'font-size', 'font-weight',
    'line-height', 'width', 'min-width', 'max-width', 'height', 'min-height', 'max-height',
    'box-sizing', 'vertical-align', 'white-space', 'opacity', 'letter-spacing'
  ]);

  var CHROME_CLASS = ['topbar', 'navbar', 'nav', 'header', 'footer', 'menu', 'sidebar', 'sidenav',
    'breadcrumb', 'toc', 'pager', 'pagination', 'masthead'];

  var BLOCK_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'ul', 'ol', 'table', 'blockquote',
    'pre', 'hr', 'dl', 'div', 'section', 'article', 'figure'];
  var CARD_BARRING_TAGS = BLOCK_TAGS.filter(function (tag) { return tag !== 'div'; });
  var BLOCK_SELECTOR = BLOCK_TAGS.join(',');
  var CARD_BARRING_SELECTOR = CARD_BARRING_TAGS.join(',');
  var CARD_TAGS = toSet(['div', 'section', 'article', 'aside', 'figure']);

  // Elements whose content is never shown as document text. Besides the
  // page's head, scripts and styles, this covers the raw-text fallbacks of
  // frames and embeds, which would otherwise surface as markup-looking text.
  var SKIP_TAGS = toSet(['script', 'style', 'head', 'noscript', 'template', 'iframe', 'noembed', 'noframes']);

  // Elements that inline conversion writes in a form of their own.
  var INLINE_FORMS = toSet(['a', 'img', 'strong', 'b', 'em', 'i', 'del', 's', 'strike', 'code']);

  // A value or description starting with one of these is glued to its term.
  var ATTACHING = '：:，,。.；;！!？?、）)】」』…';

  // Set by the import on an image it could not find, holding the reference.
  var MISSING_ATTR = 'data-zorv-missing';

  var PUNCT_RE = /[\p{P}\p{S}]/u;
  var WS_RUN = /\s+/g;
  var SPACE_RUN = /[ \t]+/g;

  // ---------- Conversion state ----------

  // One conversion at a time; each one starts by resetting all of it.
  var conv = {
    keep: false,
    rules: [],
    ruleIndex: Object.create(null),
    vars: Object.create(null),
    flexSet: Object.create(null),
    keepBudget: KEEP_COUNT_MAX,
    mdHeadLevel: 2
  };

  // ---------- Small helpers ----------

  function toSet(list) {
    var set = Object.create(null);
    for (var i = 0; i < list.length; i++) set[list[i]] = true;
    return set;
  }

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function repeat(ch, n) {
    var s = '';
    for (var i = 0; i < n; i++) s += ch;
    return s;
  }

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

  function firstChar(text) {
    return text ? String.fromCodePoint(text.codePointAt(0)) : '';
  }

  function lastChar(text) {
    var n = text.length;
    if (!n) return '';
    var c = text.charCodeAt(n - 1);
    if (c >= 0xdc00 && c <= 0xdfff && n > 1) {
      var h = text.charCodeAt(n - 2);
      if (h >= 0xd800 && h <= 0xdbff) return text.slice(n - 2);
    }
    return text.charAt(n - 1);
  }

  function isPunct(ch) {
    return !!ch && PUNCT_RE.test(ch);
  }

  function attaches(text) {
    return !!text && ATTACHING.indexOf(text.charAt(0)) !== -1;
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

  // ---------- Markup safety ----------

  // What is left of an address once a browser or a Markdown renderer has
  // decoded it and dropped what they ignore: the sanitiser's reading, the
  // one every address test uses.
  var addressProbe = SafeHtml.addressProbe;

  // An address for a link or an image, or empty when it could run script.
  // `data:` is allowed for images only. Space, control characters and angle
  // brackets are percent-encoded: they would end the Markdown destination and
  // leave the rest of the address to be read as Markdown or markup.
  function safeUrl(url, image) {
    var raw = asText(url);
    var probe = addressProbe(raw).replace(/^<+/, '');
    if (SafeHtml.isScriptUrl(probe)) return '';
    if (/^data:/.test(probe) && !(image && /^data:image\//.test(probe))) return '';
    return raw.replace(/[\u0000-\u0020\u007f<>]/g, function (ch) {
      var hex = ch.charCodeAt(0).toString(16).toUpperCase();
      return '%' + (hex.length < 2 ? '0' : '') + hex;
    });
  }

  // Tags that must never come alive from document text, whatever their
  // attributes: they run script, load frames, or open raw-text blocks that
  // would swallow the Markdown after them.
  var DANGER_TAGS = toSet(['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed',
    'applet', 'base', 'link', 'meta', 'form', 'textarea', 'title', 'xmp', 'plaintext', 'noscript',
    'noembed', 'noframes', 'template', 'svg', 'math', 'isindex', 'param', 'pre', 'listing',
    'select', 'option', 'button', 'input', 'image', 'portal', 'fencedframe', 'set', 'animate',
    'handler', 'use', 'foreignobject', 'keygen', 'marquee']);

  // Whether the `<` at index i of a piece of document text would start markup
  // that could run or restyle something once the Markdown is rendered. Text
  // arrives in pieces (neighbouring text nodes, a link's text and its
  // neighbours), so a tag is let through only when it is complete within the
  // piece, free of quotes, handlers, inline style and script addresses:
  // nothing outside the piece can then add to it. `seen` remembers the next
  // `>` of the piece, so that a scan over many `<` stays linear.
  function tagRisky(s, i, seen) {
    var j = i + 1;
    var c = s.charAt(j);
    if (c === '' || c === '!' || c === '?') return true;
    if (c === '/') {
      c = s.charAt(++j);
      if (c === '') return true;
    }
    if (!/[A-Za-z]/.test(c)) return false;
    if (seen.gt < j) {
      seen.gt = s.indexOf('>', j);
      if (seen.gt === -1) seen.gt = Infinity;
    }
    var gt = seen.gt;
    var next = s.indexOf('<', j);
    if (gt === Infinity || (next !== -1 && next < gt)) return true;
    var tag = s.slice(i, gt + 1);
    var name = /^<\/?([^\s\/>]+)/.exec(tag)[1].toLowerCase();
    if (DANGER_TAGS[name]) return true;
    if (/["'`]/.test(tag)) return true;
    if (/[\s\/](?:on|style)/i.test(tag)) return true;
    var probe = addressProbe(tag);
    return SafeHtml.holdsScriptUrl(probe) || probe.indexOf('data:') !== -1;
  }

  function hasRiskyTag(s) {
    var seen = { gt: -1 };
    for (var i = s.indexOf('<'); i !== -1; i = s.indexOf('<', i + 1)) {
      if (tagRisky(s, i, seen)) return true;
    }
    return false;
  }

  // Document text goes into the Markdown as it stands (an escaped `<b>` in a
  // page is a literal `<b>` in the Markdown), except a `<` that would start
  // risky markup: that one is written as a character reference, which reads
  // the same once rendered.
  function safeText(s) {
    var at = s.indexOf('<');
    if (at === -1) return s;
    var out = '';
    var last = 0;
    var seen = { gt: -1 };
    for (; at !== -1; at = s.indexOf('<', at + 1)) {
      if (!tagRisky(s, at, seen)) continue;
      out += s.slice(last, at) + '&lt;';
      last = at + 1;
    }
    return out + s.slice(last);
  }

  // Code as character references only: safe in raw markup, and nothing in it
  // is read as Markdown either, in a paragraph or in a table cell.
  function codeEntities(code) {
    return code.replace(/[&<>"'*_`\\\[\]()!#|~{}+\-.:]|\r\n?|\n/g, function (ch) {
      if (ch === '&') return '&amp;';
      if (ch === '<') return '&lt;';
      if (ch === '>') return '&gt;';
      if (ch === '"') return '&quot;';
      if (ch.charAt(0) === '\r' || ch === '\n') return '&#10;';
      return '&#' + ch.charCodeAt(0) + ';';
    });
  }

  function escapeHtmlText(s) {
    return s.replace(/[&<>\u00a0]/g, function (ch) {
      return ch === '&' ? '&amp;' : ch === '<' ? '&lt;' : ch === '>' ? '&gt;' : '&nbsp;';
    });
  }

  function escapeHtmlAttr(s) {
    return s.replace(/[&"<>\u00a0]/g, function (ch) {
      return ch === '&' ? '&amp;' : ch === '"' ? '&quot;' : ch === '<' ? '&lt;' : ch === '>' ? '&gt;' : '&nbsp;';
    });
  }

  // Link syntax is not escaped in document text, so a page can spell out
  // `[x](javascript:…)` or a reference definition in its text. Any link
  // destination of the finished Markdown that would run script, or that is a
  // `data:` address outside an image, gets its opening bracket escaped.
  function guardDestinations(md) {
    if (md.indexOf('](') === -1 && md.indexOf(']:') === -1) return md;
    return md.replace(/\]([(:])/g, function (whole, opener, offset) {
      var at = offset + 2;
      var probeText = md.slice(at, at + 256).replace(/^[ \t]*(?:\r?\n)?[ \t]*/, '').slice(0, 200);
      var probe = addressProbe(probeText).replace(/^<+/, '');
      if (SafeHtml.isScriptUrl(probe)) return ']\\' + opener;
      if (!/^data:/.test(probe)) return whole;
      if (opener === '(' && /^data:image\//.test(probe) && isImageLabel(md, offset)) return whole;
      return ']\\' + opener;
    });
  }

  // Whether the `]` at `end` closes the label of an image (`![…]`).
  function isImageLabel(md, end) {
    var depth = 0;
    var stop = Math.max(0, end - 4096);
    for (var i = end - 1; i >= stop; i--) {
      var ch = md.charAt(i);
      if (ch === ']' && md.charAt(i - 1) !== '\\') depth++;
      else if (ch === '[' && md.charAt(i - 1) !== '\\') {
        if (depth === 0) return md.charAt(i - 1) === '!';
        depth--;
      }
    }
    return false;
  }

  // ---------- Style scoping ----------

  // Every rule the scoper writes must match only inside the scope element (or
  // the scope element itself, which stands for the document's html and
  // body): the visual editor and the export preview live in the
  // application's own page, whose interface a document must not restyle.
  // (A rule may still be conditioned on that page through :is() or :has();
  // what it could learn has nowhere to go under the page's content policy.)
  // The text is read with the browser's own notion of where blocks
  // begin and end (strings, comments, escapes, unquoted addresses and
  // bracketed groups hide braces), so no rule can end somewhere else for the
  // browser than for the scoper and surface unscoped.

  // At-rules whose blocks hold no selectors to scope.
  var RAW_AT = /^@(?:font-face|keyframes|-webkit-keyframes|page|charset|import|namespace)/i;
  var MEDIA_HEAD = /^@media(?![\w-])/i;
  var GROUP_AT = /^@(?:supports|layer|container|starting-style)(?![\w-])/i;
  // Rules that reach beyond the scope by design: registered properties and
  // counter styles, palettes, features and fallbacks of fonts named by the
  // page, and blocks whose selectors are relative to another root.
  var UNCONFINED_AT = /^@(?:scope|document|-moz-document|property|counter-style|font-palette-values|font-feature-values|position-try|view-transition)(?![\w-])/i;
  var IMPORT_HEAD = /^@import(?![\w-])/i;
  // An imported sheet is not scoped; one written into the style itself would
  // style the whole page.
  var INLINE_SHEET = /(?:data|blob)\s*:|\\/i;
  var ROOT_WORD = /^(?:html|body|:root)(?![\w-])/i;
  var SELF_MATCH = /^\.[A-Za-z0-9_-]+(?=$|[\s>+~])/;
  var LEADING_NOISE = /^(?:\s|\/\*[\s\S]*?(?:\*\/|$))+/;
  // Pseudo-elements cannot stand inside :is(); they are kept behind it.
  var PSEUDO_ELEMENT = /^(?:::|:(?:before|after|first-line|first-letter)(?![\w-]))/i;
  var WIDTH_FEATURE = /^\(\s*(min|max)-width\s*:\s*([0-9.]+)\s*(px|pt|mm|em|rem)?\s*\)$/i;

  // ---------- Style scoping: reading CSS as the browser does ----------

  function isIdentCode(c) {
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 45 || c === 95 || c >= 128;
  }

  function isNewline(c) {
    return c === 10 || c === 12 || c === 13;
  }

  function isSpaceCode(c) {
    return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0xfeff || (c >= 0x2000 && c <= 0x200a) ||
      c === 0x1680 || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000;
  }

  // A string ends at its quote or, unescaped, at a line break.
  function skipString(css, i) {
    var quote = css.charCodeAt(i);
    var n = css.length;
    for (i++; i < n; i++) {
      var c = css.charCodeAt(i);
      if (c === quote) return i + 1;
      if (isNewline(c)) return i;
      if (c === 92) i++;
    }
    return n;
  }

  // An unclosed comment hides the rest of the text from the browser, so
  // whatever is written after it can do no harm; it is read on as text.
  function skipComment(css, i) {
    var end = css.indexOf('*/', i + 2);
    return end === -1 ? i : end + 2;
  }

  // `url(` followed by anything but a quote is one token up to its `)`.
  function isUnquotedUrl(css, i) {
    if (i < 3 || css.slice(i - 3, i).toLowerCase() !== 'url') return false;
    if (i > 3 && (isIdentCode(css.charCodeAt(i - 4)) || css.charCodeAt(i - 4) === 92)) return false;
    var j = i + 1;
    while (j < css.length && isSpaceCode(css.charCodeAt(j))) j++;
    var c = css.charCodeAt(j);
    return c !== 34 && c !== 39;
  }

  function skipUrl(css, i) {
    var n = css.length;
    for (i++; i < n; i++) {
      var c = css.charCodeAt(i);
      if (c === 41) return i + 1;
      if (c === 92 && !isNewline(css.charCodeAt(i + 1))) i++;
    }
    return n;
  }

  // The end of the token that hides braces and commas starting at i (a
  // string, a comment, an escape), or i itself when none starts there.
  function skipOpaque(css, i) {
    var c = css.charCodeAt(i);
    if (c === 34 || c === 39) return skipString(css, i);
    if (c === 47 && css.charCodeAt(i + 1) === 42) return skipComment(css, i);
    if (c === 92 && i + 1 < css.length && !isNewline(css.charCodeAt(i + 1))) return i + 2;
    return i;
  }

  var CLOSER = { 40: 41, 91: 93, 123: 125 };

  // The rule structure of the whole text, found once: every block-opening
  // brace with its closing brace (-1 when unclosed), and every semicolon,
  // outside parentheses and brackets. The scoper then never scans a block
  // twice, however deeply rules nest.
  function blockTable(css) {
    var opens = [];
    var closes = [];
    var semis = [];
    var stack = [];      // closing codes of the open groups
    var braceAt = [];    // for each open group: its index in opens, or -1
    for (var i = 0, n = css.length; i < n;) {
      var skipped = skipOpaque(css, i);
      if (skipped !== i) {
        i = skipped;
        continue;
      }
      var c = css.charCodeAt(i);
      var top = stack.length ? stack[stack.length - 1] : 125;
      if (c === 40 && isUnquotedUrl(css, i)) {
        i = skipUrl(css, i);
        continue;
      }
      if (c === 123 || c === 40 || c === 91) {
        var structural = c === 123 && top === 125;
        stack.push(CLOSER[c]);
        braceAt.push(structural ? opens.length : -1);
        if (structural) {
          opens.push(i);
          closes.push(-1);
        }
      } else if (stack.length && c === top) {
        stack.pop();
        var at = braceAt.pop();
        if (at !== -1) closes[at] = i;
      } else if (c === 59 && top === 125) {
        semis.push(i);
      }
      i++;
    }
    return { opens: opens, closes: closes, semis: semis };
  }

  // Visits each character of `text` that stands at the top level: outside
  // brackets, strings and comments. A visit that answers true ends the walk
  // there; the answer is that index, or the text's length.
  function walkTopLevel(text, visit) {
    var depth = 0;
    for (var i = 0, n = text.length; i < n;) {
      var skipped = skipOpaque(text, i);
      if (skipped !== i) {
        i = skipped;
        continue;
      }
      var c = text.charCodeAt(i);
      if (c === 40 || c === 91) depth++;
      else if ((c === 41 || c === 93) && depth > 0) depth--;
      else if (depth === 0 && visit(c, i)) return i;
      i++;
    }
    return text.length;
  }

  // Pieces of a selector list: commas inside brackets, strings and comments
  // belong to their piece.
  function splitList(text) {
    var pieces = [];
    var from = 0;
    walkTopLevel(text, function (c, i) {
      if (c !== 44) return false;
      pieces.push(text.slice(from, i));
      from = i + 1;
      return false;
    });
    pieces.push(text.slice(from));
    return pieces;
  }

  // How the first compound of a selector is joined to what follows: '>',
  // '+', '~', ' ' (descendant), or '' when the selector is one compound. A
  // pseudo-element there counts as the end.
  function firstCombinator(text) {
    var spaced = false;
    var depth = 0;
    for (var i = 0, n = text.length; i < n;) {
      var c = text.charCodeAt(i);
      if (c === 47 && text.charCodeAt(i + 1) === 42 && skipComment(text, i) !== i) {
        i = skipComment(text, i);
        if (depth === 0) spaced = true;
        continue;
      }
      var skipped = skipOpaque(text, i);
      if (skipped !== i) {
        if (depth === 0 && spaced) return ' ';
        i = skipped;
        continue;
      }
      if (depth === 0) {
        if (c === 62 || c === 43 || c === 126) return text.charAt(i);
        if (isSpaceCode(c)) spaced = true;
        else if (spaced) return ' ';
      }
      if (c === 40 || c === 91) depth++;
      else if ((c === 41 || c === 93) && depth > 0) depth--;
      i++;
    }
    return '';
  }

  function leadsWithSibling(text) {
    var c = text.replace(LEADING_NOISE, '').charAt(0);
    return c === '+' || c === '~';
  }

  function isSiblingJoin(text) {
    var join = firstCombinator(text);
    return join === '+' || join === '~';
  }

  // ---------- Style scoping: selectors ----------

  function scopeSelector(sel, scope) {
    var out = [];
    var pieces = splitList(asText(sel));
    for (var i = 0; i < pieces.length; i++) {
      var piece = pieces[i].trim();
      // A selector that starts at a sibling would reach past the scope.
      if (!piece || leadsWithSibling(piece)) continue;
      var root = ROOT_WORD.exec(piece);
      if (root) {
        var rest = piece.slice(root[0].length);
        // Siblings of the document's root are siblings of the scope element.
        if (!isSiblingJoin(rest)) out.push(scope + rest);
        continue;
      }
      out.push(scope + ' ' + piece);
      // Body classes are given to the scope element itself, so a rule led by
      // a class must also match there, though never reach its siblings.
      var self = SELF_MATCH.exec(piece);
      if (self && !isSiblingJoin(piece.slice(self[0].length))) out.push(scope + piece);
    }
    return out.join(', ');
  }

  // A nested rule is relative to its parent rule, which may be the scope
  // element itself: one that names its parent (`&`) or starts at a sibling
  // is held to the scope explicitly. Others are descendants of the parent
  // and stay as written.
  function needsHolding(sel) {
    var pieces = splitList(sel);
    for (var i = 0; i < pieces.length; i++) {
      if (pieces[i].indexOf('&') !== -1 || leadsWithSibling(pieces[i])) return true;
    }
    return false;
  }

  function scopeNestedSelector(sel, scope) {
    var out = [];
    var pieces = splitList(asText(sel));
    for (var i = 0; i < pieces.length; i++) {
      var piece = pieces[i].trim();
      if (!piece) continue;
      var sibling = leadsWithSibling(piece);
      if (!sibling && piece.indexOf('&') === -1) {
        out.push(piece);
        continue;
      }
      if (sibling) piece = '& ' + piece.replace(LEADING_NOISE, '');
      var split = pseudoElementAt(piece);
      out.push(':is(' + piece.slice(0, split) + '):is(' + scope + ', ' + scope + ' *)' + piece.slice(split));
    }
    return out.join(', ');
  }

  function pseudoElementAt(text) {
    return walkTopLevel(text, function (c, i) {
      return c === 58 && PSEUDO_ELEMENT.test(text.slice(i, i + 14));
    });
  }

  // ---------- Style scoping: media queries ----------

  function mediaMatches(cond, width, printHit) {
    var text = asText(cond);
    if (!text.trim()) return true;
    var alts = text.split(',');
    for (var i = 0; i < alts.length; i++) {
      if (mediaMatchesOne(alts[i], width, printHit)) return true;
    }
    return false;
  }

  function mediaMatchesOne(cond, width, printHit) {
    var printMet = printHit !== false;
    var text = asText(cond).trim();
    if (!text) return true;
    var parts = text.split(/\band\b/i);
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i].trim();
      if (!part) continue;
      // Negated queries are never applied: whether they hold depends on more
      // than the width.
      if (/^not\b/i.test(part)) return false;
      part = part.replace(/^only\s+/i, '').replace(/^(?:screen|all)\b/i, '').trim();
      if (!part || /^(?:screen|all)$/i.test(part)) continue;
      if (/^print$/i.test(part)) {
        if (printMet) continue;
        return false;
      }
      var feature = WIDTH_FEATURE.exec(part);
      if (feature) {
        var v = parseFloat(feature[2]);
        var unit = (feature[3] || 'px').toLowerCase();
        if (unit === 'pt') v *= PX_PER_PT;
        else if (unit === 'mm') v *= PX_PER_MM;
        else if (unit === 'em' || unit === 'rem') v *= PX_PER_EM;
        if (feature[1].toLowerCase() === 'min' && width + MEDIA_TOLERANCE < v) return false;
        if (feature[1].toLowerCase() === 'max' && width - MEDIA_TOLERANCE > v) return false;
        continue;
      }
      if (part.charAt(0) === '(') continue;
      return false;
    }
    return true;
  }

  // Text between rules in a block that should hold only rules: a block with
  // declarations of its own is not a group of rules (a registered property,
  // a font's features) and reaches past the scope.
  function isBlank(text) {
    return !text.replace(LEADING_NOISE, '');
  }

  function atRuleKind(head) {
    if (MEDIA_HEAD.test(head)) return 'media';
    if (RAW_AT.test(head)) return 'raw';
    if (GROUP_AT.test(head)) return 'group';
    if (UNCONFINED_AT.test(head)) return 'drop';
    return 'unknown';
  }

  // A statement at-rule (@charset, @import, @namespace, @layer a, b) is
  // copied whole, except an import of a sheet written into the style.
  function statementAt(text) {
    var head = text.replace(LEADING_NOISE, '');
    return IMPORT_HEAD.test(head) && INLINE_SHEET.test(head) ? '' : text;
  }

  // One left-to-right pass. Grouping rules and nested rules are entered as
  // frames of an explicit stack rather than by recursion, so a hostile sheet
  // of thousands of nested or unclosed groups neither overflows the stack nor
  // rescans. A frame of an unknown at-rule remembers where its output starts,
  // to take it back when the block turns out to hold declarations.
  function scopeCss(css, scope, opts) {
    var text = asText(css);
    if (!text) return '';
    scope = scope || DEFAULT_SCOPE;
    var n = text.length;
    var table = blockTable(text);
    var opens = table.opens;
    var closes = table.closes;
    var semis = table.semis;
    var k = 0;            // first open brace at or after pos
    var s = 0;            // first semicolon at or after pos
    var out = [];
    var frames = [{ end: n, next: n, opts: opts, close: '', nested: false, unknownAt: -1, declared: false }];
    var pos = 0;

    function enter(end, next, o, close, nested, unknownAt) {
      frames.push({ end: end, next: next, opts: o, close: close, nested: nested, unknownAt: unknownAt, declared: false });
    }

    function copyLoose(frame, from, to) {
      var loose = text.slice(from, to);
      if (frame.unknownAt !== -1 && !isBlank(loose)) frame.declared = true;
      out.push(loose);
    }

    while (frames.length) {
      var frame = frames[frames.length - 1];
      if (pos >= frame.end) {
        out.push(frame.close);
        if (frame.declared) out.length = frame.unknownAt;
        pos = frame.next;
        frames.pop();
        continue;
      }
      while (k < opens.length && opens[k] < pos) k++;
      while (s < semis.length && semis[s] < pos) s++;
      var brace = k < opens.length && opens[k] < frame.end ? opens[k] : -1;
      var stop = brace === -1 ? frame.end : brace;

      // A statement at-rule is copied whole.
      var start = pos;
      while (start < frame.end && isSpaceCode(text.charCodeAt(start))) start++;
      if (text.charAt(start) === '@' && s < semis.length && semis[s] < stop) {
        out.push(statementAt(text.slice(pos, semis[s] + 1)));
        pos = semis[s] + 1;
        continue;
      }

      if (brace === -1) {
        copyLoose(frame, pos, frame.end);
        pos = frame.end;
        continue;
      }

      // Inside a style rule, declarations come before a nested rule; inside
      // an unknown at-rule they tell that it is no group of rules.
      if (frame.nested || frame.unknownAt !== -1) {
        var lastSemi = -1;
        for (var t = s; t < semis.length && semis[t] < brace; t++) lastSemi = semis[t];
        if (lastSemi !== -1) {
          copyLoose(frame, pos, lastSemi + 1);
          pos = lastSemi + 1;
          continue;
        }
      }

      var head = text.slice(pos, brace).trim();
      var close = closes[k];
      var bodyEnd = close === -1 ? frame.end : close;
      var after = close === -1 ? frame.end : close + 1;
      var hasNested = k + 1 < opens.length && opens[k + 1] < bodyEnd;
      var o = frame.opts;

      if (head.charAt(0) === '@') {
        var kind = atRuleKind(head);
        if (kind === 'media') {
          var width = o && o.mediaWidth;
          if (typeof width === 'number' && width === width) {
            if (mediaMatches(head.slice(6).trim(), width, o.printHit)) {
              enter(bodyEnd, after, o, '', frame.nested, -1);
              pos = brace + 1;
            } else {
              pos = after;
            }
          } else {
            out.push(head, ' {');
            enter(bodyEnd, after, null, '}', frame.nested, -1);
            pos = brace + 1;
          }
        } else if (kind === 'raw') {
          out.push(head.replace(WS_RUN, ' '), ' {', text.slice(brace + 1, bodyEnd), '}');
          pos = after;
        } else if (kind === 'drop') {
          pos = after;
        } else {
          var at = out.length;
          out.push(head.replace(WS_RUN, ' '), ' {');
          enter(bodyEnd, after, o, '}', frame.nested, kind === 'unknown' ? at : -1);
          pos = brace + 1;
        }
        continue;
      }

      if (frame.nested && !needsHolding(head)) {
        out.push(text.slice(pos, brace + 1));
      } else {
        var selector = frame.nested ? scopeNestedSelector(head, scope) : scopeSelector(head, scope);
        if (!selector) {
          pos = after;
          continue;
        }
        out.push(selector, ' {');
      }
      if (hasNested) {
        enter(bodyEnd, after, o, '}', true, -1);
        pos = brace + 1;
      } else {
        out.push(text.slice(brace + 1, bodyEnd), '}');
        pos = after;
      }
    }
    return out.join('');
  }

  // ---------- Converter: inline ----------

  function textMd(value) {
    return safeText(collapse(value));
  }

  // The first visible character next to an emphasised element, skipping
  // white space between them.
  function edgeChar(kids, from, step) {
    for (var i = from; i >= 0 && i < kids.length; i += step) {
      var kid = kids[i];
      var text = kid.nodeType === 3 ? kid.nodeValue : kid.textContent;
      if (!text) continue;
      text = step < 0 ? text.trimEnd() : text.trimStart();
      if (text) return step < 0 ? lastChar(text) : firstChar(text);
    }
    return '';
  }

  // Marks where they work; the HTML tags where CommonMark's flanking rules
  // would leave the marks unparsed (punctuation inside the marks next to a
  // letter outside them, as in Chinese text with full-width brackets).
  function emWrap(mark, tag, text, prev, next) {
    if (!text) return '';
    var a = firstChar(text);
    var b = lastChar(text);
    var opens = !isPunct(a) || !prev || isPunct(prev);
    var closes = !isPunct(b) || !next || isPunct(next);
    if (opens && closes) return mark + text + mark;
    return '<' + tag + '>' + text + '</' + tag + '>';
  }

  // Emphasis of one kind split over adjacent elements (`<b>9</b><b>月</b>`,
  // as editors write a run typed in two goes) is one run: written mark by
  // mark, the closing and opening marks would meet as `****` and read as
  // literal asterisks.
  var EMPHASIS_KIND = { strong: 'strong', b: 'strong', em: 'em', i: 'em' };

  function emphasisRunEnd(kids, i) {
    var kind = EMPHASIS_KIND[tagOf(kids[i])];
    var end = i;
    while (end + 1 < kids.length && kids[end + 1].nodeType === 1 && EMPHASIS_KIND[tagOf(kids[end + 1])] === kind) end++;
    return end;
  }

  function emphasis(mark, tag, kids, i, end) {
    var inner = '';
    for (var k = i; k <= end; k++) inner += inlineMd(kids[k]);
    inner = inner.trim();
    if (!inner) return '';
    var needPrev = isPunct(firstChar(inner));
    var needNext = isPunct(lastChar(inner));
    return emWrap(mark, tag, inner,
      needPrev ? edgeChar(kids, i - 1, -1) : '',
      needNext ? edgeChar(kids, end + 1, 1) : '');
  }

  // Code whose text could come alive as markup, should its backticks fail
  // to pair up, is written as a code element of character references.
  function inlineCode(code) {
    if (hasRiskyTag(code)) return '<code>' + codeEntities(code) + '</code>';
    return '`' + code + '`';
  }

  function inlineNode(kids, i) {
    var kid = kids[i];
    if (kid.nodeType === 3) return textMd(kid.nodeValue);
    if (kid.nodeType !== 1) return '';
    var tag = tagOf(kid);
    switch (tag) {
      case 'br':
        return '\n';
      case 'strong':
      case 'b':
        return emphasis('**', 'strong', kids, i, i);
      case 'em':
      case 'i':
        return emphasis('*', 'em', kids, i, i);
      case 'del':
      case 's':
      case 'strike': {
        var struck = inlineMd(kid).trim();
        return struck ? '~~' + struck + '~~' : '';
      }
      case 'code':
        return inlineCode(kid.textContent);
      case 'a':
        return '[' + inlineMd(kid).trim() + '](' + safeUrl(kid.getAttribute('href'), false) + ')';
      case 'img':
        return '![' + safeText(asText(kid.getAttribute('alt'))) + '](' + safeUrl(imageSource(kid), true) + ')';
      default:
        return SKIP_TAGS[tag] ? '' : inlineMd(kid);
    }
  }

  // An image the import could not find shows a placeholder in the page; the
  // Markdown keeps the reference the page had, so the picture appears again
  // once the file is beside it.
  function imageSource(img) {
    var missing = img.getAttribute(MISSING_ATTR);
    return missing ? missing : img.getAttribute('src');
  }

  function inlineKids(kids) {
    var s = '';
    for (var i = 0; i < kids.length; i++) {
      var kind = kids[i].nodeType === 1 ? EMPHASIS_KIND[tagOf(kids[i])] : '';
      var end = kind ? emphasisRunEnd(kids, i) : i;
      if (end > i) {
        s += kind === 'strong' ? emphasis('**', 'strong', kids, i, end) : emphasis('*', 'em', kids, i, end);
        i = end;
      } else {
        s += inlineNode(kids, i);
      }
    }
    return s;
  }

  function inlineMd(node) {
    return inlineKids(node.childNodes);
  }

  // Boxes laid side by side by the page's style have nothing between them
  // in the text; a space keeps their words apart.
  function isUnitRow(el) {
    var boxes = 0;
    for (var kid = el.firstChild; kid; kid = kid.nextSibling) {
      if (kid.nodeType === 3 && /\S/.test(kid.nodeValue)) return false;
      if (kid.nodeType === 1 && tagOf(kid) !== 'br') boxes++;
    }
    return boxes >= 2;
  }

  // The same as converting a copy with a space put in front of every element
  // child: edgeChar skips white space, so the spaces change no emphasis.
  function inlineRow(el) {
    var kids = el.childNodes;
    var s = '';
    for (var i = 0; i < kids.length; i++) {
      if (kids[i].nodeType === 1) s += ' ';
      s += inlineNode(kids, i);
    }
    return s.replace(SPACE_RUN, ' ').trim();
  }

  function prefixLines(text, prefix) {
    return text.split('\n').map(function (line) {
      return /\S/.test(line) ? prefix + line : '';
    }).join('\n');
  }

  // A heading is one line in Markdown: a line break inside it (a title set
  // on two lines) becomes a space, or its second line would turn into a
  // paragraph. A number badge at its head ("2", "A.", "3）") is parted from
  // the title that follows it directly.
  function headingText(h) {
    var text = inlineMd(h).split('\n').map(function (line) {
      return line.replace(SPACE_RUN, ' ').trim();
    }).filter(Boolean).join(' ');

    var lead = null;
    for (var kid = h.firstChild; kid; kid = kid.nextSibling) {
      if (kid.nodeType === 1 || (kid.nodeType === 3 && /\S/.test(kid.nodeValue))) {
        lead = kid;
        break;
      }
    }
    if (!lead || lead.nodeType !== 1) return text;
    var badge = inlineMd(lead).replace(/\*/g, '').trim();
    if (badge.length < 1 || badge.length > BADGE_MAX) return text;
    if (!/^[A-Za-z0-9][A-Za-z0-9.、．:：)）\]]*$/.test(badge)) return text;

    var marks = /^\**/.exec(text)[0].length;
    if (text.slice(marks, marks + badge.length) !== badge) return text;
    var p = marks + badge.length;
    for (var skipped = 0; skipped < marks && text.charAt(p) === '*'; skipped++) p++;
    if (/\s/.test(text.charAt(p))) return text;
    return text.slice(0, p) + ' ' + text.slice(p);
  }

  // ---------- Converter: lists, tables, definitions ----------

  function emitList(list, out, indent, ordered) {
    var counter = 1;
    for (var item = list.firstElementChild; item; item = item.nextElementSibling) {
      if (tagOf(item) !== 'li') continue;
      var marker = indent + (ordered ? counter + '. ' : '- ');
      var own = [];
      var nested = [];
      for (var kid = item.firstChild; kid; kid = kid.nextSibling) {
        var tag = kid.nodeType === 1 ? tagOf(kid) : '';
        if (tag === 'ul' || tag === 'ol') nested.push(kid);
        else own.push(kid);
      }
      out.push(marker + inlineKids(own).trim());
      // A sub-list belongs to its item only when indented to the item's
      // text: under "10. " that takes four spaces, not two.
      var under = repeat(' ', marker.length);
      for (var i = 0; i < nested.length; i++) {
        emitList(nested[i], out, under, tagOf(nested[i]) === 'ol');
      }
      counter++;
    }
  }

  function kvLine(term, val) {
    term = asText(term).trim();
    val = asText(val).trim();
    if (!val) return '';
    if (!term) return '- ' + val;
    return '- **' + term + '**' + (attaches(val) ? '' : '：') + val;
  }

  function cellText(cell) {
    return inlineMd(cell).trim().replace(/\r\n?|\n/g, ' ').replace(/\|/g, '\\|');
  }

  function tableLine(cells, width) {
    var padded = cells.slice();
    while (padded.length < width) padded.push('');
    return '| ' + padded.join(' | ') + ' |';
  }

  function emitTable(table, out) {
    var rows = table.rows || [];
    var grid = [];
    var width = 0;
    var header = false;
    for (var r = 0; r < rows.length; r++) {
      var cells = [];
      var list = rows[r].cells;
      for (var c = 0; c < list.length; c++) {
        var cell = list[c];
        if (r === 0 && tagOf(cell) === 'th') header = true;
        cells.push(cellText(cell));
        // The DOM reads the attribute as browsers do: whole number, 1 at the
        // least, 1000 at the most.
        for (var extra = 1; extra < (cell.colSpan || 1); extra++) cells.push('');
      }
      if (cells.length > width) width = cells.length;
      grid.push(cells);
    }
    if (!grid.length || !width) return;

    if (!header && width === 2) {
      for (var i = 0; i < grid.length; i++) {
        var line = kvLine(grid[i][0], grid[i][1]);
        if (line) out.push(line);
      }
      out.push('');
      return;
    }

    var sep = [];
    for (var s = 0; s < width; s++) sep.push('---');
    out.push(tableLine(header ? grid[0] : [], width));
    out.push('| ' + sep.join(' | ') + ' |');
    for (var row = header ? 1 : 0; row < grid.length; row++) out.push(tableLine(grid[row], width));
    out.push('');
  }

  function emitDl(dl, out, indent) {
    var term = '';
    for (var kid = dl.firstElementChild; kid; kid = kid.nextElementSibling) {
      var tag = tagOf(kid);
      if (tag === 'dt') {
        term = collapse(inlineMd(kid)).trim();
      } else if (tag === 'dd') {
        var line = kvLine(term, collapse(inlineMd(kid)));
        if (line) out.push(indent + line);
        term = '';
      }
    }
    out.push('');
  }

  // ---------- Converter: cards and title bars ----------

  function isCardLike(el) {
    if (!CARD_TAGS[tagOf(el)]) return false;
    if (el.querySelector(CARD_BARRING_SELECTOR)) return false;
    var text = collapsedText(el);
    return !!text && !longerThan(text, CARD_TEXT_MAX);
  }

  function shapeOf(el) {
    var parts = [];
    for (var kid = el.firstChild; kid; kid = kid.nextSibling) {
      if (kid.nodeType === 3) {
        if (/\S/.test(kid.nodeValue)) parts.push('t');
      } else if (kid.nodeType === 1) {
        parts.push(tagOf(kid));
      }
    }
    return tagOf(el) + '[' + parts.join(',') + ']';
  }

  function cardLines(el, acc) {
    for (var kid = el.firstChild; kid; kid = kid.nextSibling) {
      if (kid.nodeType === 3) {
        var text = collapse(kid.nodeValue).trim();
        if (text) acc.push(safeText(text));
      } else if (kid.nodeType === 1) {
        var tag = tagOf(kid);
        if (tag === 'br' || SKIP_TAGS[tag]) continue;
        if (kid.firstElementChild) {
          cardLines(kid, acc);
        } else {
          var line = inlineMd(kid).trim();
          if (line) acc.push(line);
        }
      }
    }
    return acc;
  }

  function cardLineCount(el) {
    return cardLines(el, []).length;
  }

  function collectCardGroup(kids, start) {
    var first = kids[start];
    if (!first || first.nodeType !== 1 || !isCardLike(first)) return null;
    var cls = firstClass(first);
    var shape = '';
    if (!cls) {
      // One line of text in a box is a paragraph, not a card.
      if (cardLineCount(first) < 2) return null;
      shape = shapeOf(first);
    }
    var tag = tagOf(first);
    var group = [first];
    var last = start;
    for (var i = start + 1; i < kids.length; i++) {
      var kid = kids[i];
      if (kid.nodeType === 3 && !/\S/.test(kid.nodeValue)) continue;
      if (kid.nodeType !== 1 || tagOf(kid) !== tag || !isCardLike(kid)) break;
      if (cls ? firstClass(kid) !== cls : shapeOf(kid) !== shape || cardLineCount(kid) < 2) break;
      group.push(kid);
      last = i;
    }
    return group.length >= 2 ? { group: group, last: last } : null;
  }

  function emitCardGroup(group, out, indent) {
    for (var i = 0; i < group.length; i++) {
      var lines = cardLines(group[i], []);
      if (!lines.length) continue;
      var line = indent + '- **' + lines[0] + '**';
      var desc = lines.slice(1).join(' ');
      if (desc) line += (attaches(desc) ? '' : ' ') + desc;
      out.push(line);
    }
    out.push('');
  }

  // A title bar: a name followed by short tags, on an element whose first
  // class names it a head ("card-hd", "prod__head", "header").
  function cardHead(el) {
    var cls = firstClass(el);
    if (!cls || !/(?:^|[-_])(?:hd|head|header)$/i.test(cls)) return null;
    var first = el.firstElementChild;
    if (!first || el.querySelector(BLOCK_SELECTOR)) return null;
    var title = collapse(inlineMd(first)).trim();
    if (!title || longerThan(title, CARD_TITLE_MAX)) return null;
    var meta = [];
    for (var kid = first.nextElementSibling; kid; kid = kid.nextElementSibling) {
      var text = collapse(inlineMd(kid)).trim();
      if (text) meta.push(text);
    }
    return { title: title, meta: meta.join(' ') };
  }

  // ---------- Converter: block walk ----------

  function blockMd(node, out, indent) {
    var kids = node.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var kid = kids[i];
      if (kid.nodeType === 3) {
        var loose = collapse(kid.nodeValue).trim();
        if (loose) out.push(safeText(loose));
        continue;
      }
      if (kid.nodeType !== 1) continue;
      var tag = tagOf(kid);
      if (SKIP_TAGS[tag]) continue;

      var level = /^h([1-6])$/.exec(tag);
      if (level) {
        conv.mdHeadLevel = +level[1];
        out.push(repeat('#', conv.mdHeadLevel) + ' ' + headingText(kid), '');
        continue;
      }

      switch (tag) {
        case 'p': {
          var para = inlineMd(kid).trim();
          if (para) out.push(para, '');
          continue;
        }
        case 'ul':
        case 'ol':
          emitList(kid, out, '', tag === 'ol');
          out.push('');
          continue;
        case 'blockquote': {
          var inner = [];
          blockMd(kid, inner, '');
          out.push(prefixLines(inner.join('\n').trim(), '> '), '');
          continue;
        }
        case 'pre':
          emitPre(kid, out);
          continue;
        case 'table':
          emitTable(kid, out);
          continue;
        case 'dl':
          emitDl(kid, out, '');
          continue;
        case 'hr':
          out.push('---', '');
          continue;
        case 'br':
          out.push('');
          continue;
      }

      if (conv.keep && conv.keepBudget > 0 && worthKeeping(kid, conv.flexSet)) {
        var kept = keepBlockHtml(kid);
        if (kept.length <= KEEP_BLOCK_MAX) {
          out.push(kept, '');
          conv.keepBudget--;
          continue;
        }
      }

      var bar = cardHead(kid);
      if (bar) {
        out.push(repeat('#', Math.min(6, conv.mdHeadLevel + 1)) + ' ' + bar.title, '');
        if (bar.meta) out.push(bar.meta, '');
        continue;
      }

      var cards = collectCardGroup(kids, i);
      if (cards) {
        emitCardGroup(cards.group, out, indent);
        i = cards.last;
        continue;
      }

      if (!kid.querySelector(BLOCK_SELECTOR)) {
        var line = INLINE_FORMS[tag] ? inlineNode([kid], 0) : isUnitRow(kid) ? inlineRow(kid) : inlineMd(kid);
        line = line.replace(SPACE_RUN, ' ').trim();
        if (line) out.push(line, '');
        continue;
      }

      blockMd(kid, out, indent);
    }
  }

  function emitPre(pre, out) {
    var code = asText(pre.textContent).replace(/[\r\n]+$/, '');
    var codeEl = pre.querySelector('code');
    var lang = codeEl ? /language-([A-Za-z0-9_-]+)/.exec(codeEl.getAttribute('class') || '') : null;
    lang = lang ? lang[1] : '';
    if (hasRiskyTag(code)) {
      // One line of raw markup with the code as character references: it
      // stays a code block wherever it lands, and nothing in it runs.
      out.push('<pre><code' + (lang ? ' class="language-' + lang + '"' : '') + '>' +
        codeEntities(code) + '</code></pre>', '');
      return;
    }
    out.push('```' + lang, code, '```', '');
  }

  // ---------- Layout keeping: style sheet ----------

  function matchingEnd(text, open) {
    var depth = 0;
    var re = /[{}]/g;
    re.lastIndex = open;
    var m;
    while ((m = re.exec(text))) {
      depth += m[0] === '{' ? 1 : -1;
      if (depth === 0) return m.index + 1;
    }
    return -1;
  }

  // Only the width decides: a rule for dark mode, hover devices or
  // print is left out whatever else it asks.
  function keepMediaApplies(cond) {
    if (/\((?!\s*(?:min|max)-width\s*:)/i.test(cond)) return false;
    return mediaMatches(cond, KEEP_MEDIA_WIDTH, false);
  }

  // Conditional rules become unconditional once written into style
  // attributes, so each is settled here at one width: a narrow-screen rule
  // must not collapse a kept grid, while a sheet written for small screens
  // first gives its rows their columns only in a wide-screen rule, without
  // which the boxes would stack.
  function stripMedia(css) {
    var text = asText(css);
    var out = '';
    var pos = 0;
    // Closing braces of the media blocks being read from the inside.
    var closers = [];
    for (;;) {
      var closer = closers.length ? closers[closers.length - 1] : text.length;
      var at = text.indexOf('@media', pos);
      if (at === -1 || at > closer) {
        out += text.slice(pos, closer);
        if (!closers.length) return out;
        closers.pop();
        pos = closer + 1;
        continue;
      }
      out += text.slice(pos, at);
      var brace = text.indexOf('{', at);
      if (brace === -1) return out;
      var end = matchingEnd(text, brace);
      if (keepMediaApplies(text.slice(at + 6, brace))) {
        // Its rules join the sheet; media blocks nested in it are settled
        // in turn. An unclosed block runs to the end of the text.
        closers.push(end === -1 ? Math.min(text.length, closer) : Math.min(end - 1, closer));
        pos = brace + 1;
      } else {
        pos = end === -1 ? text.length : end;
      }
    }
  }

  function stripComments(text) {
    return text.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '');
  }

  function parseDecls(block) {
    var decls = new Map();
    var pieces = block.split(';');
    for (var i = 0; i < pieces.length; i++) {
      var colon = pieces[i].indexOf(':');
      if (colon === -1) continue;
      var prop = pieces[i].slice(0, colon).trim().toLowerCase();
      var value = pieces[i].slice(colon + 1).trim();
      if (prop && value) decls.set(prop, value);
    }
    return decls;
  }

  function lastCompound(sel) {
    var pieces = asText(sel).split(/\s*[>+~]\s*|\s+/);
    for (var i = pieces.length - 1; i >= 0; i--) {
      if (pieces[i]) return pieces[i];
    }
    return '';
  }

  function compoundClasses(text) {
    var classes = [];
    var re = /\.([A-Za-z_][A-Za-z0-9_-]*)/g;
    var m;
    while ((m = re.exec(text))) classes.push(m[1]);
    return classes;
  }

  // A compound reduced to what matching looks at: its type and its classes.
  // Ids, attributes and `*` play no part; pseudo-classes are dropped, so a
  // rule for `.node::before` styles the `.node` element itself.
  function parseCompound(comp) {
    var text = asText(comp).replace(/::?[A-Za-z0-9_-]+(?:\([^)]*\))?/g, '').trim();
    if (!text) return null;
    var type = /^[A-Za-z][A-Za-z0-9_-]*/.exec(text);
    var classes = compoundClasses(text);
    if (!type && !classes.length) return null;
    return { tag: type ? type[0].toLowerCase() : '', classes: classes };
  }

  function compoundMatches(el, comp) {
    var parsed = typeof comp === 'string' ? parseCompound(comp) : comp;
    if (!parsed) return false;
    if (parsed.tag && parsed.tag !== tagOf(el)) return false;
    if (!parsed.classes.length) return !!parsed.tag;
    var own = classTokens(el);
    for (var i = 0; i < parsed.classes.length; i++) {
      if (own.indexOf(parsed.classes[i]) === -1) return false;
    }
    return true;
  }

  // Rules are the innermost blocks: a selector text without braces followed
  // by a block without braces. Read with one scan of the braces.
  function cssRules(css) {
    var rules = [];
    if (!css) return rules;
    var text = stripComments(stripMedia(css));
    var re = /[{}]/g;
    var m;
    var lastBrace = -1;
    var lastOpen = -1;
    var beforeOpen = -1;
    while ((m = re.exec(text))) {
      var at = m.index;
      if (m[0] === '{') {
        beforeOpen = lastBrace;
        lastOpen = at;
      } else if (lastOpen !== -1 && lastOpen === lastBrace) {
        addRule(rules, text.slice(beforeOpen + 1, lastOpen), text.slice(lastOpen + 1, at));
      }
      lastBrace = at;
    }
    return rules;
  }

  function addRule(rules, selector, block) {
    // A statement at-rule in front of the selector is not part of it.
    var sel = selector.replace(/@[^;]*;/g, '').trim();
    if (!sel || sel.charAt(0) === '@') return;
    var decls = parseDecls(block);
    if (!decls.size) return;
    var comps = sel.split(',').map(function (piece) { return parseCompound(lastCompound(piece)); });
    rules.push({ selector: sel, decls: decls, comps: comps });
  }

  function cssVars(css) {
    var vars = Object.create(null);
    if (!css) return vars;
    var text = stripComments(stripMedia(css));
    var n = text.length;
    var end = /[;{}]/g;
    var i = 0;
    while ((i = text.indexOf('--', i)) !== -1) {
      var j = i + 2;
      if (!/[A-Za-z]/.test(text.charAt(j))) {
        i++;
        continue;
      }
      j++;
      while (j < n && /[A-Za-z0-9_-]/.test(text.charAt(j))) j++;
      var name = text.slice(i, j);
      var k = j;
      while (k < n && /\s/.test(text.charAt(k))) k++;
      if (text.charAt(k) !== ':') {
        // Any later `--` inside this name ends at the same place.
        i = j;
        continue;
      }
      end.lastIndex = k + 1;
      var stop = end.exec(text);
      var valueEnd = stop ? stop.index : n;
      if (!(name in vars)) vars[name] = text.slice(k + 1, valueEnd).trim();
      i = valueEnd;
    }
    return vars;
  }

  var VAR_RE = /var\(\s*(--[A-Za-z0-9_-]+)\s*(?:,([^()]*))?\)/g;

  // Nested variables resolve in rounds. A cycle or a `var()` with a
  // parenthesised fallback is left unresolved (and then dropped); a value
  // that would grow without bound is treated as unresolved too.
  function resolveVars(val, vars) {
    var value = asText(val);
    for (var round = 0; round < VAR_ROUNDS && value.indexOf('var(') !== -1; round++) {
      var size = 0;
      var next = value.replace(VAR_RE, function (whole, name, fallback) {
        var sub = vars[name] ? vars[name] : fallback !== undefined ? fallback.trim() : '';
        size += sub.length;
        return size > KEEP_BLOCK_MAX ? '' : sub;
      });
      if (size > KEEP_BLOCK_MAX) return 'var(';
      if (next === value) break;
      value = next;
    }
    return value.trim();
  }

  var FLEX_DISPLAY = /^(?:flex|grid|inline-flex|inline-grid)$/i;
  var FLEX_STYLE = /display\s*:\s*(?:flex|grid|inline-flex|inline-grid)/i;

  function flexGridClasses(css, rules) {
    var set = Object.create(null);
    for (var i = 0; i < rules.length; i++) {
      var display = rules[i].decls.get('display');
      if (!display || !FLEX_DISPLAY.test(display.trim())) continue;
      var classes = compoundClasses(rules[i].selector);
      for (var c = 0; c < classes.length; c++) set[classes[c]] = true;
    }
    return set;
  }

  // Rules by the class (or else the type) every matching element must have,
  // so that an element is only tested against rules that could apply.
  function indexRules(rules) {
    var index = Object.create(null);
    for (var r = 0; r < rules.length; r++) {
      var comps = rules[r].comps;
      for (var c = 0; c < comps.length; c++) {
        var comp = comps[c];
        if (!comp) continue;
        var key = comp.classes.length ? '.' + comp.classes[0] : comp.tag;
        var list = index[key] || (index[key] = []);
        if (list[list.length - 1] !== r) list.push(r);
      }
    }
    return index;
  }

  function rulesFor(el) {
    var lists = [];
    var own = classTokens(el);
    var byTag = conv.ruleIndex[tagOf(el)];
    if (byTag) lists.push(byTag);
    for (var i = 0; i < own.length; i++) {
      var byClass = conv.ruleIndex['.' + own[i]];
      if (byClass) lists.push(byClass);
    }
    if (!lists.length) return [];
    var seen = Object.create(null);
    var found = [];
    for (var l = 0; l < lists.length; l++) {
      for (var j = 0; j < lists[l].length; j++) {
        var r = lists[l][j];
        if (seen[r]) continue;
        seen[r] = true;
        var rule = conv.rules[r];
        for (var c = 0; c < rule.comps.length; c++) {
          if (rule.comps[c] && compoundMatches(el, rule.comps[c])) {
            found.push(r);
            break;
          }
        }
      }
    }
    // Sheet order decides which of two rules wins.
    return found.sort(function (a, b) { return a - b; });
  }

  // ---------- Layout keeping: what to keep ----------

  var CHROME_RE = new RegExp('(?:^|[-_])(?:' + CHROME_CLASS.join('|') + ')(?:$|[-_])', 'i');

  function isFlexGridEl(el, flexSet) {
    var own = classTokens(el);
    for (var i = 0; i < own.length; i++) {
      if (flexSet[own[i]]) return true;
    }
    return FLEX_STYLE.test(el.getAttribute('style') || '');
  }

  function unitLike(el) {
    if (!collapsedText(el)) return false;
    return el.childElementCount >= 2 || !!el.querySelector('b,strong,img,br,svg');
  }

  function isChrome(el) {
    var tag = tagOf(el);
    if (tag === 'nav' || tag === 'footer') return true;
    var own = classTokens(el);
    for (var i = 0; i < own.length; i++) {
      if (CHROME_RE.test(own[i])) return true;
    }
    return !!el.querySelector('nav,footer');
  }

  // Only conjunctive tests, so the cheap ones go first.
  function worthKeeping(el, flexSet) {
    if (el.childElementCount < 2) return false;
    var self = isFlexGridEl(el, flexSet);
    if (!self && !similarFlexChildren(el, flexSet)) return false;
    if (isChrome(el)) return false;
    var text = collapsedText(el);
    if (!text || longerThan(text, KEEP_TEXT_MAX)) return false;
    if (!self) return true;
    var units = 0;
    for (var kid = el.firstElementChild; kid; kid = kid.nextElementSibling) {
      if (unitLike(kid) && ++units >= 2) return true;
    }
    return false;
  }

  // Two flex or grid rows of one kind (same tag, same first class) make a
  // diagram worth keeping; flex children all of different kinds do not.
  function similarFlexChildren(el, flexSet) {
    var seen = Object.create(null);
    var count = 0;
    var alike = false;
    for (var kid = el.firstElementChild; kid; kid = kid.nextElementSibling) {
      if (!isFlexGridEl(kid, flexSet)) continue;
      count++;
      var key = tagOf(kid) + ' ' + firstClass(kid);
      if (seen[key]) alike = true;
      seen[key] = true;
    }
    return count >= 2 && alike;
  }

  // ---------- Layout keeping: the kept block ----------

  var VOID_TAGS = toSet(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta',
    'source', 'track', 'wbr', 'param', 'keygen', 'frame', 'basefont', 'bgsound']);
  var HTML_NS = 'http://www.w3.org/1999/xhtml';

  function inlineKeepStyles(root, rules, vars, outerBackground) {
    var els = [root];
    var all = root.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) els.push(all[i]);
    // Elements standing on a background of their own or of a box around
    // them inside the block; ancestors come first in document order.
    var backed = new Set();
    for (var e = 0; e < els.length; e++) {
      var el = els[e];
      var props = new Map();
      var matched = rules === conv.rules ? rulesFor(el) : matchAll(el, rules);
      for (var m = 0; m < matched.length; m++) {
        rules[matched[m]].decls.forEach(function (value, prop) {
          if (KEEP_PROPS[prop]) props.set(prop, value);
        });
      }
      // The element's own style wins and is carried over whole.
      parseDecls(el.getAttribute('style') || '').forEach(function (value, prop) {
        props.set(prop, value);
      });
      var kept = new Map();
      var lostBackground = false;
      props.forEach(function (value, prop) {
        var resolved = resolveVars(value, vars);
        var ok = resolved && resolved.indexOf('var(') === -1 && !/inherit|initial|unset/i.test(resolved) &&
          SafeHtml.keepsDeclaration(prop, resolved);
        if (ok) kept.set(prop, resolved);
        else if (BACKGROUND_PROPS[prop]) lostBackground = true;
      });
      var onBackground = hasBackground(kept) || (el !== root && backed.has(el.parentNode));
      if (onBackground) backed.add(el);
      if (kept.has('color') && !colourStands(kept.get('color'), lostBackground, onBackground, outerBackground)) {
        kept.delete('color');
      }
      var parts = [];
      kept.forEach(function (value, prop) { parts.push(prop + ':' + value); });
      if (parts.length) el.setAttribute('style', parts.join(';'));
      else el.removeAttribute('style');
    }
  }

  // A text colour is chosen for the background it stands on. Where that
  // background does not come along (it could not be resolved, or it belongs
  // to a box around the block), a light colour would vanish on the white
  // paper: the colour is left out too, and the text takes the paper's own.
  var BACKGROUND_PROPS = toSet(['background', 'background-color', 'background-image']);

  // Whether a box around the element, up to the page's body, paints a
  // background of its own.
  function outerBackgroundOf(el) {
    for (var up = el.parentElement; up; up = up.parentElement) {
      var props = new Map();
      var matched = rulesFor(up);
      for (var m = 0; m < matched.length; m++) {
        conv.rules[matched[m]].decls.forEach(function (value, prop) { props.set(prop, value); });
      }
      parseDecls(up.getAttribute('style') || '').forEach(function (value, prop) { props.set(prop, value); });
      if (hasBackground(props)) return true;
    }
    return false;
  }

  function hasBackground(kept) {
    var found = false;
    kept.forEach(function (value, prop) {
      if (BACKGROUND_PROPS[prop] && !/^(?:none|transparent)$/i.test(value)) found = true;
    });
    return found;
  }

  function colourStands(colour, lostBackground, onBackground, outerBackground) {
    if (lostBackground) return false;
    return onBackground || !outerBackground || !isLightColour(colour);
  }

  var NAMED_LIGHT = toSet(['white', 'snow', 'ivory', 'ghostwhite', 'whitesmoke', 'floralwhite', 'seashell',
    'mintcream', 'azure', 'aliceblue', 'honeydew', 'linen', 'oldlace', 'lavenderblush', 'beige', 'cornsilk',
    'lightyellow', 'transparent']);

  // Light means too little contrast against white to read (under 2:1).
  function isLightColour(value) {
    var text = asText(value).replace(/!important/i, '').trim().toLowerCase();
    if (NAMED_LIGHT[text]) return true;
    var rgb = null;
    var hex = /^#([0-9a-f]{3,8})$/.exec(text);
    if (hex && (hex[1].length === 3 || hex[1].length === 4)) {
      rgb = [0, 1, 2].map(function (k) { return parseInt(hex[1].charAt(k) + hex[1].charAt(k), 16); });
    } else if (hex && (hex[1].length === 6 || hex[1].length === 8)) {
      rgb = [0, 2, 4].map(function (k) { return parseInt(hex[1].slice(k, k + 2), 16); });
    } else {
      var fn = /^rgba?\(\s*([\d.]+)%?[\s,]+([\d.]+)%?[\s,]+([\d.]+)%?/.exec(text);
      if (fn && !/%/.test(fn[0])) rgb = [+fn[1], +fn[2], +fn[3]];
    }
    if (!rgb) return false;
    var lum = rgb.map(function (c) {
      var v = Math.min(255, c) / 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    var l = 0.2126 * lum[0] + 0.7152 * lum[1] + 0.0722 * lum[2];
    return 1.05 / (l + 0.05) < 2;
  }

  function matchAll(el, rules) {
    var found = [];
    for (var r = 0; r < rules.length; r++) {
      for (var c = 0; c < rules[r].comps.length; c++) {
        if (rules[r].comps[c] && compoundMatches(el, rules[r].comps[c])) {
          found.push(r);
          break;
        }
      }
    }
    return found;
  }

  // Serialised here rather than through outerHTML: attribute values and
  // text get every `<` and `>` escaped whatever the engine's version, and
  // only attribute names a Markdown renderer recognises are left, so no
  // part of a kept block can be read as the start of other markup.
  function serialize(node, parts) {
    if (node.nodeType === 3) {
      parts.push(escapeHtmlText(node.nodeValue));
      return;
    }
    if (node.nodeType !== 1) return;
    // A form arrives here as its stand-in and leaves as a plain box.
    var name = node.localName === FORM_STANDIN ? 'div' : node.localName;
    parts.push('<' + name);
    for (var a = 0; a < node.attributes.length; a++) {
      var attr = node.attributes[a];
      parts.push(' ' + attr.name + '="' + escapeHtmlAttr(attr.value) + '"');
    }
    parts.push('>');
    if (node.namespaceURI === HTML_NS && VOID_TAGS[name]) return;
    for (var kid = node.firstChild; kid; kid = kid.nextSibling) serialize(kid, parts);
    parts.push('</' + name + '>');
  }

  // The placeholder of a missing image goes back to the page's reference,
  // without the frame the import drew around it.
  function restoreMissingImages(root) {
    var imgs = root.querySelectorAll('img[' + MISSING_ATTR + ']');
    for (var i = 0; i < imgs.length; i++) {
      imgs[i].setAttribute('src', imgs[i].getAttribute(MISSING_ATTR));
      imgs[i].removeAttribute(MISSING_ATTR);
      imgs[i].removeAttribute('title');
      imgs[i].removeAttribute('style');
    }
  }

  function keepBlockHtml(el) {
    var original = el.cloneNode(true);
    restoreMissingImages(original);
    var copy = SafeHtml.cleanTree(original, 'keep');
    inlineKeepStyles(copy, conv.rules, conv.vars, outerBackgroundOf(el));
    var parts = [];
    serialize(copy, parts);
    // A blank line would end the HTML block in Markdown and leave the rest of
    // it to be read as Markdown.
    return parts.join('').split('\n').filter(function (line) {
      return !/^[ \t]*$/.test(line);
    }).join('\n');
  }

  // ---------- Converter: driver ----------

  function resetConversion(mode, css) {
    var keep = mode === 'keep';
    var sheet = keep || mode === 'sample' ? asText(css) : '';
    conv.keep = keep;
    conv.rules = cssRules(sheet);
    conv.ruleIndex = indexRules(conv.rules);
    conv.vars = cssVars(sheet);
    conv.flexSet = flexGridClasses(sheet, conv.rules);
    conv.keepBudget = KEEP_COUNT_MAX;
    conv.mdHeadLevel = 2;
  }

  function finishLines(out) {
    return guardDestinations(out.join('\n').replace(/\n{3,}/g, '\n\n').trim());
  }

  function htmlToMd(html, opts) {
    var o = { layoutMode: 'plain', css: '' };
    if (opts) {
      if (opts.layoutMode !== undefined) o.layoutMode = opts.layoutMode;
      if (opts.css !== undefined) o.css = opts.css;
    }
    resetConversion(o.layoutMode === 'keep' ? 'keep' : 'plain', o.css);
    var body = docBody(parseDoc(html));
    var out = [];
    if (body) blockMd(body, out, '');
    return finishLines(out) + '\n';
  }

  // ---------- Layout keeping: the comparison sample ----------

  function compareLayoutModes(html, css) {
    var body = docBody(parseDoc(html));
    resetConversion('sample', css);
    if (!body) return null;
    var flexSet = conv.flexSet;
    var sample = null;
    var all = body.getElementsByTagName('*');
    for (var i = 0; i < all.length && !sample; i++) {
      if (worthKeeping(all[i], flexSet)) sample = all[i];
    }
    if (!sample) return null;
    while (sample.parentElement && sample.parentElement !== body && worthKeeping(sample.parentElement, flexSet)) {
      sample = sample.parentElement;
    }
    var out = [];
    blockMd(sample, out, '');
    return {
      plainMd: finishLines(out),
      keepHtml: keepBlockHtml(sample),
      sampleText: Array.from(collapsedText(sample)).slice(0, SAMPLE_TEXT_MAX).join('')
    };
  }

  // ---------- Editor: constants and elements ----------

  var STORE_KEY = 'zorv_html_docs_v1';
  var DEFAULT_TITLE = '未命名网页';
  var FILE_TITLE = '网页';
  var HANDOVER_TITLE = '来自 HTML';
  var HTML_MIME = 'text/html;charset=utf-8';
  var MD_MIME = 'text/markdown;charset=utf-8';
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
    if (typeof UI !== 'undefined' && UI.toast) UI.toast(message);
  }

  function alertUser(message) {
    if (typeof UI !== 'undefined' && UI.alert) return UI.alert(message);
    return Promise.resolve(true);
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

  function refreshAll() {
    var doc = store.current;
    renderList();
    paintSavedTo(doc);
    if (previewMode) setPreview(false);
    else previewSeq++;
    applyDocCss(doc ? doc.css : '');
    applyBodyClass(doc ? doc.bodyClass : '');
    if (!doc) {
      titleInput.value = '';
      editor.replaceChildren();
      srcInput.value = '';
      countEl.textContent = '';
      showPane('edit');
      return;
    }
    titleInput.value = asText(doc.title);
    showContent(doc.content);
    srcInput.value = asText(doc.content);
    updateCount();
    showPane(sourceMode ? 'src' : 'edit');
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
    docStyleEl.textContent = scopeCss(text, DEFAULT_SCOPE, { mediaWidth: width, printHit: false });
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
    return {
      title: titleOr(FILE_TITLE),
      bodyHtml: SafeHtml.html(currentContent()),
      css: docCss(),
      bodyClass: doc ? asText(doc.bodyClass) : '',
      wrap: docWrap()
    };
  }

  function exportPdf() {
    if (!store.current) return;
    persist();
    if (typeof ExportDialog === 'undefined' || typeof ExportDialog.open !== 'function') return;
    ExportDialog.open(exportArgs());
  }

  function download(name, content, type) {
    FileSaver.download(name, content, type);
  }

  var convertToMd = guarded(htmlToMd, '\n');

  // Both outputs convert the shown document in the mode the user picks;
  // answers { mode, markdown }, or null when there is nothing to convert or
  // the user cancelled.
  function convertCurrent() {
    if (!store.current) return Promise.resolve(null);
    persist();
    var html = currentContent();
    var css = docCss();
    return chooseLayoutMode(html, css).then(function (mode) {
      if (!mode) return null;
      return { mode: mode, markdown: convertToMd(html, { layoutMode: mode, css: css }) };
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

  // ---------- Editor: layout mode chooser ----------

  var MODE_CARDS = [
    {
      mode: 'plain',
      name: '标准 Markdown',
      desc: '纯 Markdown 语法。任何编辑器、任何平台都能正常显示，但并排的方块会变成一行行列表 —— 谁在谁旁边这层信息就没了。',
      source: 'plainMd'
    },
    {
      mode: 'keep',
      name: '保留版面',
      desc: '并排的方块原样保留（写成内嵌 HTML），外观跟原文档一致。样式已内联进去，离开这里也还在；但有些平台会忽略 HTML。',
      source: 'keepHtml'
    }
  ];

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The kept block is shown as it is; both renderings pass the sanitiser.
  function modePreview(markdown) {
    var html = typeof MD !== 'undefined' && MD.render ? MD.render(markdown) : '';
    var view = el('div', 'lm-view');
    var page = el('div', 'lm-page');
    page.appendChild(inertFragment(html));
    // A throwaway rendering: style elements, which would style the whole
    // application page, are simply left out.
    var styles = page.querySelectorAll('style');
    for (var i = 0; i < styles.length; i++) styles[i].remove();
    view.appendChild(page);
    return view;
  }

  function modeCard(spec, sample) {
    var card = el('div', 'lm-card');
    card.setAttribute('data-mode', spec.mode);
    var head = el('div', 'lm-head');
    head.appendChild(el('span', 'lm-dot'));
    head.appendChild(el('span', 'lm-name', spec.name));
    card.appendChild(head);
    card.appendChild(el('div', 'lm-desc', spec.desc));
    card.appendChild(modePreview(sample[spec.source]));
    return card;
  }

  function chooseLayoutMode(html, css) {
    var sample = compareLayoutModes(html, css);
    if (!sample) return Promise.resolve('plain');

    var overlay = el('div', 'ui-overlay');
    var box = el('div', 'ui-box lm-box');
    box.appendChild(el('div', 'ui-msg lm-title', '用哪种方式转成 Markdown？'));
    box.appendChild(el('div', 'lm-explain',
      '下面是你这份文档里的一处并排版面（' + sample.sampleText + '…），两种方式的差别看这里最清楚。'));
    var cards = el('div', 'lm-cards');
    var cardEls = MODE_CARDS.map(function (spec) { return modeCard(spec, sample); });
    cardEls.forEach(function (card) { cards.appendChild(card); });
    box.appendChild(cards);
    box.appendChild(el('div', 'lm-note', '两种方式产出的 .md 内容不同，转完不能互换 —— 想换要重新转一次。'));
    var buttons = el('div', 'ui-btns');
    var cancelBtn = el('button', 'ui-btn', '取消');
    var startBtn = el('button', 'ui-btn primary', '开始转换');
    cancelBtn.type = 'button';
    startBtn.type = 'button';
    buttons.appendChild(cancelBtn);
    buttons.appendChild(startBtn);
    box.appendChild(buttons);
    overlay.appendChild(box);

    var selected = 'plain';
    function select(mode) {
      selected = mode;
      cardEls.forEach(function (card) {
        card.classList.toggle('selected', card.getAttribute('data-mode') === mode);
      });
    }
    select('plain');

    return new Promise(function (resolve) {
      var done = false;
      function finish(answer) {
        if (done) return;
        done = true;
        overlay.remove();
        document.removeEventListener('keydown', onKey);
        resolve(answer);
      }
      function onKey(event) {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        finish(null);
      }
      document.addEventListener('keydown', onKey);
      overlay.addEventListener('mousedown', function (event) {
        if (event.target === overlay) finish(null);
      });
      cardEls.forEach(function (card) {
        card.addEventListener('click', function () { select(card.getAttribute('data-mode')); });
      });
      cancelBtn.addEventListener('click', function () { finish(null); });
      startBtn.addEventListener('click', function () { finish(selected); });
      document.body.appendChild(overlay);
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
    return store.peek().then(function (early) {
      if (!early) return;
      DocList.paintList(listEl, { list: early.items, currentId: early.first.id }, 'title', DEFAULT_TITLE);
      titleInput.value = asText(early.first.title);
      applyDocCss(early.first.css);
      applyBodyClass(early.first.bodyClass);
      showContent(asText(early.first.content));
      updateCount();
      setReadOnly(true);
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
    refreshAll();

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

  // A page comes with its style sheets and images as files of the same
  // batch; every local reference is matched to one of them by file name and
  // inlined, so the document owns everything it shows. What can run is
  // stripped: an imported page is only to be seen.

  var INLINE_IMG_MAX = 2 * 1024 * 1024;
  var INLINE_TOTAL_MAX = 6 * 1024 * 1024;
  var MISSING_SHOWN_MAX = 10;
  var PLACEHOLDER_PATH_MAX = 90;

  // The drop sends .xhtml files and files typed as HTML here as pages too,
  // and counts them as pages in its summary.
  var PAGE_FILE = /\.(?:html?|xhtml)$/i;
  var NOTE_FILE = /\.(?:md|markdown|txt)$/i;
  var STYLE_OR_IMAGE_FILE = /\.(?:css|png|jpg|jpeg|gif|webp|svg|bmp|avif)$/i;
  var NOT_LOCAL = /^(?:http:|https:|data:|blob:|#|\/\/)/i;
  var IMPORT_RULE = /@import\s+(?:url\(\s*)?['"]?([^'")\s;]+)['"]?\s*\)?[^;]*;/gi;

  var MEDIA_REFS = 'img[src],source[src],video[poster]';
  var MISSING_IMG_STYLE = 'width:300px!important;max-width:100%!important;height:auto!important;border-radius:8px';

  // Types for files that arrive without a usable one (a drop from some
  // systems, a file read as text).
  var MEDIA_BY_EXT = {
    png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
    svg: 'image/svg+xml', bmp: 'image/bmp', avif: 'image/avif', ico: 'image/x-icon',
    mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', ogv: 'video/ogg',
    mp3: 'audio/mpeg', m4a: 'audio/mp4', oga: 'audio/ogg', ogg: 'audio/ogg', wav: 'audio/wav'
  };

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

  // ----- Import: inert access to a parsed page -----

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

  // ----- Import: matching references to files -----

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
    if (!path || !(type ? MEDIA_BY_EXT[extensionOf(path)] === type : SHEET_ENDING.test(path))) {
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

  // ----- Import: reading files -----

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
    var dot = name.lastIndexOf('.');
    var byExt = dot < 0 ? '' : MEDIA_BY_EXT[name.slice(dot + 1).toLowerCase()] || '';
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

  // ----- Import: the placeholder -----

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

  // ----- Import: inlining one page -----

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
    var type = MEDIA_BY_EXT[extensionOf(asText(ref).trim().split(/[?#]/)[0])] || '';
    return type && (!imageOnly || /^image\//.test(type)) ? type : null;
  }

  function unique(list) {
    return list.filter(function (item, i) { return list.indexOf(item) === i; });
  }

  // ----- Import: what the editor cannot keep -----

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

  // ----- Import: a batch -----

  function isPageFile(file) {
    return PAGE_FILE.test(asText(file.name)) || asText(file.type).toLowerCase().split(';')[0].trim() === 'text/html';
  }
  function isNoteFile(file) { return !isPageFile(file) && NOTE_FILE.test(asText(file.name)); }
  function isStyleOrImage(file) { return STYLE_OR_IMAGE_FILE.test(asText(file.name)); }

  // A file chosen in the native dialog binds its document to its path.
  function bindToDisk(doc, file, outcome) {
    if (!file.diskPath) return;
    doc.filePath = String(file.diskPath);
    outcome.bound = true;
  }

  // A page that came from a path has its references read beside it; a
  // caller that knows where a batch lies (a command-line open) gives it.
  function pageFolder(file, basePath) {
    if (typeof FileSaver === 'undefined' || !FileSaver.isNative()) return '';
    if (basePath) return String(basePath).replace(/[\/\\]+$/, '');
    return file.diskPath ? FileSaver.folderOf(file.diskPath) : '';
  }

  function importPage(file, assets, outcome, basePath) {
    var title = asText(file.name).replace(PAGE_FILE, '');
    return readText(file)
      .then(function (text) { return inlineExternalAssets(text, assets, pageFolder(file, basePath), title); })
      .then(function (page) {
        if (page.css.trim()) outcome.styled = true;
        var doc = createDoc(title, page.body, page.css, page.bodyClass, page.original);
        bindToDisk(doc, file, outcome);
        outcome.made++;
        Array.prototype.push.apply(outcome.missing, page.missing);
      });
  }

  function importNote(file, outcome) {
    return readText(file).then(function (text) {
      var html = typeof MD !== 'undefined' && MD.render ? MD.render(text) : '';
      var doc = createDoc(asText(file.name).replace(NOTE_FILE, ''), inertMarkup(html), '', '');
      bindToDisk(doc, file, outcome);
      outcome.made++;
    });
  }

  function missingAlert(missing) {
    var shown = missing.slice(0, MISSING_SHOWN_MAX).join('\n');
    var more = missing.length > MISSING_SHOWN_MAX ? '\n…另有 ' + (missing.length - MISSING_SHOWN_MAX) + ' 项' : '';
    return MISSING_HEAD + shown + more + MISSING_TAIL;
  }

  function showImported() {
    store.save();
    refreshAll();
  }

  function finishImport(outcome, count) {
    showImported();
    toast('已导入 ' + count + ' 份文档' + (outcome.styled ? '（含外部样式）' : '') +
      (outcome.bound ? '，已关联源文件' : ''));
    // Not awaited: the preview builds while the user reads the alert.
    if (outcome.styled) Promise.resolve(setPreview(true)).catch(function () { /* editing pane stays */ });
    var missing = unique(outcome.missing);
    return missing.length ? alertUser(missingAlert(missing)) : undefined;
  }

  // Files are read one after another, pages first; each document is stored
  // as it is made, so a failure keeps those made before it.
  function importHtmlFiles(list, basePath) {
    var files = Array.prototype.slice.call(list || []).filter(Boolean);
    if (!files.length) return Promise.resolve();
    var assets = assetMapOf(files);
    var pages = files.filter(isPageFile);
    var notes = files.filter(isNoteFile);
    if (!pages.length && !notes.length) {
      return alertUser(files.every(isStyleOrImage) ? ONLY_ASSETS_ALERT : NOTHING_TO_OPEN_ALERT);
    }
    // Edits of the shown document still waiting for the autosave go first.
    persist();
    var outcome = { made: 0, styled: false, bound: false, missing: [] };
    var chain = Promise.resolve();
    pages.forEach(function (file) {
      chain = chain.then(function () { return importPage(file, assets, outcome, basePath); });
    });
    notes.forEach(function (file) {
      chain = chain.then(function () { return importNote(file, outcome); });
    });
    return chain.then(function () {
      return finishImport(outcome, pages.length + notes.length);
    }, function (error) {
      if (outcome.made) showImported();
      return alertUser('打开失败：' + (FileSaver.errorText(error) || '未知错误'));
    });
  }

  // `opts.basePath`: the folder the pages of the batch lie in, for callers
  // whose files carry no path of their own.
  function importFiles(list, opts) {
    if (!loaded) return Promise.resolve();
    return loaded.then(function () { return importHtmlFiles(list, opts && opts.basePath); }).then(function () {}, function (error) {
      if (typeof window.reportError === 'function') window.reportError(error);
    });
  }

  // ----- Import: the 打开 .html button -----

  // The native dialog gives each file its disk path; the browser's input
  // cannot, so its documents stay unbound.
  function openImport() {
    if (typeof FileSaver !== 'undefined' && FileSaver.isNative()) {
      var near = store.current ? asText(store.current.filePath) : '';
      return FileSaver.openFiles({ multiple: true, filters: IMPORT_FILTERS, near: near }).then(function (result) {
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

  window.HTMLEditor = {
    scopeCss: guarded(function (css, scope, opts) {
      return scopeCss(css, scope || DEFAULT_SCOPE, opts);
    }, ''),
    htmlToMd: convertToMd,
    compareLayoutModes: guarded(compareLayoutModes, null),
    init: init,
    loadDoc: loadDoc,
    importFiles: importFiles,
    showFile: guarded(showFile, false),
    // For checking an import by hand: the inlining of one page against a
    // list of files, and the image shown for a missing one.
    inlineExternalAssets: function (rawHtml, files, folder) {
      return inlineExternalAssets(rawHtml, assetMapOf(Array.prototype.slice.call(files || [])), folder).then(function (page) {
        delete page.original;
        return page;
      });
    },
    missingImgPlaceholder: guarded(missingImgPlaceholder, '')
  };
})();
