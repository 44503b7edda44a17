// The Markdown editor's text as a test reads and writes it. The editor may
// not be a form field, so Playwright's fill and inputValue do not reach it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_DIR } from './page.mjs';

const TEXT_MODULE = 'assets/js/md-text.js';

const SIZE_RULE = /var LINE_EDITOR_FROM = (\d+);/;
const textModule = readFileSync(join(APP_DIR, TEXT_MODULE), 'utf8');
if (!SIZE_RULE.test(textModule)) throw new Error(`${TEXT_MODULE} no longer names the size for the line editor`);

// Characters from which a text shows in the line editor.
export const LINE_EDITOR_FROM = Number(SIZE_RULE.exec(textModule)[1]);

// Characters in one line from which a text stays in the text area.
const LINE_RULE = /var LONG_LINE_FROM = (\d+);/;
if (!LINE_RULE.test(textModule)) throw new Error(`${TEXT_MODULE} no longer names the line length for the text area`);
export const LONG_LINE_FROM = Number(LINE_RULE.exec(textModule)[1]);

// The module with one editor taking every text, whatever its size.
function oneEditorForAll(from) {
  return { [TEXT_MODULE]: textModule.replace(SIZE_RULE, `var LINE_EDITOR_FROM = ${from};`) };
}

// The two editors behind the text, as page options (see openPage): tests of
// the text path run over both. `kind` is what MDText.kind() answers.
export const TEXT_BACKENDS = [
  { name: 'text area', kind: 'area', options: { stubs: oneEditorForAll('Infinity') } },
  { name: 'line editor', kind: 'lines', options: { stubs: oneEditorForAll(0) } },
];

// `options` for openPage with the backend's stubs added.
export function withBackend(backend, options = {}) {
  return { ...options, stubs: { ...(options.stubs || {}), ...(backend.options.stubs || {}) } };
}

// Replaces the whole text as the user would (an edit the editor reports),
// leaving the editor focused and the caret at the end, as fill does.
export function fillMd(page, text) {
  return page.evaluate((t) => {
    MDText.focus();
    MDText.replaceRange(0, MDText.length(), t);
    MDText.select(t.length);
  }, text);
}

export function mdValue(page) {
  return page.evaluate(() => MDText.getText());
}

export function focusMd(page) {
  return page.evaluate(() => MDText.focus());
}

// For addInitScript: `mdEditorAsTextArea()` in the page answers the editor
// with a text area's interface (value, selection, setRangeText, scrolling),
// so that tests written against one read the same. Setting `value` is an
// edit of the stretch that changed, as typing or pasting it would be; the
// editor reports edits itself, so an `input` event dispatched afterwards has
// nothing left to do.
export function textAreaView() {
  window.mdEditorAsTextArea = () => ({
    get value() { return MDText.getText(); },
    set value(text) {
      const old = MDText.getText();
      let head = 0;
      while (head < old.length && head < text.length && old[head] === text[head]) head += 1;
      let tail = 0;
      while (tail < old.length - head && tail < text.length - head &&
        old[old.length - 1 - tail] === text[text.length - 1 - tail]) tail += 1;
      if (head === old.length && head === text.length) return;
      MDText.replaceRange(head, old.length - tail, text.slice(head, text.length - tail));
    },
    get selectionStart() { return MDText.selection().start; },
    get selectionEnd() { return MDText.selection().end; },
    setSelectionRange(start, end) { MDText.select(start, end); },
    setRangeText(text, start, end, mode) {
      MDText.replaceRange(start, end, text);
      if (mode === 'end') MDText.select(start + text.length);
    },
    focus() { MDText.focus(); },
    dispatchEvent(event) { return event.type === 'input' || MDText.element.dispatchEvent(event); },
    get scrollTop() { return MDText.scrollTop(); },
    set scrollTop(v) { MDText.setScrollTop(v); },
    get clientHeight() { return MDText.scroller().clientHeight; },
    get scrollHeight() { return MDText.scrollRange() + MDText.scroller().clientHeight; },
  });
}

// Types with real key presses wherever the caret is, as page.type does.
export async function typeMd(page, text) {
  await focusMd(page);
  await page.keyboard.type(text);
}
