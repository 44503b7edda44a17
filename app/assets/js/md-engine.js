/*
 * MdEngine: the one Markdown-to-HTML renderer of the page.
 *
 * All syntax is markdown-it's and its plugins'; colouring is highlight.js's.
 * This file only configures them and adds three small touches to their
 * output: the language label on fenced code, a space the task-list plugin
 * forgets in its checkbox markup, and the list of top-level blocks with their
 * source lines that keeps the editor and the preview in step.
 *
 * Nothing is remembered between calls: every render and every block list
 * starts from a fresh parse environment, so footnote numbers and heading ids
 * never leak from one document (or one edit) into the next.
 */
(function () {
  'use strict';

  if (typeof window.markdownit !== 'function') {
    throw new Error('markdown-it 未加载：请检查 vendor/md/markdown-it.min.js');
  }

  var VERSION = 'markdown-it 14.1.0';
  var LANG_PREFIX = 'language-';

  // ---------- Text helpers ----------

  var asText = Strings.asText;

  var HTML_SPECIAL_RE = /[&<>"]/;
  var HTML_SPECIAL_ALL_RE = /[&<>"]/g;
  var HTML_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

  function escapeHtml(s) {
    var text = asText(s);
    // Most strings have nothing to escape; skip building a copy for them.
    if (!HTML_SPECIAL_RE.test(text)) return text;
    return text.replace(HTML_SPECIAL_ALL_RE, function (ch) { return HTML_ENTITIES[ch]; });
  }

  // Letters and numbers of every script stay as they are, so a Chinese
  // heading gets a readable id rather than a percent-encoded one.
  function slugify(text) {
    var slug = asText(text).trim().toLowerCase()
      .replace(/\s+/gu, '-')
      .replace(/[^\p{L}\p{N}_-]+/gu, '')
      .replace(/-{2,}/g, '-')
      .replace(/^-+|-+$/g, '');
    return slug || 'section';
  }

  // ---------- Code colouring ----------

  // Only a named language is coloured: guessing would colour plain text and
  // shell transcripts at random, and costs a pass over every grammar.
  function highlight(code, lang) {
    var hl = window.hljs;
    if (!hl || typeof hl.getLanguage !== 'function' || !lang) return '';
    var name = String(lang).toLowerCase();
    try {
      if (!hl.getLanguage(name)) return '';
      var coloured = hl.highlight(code, { language: name, ignoreIllegals: true }).value;
      return '<pre class="hljs"><code class="' + LANG_PREFIX + escapeHtml(name) + '">' + coloured + '</code></pre>';
    } catch (e) {
      // The parser then writes the block itself, uncoloured but complete.
      return '';
    }
  }

  // ---------- Parser ----------

  var md = window.markdownit({
    html: true,
    xhtmlOut: false,
    breaks: true,
    langPrefix: LANG_PREFIX,
    linkify: true,
    typographer: false,
    highlight: highlight
  });

  var PLUGINS = [
    ['markdownitTaskLists', { enabled: true, label: true, labelAfter: true }],
    ['markdownitFootnote'],
    ['markdownitDeflist'],
    ['markdownItAnchor', {
      slugify: slugify,
      level: [1, 2, 3, 4, 5, 6],
      uniqueSlugStartIndex: 1,
      tabIndex: '-1',
      permalink: false
    }],
    // Chinese writers put ** right against full-width punctuation
    // (**本章提要：**正文), where CommonMark's flanking rules refuse it.
    ['markdownitCjkFriendly']
  ];

  // A bundle may expose its plugin either as the function itself or as an
  // ES-module namespace whose default export is the function.
  function pluginFunction(exported) {
    if (typeof exported === 'function') return exported;
    if (exported && typeof exported['default'] === 'function') return exported['default'];
    return null;
  }

  var enabledPlugins = [];
  PLUGINS.forEach(function (entry) {
    var plugin = pluginFunction(window[entry[0]]);
    if (!plugin) return;
    try {
      if (entry.length > 1) md.use(plugin, entry[1]);
      else md.use(plugin);
      enabledPlugins.push(entry[0]);
    } catch (e) {
      // Its syntax then simply renders as ordinary Markdown.
    }
  });

  // The task-list plugin glues its checkbox's last attribute to
  // `type="checkbox"` with no space between them, which is invalid markup
  // once the document leaves the preview as a file.
  var CHECKBOX_TYPE_RE = /"\s*type="checkbox"/g;

  function taskItemAttrSpace(state) {
    var tokens = state.tokens;
    for (var i = 0; i < tokens.length; i++) {
      var children = tokens[i].type === 'inline' ? tokens[i].children : null;
      if (!children) continue;
      for (var j = 0; j < children.length; j++) {
        var child = children[j];
        if (child.type === 'html_inline' && child.content.indexOf('task-list-item-checkbox') !== -1) {
          child.content = child.content.replace(CHECKBOX_TYPE_RE, '" type="checkbox"');
        }
      }
    }
  }

  // With its label after the box, the task-list plugin drops the item's
  // last inline piece and writes the item's raw source into the label as
  // markup: "- [x] **重要** 任务" would show its words twice, once with the
  // asterisks, and an escaped "\<b>" would turn back into a tag. The label is
  // rebuilt from the item's own inline content, parsed as any other text.
  var TASK_LABEL_RE = /^<label class="task-list-item-label" for="[^"]*">/;

  function taskItemLabel(state) {
    var tokens = state.tokens;
    for (var i = 0; i < tokens.length; i++) {
      var token = tokens[i];
      var children = token.type === 'inline' ? token.children : null;
      if (!children || children.length < 2) continue;
      var box = children[0];
      var label = children[children.length - 1];
      var opening = label.type === 'html_inline' ? TASK_LABEL_RE.exec(label.content) : null;
      if (!opening || box.type !== 'html_inline' || box.content.indexOf('task-list-item-checkbox') === -1) continue;
      var inner = [];
      state.md.inline.parse(token.content, state.md, state.env, inner);
      var open = new state.Token('html_inline', '', 0);
      open.content = opening[0];
      var close = new state.Token('html_inline', '', 0);
      close.content = '</label>';
      token.children = [box, open].concat(inner, [close]);
    }
  }

  // Right behind the plugin, so that link detection and the joining of text
  // pieces still see the rebuilt label.
  if (enabledPlugins.indexOf('markdownitTaskLists') !== -1) {
    try {
      md.core.ruler.after('github-task-lists', 'task_item_label', taskItemLabel);
    } catch (e) {
      // A plugin build with another rule name keeps its own label.
    }
  }

  // The parser's first step turns every line ending into "\n" and every NUL
  // into U+FFFD by rewriting the whole text, even when there is nothing to
  // change, which is the usual case. Rewriting only what needs it gives the
  // same text and saves a copy of the document on every render.
  var CR_RE = /\r\n?/g;
  var NUL_RE = /\0/g;

  function normalizeSource(text) {
    if (text.indexOf('\r') !== -1) text = text.replace(CR_RE, '\n');
    if (text.indexOf('\0') !== -1) text = text.replace(NUL_RE, '\uFFFD');
    return text;
  }

  md.core.ruler.at('normalize', function (state) {
    state.src = normalizeSource(state.src);
  });

  md.core.ruler.push('task_item_attr_space', taskItemAttrSpace);

  // Link detection asks of every paragraph, heading and cell "could there be
  // a link here?", and of every text piece of those that say yes "is there
  // one?". Both questions start with the library's schema test: "http:",
  // "//" and the like at the start of the text or after a separator. That
  // expression is written as the separator character followed by the schema,
  // which the regular-expression engine has to try at every position of the
  // text; on ordinary prose this alone costs about as much as parsing the
  // whole document. Asked as a look-behind, the same question starts from
  // the schema names, which the engine finds quickly. The answer is the same
  // for every text; only the time differs. If the expression does not have
  // the expected shape, or look-behind is not supported, the library's own
  // expressions stay, and if the detector is ever rebuilt (new schemas or
  // top-level domains) its fresh expressions are used as they are.
  (function speedUpLinkTests(linkify) {
    var re = linkify && linkify.re;
    if (!re || !(re.schema_test instanceof RegExp) || !(re.host_fuzzy_test instanceof RegExp)) return;
    var source = re.schema_test.source;
    var cut = source.lastIndexOf(')(');
    if (source.charAt(0) !== '(' || cut < 1 || source.charAt(source.length - 1) !== ')') return;
    var schemaTest;
    try {
      schemaTest = new RegExp('(?<=' + source.slice(1, cut) + ')' + source.slice(cut + 1), re.schema_test.flags);
    } catch (e) {
      return;
    }
    var hostTest = re.host_fuzzy_test;
    var libraryPretest = linkify.pretest;
    re.schema_test = schemaTest;
    // The library's quick test is one expression made of the schema test,
    // the host test and "@"; it holds exactly when one of the three does.
    linkify.pretest = function (text) {
      if (linkify.re !== re) return libraryPretest.call(linkify, text);
      return schemaTest.test(text) || hostTest.test(text) || text.indexOf('@') !== -1;
    };
  })(md.linkify);

  // The label in a block's corner shows the language as the writer typed it,
  // which is why it is taken from the info string and not from the class.
  var renderFence = md.renderer.rules.fence;
  var unescapeAll = md.utils.unescapeAll;

  md.renderer.rules.fence = function (tokens, idx, options, env, self) {
    var out = renderFence(tokens, idx, options, env, self);
    var info = tokens[idx].info ? unescapeAll(tokens[idx].info).trim() : '';
    var word = info ? info.split(/\s+/)[0] : '';
    var at = word ? out.indexOf('<pre') : -1;
    if (at < 0) return out;
    return out.slice(0, at + 4) + ' data-lang="' + escapeHtml(word) + '"' + out.slice(at + 4);
  };

  // ---------- Rendering ----------

  function render(src) {
    return md.render(asText(src), {});
  }

  // ---------- Block anchors ----------

  // What a top-level block's rendered root element may be. Raw HTML can
  // yield any element, and the footnote list yields a rule and a section.
  var ANY_TAG = /^.+$/;
  var ROOT_TAGS = Object.create(null);
  ROOT_TAGS.paragraph_open = /^P$/;
  ROOT_TAGS.heading_open = /^H[1-6]$/;
  ROOT_TAGS.fence = /^PRE$/;
  ROOT_TAGS.code_block = /^PRE$/;
  ROOT_TAGS.blockquote_open = /^BLOCKQUOTE$/;
  ROOT_TAGS.bullet_list_open = /^UL$/;
  ROOT_TAGS.ordered_list_open = /^OL$/;
  ROOT_TAGS.table_open = /^TABLE$/;
  ROOT_TAGS.hr = /^HR$/;
  ROOT_TAGS.dl_open = /^DL$/;
  ROOT_TAGS.html_block = ANY_TAG;
  ROOT_TAGS.footnote_block_open = ANY_TAG;

  // What the rendered root element of a top-level block opened by a token
  // of this type may be; null for a type that opens no block.
  function rootTagOf(type) {
    return ROOT_TAGS[type] || null;
  }

  // Only the block pass of the parse is run here. The inline pass and the
  // core rules after it (links, task boxes, heading ids, the footnote tail)
  // change no top-level block's type or source lines: the footnote tail only
  // drops the definitions, which are not anchored, and appends its list
  // without source lines. Skipping them makes this call a fraction of a
  // render, which matters because the editor asks for both on every edit.
  function blockAnchors(src) {
    var tokens = [];
    md.block.parse(normalizeSource(asText(src)), md, {}, tokens);
    var anchors = [];
    for (var i = 0; i < tokens.length; i++) {
      var token = tokens[i];
      if (token.level !== 0 || !token.map) continue;
      var re = rootTagOf(token.type);
      if (re) anchors.push({ line: token.map[0], re: re });
    }
    return anchors;
  }

  window.MdEngine = {
    render: render,
    blockAnchors: blockAnchors,
    rootTagOf: rootTagOf,
    escapeHtml: escapeHtml,
    slugify: slugify,
    md: md,
    enabledPlugins: enabledPlugins,
    version: VERSION
  };
})();
