/*
 * ScopeCss: confines a document's style sheet to the element that shows the
 * document, and answers which media queries hold at a given width.
 *
 * The HTML editor, the Markdown preview and the export all show documents
 * inside the application's own page, whose interface a document must not
 * restyle; each of them scopes the document's sheet through here, so the
 * scoper loads before all of them.
 */
(function () {
  'use strict';

  var asText = Strings.asText;

  // The HTML editor's own element, for callers that name no scope.
  var DEFAULT_SCOPE = '#html-editor';

  var PX_PER_PT = 96 / 72;
  var PX_PER_MM = 96 / 25.4;
  var PX_PER_EM = 16;
  // Half a pixel either way: widths measured from layout are fractional.
  var MEDIA_TOLERANCE = 0.5;

  var WS_RUN = /\s+/g;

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

  window.ScopeCss = {
    scope: SafeHtml.guarded(scopeCss, ''),
    mediaMatches: mediaMatches,
    DEFAULT_SCOPE: DEFAULT_SCOPE
  };
})();
