// The vector PDF of a long document, printed by the real program in one
// click: every sheet holds exactly the text of the preview page it was cut
// as, none lost at a page's foot and none moved onto the next, at both paper
// sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, describe, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, waitFor } from '../support/program.mjs';
import { join } from 'node:path';
import { acceptSaveDialog, pdfInfo } from '../support/desktop.mjs';
import { longMixedMarkdown, previewPageTexts, wordsMissing, wordsOf } from '../support/pages.mjs';

after(stopAllPlainRuns);

const READY = `document.getElementById('ex-hint').textContent.startsWith('预览与导出结果一致')`;

function sheetText(pdf, n) {
  return execFileSync('pdftotext', ['-f', String(n), '-l', String(n), pdf, '-'], { encoding: 'utf8' });
}

// Differences between each preview page and its sheet, by page.
function pageFaults(previews, pdf) {
  const faults = [];
  previews.forEach((preview, i) => {
    const want = wordsOf(preview);
    const got = wordsOf(sheetText(pdf, i + 1));
    const lost = wordsMissing(want, got);
    const gained = wordsMissing(got, want);
    if (lost.length) faults.push(`page ${i + 1} lacks ${lost.join(' ')}`);
    if (gained.length) faults.push(`page ${i + 1} also shows ${gained.join(' ')}`);
  });
  return faults;
}

describe('the vector PDF of a long document', () => {
  for (const [size, sheet] of [['a4', [595.3, 841.9]], ['letter', [612, 792]]]) {
    test(`${size}: every sheet holds exactly the text of its preview page`, async () => {
      const user = makeUserHome();
      const run = await PlainRun.start({ env: user.env, cwd: user.home });
      try {
        await run.waitForLoad();
        await run.evaluate(`MD.loadExternal('年鉴', ${JSON.stringify(longMixedMarkdown())}); document.getElementById('btn-print-pdf').click(); true`);
        await waitFor(() => run.evaluate(READY), 'the pages', 60000);
        if (size !== 'a4') {
          await run.evaluate(`document.querySelector('#ex-size [data-v="${size}"]').click(); true`);
          await waitFor(() => run.evaluate(READY), 'the pages on the other paper', 60000);
        }
        const previews = await run.evaluate(`(${previewPageTexts})()`);
        assert.ok(previews.length >= 20, `${previews.length} pages`);
        await run.evaluate(`(() => {
          document.querySelector('input[name="ex-mode"][value="print"]').click();
          document.getElementById('ex-go').click();
          return true;
        })()`);
        await acceptSaveDialog();
        const hint = await waitFor(async () => {
          const text = await run.evaluate(`document.getElementById('ex-hint').textContent`);
          return /^已导出|失败/.test(text) && text;
        }, 'the PDF', 120000);
        const pdf = join(user.home, '年鉴.pdf');
        assert.match(hint, /^已导出/);
        const info = pdfInfo(pdf);
        assert.equal(info.pages, previews.length);
        for (const [w, h] of info.sizes) {
          assert.ok(Math.abs(w - sheet[0]) < 1 && Math.abs(h - sheet[1]) < 1, `sheet ${w} x ${h}`);
        }
        assert.deepEqual(pageFaults(previews, pdf), []);
      } finally {
        await run.quit();
        user.cleanup();
      }
    });
  }
});
