// Reading the export preview's laid-out pages: where each page starts, and
// what the cuts between them run through. Everything here reads the
// measuring container, the one layout every page is a window onto.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const MM = 96 / 25.4;
export const CONTENT_H = {
  a4: { narrow: (297 - 24) * MM, normal: (297 - 36) * MM, wide: (297 - 50) * MM },
  letter: { narrow: (279.4 - 24) * MM, normal: (279.4 - 36) * MM, wide: (279.4 - 50) * MM },
};

// A long real document serves as fixture: ZORVANE_LONG_DOCUMENT when set,
// else the largest Markdown file in the shared folder beside the checkout
// (the team's design documents live there).
function findLongDocument() {
  if (process.env.ZORVANE_LONG_DOCUMENT) return process.env.ZORVANE_LONG_DOCUMENT;
  const shared = fileURLToPath(new URL('../../../shared/', import.meta.url));
  if (!existsSync(shared)) return null;
  const sized = readdirSync(shared)
    .filter((name) => name.toLowerCase().endsWith('.md'))
    .map((name) => join(shared, name))
    .filter((path) => statSync(path).isFile())
    .map((path) => [statSync(path).size, path])
    .sort((a, b) => b[0] - a[0]);
  return sized.length ? sized[0][1] : null;
}

export const LONG_DOCUMENT_PATH = findLongDocument();
export const LONG_DOCUMENT_MISSING = LONG_DOCUMENT_PATH && existsSync(LONG_DOCUMENT_PATH)
  ? false
  : 'no long real document (set ZORVANE_LONG_DOCUMENT, or put Markdown in ../shared/): these checks need it as their fixture';
export const readLongDocument = () => readFileSync(LONG_DOCUMENT_PATH, 'utf8');

// In the page: opens the dialog and waits for its first pagination.
export function openExport(page, options) {
  return page.evaluate((opts) => ExportDialog.open(opts), options);
}

// In the page: the start offset of every page, read off the slices.
export function readBounds(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#ex-stage .pdf-page-slice'),
    (slice) => 0 - parseFloat(/top:\s*(-?[\d.e+-]+)px/.exec(slice.getAttribute('style'))[1])));
}

// Every step between bounds advances, by at least a fifth of a page and by
// at most one content height. Answers a list of faults.
export function boundFaults(bounds, contentH) {
  const faults = [];
  if (bounds[0] !== 0) faults.push(`first bound ${bounds[0]}`);
  for (let i = 1; i < bounds.length; i += 1) {
    const step = bounds[i] - bounds[i - 1];
    if (!(step >= 0.2 * contentH - 0.01 && step <= contentH + 0.01)) faults.push(`step ${i}: ${step}`);
  }
  return faults;
}

