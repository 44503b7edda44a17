/*
 * KeepLayout: the part of the HTML-to-Markdown conversion that keeps a
 * page's side-by-side layouts (rows of boxes, grids, diagrams) as blocks of
 * markup with the page's style written into them, so they look the same
 * wherever the Markdown goes.
 *
 * The page's style sheet is read once per conversion into a sheet of facts
 * (its rules, indexed, its variables, its flex and grid classes), which the
 * conversion carries along and hands back here for every block.
 */
(function () {
  'use strict';

  var toSet = SafeHtml.toSet;
  var asText = Strings.asText;
  var tagOf = InertPage.tagOf;
  var classTokens = InertPage.classTokens;
  var firstClass = InertPage.firstClass;
  var collapsedText = InertPage.collapsedText;
  var longerThan = InertPage.longerThan;
  var FORM_STANDIN = InertPage.FORM_STANDIN;
  var MISSING_ATTR = InertPage.MISSING_ATTR;

  // The width at which a kept block's conditional rules are read: the page
  // as it was read on a desktop screen, where its side-by-side layouts
  // hold, and not as on a phone.
  var KEEP_MEDIA_WIDTH = 1024;
  var KEEP_BLOCK_MAX = 60 * 1024;
  var KEEP_TEXT_MAX = 600;
  var VAR_ROUNDS = 6;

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

  // ---------- Writing markup ----------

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
    return ScopeCss.mediaMatches(cond, KEEP_MEDIA_WIDTH, false);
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

  function rulesFor(sheet, el) {
    var lists = [];
    var own = classTokens(el);
    var byTag = sheet.ruleIndex[tagOf(el)];
    if (byTag) lists.push(byTag);
    for (var i = 0; i < own.length; i++) {
      var byClass = sheet.ruleIndex['.' + own[i]];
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
        var rule = sheet.rules[r];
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

  function inlineKeepStyles(root, sheet, outerBackground) {
    var rules = sheet.rules;
    var vars = sheet.vars;
    var els = [root];
    var all = root.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) els.push(all[i]);
    // Elements standing on a background of their own or of a box around
    // them inside the block; ancestors come first in document order.
    var backed = new Set();
    for (var e = 0; e < els.length; e++) {
      var el = els[e];
      var props = new Map();
      var matched = rulesFor(sheet, el);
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
  function outerBackgroundOf(el, sheet) {
    for (var up = el.parentElement; up; up = up.parentElement) {
      var props = new Map();
      var matched = rulesFor(sheet, up);
      for (var m = 0; m < matched.length; m++) {
        sheet.rules[matched[m]].decls.forEach(function (value, prop) { props.set(prop, value); });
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

  function keepBlockHtml(el, sheet) {
    var original = el.cloneNode(true);
    restoreMissingImages(original);
    var copy = SafeHtml.cleanTree(original, 'keep');
    inlineKeepStyles(copy, sheet, outerBackgroundOf(el, sheet));
    var parts = [];
    serialize(copy, parts);
    // A blank line would end the HTML block in Markdown and leave the rest of
    // it to be read as Markdown.
    return parts.join('').split('\n').filter(function (line) {
      return !/^[ \t]*$/.test(line);
    }).join('\n');
  }

  // ---------- The sheet of a conversion ----------

  // What a conversion needs to know of the page's style sheet, read once.
  function readSheet(css) {
    var text = asText(css);
    var rules = cssRules(text);
    return {
      rules: rules,
      ruleIndex: indexRules(rules),
      vars: cssVars(text),
      flexSet: flexGridClasses(text, rules)
    };
  }

  window.KeepLayout = {
    BLOCK_MAX: KEEP_BLOCK_MAX,
    readSheet: readSheet,
    worthKeeping: worthKeeping,
    blockHtml: keepBlockHtml
  };
})();
