/*
 * MdPreview: the Markdown workbench's preview, brought up to the text after edits.
 * It does only the work an edit needs: only the stretch an edit touched is
 * parsed again (a document whose footnotes or headings reach across blocks is
 * parsed whole), and only the top-level blocks whose markup changed are made inert
 * and put into the page. The result is the same page a full replacement would give.
 *
 * Each shown block carries the source line it starts at, so that the caret's
 * line finds its block in the preview.
 */
(function () {
  'use strict';

  // The preview element, and where the editor's caret is (-1 for nowhere):
  // an edit is found from the caret.
  var preview = null;
  var caretAt = function () { return -1; };

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  // [start, old end, new end] of the one stretch that differs between `old`
  // and `text`, found from the caret: typing leaves it after the change.
  // Failing that, the change is taken for a plain insertion or deletion at
  // the first difference. Answers null when neither holds up.
  function changedSpan(old, text, caret) {
    var shortest = Math.min(old.length, text.length);
    var grown = text.length - old.length;
    var head = clamp(caret - Math.max(0, grown), 0, shortest);
    if (old.slice(0, head) !== text.slice(0, head)) return null;
    while (head < shortest && old.charCodeAt(head) === text.charCodeAt(head)) head++;
    var tail = clamp(text.length - caret, 0, shortest - head);
    if (old.slice(old.length - tail) !== text.slice(text.length - tail)) {
      tail = grown >= 0 ? old.length - head : text.length - head;
      if (old.slice(old.length - tail) !== text.slice(text.length - tail)) return null;
    }
    while (tail < shortest - head && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail)) tail++;
    return [head, old.length - tail, text.length - tail];
  }

  // ---------- Preview: rendering by top-level blocks ----------
  //
  // The rendered document is cut into top-level blocks as the renderer
  // writes it. Each block's markup is compared with what the preview already
  // shows; only the changed stretch is made inert and replaced, and every
  // unchanged block keeps its nodes (and its loaded images).
  //
  // Cutting is exact only where the HTML parser is back in its initial state
  // between two blocks: a raw `<div>` left open by one block holds the
  // following ones. The renderer's own markup is always balanced; a block
  // with raw HTML is checked by parsing it followed by a marker element,
  // which stands directly in the body only if nothing was left open (no open
  // element, no formatting element to reconstruct, no table to foster-parent
  // into, no raw-text element that swallows it). Blocks that leave something
  // open are joined with the ones after them until the state is clean again.

  // Units: consecutive blocks shown by one stretch of nodes.
  //   key    their markup, with the task boxes' random ids masked
  //   first  the key of their first block
  //   count  how many blocks
  //   nodes  their top-level nodes in the preview
  //   clean  the parser is in its initial state after them
  var units = null;
  var CUT_ATTR = 'data-zorv-cut';
  var cutToken = 'k' + Math.floor(Math.random() * 1e9).toString(36);
  // Things whose effect reaches past any block boundary: a frameset can
  // replace the whole body, and a form's pointer outlives its element.
  var WHOLE_DOCUMENT_TAGS = /<(?:frameset|form)[\s/>]/i;
  // The task-list plugin numbers its boxes at random on every render.
  var TASK_ID = /((?:id|for)="task-item-)-?\d+"/g;

  function cutMark(i) {
    return '<abbr ' + CUT_ATTR + '="' + cutToken + '-' + i + '"></abbr>';
  }

  function isCutMark(node, i) {
    return node.nodeType === 1 && node.localName === 'abbr' &&
      node.getAttribute(CUT_ATTR) === cutToken + '-' + i;
  }

  // Only blocks with raw markup can hold task boxes (the plugin writes them
  // as raw inline HTML).
  function keyOf(html, raw) {
    return !raw || html.indexOf('task-list-item-checkbox') === -1 ? html : html.replace(TASK_ID, '$1"');
  }

  // The engine's parse and renderer, writing block by block: the same loop
  // as the renderer's own, so the joined blocks are exactly MdEngine.render.
  // The block anchors come from the same tokens (top level, with source
  // lines), as MdEngine.blockAnchors finds them.
  function renderBlocks(text) {
    var engine = MdEngine.md;
    if (!engine || !engine.renderer || typeof engine.parse !== 'function') {
      lastParse = null;
      var whole = MdEngine.render(text);
      return { html: whole ? [whole] : [], raw: [true], anchors: MdEngine.blockAnchors(text) };
    }
    var parsed = (lastParse && reparseEdit(engine, lastParse, text)) || parseWhole(engine, text);
    lastParse = parsed;
    var blocks = parsed.blocks;
    var html = new Array(blocks.length);
    var raw = new Array(blocks.length);
    var anchors = [];
    for (var i = 0; i < blocks.length; i++) {
      html[i] = blocks[i].html;
      raw[i] = blocks[i].raw;
      for (var a = 0; a < blocks[i].anchors.length; a++) anchors.push(blocks[i].anchors[a]);
    }
    return { html: html, raw: raw, anchors: anchors };
  }

  // Top-level blocks of `source`, whose first line is line `firstLine` of
  // the document: { html, raw, start, end (source lines, end excluded),
  // anchors, heading }, and whether the text holds anything whose effect
  // reaches other blocks (link reference definitions, footnotes).
  function parseBlocks(engine, source, firstLine) {
    var env = {};
    var tokens = engine.parse(source, env);
    var renderer = engine.renderer;
    var rules = renderer.rules;
    var options = engine.options;
    var blocks = [];
    var block = null;
    var depth = 0;
    for (var i = 0; i < tokens.length; i++) {
      var token = tokens[i];
      // Nesting, not the tokens' level, marks the top: the footnote list's
      // tokens all claim level 0.
      // A top-level token that wrote nothing leaves its block open for the
      // next one, as the renderer's output has nothing to cut there.
      if (depth === 0 && token.nesting >= 0 && (!block || block.html !== '')) {
        if (block) blocks.push(block);
        block = {
          html: '', raw: false, anchors: [], heading: false,
          start: token.map ? token.map[0] + firstLine : -1,
          end: token.map ? token.map[1] + firstLine : -1
        };
      }
      if (token.map && depth === 0) block.end = token.map[1] + firstLine;
      // The block anchors come from the tokens parsed here anyway, so that an
      // edit parses the document once.
      var rootTag = token.level === 0 && token.map ? MdEngine.rootTagOf(token.type) : null;
      if (rootTag) block.anchors.push({ line: token.map[0] + firstLine, re: rootTag });
      var type = token.type;
      if (type === 'inline') {
        var children = token.children;
        block.html += renderer.renderInline(children, options, env);
        if (!block.raw && children) {
          for (var j = 0; j < children.length; j++) {
            if (children[j].type === 'html_inline') { block.raw = true; break; }
          }
        }
      } else if (rules[type] !== undefined) {
        block.html += rules[type](tokens, i, options, env, renderer);
      } else {
        block.html += renderer.renderToken(tokens, i, options, env);
      }
      if (type === 'html_block') block.raw = true;
      if (type === 'heading_open') block.heading = true;
      depth += token.nesting;
    }
    if (block && block.html !== '') blocks.push(block);
    var global = !!env.footnotes || (!!env.references && Object.keys(env.references).length > 0);
    return { blocks: blocks, global: global };
  }

  function parseWhole(engine, text) {
    var parsed = parseBlocks(engine, text, 0);
    return { text: text, lineStarts: lineStartsOf(text), blocks: parsed.blocks, global: parsed.global };
  }

  // ---------- Re-parsing only what an edit touched ----------

  // The last parse, kept so that an edit parses only the blocks around it;
  // everything before and after is taken from here, lines shifted.
  var lastParse = null;
  // How often a window that did not end on a block boundary is widened
  // before the whole document is parsed instead.
  var WIDEN_TRIES = 3;

  function lineStartsOf(text) {
    var starts = [0];
    for (var i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
    return starts;
  }

  // The line holding character `offset`.
  function lineAt(starts, offset) {
    var lo = 0;
    var hi = starts.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  function countLines(text, from, to) {
    var n = 0;
    for (var i = text.indexOf('\n', from); i !== -1 && i < to; i = text.indexOf('\n', i + 1)) n++;
    return n;
  }

  // Markdown's blocks depend on what precedes them only through the lines
  // where they start: from a block that starts well before the edit, the
  // parser goes as it did before. And once the new
  // text has a block starting where an old block (past the edit) starts,
  // everything from there on parses as it did. So the edit is parsed from
  // the last block starting before it to the first block starting after it,
  // and that block must start a block again; otherwise the stretch grows.
  // Headings (their ids count earlier headings of the same name), link
  // reference definitions and footnotes reach across blocks: a document or
  // edit with those is parsed whole.
  function reparseEdit(engine, last, text) {
    if (last.global || text.indexOf('\r') !== -1) return null;
    var old = last.text;
    var span = changedSpan(old, text, caretAt()) || differingStretch(old, text);
    var starts = last.lineStarts;
    var blocks = last.blocks;
    var firstChanged = lineAt(starts, span[0]);
    var lastChanged = lineAt(starts, span[1]);
    var lineShift = countLines(text, span[0], span[2]) - countLines(old, span[0], span[1]);
    var charShift = text.length - old.length;

    // One block further back: a block may start only because of the line
    // after its first (a table's delimiter row ends the paragraph above it).
    var from = blocksStartingBefore(blocks, firstChanged) - 2;
    var startLine = from >= 0 ? blocks[from].start : 0;
    if (from < 0) from = 0;
    var to = from;
    while (to < blocks.length && blocks[to].start <= lastChanged) to++;

    for (var tries = 0, widen = 1; tries < WIDEN_TRIES; tries++, widen *= 4) {
      var next = Math.min(to + widen - 1, blocks.length);
      var stretch = parseStretch(engine, last, text, startLine, from, next, lineShift, charShift);
      if (stretch === false) return null;
      if (stretch) return stretch;
      if (next >= blocks.length) return null;
    }
    return null;
  }

  // Parses the new text from `startLine` to the end of old block `next`
  // (or to the end of the text), answering the whole new parse, null when
  // that block no longer starts a block, false when the stretch reaches
  // across blocks (headings, references, footnotes).
  function parseStretch(engine, last, text, startLine, from, next, lineShift, charShift) {
    var blocks = last.blocks;
    var starts = last.lineStarts;
    var oldStarts = starts.length;
    var atEnd = next >= blocks.length;
    var beginAt = startLine < oldStarts ? starts[startLine] : last.text.length;
    var stopAt = text.length;
    if (!atEnd) {
      var oldStop = blocks[next].end < oldStarts ? starts[blocks[next].end] : last.text.length;
      stopAt = oldStop + charShift;
    }
    var parsed = parseBlocks(engine, text.slice(beginAt, stopAt), startLine);
    if (parsed.global) return false;
    var fresh = parsed.blocks;
    var keepFrom = fresh.length;
    if (!atEnd) {
      var boundary = blocks[next].start + lineShift;
      keepFrom = -1;
      for (var k = 0; k < fresh.length; k++) {
        if (fresh[k].start === boundary) { keepFrom = k; break; }
      }
      if (keepFrom < 0) return null;
    }
    for (var h = 0; h < keepFrom; h++) if (fresh[h].heading) return false;
    for (var o = from; o < next; o++) if (blocks[o].heading) return false;

    var result = blocks.slice(0, from).concat(fresh.slice(0, keepFrom));
    for (var t = next; t < blocks.length; t++) result.push(lineShift ? shifted(blocks[t], lineShift) : blocks[t]);
    return { text: text, lineStarts: lineStartsOf(text), blocks: result, global: false };
  }

  // [start, old end, new end] of what differs, by comparing the two texts
  // from both ends: for a replaced selection, which the caret cannot place.
  function differingStretch(old, text) {
    var shortest = Math.min(old.length, text.length);
    var head = 0;
    while (head < shortest && old.charCodeAt(head) === text.charCodeAt(head)) head++;
    var tail = 0;
    while (tail < shortest - head && old.charCodeAt(old.length - 1 - tail) === text.charCodeAt(text.length - 1 - tail)) tail++;
    return [head, old.length - tail, text.length - tail];
  }

  // How many blocks start before `line` (the blocks are in line order).
  function blocksStartingBefore(blocks, line) {
    var lo = 0;
    var hi = blocks.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (blocks[mid].start < line) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function shifted(block, lines) {
    return {
      html: block.html, raw: block.raw, heading: block.heading,
      start: block.start + lines, end: block.end + lines,
      anchors: block.anchors.map(function (a) { return { line: a.line + lines, re: a.re }; })
    };
  }

  // Parses like the sanitiser does (a body, after an empty element) and says
  // whether the marker after `html` stands last, directly in the body.
  function endsClean(html) {
    var doc = new DOMParser().parseFromString('<remove></remove>' + html + cutMark('end'), 'text/html');
    var last = doc.body ? doc.body.lastChild : null;
    return !!last && isCutMark(last, 'end');
  }

  // Where the parser is clean again, for blocks [from, limit) of which some
  // hold raw HTML: one parse of the whole stretch with a marker after each
  // block. A marker standing directly in the body right after another one
  // (or at the start) proves the block between them clean on its own.
  function cleanAfterInStretch(html, from, limit) {
    var parts = [];
    for (var i = from; i < limit; i++) parts.push(html[i], cutMark(i));
    var doc = new DOMParser().parseFromString('<remove></remove>' + parts.join(''), 'text/html');
    var top = {};
    var child = doc.body ? doc.body.firstChild : null;
    for (; child; child = child.nextSibling) {
      if (child.nodeType === 1 && child.localName === 'abbr') {
        var value = child.getAttribute(CUT_ATTR) || '';
        if (value.indexOf(cutToken + '-') === 0) top[value.slice(cutToken.length + 1)] = true;
      }
    }
    return top;
  }

  // An open table moves what follows it in front of itself, markers
  // included: a marker standing in the body then proves nothing about the
  // block before it, so a stretch with raw table markup is not read that way.
  var TABLE_MARKUP = /<\/?(?:table|tbody|thead|tfoot|tr|td|th|caption|colgroup|col)[\s/>]/i;

  // Groups blocks from `from` on into clean units, up to `limit` at least.
  // `extend(pos)` is asked for a new limit when a group runs past the old
  // one. Answers [[start, end, clean], ...].
  function planGroups(html, raw, from, limit, extend) {
    var n = html.length;
    var groups = [];
    var pos = from;
    var top = {};
    // The stretch parse saw the document exactly as far as its markers
    // stood in the body one after another.
    var exact = false;
    var restarts = 8;

    function stretch(at) {
      top = {};
      exact = false;
      for (var f = at; f < limit; f++) if (raw[f] && TABLE_MARKUP.test(html[f])) return;
      for (var i = at; i < limit; i++) {
        if (raw[i]) {
          top = cleanAfterInStretch(html, at, limit);
          exact = true;
          return;
        }
      }
    }

    stretch(pos);
    while (pos < limit) {
      if (!raw[pos]) {
        groups.push([pos, pos + 1, true]);
        exact = exact && !!top[pos];
        pos += 1;
        continue;
      }
      if (exact && top[pos]) {
        groups.push([pos, pos + 1, true]);
        pos += 1;
        continue;
      }
      // A stretch that runs to the end of the document is not asked whether
      // it ends clean: nothing follows it, and while it stays last it is
      // kept as it is.
      var end = findCleanEnd(html, pos, limit, top);
      groups.push([pos, end, end < n]);
      pos = end;
      if (pos > limit) limit = extend(pos);
      // Past a verified end the parser is clean: a fresh stretch parse from
      // there is exact again. Bounded, so that a document full of open
      // elements does not parse its rest once per element.
      if (restarts-- > 0) stretch(pos);
      else exact = false;
    }
    return groups;
  }

  // The first end after `start` at which the blocks [start, end) leave the
  // parser clean; the document's end when none does. Candidates are the
  // next two blocks, then the ends the stretch parse saw as clean, then ever
  // longer spans, so that a block left open to the end costs a few parses,
  // not one per block.
  function findCleanEnd(html, start, limit, top) {
    var n = html.length;
    var candidates = [start + 1, start + 2];
    for (var i = start + 2; i < limit && candidates.length < 12; i++) if (top[i]) candidates.push(i + 1);
    for (var span = 8; start + span < n && candidates.length < 24; span *= 2) candidates.push(start + span);
    candidates.sort(function (x, y) { return x - y; });
    var last = start;
    for (var c = 0; c < candidates.length; c++) {
      var end = candidates[c];
      if (end <= last || end >= n) continue;
      last = end;
      if (endsClean(html.slice(start, end).join(''))) return end;
    }
    return n;
  }

  function unitMatches(unit, keys, at) {
    if (at + unit.count > keys.length) return false;
    if (unit.count === 1) return unit.key === keys[at];
    return unit.key === keys.slice(at, at + unit.count).join('');
  }

  function dropNodes(unit) {
    for (var i = 0; i < unit.nodes.length; i++) {
      var node = unit.nodes[i];
      if (node.parentNode === preview) preview.removeChild(node);
    }
  }

  // How far ahead an unchanged block may be found among the old ones in the
  // changed stretch, unless the next blocks agree too. A block that merely
  // repeats (a rule, an empty item) must not pull the match past everything
  // that could still be kept.
  var REUSE_REACH = 32;
  var REUSE_RUN = 3;

  // Old units in the changed stretch, by the key of their first block.
  function indexUnits(old, from, to) {
    var byKey = new Map();
    for (var i = from; i < to; i++) {
      var list = byKey.get(old[i].first);
      if (list) list.push(i);
      else byKey.set(old[i].first, [i]);
    }
    return byKey;
  }

  // An old unit that shows blocks [pos, ...) unchanged, after `after` in the
  // old order; or -1.
  function findReusable(old, byKey, keys, pos, after, n) {
    var list = byKey.get(keys[pos]);
    if (!list) return -1;
    for (var i = 0; i < list.length; i++) {
      var j = list[i];
      if (j <= after) continue;
      var unit = old[j];
      if (!unitMatches(unit, keys, pos) || !(unit.clean || pos + unit.count === n)) continue;
      if (j - after <= REUSE_REACH) return j;
      // Far ahead: only when a run of blocks agrees, not one that repeats.
      var at = pos + unit.count;
      var run = 1;
      for (var k = j + 1; run < REUSE_RUN && k < old.length && unitMatches(old[k], keys, at); k++) {
        at += old[k].count;
        run++;
      }
      if (run >= REUSE_RUN) return j;
    }
    return -1;
  }

  // Puts the rendering of `text` into the preview, made inert, replacing
  // only what changed since the last time. Answers the block anchors.
  function paintPreview(text) {
    var rendered = renderBlocks(text);
    var html = rendered.html;
    var raw = rendered.raw;
    var n = html.length;
    var keys = html.map(function (block, i) { return keyOf(block, raw[i]); });

    if (units === null) {
      preview.replaceChildren();
      units = [];
    }
    var old = units;

    var whole = false;
    for (var r = 0; r < n && !whole; r++) whole = raw[r] && WHOLE_DOCUMENT_TAGS.test(html[r]);

    // Unchanged blocks at the start and at the end keep their nodes. A unit
    // that leaves the parser unclean is only kept where it is still last.
    var headUnits = 0;
    var headBlocks = 0;
    var tailUnits = 0;
    var tailBlocks = 0;
    if (!whole) {
      while (headUnits < old.length && unitMatches(old[headUnits], keys, headBlocks) &&
        (old[headUnits].clean || headBlocks + old[headUnits].count === n)) {
        headBlocks += old[headUnits].count;
        headUnits++;
      }
      while (tailUnits < old.length - headUnits) {
        var unit = old[old.length - 1 - tailUnits];
        var at = n - tailBlocks - unit.count;
        if (at < headBlocks || !unitMatches(unit, keys, at)) break;
        tailBlocks += unit.count;
        tailUnits++;
      }
    }

    // The changed stretch, block by block: a block that an old unit still
    // shows unchanged keeps that unit; the others are grouped into new
    // units. A new group that leaves something open swallows what follows
    // it, kept units at the end included, until the parser is clean again.
    var tailStart = old.length - tailUnits;
    var byKey = whole ? new Map() : indexUnits(old, headUnits, tailStart);
    var middle = [];   // in order: { reuse: index } or { group: [start, end, clean] }
    var groups = [];
    var lastReused = headUnits - 1;
    var pos = headBlocks;
    var limit = n - tailBlocks;
    // A group that ran past where it was asked to stop ends there, unless
    // it ran into the kept units at the end, which it then takes in.
    var absorb = function (end) {
      var edge = n - tailBlocks;
      if (end <= edge) return end;
      while (tailUnits > 0 && edge < end) {
        edge += old[old.length - tailUnits].count;
        tailUnits--;
      }
      tailBlocks = n - edge;
      return edge;
    };
    var flush = function (upTo) {
      if (pos >= upTo) return;
      var made = whole ? [[pos, n, false]] : planGroups(html, raw, pos, upTo, absorb);
      for (var m = 0; m < made.length; m++) {
        middle.push({ group: groups.length });
        groups.push(made[m]);
      }
      pos = made[made.length - 1][1];
    };
    while (pos < limit) {
      var start = pos;
      var reuse = -1;
      for (var q = pos; q < limit && reuse < 0; q++) {
        reuse = whole ? -1 : findReusable(old, byKey, keys, q, lastReused, n);
        if (reuse >= 0) start = q;
      }
      if (reuse < 0) {
        flush(limit);
        break;
      }
      flush(start);
      if (pos > start) {
        // A new group ran over the unit found: look again from there.
        limit = n - tailBlocks;
        continue;
      }
      middle.push({ reuse: reuse });
      lastReused = reuse;
      pos = start + old[reuse].count;
      limit = n - tailBlocks;
    }
    tailStart = old.length - tailUnits;

    // One pass of the sanitiser over every new group, a marker after each
    // clean one to cut its result apart again. Each group starts and ends
    // with the parser clean, so parsing them together is parsing each alone.
    // Only a last group that leaves the parser unclean goes without one.
    var parts = [];
    var marked = 0;
    for (var g = 0; g < groups.length; g++) {
      parts.push(html.slice(groups[g][0], groups[g][1]).join(''));
      if (groups[g][2]) {
        parts.push(cutMark(g));
        marked++;
      }
    }
    var fresh = groups.length ? confineStyles(SafeHtml.fragment(parts.join(''))) : document.createDocumentFragment();
    var made = [];
    var nodes = [];
    var node = fresh.firstChild;
    while (node) {
      var after = node.nextSibling;
      if (made.length < groups.length && groups[made.length][2] && isCutMark(node, made.length)) {
        fresh.removeChild(node);
        made.push(nodes);
        nodes = [];
      } else {
        nodes.push(node);
      }
      node = after;
    }
    var complete = made.length === marked &&
      (marked === groups.length ? nodes.length === 0 : marked === groups.length - 1);
    if (marked < groups.length) made.push(nodes);

    if (!complete) {
      // The sanitiser did not keep a marker where it stood: never guess,
      // show the whole document as one stretch.
      for (var u = 0; u < old.length; u++) dropNodes(old[u]);
      preview.replaceChildren(confineStyles(SafeHtml.fragment(html.join(''))));
      units = [{ key: keys.join(''), first: keys[0], count: n, nodes: Array.prototype.slice.call(preview.childNodes), clean: false }];
      return rendered.anchors;
    }

    // Old units of the stretch that are not kept leave; the new ones go in
    // before the next kept unit, from the back, so each has its place.
    var kept = {};
    for (var c = 0; c < middle.length; c++) if (middle[c].reuse !== undefined) kept[middle[c].reuse] = true;
    for (var d = headUnits; d < tailStart; d++) if (!kept[d]) dropNodes(old[d]);
    var ref = null;
    for (var t = tailStart; t < old.length && !ref; t++) if (old[t].nodes.length) ref = old[t].nodes[0];
    // Nothing kept in between (a new document, or one changed stretch):
    // the new nodes go in at once, in the order the sanitiser gave them.
    var allNew = middle.every(function (m) { return m.reuse === undefined; });
    if (allNew) preview.insertBefore(fresh, ref);
    var result = new Array(middle.length);
    for (var e = middle.length - 1; e >= 0; e--) {
      var entry = middle[e];
      var unitNow;
      if (entry.reuse !== undefined) {
        unitNow = old[entry.reuse];
      } else {
        var group = groups[entry.group];
        unitNow = {
          key: group[1] - group[0] === 1 ? keys[group[0]] : keys.slice(group[0], group[1]).join(''),
          first: keys[group[0]],
          count: group[1] - group[0],
          nodes: made[entry.group],
          clean: group[2]
        };
        if (!allNew && unitNow.nodes.length) {
          var batch = document.createDocumentFragment();
          for (var f = 0; f < unitNow.nodes.length; f++) batch.appendChild(unitNow.nodes[f]);
          preview.insertBefore(batch, ref);
        }
      }
      if (unitNow.nodes.length) ref = unitNow.nodes[0];
      result[e] = unitNow;
    }

    units = old.slice(0, headUnits).concat(result, old.slice(tailStart));
    return rendered.anchors;
  }

  // A document's own style elements are for its paper: their rules are
  // confined to the preview (html and body meaning the paper itself), so
  // that no document can restyle or hide the application around it.
  function confineStyles(fragment) {
    var styles = fragment.querySelectorAll('style');
    for (var i = 0; i < styles.length; i++) {
      styles[i].textContent = ScopeCss.scope(styles[i].textContent, '#md-preview');
    }
    return fragment;
  }

  // ---------- Anchors ----------

  // The preview's children and their lines as last painted, for finding the
  // caret's block without reading attributes back.
  var anchorCache = null;

  function paintAnchors(anchors) {
    var children = preview.children;
    var els = [];
    var lines = [];
    if (!anchors.length) {
      for (var k = 0; k < children.length; k++) {
        children[k].removeAttribute('data-line');
        els.push(children[k]);
        lines.push(0);
      }
      anchorCache = { els: els, lines: lines };
      return;
    }
    var lastLine = anchors[anchors.length - 1].line;
    var next = 0;
    // A search that failed for a tag from some anchor on fails from every
    // later one too; remembering that keeps stray elements from costing a
    // scan of the remaining anchors each.
    var failedFrom = Object.create(null);
    for (var i = 0; i < children.length; i++) {
      var el = children[i];
      var tag = el.tagName.toUpperCase();
      var found = -1;
      if (!(failedFrom[tag] <= next)) {
        for (var a = next; a < anchors.length; a++) {
          if (anchors[a].re.test(tag)) { found = a; break; }
        }
        if (found < 0) failedFrom[tag] = next;
      }
      var line;
      if (found >= 0) {
        line = anchors[found].line;
        next = found + 1;
      } else {
        line = lastLine;
      }
      var value = String(line);
      if (el.getAttribute('data-line') !== value) el.setAttribute('data-line', value);
      els.push(el);
      lines.push(line);
    }
    anchorCache = { els: els, lines: lines };
  }

  function blockAtLine(line) {
    var els;
    var lines;
    if (anchorCache && anchorCache.els.length === preview.children.length) {
      els = anchorCache.els;
      lines = anchorCache.lines;
    } else {
      els = Array.prototype.slice.call(preview.children);
      lines = els.map(function (el) { return parseInt(el.getAttribute('data-line'), 10) || 0; });
    }
    if (!els.length) return null;
    var found = null;
    for (var i = 0; i < els.length; i++) {
      if (lines[i] > line) break;
      found = els[i];
    }
    return found || els[0];
  }

  // Puts the rendering of `text` into the preview, the blocks marked with
  // their source lines.
  function paint(text) {
    paintAnchors(paintPreview(text));
  }

  // The preview shows something else now: the next paint starts afresh.
  function forget() {
    units = null;
    lastParse = null;
    anchorCache = null;
  }

  function attach(element, caret) {
    preview = element;
    caretAt = caret;
  }

  window.MdPreview = {
    attach: attach,
    paint: paint,
    forget: forget,
    blockAtLine: blockAtLine,
    changedSpan: changedSpan
  };
})();
