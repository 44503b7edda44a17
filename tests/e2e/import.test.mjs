// Importing a web page in the real program: the page, its style sheet and
// its image read from disk through the shell, inlined, shown styled in the
// HTML editor, and bound to the page's path.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { makeUserHome, ProgramSession, sleep, waitFor } from '../support/program.mjs';
import { visibleWindows } from '../support/desktop.mjs';

// A 2 × 2 PNG, red.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGO4o2EDRAwQCgAljgUB9V6wKQAAAABJRU5ErkJggg==', 'base64');

function writeSite(home) {
  const site = join(home, 'site');
  mkdirSync(join(site, 'css'), { recursive: true });
  mkdirSync(join(site, 'img'), { recursive: true });
  writeFileSync(join(site, '周报.html'), `<!doctype html><html><head><meta charset="utf-8">
    <link rel="stylesheet" href="css/site.css?v=2"><script>window.ranFromPage = true;</script></head>
    <body class="report"><h1 onclick="window.ranFromPage = true">本周进展</h1>
    <p class="lead">三项任务完成，<b>一项</b>延期。</p><p><img src="img/Chart.png" alt="图表" width="120"></p></body></html>`);
  writeFileSync(join(site, 'css', 'site.css'), `@import url("base.css");
    .report h1 { color: rgb(180, 30, 60); border-bottom: 3px solid rgb(180, 30, 60); }
    .report .lead { font-size: 20px; }`);
  writeFileSync(join(site, 'css', 'base.css'), '.report p { letter-spacing: 2px; }');
  writeFileSync(join(site, 'img', 'chart.png'), PNG);
  return ['周报.html', 'css/site.css', 'css/base.css', 'img/chart.png'].map((p) => join(site, p));
}

