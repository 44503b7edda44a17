// The real program as a user meets it: storage that survives a restart,
// downloads, links to the default browser, one copy per user, and what it
// says when it cannot start.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { acrossRestart, PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { holdsFor, makeUserHome, PROGRAM, programEnv, ProgramSession, sleep, waitFor } from '../support/program.mjs';
import { firstCopyOnOwnBus, launchSecondCopy, pdfInfo, pixelOf, printToFileThroughDialog, visibleWindows } from '../support/desktop.mjs';


// A failed assertion must not leave a program running (it would also keep
// this file's process alive).
after(stopAllPlainRuns);



describe('local storage', () => {
  test('survives quitting and starting the program again', async () => {
    const user = makeUserHome();
    await acrossRestart(user, async (first) => {
      assert.equal(await first.evaluate('location.href'), 'zorvane://app/');
      const errors = (await first.consoleMessages()).filter((m) => m.level === 'error');
      assert.deepEqual(errors, [], 'the page starts without errors');
      await first.evaluate(`localStorage.setItem('zorvane-probe', JSON.stringify({ text: '文档 ✓' }))`);
    }, async (second) => {
      // The documents live in the user's data folder under the bundle identifier.
      assert.ok(existsSync(join(user.env.XDG_DATA_HOME, 'com.qelnor.zorvane', 'storage')));
      assert.equal(await second.evaluate(`localStorage.getItem('zorvane-probe')`),
        JSON.stringify({ text: '文档 ✓' }));
    });
  });
});

describe('the window', () => {
  const geometryOf = (id) => {
    const shell = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
    const at = Object.fromEntries(shell.trim().split('\n').map((l) => l.split('=')));
    return [Number(at.WIDTH), Number(at.HEIGHT)];
  };

  test('opens at 1220 × 800, titled Zorvane, and never gets smaller than 960 × 640', async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env });
    try {
      await run.waitForLoad();
      const [id] = await waitFor(() => visibleWindows('^Zorvane$'), 'the window');
      assert.deepEqual(geometryOf(id), [1220, 800]);
      assert.deepEqual(await run.evaluate('[innerWidth, innerHeight]'), [1220, 800]);
      execFileSync('xdotool', ['windowsize', id, '400', '300']);
      await holdsFor(500);  // the shrink, were it allowed, would have been applied
      const [width, height] = geometryOf(id);
      assert.ok(width >= 960 && height >= 640, `shrunk to ${width} × ${height}`);
      // Within the virtual screen (1280 × 1024): GTK keeps a window on it.
      execFileSync('xdotool', ['windowsize', id, '1260', '960']);
      await waitFor(() => geometryOf(id)[0] === 1260 && geometryOf(id)[1] === 960, 'the window to grow');
      await holdsFor(500);  // a snap back would have come
      assert.deepEqual(geometryOf(id), [1260, 960]);
    } finally {
      await run.quit();
      user.cleanup();
    }
  });
});

describe('the file choosers', () => {
  const key = (...keys) => execFileSync('xdotool', ['key', '--delay', '60', ...keys]);

  test('answer the chosen path, an array when several may be chosen, and null on cancel', async () => {
    const user = makeUserHome();
    writeFileSync(join(user.home, 'one.md'), '# one');
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      const ask = (command, options) => run.evaluate(`window.ZorvaneBridge.invoke('${command}',
        { options: ${JSON.stringify(options)} }).then((v) => ({ v }), (e) => ({ e: String(e) }))`);
      const chooserShown = (title) => waitFor(() => visibleWindows(`^${title}$`).length === 1, title);

      const saved = ask('dialog_save', { title: '保存文件', defaultPath: '笔记.md',
        filters: [{ name: 'MD 文件', extensions: ['md'] }] });
      await chooserShown('保存文件');
      key('Return');
      assert.deepEqual(await saved, { v: join(user.home, '笔记.md') });

      const opened = ask('dialog_open', { title: '打开文件', multiple: true, directory: false,
        filters: [{ name: '全部文件', extensions: ['*'] }] });
      await chooserShown('打开文件');
      key('ctrl+l');
      execFileSync('xdotool', ['type', '--delay', '30', join(user.home, 'one.md')]);
      await sleep(300);
      key('Return');
      assert.deepEqual(await opened, { v: [join(user.home, 'one.md')] });

      const cancelled = ask('dialog_open', { title: '打开文件', multiple: false, directory: false, filters: [] });
      await chooserShown('打开文件');
      key('Escape');
      assert.deepEqual(await cancelled, { v: null });
    } finally {
      await run.quit();
      user.cleanup();
    }
  });
});

