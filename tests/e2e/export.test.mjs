// The export preview's vector path in the real program: GTK's print dialog
// gets the chosen paper with no margins of its own, so the picked pages come
// out one per sheet, as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, describe, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, waitFor } from '../support/program.mjs';
import { pdfInfo, printToFileThroughDialog } from '../support/desktop.mjs';

after(stopAllPlainRuns);

// Enough text for several Letter pages, each section findable by its words.
function longDocument() {
  const sections = [];
  for (let i = 1; i <= 9; i += 1) {
    sections.push(`## Section ${i} 第 ${i} 节`);
    for (let p = 0; p < 4; p += 1) {
      sections.push(`Paragraph ${i}.${p}: ${'plain words that wrap across the line '.repeat(8)}中文也在这里。`);
    }
  }
  return sections.join('\n\n');
}

describe('the vector PDF', () => {
  test('three picked pages of a Letter export print as three Letter sheets with their own footers', async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      await run.evaluate(`MD.loadExternal('Letter 报告', ${JSON.stringify(longDocument())}); document.getElementById('btn-print-pdf').click(); true`);
      await waitFor(() => run.evaluate(`document.getElementById('ex-hint').textContent.startsWith('预览与导出结果一致')`), 'the pages');
      await run.evaluate(`document.querySelector('#ex-size [data-v="letter"]').click(); true`);
      await waitFor(() => run.evaluate(`document.getElementById('ex-hint').textContent.startsWith('预览与导出结果一致')`), 'the Letter pages');
      const total = await run.evaluate(`document.querySelectorAll('#ex-stage .pdf-page').length`);
      assert.ok(total >= 4, `${total} pages`);
      await run.evaluate(`(() => {
        const range = document.getElementById('ex-range');
        range.value = '1-2, 4';
        range.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('input[name="ex-mode"][value="print"]').click();
        document.getElementById('ex-go').click();
        return true;
      })()`);
      const pdf = await printToFileThroughDialog(user.home);
      const info = pdfInfo(pdf);
      assert.equal(info.pages, 3);
      for (const [w, h] of info.sizes) {
        assert.ok(Math.abs(w - 612) < 1 && Math.abs(h - 792) < 1, `sheet ${w} x ${h}`);
      }
      [1, 2, 4].forEach((page, i) => {
        const text = execFileSync('pdftotext', ['-f', String(i + 1), '-l', String(i + 1), pdf, '-'], { encoding: 'utf8' });
        assert.match(text, new RegExp(`${page} / ${total}`), `sheet ${i + 1}`);
        // The header's words come out in reading order, not always side by side.
        assert.match(text, /Letter[\s\S]*报告/, `sheet ${i + 1} header`);
        assert.match(text, /plain words that wrap/, `sheet ${i + 1} is text`);
      });
    } finally {
      await run.quit();
      user.cleanup();
    }
  });
});
