// What the window puts on the screen, read back from the X server: the
// page's own checks cannot see a window that stopped showing the page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, sleep, waitFor } from '../support/program.mjs';

after(stopAllPlainRuns);

// The root window as a grid of RGB pixels, from an XWD dump of a TrueColor
// screen (Xvfb's); pixels of 24 or 32 bits, in either byte order.
function grabScreen() {
  const dump = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 * 1024 * 1024 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  const masks = [field(14), field(15), field(16)];
  assert.ok(bitsPerPixel === 24 || bitsPerPixel === 32, `a TrueColor screen: ${bitsPerPixel} bits a pixel`);
  const size = bitsPerPixel / 8;
  const start = headerSize + colours * 12;
  const shift = (mask) => Math.log2(mask & -mask);
  return {
    width,
    height,
    at(x, y) {
      const i = start + y * bytesPerLine + x * size;
      const v = byteOrder ? dump.readUIntBE(i, size) : dump.readUIntLE(i, size);
      return masks.map((mask) => (v & mask) >>> shift(mask));
    },
  };
}

// Pixels of a rectangle given in the page's coordinates: the window sits at
// the screen's corner (no window manager), its page at the window's.
function pixelsIn(screen, rect) {
  const out = [];
  for (let y = Math.ceil(rect.top); y < Math.floor(rect.bottom); y += 2) {
    for (let x = Math.ceil(rect.left); x < Math.floor(rect.right); x += 2) out.push(screen.at(x, y));
  }
  return out;
}

const dark = (p) => p[0] + p[1] + p[2] < 300;
const white = (p) => p.every((c) => c >= 245);

const rectOf = (run, expression) => run.evaluate(`(() => {
  const r = (${expression}).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
})()`);

test('the window shows the page while its panes scroll, and a dialog over them hides their scroll bars', async () => {
  const user = makeUserHome();
  const run = await PlainRun.start({ env: user.env, cwd: user.home });
  try {
    await run.waitForLoad();
    // Short first lines keep the right of the export page blank, where the
    // editor's scroll bar lies beneath it.
    const text = Array.from({ length: 40 }, (_, i) => (i < 12 ? `短 ${i}` : `第 ${i} 段：${'一段足够长的中文正文，'.repeat(6)}`)).join('\n\n');
    await run.evaluate(`MD.loadExternal('屏幕', ${JSON.stringify(text)}); MD.whenRendered()`);
    await run.evaluate(`(() => { const s = MDText.scroller(); return s.scrollHeight > s.clientHeight &&
      document.getElementById('md-preview-pane').scrollHeight > document.getElementById('md-preview-pane').clientHeight; })()`)
      .then((scrolls) => assert.ok(scrolls, 'both panes can scroll'));

    const paper = await rectOf(run, "document.getElementById('md-preview')");
    const pane = await rectOf(run, "document.getElementById('md-preview-pane')");
    const seen = { left: paper.left, top: paper.top, right: paper.right, bottom: Math.min(paper.bottom, pane.bottom) };
    const onPaper = await waitFor(() => {
      const pixels = pixelsIn(grabScreen(), seen);
      return pixels.some(dark) && pixels.filter(white).length > pixels.length / 2 ? pixels : null;
    }, 'the paper with its text on the screen', 10000);
    assert.ok(onPaper.length > 1000);

    await run.evaluate("document.getElementById('btn-print-pdf').click(); true");
    await waitFor(() => run.evaluate("(document.querySelector('#ex-hint') || {}).textContent.startsWith('预览与导出结果一致')"),
      'the export preview', 60000);
    const scroller = await rectOf(run, 'MDText.scroller()');
    const page = await rectOf(run, "document.querySelector('.pdf-page')");
    const bar = { left: scroller.right - 12, top: scroller.top + 2, right: scroller.right, bottom: scroller.top + 60 };
    assert.ok(bar.left > page.left && bar.right < page.right && bar.top > page.top && bar.bottom < page.bottom,
      'the editor\'s scroll bar lies under the export page');
    await waitFor(() => pixelsIn(grabScreen(), bar).every(white), 'the export page painted white there', 10000);
    // A pane shows its bar for a while after it scrolls: scrolled beneath
    // the dialog, the bar must stay hidden all that while.
    await run.evaluate('MDText.setScrollTop(MDText.scrollTop() + 40); true');
    for (let i = 0; i < 6; i++) {
      const pixels = pixelsIn(grabScreen(), bar);
      assert.ok(pixels.length > 50 && pixels.every(white), `the editor's scroll bar showed through the dialog (${i})`);
      await sleep(150);
    }
  } finally {
    await run.quit();
    user.cleanup();
  }
});