describe('printing', () => {
  test("an off-screen frame's print() opens GTK's print dialog for that frame's document", async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      await run.evaluate(`(() => {
        const frame = document.createElement('iframe');
        frame.id = 'print-frame';
        frame.style.cssText = 'position:fixed;left:-10000px;top:0;width:800px;height:600px';
        frame.srcdoc = '<h1>Printed frame 打印</h1><p>only this document</p>';
        document.body.appendChild(frame);
        return new Promise((resolve) => frame.addEventListener('load', () => resolve(true)));
      })()`);
      run.evaluate(`document.getElementById('print-frame').contentWindow.print()`).catch(() => {});
      const pdf = await printToFileThroughDialog(user.home);
      const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
      assert.match(text, /Printed frame/);
      assert.match(text, /打印/);
      assert.doesNotMatch(text, /Markdown 编辑器/);
    } finally {
      await run.quit();
      user.cleanup();
    }
  });

  test('a print document cut for Letter prints one page per Letter sheet, edge to edge', async () => {
    const user = makeUserHome();
    const run = await PlainRun.start({ env: user.env, cwd: user.home });
    try {
      await run.waitForLoad();
      // Three full-bleed page boxes, 0.4 mm shorter than the sheet, as the
      // export lays them out; their colour reaching the sheet's corners shows
      // there is no margin.
      const pages = [1, 2, 3].map((i) => `<div class="sheet"${i === 3 ? ' style="break-after:auto"' : ''}>Sheet ${i} / 3 打印</div>`).join('');
      const html = `<!DOCTYPE html><html><head><meta charset="UTF-8"><style>
        @page { size: 215.9mm 279.4mm; margin: 0 }
        html, body { margin: 0; padding: 0 }
        .sheet { box-sizing: border-box; width: 215.9mm; height: 279mm; padding: 18mm; background: #2050c0; color: #fff;
                 font: 24px sans-serif; break-after: page; -webkit-print-color-adjust: exact; print-color-adjust: exact }
      </style></head><body>${pages}</body></html>`;
      run.evaluate(`PdfExport.printHtml(${JSON.stringify(html)}, { width: 816, paperMm: [215.9, 279.4] })`).catch(() => {});
      const pdf = await printToFileThroughDialog(user.home);
      const info = pdfInfo(pdf);
      assert.equal(info.pages, 3);
      for (const [w, h] of info.sizes) {
        assert.ok(Math.abs(w - 612) < 1 && Math.abs(h - 792) < 1, `sheet ${w} x ${h}`);
      }
      for (const page of [1, 2, 3]) {
        const text = execFileSync('pdftotext', ['-f', String(page), '-l', String(page), pdf, '-'], { encoding: 'utf8' });
        assert.match(text, new RegExp(`Sheet ${page} / 3\\s+打印`));
        for (const [x, y] of [[0, 0], [-1, 0], [0, -3], [-1, -3]]) {
          const [r, g, b] = pixelOf(pdf, page, x, y);
          assert.ok(b > 150 && r < 100, `page ${page} corner ${x},${y} is ${[r, g, b]}`);
        }
      }
    } finally {
      await run.quit();
      user.cleanup();
    }
  });
});

