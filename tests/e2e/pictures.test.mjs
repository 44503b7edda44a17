// A Markdown file opened from disk in the real program shows the pictures
// that lie beside it, read through the shell.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { makeUserHome, ProgramSession, sleep, waitFor } from '../support/program.mjs';
import { visibleWindows } from '../support/desktop.mjs';

// A 2 × 2 PNG, red.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGO4o2EDRAwQCgAljgUB9V6wKQAAAABJRU5ErkJggg==', 'base64');

describe('pictures beside a Markdown file', () => {
  test('a file opened through the dialog shows img/fig.png from its folder in the preview', async () => {
    const user = makeUserHome();
    const book = join(user.home, 'book');
    mkdirSync(join(book, 'img'), { recursive: true });
    writeFileSync(join(book, 'img', 'fig.png'), PNG);
    writeFileSync(join(user.home, 'outside.png'), PNG);
    const mdPath = join(book, '年鉴.md');
    writeFileSync(mdPath, '# 年鉴\n\n![图一](img/fig.png)\n\n![外面](../outside.png)\n');
    const app = await ProgramSession.start({ env: user.env });
    try {
      await app.run(`document.getElementById('btn-import-md').click();`);
      await waitFor(() => visibleWindows('^打开文件$').length === 1, 'the open dialog');
      execFileSync('xdotool', ['key', '--delay', '60', 'ctrl+l']);
      execFileSync('xdotool', ['type', '--delay', '30', mdPath]);
      await sleep(300);
      execFileSync('xdotool', ['key', 'Return']);
      const shown = await waitFor(() => app.run(`
        const imgs = [...document.querySelectorAll('#md-preview img')];
        if (imgs.length !== 2 || !imgs[0].complete || !imgs[0].naturalWidth) return null;
        return imgs.map((img) => [img.alt, img.naturalWidth, img.getAttribute('src').slice(0, 5)]);`),
      'the picture in the preview');
      assert.deepEqual(shown, [['图一', 2, 'blob:'], ['外面', 0, '../ou']]);
      assert.equal(await app.run(`return document.getElementById('md-saved-to').textContent;`), '已关联 年鉴.md');
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});
