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

  function asText(value) {
    return value == null ? '' : String(value);
  }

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
    }]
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

  md.core.ruler.push('task_item_attr_space', taskItemAttrSpace);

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

  // The same line endings and NUL replacement as the parser's own first
  // step, so that line numbers agree with the ones render() works from.
  var NEWLINES_RE = /\r\n?|\n/g;
  var NUL_RE = /\0/g;

  // Only the block pass of the parse is run here. The inline pass and the
  // core rules after it (links, task boxes, heading ids, the footnote tail)
  // change no top-level block's type or source lines: the footnote tail only
  // drops the definitions, which are not anchored, and appends its list
  // without source lines. Skipping them makes this call a fraction of a
  // render, which matters because the editor asks for both on every edit.
  function blockAnchors(src) {
    var text = asText(src).replace(NEWLINES_RE, '\n').replace(NUL_RE, '\uFFFD');
    var tokens = [];
    md.block.parse(text, md, {}, tokens);
    var anchors = [];
    for (var i = 0; i < tokens.length; i++) {
      var token = tokens[i];
      if (token.level !== 0 || !token.map) continue;
      var re = ROOT_TAGS[token.type];
      if (re) anchors.push({ line: token.map[0], re: re });
    }
    return anchors;
  }

  window.MdEngine = {
    render: render,
    blockAnchors: blockAnchors,
    escapeHtml: escapeHtml,
    slugify: slugify,
    md: md,
    enabledPlugins: enabledPlugins,
    version: VERSION
  };
})();
