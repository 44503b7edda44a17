#!/usr/bin/env node
// Keystroke to updated preview in the Markdown workbench, against a bare
// MdEngine.render of the same text, in one Chromium page. Prints figures
// only: nothing here passes or fails.
//
//   node bench/md-preview.mjs [--rounds N] [--source FILE]
//
// The text is cut from --source (required: best a long real document with
// Chinese prose and tables), as a prefix or repeated, at about
// 10 KB, 100 KB and 1 MB. Each keystroke types or deletes one character in
// the middle of the document, caret there, and times the editor's input
// handler: render, inert filtering, putting the changed blocks into the
// preview, anchors, counts and bringing the preview to the caret (which
// reads layout, so the layout of the changed preview is part of it). The
// text area's own relayout after a keystroke is done before the clock starts.
// Keystrokes and bare renders alternate; a full replacement of the preview
// is timed afterwards for comparison.
import { readFileSync, existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, VIEWPORT, startServer } from '../tests/support/page.mjs';
import { textAreaView } from '../tests/support/md-text.mjs';
import { median, parseOptions, takeBytes } from './support.mjs';

const KB = 1024;
const WARMUP = 4;
const FULL_ROUNDS = 5;
const SIZES = [
  // [label, bytes, default rounds]
  ['10 KB', 10 * KB, 41],
  ['100 KB', 100 * KB, 21],
  ['1 MB', 1024 * KB, 15],
];

// Runs in the page. `benchLoad` shows the text as the current document, caret
// in the middle of a paragraph line; `benchRound` times one keystroke
// through the editor's input handler (alternately typing and deleting a
// character, so the text stays the same size), then one bare render of the
// text the keystroke produced, then one full replacement of the preview for
// comparison (render, inert filtering of everything, replacing everything).
function pageSetUp() {
  const editor = mdEditorAsTextArea();
  let caret = 0;
  let typed = false;
  let sink = 0;
  window.benchLoad = (text) => {
    MD.loadExternal('bench', text);
    // A line of prose near the middle, so the caret sits inside a paragraph.
    let at = text.indexOf('\n', text.length >> 1);
    while (at !== -1 && !/^[^\s#|>`-]/.test(text.slice(at + 1, at + 2))) at = text.indexOf('\n', at + 1);
    caret = at === -1 ? text.length >> 1 : at + 3;
    typed = false;
    editor.focus();
    editor.setSelectionRange(caret, caret);
    editor.dispatchEvent(new Event('input', { bubbles: true }));
    return { chars: editor.value.length, blocks: document.getElementById('md-preview').children.length };
  };
  window.benchRound = (order) => {
    const value = editor.value;
    editor.value = typed ? value.slice(0, caret) + value.slice(caret + 1) : value.slice(0, caret) + '字' + value.slice(caret);
    typed = !typed;
    editor.setSelectionRange(caret + (typed ? 1 : 0), caret + (typed ? 1 : 0));
    // The text area lays its own text out again after any keystroke, preview
    // or not; that happens here, outside the timed handler.
    void editor.scrollHeight;
    const text = editor.value;
    const times = {};
    for (const name of order) {
      const t0 = performance.now();
      if (name === 'edit') {
        editor.dispatchEvent(new Event('input', { bubbles: true }));
      } else if (name === 'bare') {
        sink += MdEngine.render(text).length;
      } else if (name === 'full') {
        const box = document.createElement('div');
        box.className = 'doc-paper';
        box.replaceChildren(SafeHtml.fragment(MdEngine.render(text)));
        const anchors = MdEngine.blockAnchors(text);
        let next = 0;
        for (const el of box.children) {
          const found = anchors.findIndex((a, i) => i >= next && a.re.test(el.tagName));
          if (found >= 0) next = found + 1;
          el.setAttribute('data-line', String(found >= 0 ? anchors[found].line : 0));
        }
        const preview = document.getElementById('md-preview');
        preview.parentNode.replaceChild(box, preview);
        sink += box.getBoundingClientRect().height;
        box.parentNode.replaceChild(preview, box);
      }
      times[name] = performance.now() - t0;
    }
    return times;
  };
  window.benchSink = () => sink;
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: null, source: null });
  if (options.help || !options.source) {
    if (!options.source) process.exitCode = 2;
    console.log('node bench/md-preview.mjs --source FILE [--rounds N]\n' +
      '  --rounds N     measured keystrokes per size (default 41 / 21 / 15)\n' +
      `  --source FILE  Markdown to cut the texts from (required)`);
    return;
  }
  if (!existsSync(options.source)) throw new Error(`no such source: ${options.source}`);
  const text = readFileSync(options.source, 'utf8');
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(server.url);
    await page.evaluate(textAreaView);
    await page.evaluate(pageSetUp);

    console.log(`source: ${options.source} (${Buffer.byteLength(text)} bytes), load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
    console.log('edit: the editor\'s input handler for one typed or deleted character (render, inert filtering,');
    console.log('      changed blocks into the preview, anchors, counts, caret synchronisation with its layout)');
    console.log('bare: MdEngine.render of the same text');
    console.log('full: what a full replacement would cost (render, filtering all, replacing all, anchors, layout)\n');
    const rows = [];
    for (const [label, bytes, defaultRounds] of SIZES) {
      const sample = takeBytes(text, bytes);
      const loaded = await page.evaluate((t) => window.benchLoad(t), sample);
      const rounds = options.rounds ?? defaultRounds;
      const series = { edit: [], bare: [], full: [] };
      const paired = ['edit', 'bare'];
      for (let r = 0; r < WARMUP + rounds; r += 1) {
        const order = r % 2 ? paired : [...paired].reverse();
        const times = await page.evaluate((o) => window.benchRound(o), order);
        // Let the delayed store write and the browser's own work happen
        // between keystrokes, as they would between a user's.
        await page.waitForTimeout(bytes > 500 * KB ? 400 : 340);
        if (r >= WARMUP) for (const name of paired) series[name].push(times[name]);
      }
      // The full replacement, for comparison only, in rounds of its own: the
      // garbage of a whole preview would otherwise land in the keystrokes
      // measured after it.
      for (let r = 0; r < FULL_ROUNDS; r += 1) {
        series.full.push((await page.evaluate(() => window.benchRound(['full']))).full);
        await page.waitForTimeout(400);
      }
      const row = {
        label,
        chars: loaded.chars,
        blocks: loaded.blocks,
        edit: median(series.edit),
        editMin: Math.min(...series.edit),
        bare: median(series.bare),
        bareMin: Math.min(...series.bare),
        full: median(series.full),
      };
      rows.push(row);
      console.log(`${label.padEnd(7)} ${String(row.chars).padStart(8)} chars ${String(row.blocks).padStart(6)} blocks  ` +
        `edit ${row.edit.toFixed(2).padStart(8)} ms (min ${row.editMin.toFixed(2)})  ` +
        `bare ${row.bare.toFixed(2).padStart(8)} ms (min ${row.bareMin.toFixed(2)})  ` +
        `ratio ${(row.edit / row.bare).toFixed(2)}  ` +
        `full ${row.full.toFixed(2).padStart(8)} ms (${(row.full / row.bare).toFixed(2)}× bare)`);
    }
    console.log('\nmedians; ratio = edit / bare (target: at most 2)');
    await page.evaluate(() => window.benchSink());
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
