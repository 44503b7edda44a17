/*
 * HtmlToMd: converts a page to Markdown, in one of two modes: plain, where
 * every layout becomes Markdown's own lists, tables and paragraphs, or
 * keep, where side-by-side layouts stay as markup (see KeepLayout). The
 * Markdown workbench converts opened pages through it, the HTML editor its
 * documents.
 *
 * Documents come from anywhere, and the page around them can reach the disk
 * through the shell's bridge. So every document is parsed in a detached,
 * inert document, and nothing the converter writes may carry a script, an
 * event handler or a script address, however the Markdown is rendered later.
 *
 * A conversion's state (its mode, the page's style sheet, the budget of
 * kept blocks, the level of the last heading) lives in a context made for
 * it and passed down the walk, so conversions never share anything.
 */
(function () {
  'use strict';

  var toSet = SafeHtml.toSet;
  var asText = Strings.asText;
  var tagOf = InertPage.tagOf;
  var firstClass = InertPage.firstClass;
  var collapse = InertPage.collapse;
  var collapsedText = InertPage.collapsedText;
  var longerThan = InertPage.longerThan;
  var MISSING_ATTR = InertPage.MISSING_ATTR;
  var parseDoc = InertPage.parseDoc;
  var docBody = InertPage.docBody;

  // ---------- Constants ----------

  var KEEP_COUNT_MAX = 24;
  var CARD_TEXT_MAX = 160;
  var CARD_TITLE_MAX = 40;
  var SAMPLE_TEXT_MAX = 40;
  var BADGE_MAX = 4;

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

  var PUNCT_RE = /[\p{P}\p{S}]/u;
  var SPACE_RUN = /[ \t]+/g;

  // ---------- Small helpers ----------

  function repeat(ch, n) {
    var s = '';
    for (var i = 0; i < n; i++) s += ch;
    return s;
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

  function blockMd(ctx, node, out, indent) {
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
        ctx.mdHeadLevel = +level[1];
        out.push(repeat('#', ctx.mdHeadLevel) + ' ' + headingText(kid), '');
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
          blockMd(ctx, kid, inner, '');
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

      if (ctx.keep && ctx.keepBudget > 0 && KeepLayout.worthKeeping(kid, ctx.sheet.flexSet)) {
        var kept = KeepLayout.blockHtml(kid, ctx.sheet);
        if (kept.length <= KeepLayout.BLOCK_MAX) {
          out.push(kept, '');
          ctx.keepBudget--;
          continue;
        }
      }

      var bar = cardHead(kid);
      if (bar) {
        out.push(repeat('#', Math.min(6, ctx.mdHeadLevel + 1)) + ' ' + bar.title, '');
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

      blockMd(ctx, kid, out, indent);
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

  // ---------- Converter: driver ----------

  // A fresh context for one conversion. The sample of the layout chooser
  // reads the sheet without keeping anything.
  function newConversion(mode, css) {
    var keep = mode === 'keep';
    return {
      keep: keep,
      sheet: KeepLayout.readSheet(keep || mode === 'sample' ? asText(css) : ''),
      keepBudget: KEEP_COUNT_MAX,
      mdHeadLevel: 2
    };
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
    var ctx = newConversion(o.layoutMode === 'keep' ? 'keep' : 'plain', o.css);
    var body = docBody(parseDoc(html));
    var out = [];
    if (body) blockMd(ctx, body, out, '');
    return finishLines(out) + '\n';
  }

  // ---------- Converter: the sample the layout chooser shows ----------

  function compareLayoutModes(html, css) {
    var body = docBody(parseDoc(html));
    var ctx = newConversion('sample', css);
    if (!body) return null;
    var flexSet = ctx.sheet.flexSet;
    var worthKeeping = KeepLayout.worthKeeping;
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
    blockMd(ctx, sample, out, '');
    return {
      plainMd: finishLines(out),
      keepHtml: KeepLayout.blockHtml(sample, ctx.sheet),
      sampleText: Array.from(collapsedText(sample)).slice(0, SAMPLE_TEXT_MAX).join('')
    };
  }

  window.HtmlToMd = {
    convert: SafeHtml.guarded(htmlToMd, '\n'),
    compareLayoutModes: SafeHtml.guarded(compareLayoutModes, null)
  };
})();