// In the page: what the cuts between the pages run through. Counts text
// lines crossed by a cut, pages that end with a heading's line, framed boxes
// that would fit on a page but are split (not counting one that starts its
// page), and table rows that are cut.
export function inspectCuts(page, contentH) {
  return page.evaluate((contentH) => {
    const host = document.querySelector('.pdf-measure');
    const scope = host.firstElementChild;
    const wrapped = scope.children.length === 1 && scope.firstElementChild.classList.contains('doc-paper');
    const root = wrapped ? scope.firstElementChild : scope;
    const base = root.getBoundingClientRect().top;
    const bounds = Array.from(document.querySelectorAll('#ex-stage .pdf-page-slice'),
      (slice) => 0 - parseFloat(/top:\s*(-?[\d.e+-]+)px/.exec(slice.getAttribute('style'))[1]));
    const cuts = bounds.slice(1);
    const crosses = (top, bottom, cut) => top < cut - 0.5 && bottom > cut + 0.5;
    // A font's text box may reach a pixel past the line box it sits in (a
    // heading whose line height is tighter than its font): a cut at the line
    // box's edge touches that box without running through the text.
    const runsThrough = (top, bottom, cut) => top < cut - 1.5 && bottom > cut + 1.5;

    const lines = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.nodeValue.trim()) continue;
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.height < 1 || r.width < 1) continue;
        lines.push({ top: r.top - base, bottom: r.bottom - base, node });
      }
    }
    const crossedLines = [];
    for (const cut of cuts) {
      for (const line of lines) {
        if (runsThrough(line.top, line.bottom, cut)) crossedLines.push(`${cut.toFixed(1)} [${(line.top - cut).toFixed(2)}, ${(line.bottom - cut).toFixed(2)}] <${line.node.parentElement.localName}>: "${line.node.nodeValue.slice(0, 30)}"`);
      }
    }

    const loneHeadings = [];
    for (let i = 0; i + 1 < bounds.length; i += 1) {
      const onPage = lines.filter((l) => l.top >= bounds[i] - 0.5 && l.bottom <= bounds[i + 1] + 0.5);
      if (!onPage.length) continue;
      const last = onPage.reduce((a, b) => (b.bottom > a.bottom ? b : a));
      const heading = last.node.parentElement.closest('h1,h2,h3,h4,h5,h6');
      if (heading && root.contains(heading)) loneHeadings.push(`page ${i + 1}: ${heading.textContent.slice(0, 30)}`);
    }

    const framed = (el) => {
      if (/^(img|video|canvas|svg)$/i.test(el.localName)) return true;
      const s = getComputedStyle(el);
      if (s.display === 'inline') return false;
      const sides = ['Top', 'Right', 'Bottom', 'Left'];
      if (sides.some((x) => parseFloat(s[`border${x}Width`]) > 0 && !/none|hidden/.test(s[`border${x}Style`]))) return true;
      if (parseFloat(s.borderTopLeftRadius) > 0 || (s.boxShadow && s.boxShadow !== 'none')) return true;
      const m = /rgba?\(([^)]*)\)/.exec(s.backgroundColor);
      if (!m) return false;
      const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).map(Number);
      return a > 0.05 && !(r >= 250 && g >= 250 && b >= 250);
    };
    const splitBoxes = [];
    const cutRows = [];
    for (const el of root.querySelectorAll('*')) {
      const rect = el.getBoundingClientRect();
      const top = rect.top - base;
      const bottom = rect.bottom - base;
      if (el.localName === 'tr') {
        if (rect.height <= contentH) {
          for (const cut of cuts) if (crosses(top, bottom, cut)) cutRows.push(`${cut.toFixed(1)}: ${el.textContent.slice(0, 30)}`);
        }
        continue;
      }
      if (el.closest('table') || rect.height > contentH || !framed(el)) continue;
      cuts.forEach((cut, i) => {
        if (crosses(top, bottom, cut) && top > bounds[i] + 0.5) splitBoxes.push(`${cut.toFixed(1)}: <${el.localName}> ${el.textContent.slice(0, 30)}`);
      });
    }
    return { bounds, crossedLines, loneHeadings, splitBoxes, cutRows };
  }, contentH);
}

// A long mixed document of tens of pages: headings, prose in Chinese and
// English, nested and numbered lists, code, quotations and tables of every
// length, some running over several pages, so that page cuts land in every
// kind of block. Every sentence carries a word of its own ("w17"), so a line
// lost or moved anywhere is missed by name, even where a PDF's CJK text
// cannot be read back.
export function longMixedMarkdown(sections = 40) {
  let seed = 7;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const zh = ['年鉴记录了本年度的主要工作', '各部门按照计划推进各项任务', '数据来源于统计局公开资料',
    '全年完成投资总额持续增长', '重点项目建设取得明显成效', '城乡居民收入稳步提高'];
  const en = ['plain words that wrap across the line', 'figures are given in thousands', 'see the table below for details'];
  let word = 0;
  const sentence = () => {
    word += 1;
    return next(3) ? `${zh[next(zh.length)]} w${word}，` : `${en[next(en.length)]} w${word}, `;
  };
  const para = () => `${Array.from({ length: 3 + next(9) }, sentence).join('')}。`;
  const list = () => Array.from({ length: 2 + next(4) }, (_, i) => `- 条目 ${i + 1}：${sentence()}\n  - 子条目 ${sentence()}`).join('\n');
  const steps = () => Array.from({ length: 3 + next(5) }, (_, i) => `${i + 1}. 步骤 ${sentence()}`).join('\n');
  const code = () => `\`\`\`js\n${Array.from({ length: 3 + next(12) }, (_, i) => `const value${i} = compute(${i}, "数据${i}");`).join('\n')}\n\`\`\``;
  const table = (s) => {
    const rows = Array.from({ length: 3 + next(s % 7 === 0 ? 40 : 10) },
      (_, i) => `| 指标 ${s}.${i + 1} | ${(next(100000) / 10).toFixed(1)} | ${next(2) ? sentence() : '—'} |`);
    return [`表 ${s} 主要指标：`, `| 指标 Item | 数值 Value | 说明 Note |\n|---|---:|---|\n${rows.join('\n')}`];
  };
  const out = ['# 统计年鉴 Yearbook', para()];
  for (let s = 1; s <= sections; s += 1) {
    out.push(`## 第 ${s} 章 Chapter ${s}`, para());
    if (next(2)) out.push(`### ${s}.1 小节 Subsection`, para());
    const kind = next(5);
    if (kind === 0) out.push(list());
    if (kind === 1) out.push(steps());
    if (kind === 2) out.push(code());
    if (kind === 3) out.push(`> 引用 ${sentence()}${sentence()}`);
    if (kind === 4 || next(3) === 0) out.push(...table(s));
    out.push(para());
  }
  return out.join('\n\n');
}

