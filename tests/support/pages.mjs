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
