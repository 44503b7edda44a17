// The export preview's vector path in the real program: GTK's print dialog
// gets the chosen paper with no margins of its own, so the picked pages come
// out one per sheet, as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, ProgramSession, waitFor } from '../support/program.mjs';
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

// Pixels of a binary PPM (what pdftoppm writes by default) that pass `test`.
function countPixels(ppm, test) {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  let count = 0;
  for (let i = header[0].length; i + 2 < ppm.length; i += 3) {
    if (test(ppm[i], ppm[i + 1], ppm[i + 2])) count += 1;
  }
  return count;
}

// A 2 × 2 PNG, red.
const RED_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGO4o2EDRAwQCgAljgUB9V6wKQAAAABJRU5ErkJggg==';

describe('the image PDF', () => {
  test('draws the document\'s inlined image and its text, and lands in Downloads', async () => {
    const user = makeUserHome();
    const app = await ProgramSession.start({ env: user.env });
    try {
      const markdown = `# 图片版\n\n<img src="data:image/png;base64,${RED_PNG}" width="240" height="240" alt="红">\n\n${'中文正文 plain words. '.repeat(20)}\n`;
      await app.run(`MD.loadExternal('图片版', ${JSON.stringify(markdown)}); document.getElementById('btn-print-pdf').click();`);
      await waitFor(() => app.run(`return document.getElementById('ex-hint').textContent.startsWith('预览与导出结果一致');`), 'the pages');
      await app.run(`document.getElementById('ex-go').click();`);
      const hint = await waitFor(() => app.run(`const t = document.getElementById('ex-hint').textContent;
        return t.startsWith('已导出') || t.includes('失败') ? t : null;`), 'the export', 60000);
      assert.match(hint, /^已导出/);
      const folder = join(user.home, 'Downloads');
      const pdf = await waitFor(() => {
        const names = existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.pdf')) : [];
        return names.length === 1 && readFileSync(join(folder, names[0])).length > 1000 ? join(folder, names[0]) : null;
      }, 'the PDF in Downloads', 30000);
      assert.equal(readFileSync(pdf).subarray(0, 5).toString('latin1'), '%PDF-');
      if (process.env.IMAGE_PDF_COPY) copyFileSync(pdf, process.env.IMAGE_PDF_COPY);
      const ppm = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', pdf], { maxBuffer: 64 * 1024 * 1024 });
      const red = countPixels(ppm, (r, g, b) => r > 200 && g < 70 && b < 70);
      const ink = countPixels(ppm, (r, g, b) => r < 150 && g < 150 && b < 150);
      assert.ok(red > 1200, `${red} red pixels: the image is drawn`);
      assert.ok(ink > 1000, `${ink} dark pixels: the text is drawn`);
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});