// In the page: the text each preview page shows, its header and footer
// included, read off the measured layout through the windows the page opens
// onto it (a repeated table header is one more window). List markers are
// added where their item's first line is shown, as a PDF carries them.
export function previewPageTexts() {
  const MARKS = { disc: '•', circle: '◦', square: '▪' };
  const markerOf = (li) => {
    const type = getComputedStyle(li).listStyleType;
    if (MARKS[type]) return MARKS[type];
    if (type !== 'decimal') return '';
    const items = Array.prototype.filter.call(li.parentElement.children, (c) => c.localName === 'li');
    return `${items.indexOf(li) + (Number(li.parentElement.getAttribute('start')) || 1)}.`;
  };
  const scope = document.querySelector('.pdf-measure').firstElementChild;
  const only = scope.children.length === 1 ? scope.firstElementChild : null;
  const root = only && only.classList.contains('doc-paper') ? only : scope;
  const base = root.getBoundingClientRect().top;
  const range = document.createRange();
  const firstRect = () => Array.from(range.getClientRects()).find((r) => r.height >= 1 && r.width > 0);
  // Pieces of text, each with the middle of its line.
  const pieces = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    if (!text.trim()) continue;
    range.selectNodeContents(node);
    const rects = Array.from(range.getClientRects()).filter((r) => r.height >= 1 && r.width >= 1);
    if (!rects.length) continue;
    if (rects.every((r) => Math.abs(r.top - rects[0].top) < 1)) {
      pieces.push({ mid: rects[0].top + rects[0].height / 2 - base, text });
      continue;
    }
    // A node over several lines is read a line at a time.
    let run = null;
    for (let i = 0; i < text.length; i += 1) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = firstRect();
      if (r && (!run || Math.abs(r.top + r.height / 2 - base - run.mid) > r.height / 2)) {
        run = { mid: r.top + r.height / 2 - base, text: '' };
        pieces.push(run);
      }
      if (run) run.text += text[i];
    }
  }
  for (const li of root.querySelectorAll('li')) {
    const mark = markerOf(li);
    range.selectNodeContents(li);
    const r = mark && firstRect();
    if (r) pieces.push({ mid: r.top + r.height / 2 - base, text: mark });
  }
  const offset = (slice) => -parseFloat(/top:\s*(-?[\d.e+-]+)px/.exec(slice.getAttribute('style'))[1]);
  return Array.from(document.querySelectorAll('#ex-stage .pdf-page'), (page) => {
    const windows = Array.from(page.querySelectorAll('.pdf-page-slice, .pdf-repeat-slice'), (slice) => {
      const from = offset(slice);
      return { from, to: from + parseFloat(slice.parentElement.style.height) };
    });
    const own = Array.from(page.querySelectorAll('.pdf-head, .pdf-foot'), (el) => el.textContent);
    const shown = pieces.filter((p) => windows.some((w) => p.mid >= w.from && p.mid < w.to));
    return own.concat(shown.map((p) => p.text)).join(' ');
  });
}

// The Latin words and numbers of a text, sorted: what survives any PDF's
// text extraction, whatever order it reads a page's blocks in.
export function wordsOf(text) {
  return (text.normalize('NFKC').match(/[A-Za-z0-9]+/g) || []).sort();
}

// The words of `a` that `b` lacks, counted with their repeats.
export function wordsMissing(a, b) {
  const left = new Map();
  for (const w of b) left.set(w, (left.get(w) || 0) + 1);
  return a.filter((w) => {
    const k = left.get(w) || 0;
    if (k) left.set(w, k - 1);
    return !k;
  });
}