describe('importing a web page', () => {
  test('a page read through the shell comes in with its style sheets and image, styled and bound', async () => {
    const user = makeUserHome();
    const paths = writeSite(user.home);
    const app = await ProgramSession.start({ env: user.env });
    try {
      const imported = await app.call(async (chosen) => {
        const files = await FileSaver.readDiskFiles(chosen);
        document.getElementById('tab-html').click();
        await HTMLEditor.importFiles(files);
        return [document.getElementById('toast').textContent, document.querySelectorAll('.ui-overlay').length];
      }, paths);
      assert.deepEqual(imported, { ok: true, value: ['已导入 1 份文档（含外部样式），已关联源文件', 0] });

      // A styled page opens in the preview; the editor shows it too.
      await waitFor(() => app.run(`return !document.getElementById('html-frame').classList.contains('hidden');`), 'the preview');
      await app.run(`document.getElementById('btn-html-preview').click();`);
      const look = await waitFor(() => app.run(`
        const editor = document.getElementById('html-editor');
        const img = editor.querySelector('img');
        if (!img || !img.complete) return null;
        const h1 = editor.querySelector('h1');
        return {
          color: getComputedStyle(h1).color,
          border: getComputedStyle(h1).borderBottomWidth,
          lead: getComputedStyle(editor.querySelector('.lead')).fontSize,
          spacing: getComputedStyle(editor.querySelector('.lead')).letterSpacing,
          image: [img.naturalWidth, img.src.slice(0, 22)],
          handlers: editor.querySelectorAll('[onclick], script').length,
          savedTo: document.getElementById('html-saved-to').textContent,
          ran: !!window.ranFromPage,
        };`), 'the page in the editor');
      assert.deepEqual(look, {
        color: 'rgb(180, 30, 60)', border: '3px', lead: '20px', spacing: '2px',
        image: [2, 'data:image/png;base64,'], handlers: 0, savedTo: '已关联 周报.html', ran: false,
      });
      const stored = (await app.call(async () => (await DocList.stored('zorv_html_docs_v1'))[0])).value;
      assert.deepEqual([stored.title, stored.filePath, stored.bodyClass], ['周报', paths[0], 'report']);

      if (process.env.IMPORT_SCREENSHOT) {
        writeFileSync(process.env.IMPORT_SCREENSHOT, Buffer.from(await app.command('GET', '/screenshot'), 'base64'));
      }
    } finally {
      await app.close();
      user.cleanup();
    }
  });

  test('保存 onto the opened page names what the editor did not keep before it overwrites the file', async () => {
    const user = makeUserHome();
    const paths = writeSite(user.home);
    const original = readFileSync(paths[0], 'utf8');
    const app = await ProgramSession.start({ env: user.env });
    try {
      // The page's policy holds in this engine too: script forced into the
      // page does not run, and nothing else the page does breaks it.
      await app.run(`window.refused = [];
        document.addEventListener('securitypolicyviolation', (event) => {
          window.refused.push(event.effectiveDirective + ' ' + event.blockedURI);
        }, true);`);
      const forced = await app.run(`
        const script = document.createElement('script');
        script.textContent = 'window.forcedToRun = true;';
        document.body.appendChild(script);
        return !!window.forcedToRun;`);
      assert.equal(forced, false);

      await app.call(async (chosen) => {
        document.getElementById('tab-html').click();
        await HTMLEditor.importFiles(await FileSaver.readDiskFiles(chosen));
      }, paths);
      await app.run(`document.getElementById('btn-save-html').click();`);
      const asked = await waitFor(() => app.run(`return document.querySelector('.ui-overlay .ui-msg')?.textContent || null;`),
        'the question');
      assert.equal(asked, '「周报.html」原有的以下内容，编辑器没有保留：\n\n· 脚本 1 个\n· 事件处理属性（onclick 等） 1 个\n\n' +
        '直接保存会用没有这些内容的网页覆盖原文件。要保留原文件，请另存为新文件。');
      assert.equal(readFileSync(paths[0], 'utf8'), original, 'nothing is written while the user decides');

      await app.run(`document.querySelector('.ui-overlay .ui-btn.danger').click();`);
      const saved = await waitFor(() => {
        const text = readFileSync(paths[0], 'utf8');
        return text === original ? null : text;
      }, 'the overwritten file');
      assert.match(saved, /<h1>本周进展<\/h1>/);
      assert.doesNotMatch(saved, /<script|onclick/);
      assert.equal(await app.run(`return document.querySelectorAll('.ui-overlay').length;`), 0);
      // The shell's header and the page's meta each hold the policy, so one
      // refusal is reported once for each.
      assert.deepEqual(await app.run(`return [...new Set(window.refused)];`), ['script-src-elem inline']);
    } finally {
      await app.close();
      user.cleanup();
    }
  });

  test('打开 .html opens the system dialog; a page chosen alone is bound, brings what lies beside it and names what it is missing', async () => {
    const user = makeUserHome();
    const [pagePath] = writeSite(user.home);
    const app = await ProgramSession.start({ env: user.env });
    try {
      await app.run(`document.getElementById('tab-html').click(); document.getElementById('btn-html-import').click();`);
      await waitFor(() => visibleWindows('^打开文件$').length === 1, 'the open dialog');
      execFileSync('xdotool', ['key', '--delay', '60', 'ctrl+l']);
      execFileSync('xdotool', ['type', '--delay', '30', pagePath]);
      await sleep(300);
      execFileSync('xdotool', ['key', 'Return']);
      const alert = await waitFor(() => app.run(`return document.querySelector('.ui-overlay .ui-msg')?.textContent || null;`),
        'the missing list');
      // The sheet (and the sheet it imports) are read beside the page; the
      // image is named in another case than the file on disk.
      assert.equal(alert, '以下外部资源没有找到（对应位置会显示占位框）：\n\nimg/Chart.png\n\n' +
        '两个办法任选：\n· 选中 .html 时把同目录的 .css 和图片一起多选；\n· 或直接把整个文件夹拖进窗口，资源会自动按文件名配对内联。');
      await app.run(`document.querySelector('.ui-overlay .ui-btn').click();`);
      const shown = await app.run(`
        const img = document.querySelector('#html-editor img');
        return [document.getElementById('html-saved-to').textContent, img.getAttribute('data-zorv-missing'),
          img.src.startsWith('data:image/svg+xml'),
          getComputedStyle(document.querySelector('#html-editor .lead')).letterSpacing];`);
      const storedPath = (await app.call(async () => (await DocList.stored('zorv_html_docs_v1'))[0].filePath)).value;
      shown.splice(3, 0, storedPath);
      assert.deepEqual(shown, ['已关联 周报.html', 'img/Chart.png', true, pagePath, '2px']);
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});
