/*
 * MD: the Markdown workbench. A list of documents kept in the page's store, the
 * current one open as plain text beside its rendered paper, the editing aids
 * around them, and the ways a document leaves the workbench: save and
 * save-as of its source, the hand-over to the HTML editor, and the exports.
 *
 * Document markup is made inert (SafeHtml) before it enters the page, hands
 * over or leaves as a file: the page can reach the disk through the shell's
 * bridge, so a script that ran from a document would own the user's files.
 *
 * The preview is updated on every keystroke, so it does only the work an
 * edit needs: the document is rendered as a whole (footnote numbers and
 * heading ids depend on everything before them), but only the top-level
 * blocks whose markup changed are made inert and put into the page. The
 * result is the same page a full replacement would give.
 */
(function () {
  'use strict';

  // ---------- Constants ----------

  var STORE_KEY = 'zorv_md_docs_v1';
  var DEFAULT_NAME = '未命名文档';
  var DEFAULT_CONTENT = '# 未命名文档\n\n开始写…\n';
  var HANDOVER_NAME = '来自 Markdown';
  var FILE_NAME = '文档';
  var MD_MIME = 'text/markdown;charset=utf-8';
  var HTML_MIME = 'text/html;charset=utf-8';

  var BODY_WRITE_MS = 300;
  var TITLE_WRITE_MS = 400;
  var ECHO_GUARD_MS = 120;
  var INTENT_MS = 260;
  var RESIZE_MS = 160;
  var SCROLLBAR_STRIP = 14;
  var VIEW_MARGIN = 8;
  var EDIT_MIN = 0.18;
  var EDIT_MAX = 0.82;
  var TAB_TEXT = '  ';

  // The welcome document an earlier version put into every new store.
  var LEGACY_WELCOME = /^#?\s*欢迎使用Kestrova/;
  var IMPORT_ENDING = /\.(?:html|htm|md|markdown|txt)$/i;
  var HTML_ENDING = /\.html?$/i;

  var OPEN_FILTERS = [
    { name: 'Markdown / 文本', extensions: ['md', 'markdown', 'txt'] },
    { name: '网页', extensions: ['html', 'htm'] }
  ];

  // ---------- Elements ----------

  function byId(id) { return document.getElementById(id); }

  var listEl = byId('doc-items');
  var titleInput = byId('doc-title');
  var savedToEl = byId('md-saved-to');
  var countEl = byId('md-count');
  var editor = byId('md-editor');
  var preview = byId('md-preview');
  var pane = byId('md-preview-pane');
  var split = byId('md-split');
  var splitter = byId('md-splitter');
  var modeBar = byId('md-view-mode');
  var toolbar = byId('md-toolbar');
  var fontSize = byId('md-fontsize');
  var fileInput = byId('md-file');
  var saveBtn = byId('btn-save-md');

  // ---------- Small helpers ----------

  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function now() { return performance.now(); }

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  function toast(message) {
    if (typeof UI !== 'undefined' && UI.toast) UI.toast(message);
  }

  function alertUser(message) {
    if (typeof UI !== 'undefined' && UI.alert) return UI.alert(message);
    return Promise.resolve(true);
  }

  function render(src) {
    return MdEngine.render(src);
  }

  // ---------- Store ----------

  var store = DocList.createStore('md', STORE_KEY, 'name');
  var bodyWrite = DocList.delayed();
  var titleWrite = DocList.delayed();

  function current() {
    return store.current;
  }

  // Writes the documents edited since the last write. A refused write keeps
  // the list in memory and tells the user once.
  function writeList() {
    return store.save();
  }

  function create(name, content) {
    var time = Date.now();
    return store.add({
      id: 'd' + time + Math.floor(Math.random() * 1000),
      name: name ? String(name) : DEFAULT_NAME,
      content: content ? String(content) : DEFAULT_CONTENT,
      filePath: '',
      updated: time
    });
  }

  function remove(id) {
    store.remove(id);
  }

  function loadStore() {
    return store.load().then(function () {
      var kept = store.list.filter(function (doc) {
        return !LEGACY_WELCOME.test(asText(doc.name) + asText(doc.content));
      });
      if (kept.length !== store.list.length) {
        store.list = kept;
        store.currentId = kept.length ? kept[0].id : null;
        writeList();
      }
      if (!store.list.length) create(DEFAULT_NAME, '');
    });
  }

  // A body edit still waiting for its timer belongs to the document it was
  // typed into: it is applied before another document becomes current.
  function flushBody() {
    if (!bodyWrite.pending()) return;
    bodyWrite.cancel();
    var doc = current();
    if (doc) {
      doc.content = editor.value;
      doc.updated = Date.now();
    }
  }

  // Save, save-as, the hand-over and the exports all start from the fields.
  function takeFields() {
    flushBody();
    var doc = current();
    if (!doc) return null;
    if (titleInput.value !== '') doc.name = titleInput.value;
    doc.content = editor.value;
    writeList();
    return doc;
  }

  // ---------- Showing ----------

  function renderList() {
    DocList.paintList(listEl, store, 'name', DEFAULT_NAME);
  }

  function paintSavedTo() {
    var doc = current();
    FileSaver.paintBinding(savedToEl, saveBtn, doc ? asText(doc.filePath) : null, '文档');
  }


  var isLetter = DocList.isLetter;
  var countWords = DocList.countWords;

  // The text counted last and its words. A keystroke changes one stretch
  // near the caret; only that stretch, widened to whole letter runs, is
  // counted again. `caret` is where the caret is after the change (or -1):
  // the unchanged start and end are checked, never assumed.
  var lastCount = { text: '', words: 0 };

  function wordCount(text, caret) {
    var old = lastCount.text;
    var words = -1;
    if (text === old) {
      words = lastCount.words;
    } else if (old && caret >= 0) {
      var span = changedSpan(old, text, caret);
      if (span) {
        var from = span[0];
        var oldTo = span[1];
        var newTo = span[2];
        while (from > 0 && isLetter(text.charCodeAt(from - 1))) from--;
        while (oldTo < old.length && isLetter(old.charCodeAt(oldTo))) {
          oldTo++;
          newTo++;
        }
        words = lastCount.words - countWords(old, from, oldTo) + countWords(text, from, newTo);
      }
    }
    if (words < 0) words = countWords(text, 0, text.length);
    lastCount = { text: text, words: words };
    return words;
  }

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

  function updateCount(text, caret) {
    countEl.textContent = text ? wordCount(text, caret === undefined ? -1 : caret) + ' 字 / ' + text.length + ' 字符' : '';
  }

  function showEmptyState() {
    var p = document.createElement('p');
    p.style.color = '#6B7280';
    p.textContent = '左侧新建或选择一个文档';
    preview.replaceChildren(p);
    units = null;
    lastParse = null;
    anchorCache = null;
  }

  function refreshAll() {
    renderList();
    paintSavedTo();
    var doc = current();
    if (!doc) {
      titleInput.value = '';
      editor.value = '';
      showEmptyState();
      countEl.textContent = '';
      previewCaughtUp();
      return;
    }
    titleInput.value = asText(doc.name);
    editor.value = asText(doc.content);
    // Another document sets its own pace for the catch-ups of its typing.
    var start = now();
    renderInto(editor.value);
    updateCount(editor.value);
    catchUp.cost = now() - start;
    previewCaughtUp();
    showStart();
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

  // What a top-level block's rendered root element may be, by the type of
  // its opening token: the engine's block anchors, read off the tokens this
  // module parses anyway, so that an edit parses the document once.
  var ANY_TAG = /^.+$/;
  var ROOT_TAGS = {
    paragraph_open: /^P$/,
    heading_open: /^H[1-6]$/,
    fence: /^PRE$/,
    code_block: /^PRE$/,
    blockquote_open: /^BLOCKQUOTE$/,
    bullet_list_open: /^UL$/,
    ordered_list_open: /^OL$/,
    table_open: /^TABLE$/,
    hr: /^HR$/,
    dl_open: /^DL$/,
    html_block: ANY_TAG,
    footnote_block_open: ANY_TAG
  };

  // The engine's parse and renderer, writing block by block: the same loop
  // as the renderer's own, so the joined blocks are exactly MdEngine.render.
  // The block anchors come from the same tokens (top level, with source
  // lines), as MdEngine.blockAnchors finds them.
  function renderBlocks(text) {
    var engine = MdEngine.md;
    if (!engine || !engine.renderer || typeof engine.parse !== 'function') {
      lastParse = null;
      var whole = render(text);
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
      if (token.level === 0 && token.map && Object.prototype.hasOwnProperty.call(ROOT_TAGS, token.type)) {
        block.anchors.push({ line: token.map[0] + firstLine, re: ROOT_TAGS[token.type] });
      }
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
    var span = changedSpan(old, text, editor.selectionStart) || differingStretch(old, text);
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

  function renderInto(text) {
    paintAnchors(paintPreview(text));
    showPictures();
  }

  // ---------- Pictures beside the file ----------
  //
  // A document opened from disk names its pictures by paths relative to its
  // folder (`![](img/fig01.png)`), which mean nothing to the page. They are
  // read through the bridge, only downwards from that folder and only image
  // files, each once per document and folder. The preview shows them from
  // object URLs set on its own nodes after they are made inert, so typing
  // never waits for a read; the hand-over and the exports, which must stand
  // alone, carry them as data URLs. A picture that cannot be read stays the
  // broken reference it was.

  var PICTURE_ENDING = /\.(?:png|jpe?g|gif|webp|svg|bmp|avif|ico)$/i;
  // Holds the reference as written on a preview image that now shows the
  // file's object URL.
  var LOCAL_ATTR = 'data-zorv-local';

  // The reads of one document in one folder: path → { file, url, data }.
  var pictures = { docId: null, folder: '', byPath: new Map() };

  function pictureFolder(doc) {
    if (!doc || !doc.filePath || typeof FileSaver === 'undefined' || !FileSaver.isNative()) return '';
    return FileSaver.folderOf(doc.filePath);
  }

  // Image files only, and only those the folder rule lets through.
  function picturePath(folder, src) {
    var path = FileSaver.besidePath(folder, src);
    return PICTURE_ENDING.test(path) ? path : '';
  }

  // Another document, or the same one bound to another file: the reads so
  // far belong to a folder no longer shown.
  function picturesFollow(doc, folder) {
    var id = doc ? doc.id : null;
    if (pictures.docId === id && pictures.folder === folder) return;
    releasePictures();
    pictures.docId = id;
    pictures.folder = folder;
  }

  function releasePictures() {
    pictures.byPath.forEach(function (entry) {
      if (entry.url) URL.revokeObjectURL(entry.url);
    });
    pictures.byPath = new Map();
    var shown = preview.querySelectorAll('img[' + LOCAL_ATTR + ']');
    for (var i = 0; i < shown.length; i++) {
      shown[i].setAttribute('src', shown[i].getAttribute(LOCAL_ATTR));
      shown[i].removeAttribute(LOCAL_ATTR);
    }
  }

  function pictureEntry(path) {
    var entry = pictures.byPath.get(path);
    if (entry) return entry;
    entry = { url: '', data: null, file: null, awaited: false };
    entry.file = FileSaver.readDiskFiles([path]).then(function (files) {
      var file = files[0] || null;
      // Still wanted: the document or its folder may have changed meanwhile.
      if (file && pictures.byPath.get(path) === entry) entry.url = URL.createObjectURL(file);
      return file;
    }, function () { return null; });
    pictures.byPath.set(path, entry);
    return entry;
  }

  function showPictures() {
    var doc = current();
    var folder = pictureFolder(doc);
    picturesFollow(doc, folder);
    if (!folder) return;
    var imgs = preview.querySelectorAll('img[src]:not([' + LOCAL_ATTR + '])');
    for (var i = 0; i < imgs.length; i++) {
      var path = picturePath(folder, imgs[i].getAttribute('src'));
      if (!path) continue;
      var entry = pictureEntry(path);
      if (entry.url) {
        swapPicture(imgs[i], entry.url);
      } else if (!entry.awaited) {
        // One wait per read, however often the text is rendered meanwhile.
        entry.awaited = true;
        entry.file.then(showPicturesOf.bind(null, path, entry));
      }
    }
  }

  function showPicturesOf(path, entry) {
    if (!entry.url || pictures.byPath.get(path) !== entry) return;
    var imgs = preview.querySelectorAll('img[src]:not([' + LOCAL_ATTR + '])');
    for (var i = 0; i < imgs.length; i++) {
      if (picturePath(pictures.folder, imgs[i].getAttribute('src')) === path) swapPicture(imgs[i], entry.url);
    }
  }

  function swapPicture(img, url) {
    img.setAttribute(LOCAL_ATTR, img.getAttribute('src'));
    img.setAttribute('src', url);
  }

  function readAsDataUrl(blob) {
    return new Promise(function (resolve) {
      var reader = new FileReader();
      reader.onload = function () { resolve(typeof reader.result === 'string' ? reader.result : ''); };
      reader.onerror = function () { resolve(''); };
      reader.readAsDataURL(blob);
    });
  }

  function pictureData(path) {
    var entry = pictureEntry(path);
    if (!entry.data) {
      entry.data = entry.file.then(function (file) { return file ? readAsDataUrl(file) : ''; });
    }
    return entry.data;
  }

  // Inert markup of the current document with its pictures written in as
  // data URLs, for what leaves the workbench and must stand alone.
  function withPictures(html) {
    var doc = current();
    var folder = pictureFolder(doc);
    picturesFollow(doc, folder);
    if (!folder) return Promise.resolve(html);
    // A template's content is inert: nothing in it loads while it is read.
    var holder = document.createElement('template');
    holder.innerHTML = html;
    var imgs = holder.content.querySelectorAll('img[src]');
    var reads = [];
    for (var i = 0; i < imgs.length; i++) {
      var path = picturePath(folder, imgs[i].getAttribute('src'));
      if (!path) continue;
      reads.push(pictureData(path).then(function (img, data) {
        if (data) img.setAttribute('src', data);
      }.bind(null, imgs[i])));
    }
    if (!reads.length) return Promise.resolve(html);
    return Promise.all(reads).then(function () { return holder.innerHTML; });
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

  // ---------- Body edits ----------

  // Set while this module changes the editor itself; it runs the edit path
  // once the selection is where it belongs.
  var quietInput = false;

  function onInput() {
    if (quietInput) return;
    bodyEdited();
  }

  function bodyEdited() {
    bodyWrite.start(BODY_WRITE_MS, function () {
      var doc = current();
      if (!doc) return;
      doc.content = editor.value;
      doc.updated = Date.now();
      writeList();
    });
    previewFallsBehind();
  }

  // ---------- The preview catching up with the typing ----------
  //
  // A keystroke only changes the text area. The preview, the counts and the
  // caret's place in the preview follow it: at the next frame while they
  // cost little, and otherwise once the typing pauses, and at least every
  // CATCH_UP_MAX_MS while it goes on. In a book-sized document one catch-up
  // costs more than the time between two keys, so doing it for every key
  // would make every key wait for it. A pause is longer than the gap
  // between two keys of someone typing steadily (3 to 8 a second), the
  // same wait after which the text is stored.

  var CHEAP_CATCH_UP_MS = 12;
  var TYPING_PAUSE_MS = 300;
  var CATCH_UP_MAX_MS = 2000;
  var CATCH_UP_SHARE = 4;

  var catchUp = { behind: false, since: 0, frame: 0, timer: null, cost: 0, waiting: [] };

  function previewFallsBehind() {
    var t = now();
    if (!catchUp.behind) {
      catchUp.behind = true;
      catchUp.since = t;
    }
    if (catchUp.cost <= CHEAP_CATCH_UP_MS) {
      if (!catchUp.frame) catchUp.frame = requestAnimationFrame(catchUpNow);
      return;
    }
    if (catchUp.timer !== null) clearTimeout(catchUp.timer);
    // A catch-up that holds the page up longer asks for a longer pause, and
    // comes less often, so that it never takes more than a share of the
    // typing's time.
    var pause = Math.max(TYPING_PAUSE_MS, catchUp.cost);
    var longest = Math.max(CATCH_UP_MAX_MS, catchUp.cost * CATCH_UP_SHARE);
    var wait = Math.min(pause, catchUp.since + longest - t);
    catchUp.timer = setTimeout(catchUpNow, Math.max(0, wait));
  }

  function cancelCatchUp() {
    if (catchUp.frame) cancelAnimationFrame(catchUp.frame);
    if (catchUp.timer !== null) clearTimeout(catchUp.timer);
    catchUp.frame = 0;
    catchUp.timer = null;
    catchUp.behind = false;
  }

  function catchUpNow() {
    var start = now();
    cancelCatchUp();
    // The text area hands out a fresh copy of its text on every read.
    var text = editor.value;
    renderInto(text);
    updateCount(text, editor.selectionStart);
    syncPreview(text);
    catchUp.cost = now() - start;
    previewCaughtUp();
  }

  // Whatever now shows the editor's text in the preview ends a wait for it.
  function previewCaughtUp() {
    cancelCatchUp();
    var waiting = catchUp.waiting;
    catchUp.waiting = [];
    waiting.forEach(function (resolve) { resolve(); });
  }

  // Settles once the preview shows the text as it is now.
  function whenRendered() {
    if (!catchUp.behind) return Promise.resolve();
    return new Promise(function (resolve) { catchUp.waiting.push(resolve); });
  }

  // A caret moved by a key or the pointer is brought along by the catch-up
  // when one is due, and at once otherwise.
  function followCaret() {
    if (!catchUp.behind) syncPreview();
  }

  function onTitleInput() {
    var doc = current();
    if (!doc) return;
    doc.name = titleInput.value;
    doc.updated = Date.now();
    titleWrite.start(TITLE_WRITE_MS, function () {
      writeList();
      renderList();
    });
  }

  // ---------- Scroll synchronisation ----------

  var viewMode = 'split';
  var lastEdTop = -1;
  var progPreviewUntil = 0;
  var progEditorUntil = 0;
  var scrollIntentUntil = 0;
  var draggingBar = false;
  var pvIntentUntil = 0;
  var pvDraggingBar = false;
  var edFramePending = false;
  var pvFramePending = false;

  function editorRange() { return editor.scrollHeight - editor.clientHeight; }
  function paneRange() { return pane.scrollHeight - pane.clientHeight; }

  // Both sides at the same fraction of their ranges; nothing is carried
  // over from earlier computations, so no error accumulates.
  function basePaneTop() {
    var edRange = editorRange();
    var pvRange = paneRange();
    if (edRange <= 0 || pvRange <= 0) return null;
    return clamp(editor.scrollTop / edRange * pvRange, 0, pvRange);
  }

  function setPreviewScroll(v) {
    progPreviewUntil = now() + ECHO_GUARD_MS;
    pane.scrollTop = v;
  }

  function setEditorScroll(v) {
    progEditorUntil = now() + ECHO_GUARD_MS;
    editor.scrollTop = v;
  }

  function caretLine(text) {
    var end = editor.selectionStart;
    var lines = 0;
    for (var i = text.indexOf('\n'); i !== -1 && i < end; i = text.indexOf('\n', i + 1)) lines++;
    return lines;
  }

  function syncPreview(text) {
    if (now() < progEditorUntil) return;
    var pvRange = paneRange();
    if (pvRange <= 0) return;
    if (editor.scrollTop !== lastEdTop) {
      var base = basePaneTop();
      if (base !== null) setPreviewScroll(base);
      lastEdTop = editor.scrollTop;
    }
    var el = blockAtLine(caretLine(text === undefined ? editor.value : text));
    if (!el) return;
    var paneTop = pane.scrollTop;
    var rect = el.getBoundingClientRect();
    var top = paneTop + rect.top - pane.getBoundingClientRect().top;
    var viewHeight = pane.clientHeight;
    if (top >= paneTop + VIEW_MARGIN && top + rect.height <= paneTop + viewHeight - VIEW_MARGIN) return;
    setPreviewScroll(clamp(top - viewHeight / 3, 0, pvRange));
  }

  // Another document starts at its top on both sides; the positions of the
  // one shown before mean nothing for it. No echo guard: scrolls nobody
  // asked for drive nothing anyway, and the caret may be synchronised next.
  function showStart() {
    editor.setSelectionRange(0, 0);
    editor.scrollTop = 0;
    pane.scrollTop = 0;
    lastEdTop = 0;
  }

  function editorAtAnEnd() {
    var edRange = editorRange();
    return edRange > 0 && (editor.scrollTop <= 1 || editor.scrollTop >= edRange - 1);
  }

  // Pictures load after the text is laid out and push what follows them
  // down: an editor at its start or end keeps the preview at its own.
  function onPreviewLoad(event) {
    if (event.target && event.target.tagName === 'IMG' && editorAtAnEnd()) syncPreviewByScroll();
  }

  function syncPreviewByScroll() {
    var base = basePaneTop();
    if (base === null) return;
    setPreviewScroll(base);
    lastEdTop = editor.scrollTop;
  }

  function onEditorScroll() {
    if (edFramePending) return;
    edFramePending = true;
    requestAnimationFrame(function () {
      edFramePending = false;
      var t = now();
      if (t < progEditorUntil || (!draggingBar && t > scrollIntentUntil)) {
        // The preview's echo, or the browser revealing the caret: the
        // preview stays with the caret's block.
        lastEdTop = editor.scrollTop;
        return;
      }
      syncPreviewByScroll();
    });
  }

  function onPreviewScroll() {
    if (pvFramePending) return;
    pvFramePending = true;
    requestAnimationFrame(function () {
      pvFramePending = false;
      var t = now();
      if (t < progPreviewUntil) return;
      if (!pvDraggingBar && t > pvIntentUntil) return;
      var edRange = editorRange();
      var pvRange = paneRange();
      if (edRange <= 0 || pvRange <= 0) return;
      setEditorScroll(clamp(pane.scrollTop / pvRange * edRange, 0, edRange));
      lastEdTop = editor.scrollTop;
    });
  }

  function onScrollBar(event, el) {
    return event.target === el && event.offsetX >= el.clientWidth - SCROLLBAR_STRIP;
  }

  // Only a scroll the user starts drives the other side: a wheel turn, or a
  // drag of the scroll bar, opens a short window in which scroll events
  // count as the user's.
  // A wheel turn at the editor's end scrolls nothing, yet the preview may
  // still be short of its own end: it is brought there all the same.
  editor.addEventListener('wheel', function () {
    scrollIntentUntil = now() + INTENT_MS;
    onEditorScroll();
  }, { passive: true });
  pane.addEventListener('wheel', function () { pvIntentUntil = now() + INTENT_MS; }, { passive: true });
  editor.addEventListener('pointerdown', function (event) {
    if (!onScrollBar(event, editor)) return;
    draggingBar = true;
    scrollIntentUntil = now() + INTENT_MS;
  });
  pane.addEventListener('pointerdown', function (event) {
    if (!onScrollBar(event, pane)) return;
    pvDraggingBar = true;
    pvIntentUntil = now() + INTENT_MS;
  });
  window.addEventListener('pointermove', function () {
    if (draggingBar) scrollIntentUntil = now() + INTENT_MS;
    if (pvDraggingBar) pvIntentUntil = now() + INTENT_MS;
  });
  window.addEventListener('pointerup', function () {
    draggingBar = false;
    pvDraggingBar = false;
  });
  pane.addEventListener('scroll', onPreviewScroll);
  preview.addEventListener('load', onPreviewLoad, true);

  // ---------- View modes and splitter ----------

  function setMode(mode) {
    viewMode = mode;
    split.classList.toggle('mode-edit', mode === 'edit');
    split.classList.toggle('mode-preview', mode === 'preview');
    var buttons = modeBar.querySelectorAll('[data-mode]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle('active', buttons[i].getAttribute('data-mode') === mode);
    }
    // The newly shown pane has no layout until this event is over.
    if (mode !== 'edit') setTimeout(function () { syncPreview(); }, 0);
  }

  function applyEditWidth(px) {
    var total = split.clientWidth || 1;
    var width = clamp(px, total * EDIT_MIN, total * EDIT_MAX);
    split.style.setProperty('--edit-w', Math.round(width) + 'px');
  }

  function bindSplitter() {
    var editPane = editor.parentElement;
    splitter.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      event.preventDefault();
      splitter.classList.add('dragging');
      try { splitter.setPointerCapture(event.pointerId); } catch (e) { /* moves still reach the splitter */ }
      var startX = event.clientX;
      var startWidth = editPane.getBoundingClientRect().width;
      function move(ev) { applyEditWidth(startWidth + ev.clientX - startX); }
      function release() {
        splitter.classList.remove('dragging');
        splitter.removeEventListener('pointermove', move);
        splitter.removeEventListener('pointerup', release);
        splitter.removeEventListener('pointercancel', release);
        syncPreview();
      }
      splitter.addEventListener('pointermove', move);
      splitter.addEventListener('pointerup', release);
      splitter.addEventListener('pointercancel', release);
    });
    splitter.addEventListener('dblclick', function () {
      split.style.removeProperty('--edit-w');
      syncPreview();
    });
  }

  // ---------- Editing the text ----------

  // Replaces [start, end) through the browser's editing command where it
  // can, so that undo still works, and directly otherwise (a hidden editor
  // takes no command). Leaves the edit path to the caller.
  function replaceRange(start, end, text) {
    var value = editor.value;
    var expected = value.slice(0, start) + text + value.slice(end);
    editor.focus();
    editor.setSelectionRange(start, end);
    if (start !== end || text) {
      quietInput = true;
      try {
        document.execCommand(text ? 'insertText' : 'delete', false, text);
      } catch (e) {
        // the direct way below
      } finally {
        quietInput = false;
      }
    }
    if (editor.value !== expected) editor.value = expected;
  }

  function wrapSel(before, after, placeholder) {
    var start = editor.selectionStart;
    var end = editor.selectionEnd;
    var inner = start === end ? placeholder : editor.value.slice(start, end);
    replaceRange(start, end, before + inner + after);
    editor.setSelectionRange(start + before.length, start + before.length + inner.length);
    bodyEdited();
  }

  // A search from -1 would still look at the first character.
  function lineStartOf(value, pos) {
    return pos > 0 ? value.lastIndexOf('\n', pos - 1) + 1 : 0;
  }

  var LIST_MARKER = /^(\s*)(?:[-*+]|\d+\.)\s+/;

  function prefixLines(prefix, numbered) {
    var value = editor.value;
    var lineStart = lineStartOf(value, editor.selectionStart);
    var lineEnd = value.indexOf('\n', editor.selectionEnd);
    if (lineEnd === -1) lineEnd = value.length;
    var lines = value.slice(lineStart, lineEnd).split('\n').map(function (line, i) {
      return (numbered ? (i + 1) + '. ' : prefix) + line.replace(LIST_MARKER, '$1');
    });
    var block = lines.join('\n');
    replaceRange(lineStart, lineEnd, block);
    editor.setSelectionRange(lineStart + block.length, lineStart + block.length);
    bodyEdited();
  }

  // Text in front of the selection, which stays selected after it.
  function insertBefore(text) {
    var start = editor.selectionStart;
    var end = editor.selectionEnd;
    var selected = editor.value.slice(start, end);
    replaceRange(start, end, text + selected);
    editor.setSelectionRange(start + text.length, start + text.length + selected.length);
    bodyEdited();
  }

  function insertText(text) {
    var start = editor.selectionStart;
    replaceRange(start, editor.selectionEnd, text);
    editor.setSelectionRange(start + text.length, start + text.length);
    bodyEdited();
  }

  var actions = {
    bold: function () { wrapSel('**', '**', '加粗文字'); },
    italic: function () { wrapSel('*', '*', '斜体文字'); },
    code: function () { wrapSel('`', '`', 'code'); },
    codeblock: function () { wrapSel('\n```js\n', '\n```\n', '// 代码'); },
    link: function () { wrapSel('[', '](https://)', '链接文字'); },
    h1: function () { prefixLines('# ', false); },
    h2: function () { prefixLines('## ', false); },
    h3: function () { prefixLines('### ', false); },
    ul: function () { prefixLines('- ', false); },
    ol: function () { prefixLines('', true); },
    quote: function () { prefixLines('> ', false); },
    hr: function () { insertBefore('\n---\n'); },
    table: function () { insertBefore('\n| 列1 | 列2 | 列3 |\n| --- | --- | --- |\n|  |  |  |\n'); }
  };

  var QUOTE_PREFIX = /^\s*(?:>\s?)+/;
  var LIST_ITEM = /^([-*+]|(\d{1,9})([.)]))\s+(?:(\[[ xX]\]\s+))?/;
  var TICKED = /\[[xX]\]/;

  // Enter at the end of a list item or quote line continues it; on an empty
  // item it ends the list. Answers whether it handled the key.
  function autoContinue() {
    var value = editor.value;
    var start = editor.selectionStart;
    if (start !== editor.selectionEnd) return false;
    if (start < value.length && value.charAt(start) !== '\n') return false;
    var lineStart = lineStartOf(value, start);
    var line = value.slice(lineStart, start);
    var quote = (line.match(QUOTE_PREFIX) || [''])[0];
    var body = line.slice(quote.length);
    var item = body.match(LIST_ITEM);
    if (item) {
      if (body.slice(item[0].length).trim() === '') {
        replaceRange(lineStart, start, '');
        editor.setSelectionRange(lineStart, lineStart);
      } else {
        var marker = item[2] !== undefined ? (parseInt(item[2], 10) + 1) + item[3] : item[1];
        // A new task is still to be done, whatever the one above it is.
        var box = item[4] ? item[4].replace(TICKED, '[ ]') : '';
        insertAtCaret('\n' + quote + marker + ' ' + box, start);
      }
    } else if (quote) {
      insertAtCaret(body.trim() ? '\n' + quote : '\n', start);
    } else {
      return false;
    }
    bodyEdited();
    return true;
  }

  function insertAtCaret(text, at) {
    replaceRange(at, at, text);
    editor.setSelectionRange(at + text.length, at + text.length);
  }

  // ---------- Indenting list items ----------
  //
  // Tab on a list item moves its whole line (every line the selection
  // touches) one level in: under the item above it, at that item's text.
  // Shift+Tab moves it back to the level of the item it sits under.

  var INDENTED_ITEM = /^( *)([-*+]|\d{1,9}[.)])(?: |$)/;
  var ITEM_LOOKBACK_LINES = 200;

  function itemOfLine(line) {
    var m = INDENTED_ITEM.exec(line);
    return m ? { indent: m[1].length, text: m[1].length + m[2].length + 1 } : null;
  }

  // The nearest item above the line at `lineStart` that `accepts` takes,
  // within the list: a line of plain text at the margin ends the search.
  function itemAbove(value, lineStart, accepts) {
    var end = lineStart - 1;
    for (var n = 0; end >= 0 && n < ITEM_LOOKBACK_LINES; n++) {
      var start = lineStartOf(value, end);
      var line = value.slice(start, end);
      var item = itemOfLine(line);
      if (item && accepts(item)) return item;
      if (!item && line !== '' && line.charAt(0) !== ' ') return null;
      end = start - 1;
    }
    return null;
  }

  // The new indent of the item `item` on the line at `lineStart`.
  function itemLevel(value, lineStart, item, outward) {
    if (outward) {
      var parent = itemAbove(value, lineStart, function (above) { return above.indent < item.indent; });
      return parent ? parent.indent : 0;
    }
    var sibling = itemAbove(value, lineStart, function (above) { return above.indent <= item.indent; });
    if (sibling && sibling.indent === item.indent) return sibling.text;
    return item.text;
  }

  function shiftLine(line, by) {
    if (by >= 0) return ' '.repeat(by) + line;
    var spaces = line.length - line.replace(/^ +/, '').length;
    return line.slice(Math.min(spaces, -by));
  }

  // Answers whether the selection starts on a list item, and so was handled.
  function indentItems(outward) {
    var value = editor.value;
    var start = editor.selectionStart;
    var end = editor.selectionEnd;
    var lineStart = lineStartOf(value, start);
    // A selection that ends at the start of a line leaves that line alone.
    var lastTouched = end > start && value.charAt(end - 1) === '\n' ? end - 1 : end;
    var lineEnd = value.indexOf('\n', lastTouched);
    if (lineEnd === -1) lineEnd = value.length;
    var firstEnd = value.indexOf('\n', lineStart);
    var item = itemOfLine(value.slice(lineStart, firstEnd === -1 ? value.length : firstEnd));
    if (!item) return false;
    var by = itemLevel(value, lineStart, item, outward) - item.indent;
    if (by === 0) return true;
    var lines = value.slice(lineStart, lineEnd).split('\n');
    var shifted = lines.map(function (line) { return shiftLine(line, by); });
    var block = shifted.join('\n');
    replaceRange(lineStart, lineEnd, block);
    var firstShift = shifted[0].length - lines[0].length;
    editor.setSelectionRange(Math.max(lineStart, start + firstShift),
      Math.max(lineStart, end + block.length - (lineEnd - lineStart)));
    bodyEdited();
    return true;
  }

  function onEditorKeydown(event) {
    // Keys that belong to an input method's composition (WebKit marks the
    // one that ends it only by its key code) are not edits.
    if (event.isComposing || event.keyCode === 229) return;
    var mod = event.metaKey || event.ctrlKey;
    if (event.key === 'Tab' && !mod && !event.altKey) {
      event.preventDefault();
      if (!indentItems(event.shiftKey)) insertText(TAB_TEXT);
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey && !mod && !event.altKey) {
      if (autoContinue()) event.preventDefault();
      return;
    }
    if (mod && !event.shiftKey && !event.altKey) {
      var key = String(event.key).toLowerCase();
      if (key === 'b') actions.bold();
      else if (key === 'i') actions.italic();
      else if (key === 'k') actions.link();
      else if (key === 'e') setMode(viewMode === 'edit' ? 'split' : 'edit');
      else return;
      event.preventDefault();
    }
  }

  // In preview mode the editor is hidden, and a hidden element loses the
  // keyboard focus, so its own handler never sees the switch back. The page
  // takes it then, as long as the key is not meant for a field or a dialog.
  function onPageKeydown(event) {
    if (viewMode !== 'preview' || event.defaultPrevented || event.target === editor) return;
    if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return;
    if (String(event.key).toLowerCase() !== 'e') return;
    var view = byId('view-md');
    if (!view || view.classList.contains('hidden')) return;
    if (document.querySelector('.ui-overlay, .ex-overlay')) return;
    var target = event.target;
    if (target !== document.body && !(view.contains(target) && !/^(?:INPUT|TEXTAREA|SELECT)$/.test(target.tagName) &&
      !target.isContentEditable)) return;
    event.preventDefault();
    setMode('edit');
    editor.focus();
  }

  // ---------- Documents: new, delete, switch ----------

  function showDoc(id) {
    takeFields();
    store.currentId = id;
    refreshAll();
  }

  // Shows the document bound to `path`, if there is one; answers whether
  // it did, so a file opened again is not imported twice.
  function showFile(path) {
    var wanted = asText(path);
    var doc = store.find('filePath', wanted);
    if (doc) showDoc(doc.id);
    return !!doc;
  }

  function newDoc() {
    takeFields();
    create('', '');
    refreshAll();
    titleInput.focus();
  }

  function deleteDoc() {
    var doc = current();
    if (!doc) return;
    var name = asText(doc.name) || DEFAULT_NAME;
    UI.confirm('确定删除「' + name + '」？此操作不可恢复。', { danger: true, okText: '删除' }).then(function (yes) {
      if (!yes || current() !== doc) return;
      flushBody();
      remove(doc.id);
      refreshAll();
      toast('已删除');
    });
  }

  function loadExternal(name, content) {
    flushBody();
    create(name, content);
    refreshAll();
  }

  // ---------- Opening files ----------

  function openFiles() {
    if (typeof FileSaver !== 'undefined' && FileSaver.isNative()) {
      var doc = current();
      var near = doc ? asText(doc.filePath) : '';
      return FileSaver.openFiles({ multiple: true, filters: OPEN_FILTERS, near: near }).then(function (result) {
        if (!result || result.cancelled) return;
        if (result.error) return alertUser('打开失败：' + result.error);
        if (result.ok) return importMdFiles(result.files || []);
      });
    }
    fileInput.click();
    return Promise.resolve();
  }

  function onFilesChosen() {
    var files = Array.prototype.slice.call(fileInput.files || []);
    fileInput.value = '';
    if (files.length) importMdFiles(files);
  }

  function htmlToMarkdown(html) {
    return HtmlToMd.convert(html);
  }

  function importMdFiles(files) {
    var list = Array.prototype.slice.call(files || []);
    if (!list.length) return Promise.resolve();
    flushBody();
    var bound = false;
    var made = 0;
    var chain = Promise.resolve();
    list.forEach(function (file) {
      chain = chain.then(function () { return file.text(); }).then(function (text) {
        var fileName = asText(file.name);
        var name = fileName.replace(IMPORT_ENDING, '');
        var content = HTML_ENDING.test(fileName) ? htmlToMarkdown(text) : text;
        var doc = create(name, content);
        if (file.diskPath) {
          doc.filePath = String(file.diskPath);
          bound = true;
        }
        made++;
      });
    });
    function finish() {
      writeList();
      refreshAll();
    }
    return chain.then(function () {
      finish();
      toast('已导入 ' + list.length + ' 份文档' + (bound ? '（已关联源文件，保存会直接覆盖）' : ''));
    }, function (error) {
      if (made) finish();
      return alertUser('打开失败：' + FileSaver.errorText(error));
    });
  }

  // ---------- Saving ----------

  function saveMd(forceDialog) {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    return FileSaver.saveDocument({
      boundPath: doc.filePath,
      forceDialog: forceDialog,
      defaultName: (asText(doc.name) || FILE_NAME) + '.md',
      content: editor.value,
      mime: MD_MIME,
      bind: function (path) {
        doc.filePath = path;
        writeList();
        // Pictures are now read beside the new file.
        if (current() === doc) showPictures();
      },
      settled: paintSavedTo
    });
  }

  // ---------- Hand-over and export ----------

  function sendToHtml() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    var title = asText(doc.name) || HANDOVER_NAME;
    return withPictures(SafeHtml.html(render(editor.value))).then(function (html) {
      App.toHtmlEditor(title, html);
      toast('已转到 HTML 编辑器');
    });
  }

  function exportHtml() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    var title = asText(doc.name) || FILE_NAME;
    if (typeof PdfExport === 'undefined') return alertUser('导出失败：导出模块没有加载');
    var body = '';
    return withPictures(SafeHtml.html(render(doc.content))).then(function (html) {
      body = html;
      return PdfExport.loadPaperCss();
    }).then(function (paperCss) {
      var page = PdfExport.buildDoc({
        title: title, bodyHtml: body, wrap: true, paperCss: paperCss, flat: false, policy: PdfExport.STANDALONE_POLICY
      });
      FileSaver.download(title + '.html', page, HTML_MIME);
      toast('已导出 .HTML');
    }).catch(function (error) {
      return alertUser('导出失败：' + FileSaver.errorText(error));
    });
  }

  function exportPdf() {
    var doc = takeFields();
    if (!doc) return Promise.resolve();
    if (typeof ExportDialog === 'undefined' || typeof ExportDialog.open !== 'function') return Promise.resolve();
    var title = asText(doc.name) || FILE_NAME;
    return withPictures(SafeHtml.html(render(doc.content))).then(function (html) {
      ExportDialog.open({ title: title, bodyHtml: html, wrap: true });
    });
  }

  // ---------- Start ----------

  // Settles once the store is loaded and the workbench wired.
  var loaded = null;

  function on(el, type, handler) {
    if (el) el.addEventListener(type, handler);
  }

  // Answers a promise that settles once the current document is shown.
  function init() {
    if (!loaded) loaded = showFirst().then(loadStore).then(wire);
    return loaded;
  }

  // The list and the first document show before the other documents'
  // contents are read; the editor takes input once everything is in.
  function showFirst() {
    return store.peek().then(function (early) {
      if (!early) return;
      DocList.paintList(listEl, { list: early.items, currentId: early.first.id }, 'name', DEFAULT_NAME);
      titleInput.value = asText(early.first.name);
      editor.value = asText(early.first.content);
      renderInto(editor.value);
      updateCount(editor.value);
      setReadOnly(true);
      DocList.firstShown();
    });
  }

  function setReadOnly(on) {
    editor.readOnly = on;
    titleInput.readOnly = on;
  }

  function wire() {
    setReadOnly(false);
    DocList.onItemClick(listEl, showDoc);
    on(byId('btn-new-doc'), 'click', newDoc);
    on(titleInput, 'input', onTitleInput);
    on(byId('btn-import-md'), 'click', openFiles);
    on(fileInput, 'change', onFilesChosen);
    on(byId('btn-send-html'), 'click', sendToHtml);
    on(byId('btn-export-html'), 'click', exportHtml);
    on(byId('btn-print-pdf'), 'click', exportPdf);
    on(saveBtn, 'click', function () { saveMd(false); });
    on(byId('btn-saveas-md'), 'click', function () { saveMd(true); });
    on(byId('btn-del-doc'), 'click', deleteDoc);

    on(editor, 'input', onInput);
    on(editor, 'keyup', followCaret);
    on(editor, 'click', followCaret);
    on(editor, 'select', followCaret);
    on(editor, 'scroll', onEditorScroll);
    on(editor, 'keydown', onEditorKeydown);
    document.addEventListener('keydown', onPageKeydown);

    on(toolbar, 'click', function (event) {
      var button = event.target.closest ? event.target.closest('[data-act]') : null;
      if (!button || !toolbar.contains(button)) return;
      var action = actions[button.getAttribute('data-act')];
      if (typeof action === 'function') action();
    });
    on(fontSize, 'change', function () {
      var px = fontSize.value;
      if (!px) return;
      wrapSel('<span style="font-size:' + px + 'px">', '</span>', '文字');
      fontSize.value = '';
    });
    on(modeBar, 'click', function (event) {
      var button = event.target.closest ? event.target.closest('[data-mode]') : null;
      if (button && modeBar.contains(button)) setMode(button.getAttribute('data-mode'));
    });
    bindSplitter();

    // The paper's line wrapping changes with the window.
    var resizeTimer = null;
    window.addEventListener('resize', function () {
      if (resizeTimer !== null) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () {
        resizeTimer = null;
        syncPreview();
      }, RESIZE_MS);
    });

    refreshAll();
    DocList.firstShown();
  }

  window.MD = {
    init: init,
    render: render,
    loadExternal: loadExternal,
    openFiles: importMdFiles,
    showFile: showFile,
    whenRendered: whenRendered,
    toast: toast
  };
})();
