// The export preview's vector path in the real program: GTK's print dialog
// gets the chosen paper with no margins of its own, so the picked pages come
// out one per sheet, as text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { createServer } from 'node:http';
import { makeUserHome, ProgramSession, sleep, waitFor } from '../support/program.mjs';
import { acceptSaveDialog, pdfInfo, printToFileThroughDialog, visibleWindows } from '../support/desktop.mjs';

after(stopAllPlainRuns);

// Enough text for several Letter pages, each section findable by its words.
function longDocument() {
  const sections = [];
  for (let i = 1; i <= 9; i += 1) {
    sections.push(`## Section ${i} 第 ${i} 节`);
    for (let p = 0; p < 4; p += 1) {
      sections.push(`Paragraph ${i}.${p}: ${'plain words that wrap across the line '.repeat(8)}中文文档也在这里，里面有页。`);
    }
  }
  return sections.join('\n\n');
}

describe('the vector PDF', () => {
  test('three picked pages of a Letter export print through the print panel as three Letter sheets with their own footers', async () => {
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
        document.getElementById('ex-print').click();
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

// Answers the save panel the export opens with its proposed name, in the
// folder it starts in (the user's home here).
const pdfText = (pdf) => execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });

async function openExportOf(run, title, markdown) {
  await run.evaluate(`MD.loadExternal(${JSON.stringify(title)}, ${JSON.stringify(markdown)}); document.getElementById('btn-print-pdf').click(); true`);
  await waitFor(() => run.evaluate(`document.getElementById('ex-hint').textContent.startsWith('预览与导出结果一致')`), 'the pages');
}

const hintOf = (run) => run.evaluate(`document.getElementById('ex-hint').textContent`);

describe('the vector PDF in one click', () => {
  test('asks for the file, then prints the picked pages into it on the chosen paper, as text', async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      await openExportOf(run, '季度 报告', longDocument());
      const total = await run.evaluate(`document.querySelectorAll('#ex-stage .pdf-page').length`);
      await run.evaluate(`document.querySelector('input[name="ex-mode"][value="print"]').click();
        document.getElementById('ex-go').click(); true`);
      await acceptSaveDialog();
      const hint = await waitFor(async () => { const t = await hintOf(run); return /^已导出|失败/.test(t) && t; }, 'the export', 60000);
      const pdf = join(user.home, '季度 报告.pdf');
      assert.equal(hint, `已导出 ${total} 页 · 存到 ${pdf}`);
      const info = pdfInfo(pdf);
      assert.equal(info.pages, total);
      for (const [w, h] of info.sizes) assert.ok(Math.abs(w - 595.3) < 1 && Math.abs(h - 841.9) < 1, `A4 sheet ${w} x ${h}`);
      const text = pdfText(pdf);
      assert.match(text, /Section 9/);
      assert.match(text, /plain words that wrap/);
      // Chinese is found as written, not as the radicals its glyphs share.
      assert.match(text, /中文文档也在这里，里面有页。/);
      assert.deepEqual(readdirSync(user.home).filter((n) => n.endsWith('.pdf') || n.startsWith('.季度')), ['季度 报告.pdf']);

      // Letter, two pages picked: the name says which, the sheets are Letter.
      // The pages are cut again at once.
      await run.evaluate(`(() => {
        document.querySelector('#ex-size [data-v="letter"]').click();
        const range = document.getElementById('ex-range');
        range.value = '2-3';
        range.dispatchEvent(new Event('input', { bubbles: true }));
        document.getElementById('ex-go').click();
        return true;
      })()`);
      await acceptSaveDialog();
      await waitFor(async () => (await hintOf(run)).includes('第2-3页'), 'the Letter export', 60000);
      const letter = pdfInfo(join(user.home, '季度 报告-第2-3页.pdf'));
      assert.equal(letter.pages, 2);
      for (const [w, h] of letter.sizes) assert.ok(Math.abs(w - 612) < 1 && Math.abs(h - 792) < 1, `Letter sheet ${w} x ${h}`);
    } finally {
      await run.quit();
      user.cleanup();
    }
  });

  test('a cancelled save panel ends silently and writes nothing', async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      await openExportOf(run, '草稿', '# 草稿\n\n一段话。');
      const before = await hintOf(run);
      await run.evaluate(`document.querySelector('input[name="ex-mode"][value="print"]').click();
        document.getElementById('ex-go').click(); true`);
      await waitFor(() => visibleWindows('^导出 PDF$').length === 1, 'the save dialog');
      await sleep(500);
      execFileSync('xdotool', ['key', 'Escape']);
      await waitFor(() => visibleWindows('^导出 PDF$').length === 0, 'the dialog to close');
      // The export is over when another one may start.
      await run.evaluate(`document.getElementById('ex-go').click(); true`);
      await waitFor(() => visibleWindows('^导出 PDF$').length === 1, 'the second save dialog');
      execFileSync('xdotool', ['key', 'Escape']);
      assert.equal(await hintOf(run), before);
      assert.equal(await run.evaluate(`document.querySelector('.ui-overlay') === null`), true, 'no message');
      assert.deepEqual(readdirSync(user.home).filter((n) => n.endsWith('.pdf')), []);
    } finally {
      await run.quit();
      user.cleanup();
    }
  });
});

describe('the hidden view that prints', () => {
  test('runs no script of the document, loads nothing from outside and cannot reach the bridge', async () => {
    const user = makeUserHome();
    let requests = 0;
    const server = createServer((req, res) => { requests += 1; res.end('x'); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const remote = `http://127.0.0.1:${server.address().port}`;
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      // Each would leave a mark in the printed text if it ran.
      const html = `<!DOCTYPE html><html><head><meta charset="UTF-8">
        <link rel="stylesheet" href="${remote}/sheet.css">
        <script>document.documentElement.innerHTML = '<p>SCRIPT RAN</p>';</script>
        <meta http-equiv="refresh" content="0;url=${remote}/away">
        </head><body><h1>Inert 标题</h1>
        <img src="${remote}/pixel.png" onerror="document.body.append('ONERROR RAN')">
        <img src="x:broken" onerror="document.body.append('ONERROR RAN');
          window.webkit && window.webkit.messageHandlers.zorvane.postMessage({ command: 'save_text_file',
            args: { path: '${user.home}/pwned.txt', contents: 'x' } })">
        <svg onload="document.body.append('SVG RAN')"></svg>
        <iframe srcdoc="<script>parent.document.body.append('FRAME RAN')<\/script>"></iframe>
        <iframe src="${remote}/frame"></iframe>
        <p>the end 结束</p></body></html>`;
      const path = join(user.home, 'inert.pdf');
      const answer = await run.evaluate(`ZorvaneBridge.invoke('print_pdf', ${JSON.stringify({ html, paper: 'a4', path })})
        .then(() => 'ok', (e) => 'error: ' + e)`);
      assert.equal(answer, 'ok');
      const text = pdfText(path);
      for (const words of [/Inert/, /标题/, /the end/, /结束/]) assert.match(text, words);
      assert.doesNotMatch(text, /RAN/);
      assert.equal(requests, 0, 'nothing was fetched from outside');
      assert.ok(!existsSync(join(user.home, 'pwned.txt')));
      assert.equal(await run.evaluate('location.href'), 'zorvane://app/');
    } finally {
      await run.quit();
      server.close();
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