describe('downloads started by the page', () => {
  // One at a time, as the page does: a second download link clicked in the
  // same moment replaces the first one's navigation.
  async function download(app, name, source) {
    await app.run(`
      const a = document.createElement('a');
      a.download = arguments[0];
      a.href = arguments[1] === 'data' ? 'data:text/plain;charset=utf-8,' + encodeURIComponent('from data')
                                       : URL.createObjectURL(new Blob(['from blob'], { type: 'text/html' }));
      document.body.appendChild(a);
      a.click();
      a.remove();`, name, source);
    await sleep(400);
  }

  test('land in the Downloads folder, numbered instead of overwriting', async () => {
    const user = makeUserHome({ downloads: 'Téléchargements' });
    const folder = join(user.home, 'Téléchargements');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, '报告.html'), 'already here');
    const app = await ProgramSession.start({ env: user.env });
    try {
      for (const name of ['报告.html', '报告.html', 'notes', '../../escape.txt']) {
        await download(app, name, 'blob');
      }
      // A name without an extension gets one for its type, as in a browser.
      const expected = ['escape.txt', 'notes.html', '报告 (1).html', '报告 (2).html', '报告.html'];
      await waitFor(() => readdirSync(folder).sort().join() === expected.sort().join() &&
        readFileSync(join(folder, 'escape.txt'), 'utf8') === 'from blob', 'the downloads');
      assert.equal(readFileSync(join(folder, '报告.html'), 'utf8'), 'already here');
      assert.equal(readFileSync(join(folder, '报告 (1).html'), 'utf8'), 'from blob');
      assert.equal(readFileSync(join(folder, '报告 (2).html'), 'utf8'), 'from blob');
      assert.equal(readFileSync(join(folder, 'notes.html'), 'utf8'), 'from blob');
      assert.ok(!existsSync(join(user.home, 'escape.txt')));
      assert.equal(await app.url(), 'zorvane://app/');
    } finally {
      await app.close();
      user.cleanup();
    }
  });

  test('go to ~/Downloads when the user has no Downloads folder configured', async () => {
    const user = makeUserHome();
    const app = await ProgramSession.start({ env: user.env });
    try {
      await download(app, 'a.md', 'blob');
      await download(app, 'b.pdf', 'data');
      const folder = join(user.home, 'Downloads');
      await waitFor(() => existsSync(folder) && readdirSync(folder).sort().join() === 'a.md,b.pdf', 'the downloads');
      assert.equal(readFileSync(join(folder, 'b.pdf'), 'utf8'), 'from data');
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});

describe('addresses outside the program', () => {
  // A stand-in default browser and mail program that writes down what it is given.
  function withRecordingBrowser(user) {
    const log = join(user.home, 'opened.txt');
    const script = join(user.home, 'record-url.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
    chmodSync(script, 0o755);
    const apps = join(user.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, 'recorder.desktop'), [
      '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${script} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', ''].join('\n'));
    writeFileSync(join(user.env.XDG_CONFIG_HOME, 'mimeapps.list'), [
      '[Default Applications]', 'x-scheme-handler/http=recorder.desktop',
      'x-scheme-handler/https=recorder.desktop', 'x-scheme-handler/mailto=recorder.desktop', ''].join('\n'));
    return () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);
  }

  test('open_url hands web and mail addresses to the default programs and refuses the rest', async () => {
    const user = makeUserHome();
    const opened = withRecordingBrowser(user);
    const app = await ProgramSession.start({ env: user.env });
    try {
      const invoke = (url) => app.call(async (u) => window.ZorvaneBridge.invoke('open_url', { url: u }), url);
      assert.deepEqual(await invoke('https://www.qelnor.example/'), { ok: true, value: null });
      assert.deepEqual(await invoke('mailto:support@qelnor.example'), { ok: true, value: null });
      for (const refused of ['file:///etc/passwd', 'javascript:alert(1)', 'zorvane://app/', '/etc/passwd']) {
        assert.equal((await invoke(refused)).ok, false, refused);
      }
      await waitFor(() => opened().length === 2, 'the recorder');
      assert.deepEqual(opened(), ['https://www.qelnor.example/', 'mailto:support@qelnor.example']);
    } finally {
      await app.close();
      user.cleanup();
    }
  });

  test('links the user clicks: web ones open in the default browser, anchors jump, nothing leaves the page', async () => {
    const user = makeUserHome();
    const opened = withRecordingBrowser(user);
    const app = await ProgramSession.start({ env: user.env });
    try {
      await app.run(`
        location.href = 'https://scripted.example/';
        const links = [['https://clicked.example/page', 300], ['other.md', 400], ['#probe-target', 500]];
        for (const [href, top] of links) {
          const a = document.createElement('a');
          a.href = href;
          a.textContent = href;
          a.style.cssText = 'position:fixed;left:300px;top:' + top + 'px;width:200px;height:60px;z-index:5000;background:#fc0;display:block';
          document.body.appendChild(a);
        }
        const target = document.createElement('div');
        target.id = 'probe-target';
        document.body.appendChild(target);`);
      const [windowId] = await waitFor(() => visibleWindows('^Zorvane$'), 'the window');
      const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', windowId], { encoding: 'utf8' });
      const at = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')));
      const clickAt = (top) => execFileSync('xdotool',
        ['mousemove', String(Number(at.X) + 400), String(Number(at.Y) + top + 30), 'click', '1']);

      clickAt(300);
      await waitFor(() => opened().length >= 1, 'the recorder');
      clickAt(400);
      await holdsFor(600);  // the other page would have begun to load
      assert.equal(await app.url(), 'zorvane://app/', 'a relative link in a document does not load another page');
      clickAt(500);
      await waitFor(async () => (await app.url()) === 'zorvane://app/#probe-target', 'the in-page link');
      assert.equal(await app.run('return typeof App;'), 'object', 'still the same page');
      assert.deepEqual(opened(), ['https://clicked.example/page']);
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});

describe('one program per user', () => {
  test('a second launch brings the running window forward and leaves', async () => {
    const user = makeUserHome();
    const { first, env, before, stop } = await firstCopyOnOwnBus(user);
    try {
      assert.equal(await launchSecondCopy(env), 0);
      assert.equal(visibleWindows('^Zorvane$').length, before + 1);
      assert.equal(first.child.exitCode, null);
      assert.equal(await first.evaluate('location.href'), 'zorvane://app/');
    } finally {
      await stop();
      user.cleanup();
    }
  });
});

describe('start-up failure', () => {
  test('without a display it says why on standard error and fails', async () => {
    const env = programEnv({ DISPLAY: '', WAYLAND_DISPLAY: '' });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => { stderr += c; });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.notEqual(code, 0);
    assert.match(stderr, /^启动失败：Zorvane: \S.*$/m);
  });
});
