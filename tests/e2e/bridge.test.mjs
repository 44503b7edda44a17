// The real program under Xvfb: the page from the internal origin and the
// native bridge, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { holdsFor, programForSuite } from '../support/program.mjs';

describe('the program and its bridge', () => {
  const suite = programForSuite();

  const invoke = (command, args) =>
    suite.app.call(async (c, a) => window.ZorvaneBridge.invoke(c, a), command, args);

  test('shows the page from the internal origin with its frame modules running', async () => {
    const state = await suite.app.run(`return {
      href: location.href, title: document.title,
      modules: [typeof UI, typeof FileSaver, typeof App],
      native: FileSaver.isNative(),
      bridgeIsFixed: (() => { try { window.ZorvaneBridge = null; } catch (e) {} return typeof window.ZorvaneBridge.invoke; })(),
    };`);
    assert.equal(state.href, 'zorvane://app/');
    assert.equal(state.title, 'Zorvane · 本地离线 · 免费');
    assert.deepEqual(state.modules, ['object', 'object', 'object']);
    assert.equal(state.native, true);
    assert.equal(state.bridgeIsFixed, 'function');
  });

  test('serves page files with their media types and a real 404 for anything else', async () => {
    const answers = await suite.app.call(async () => {
      const probe = async (path) => {
        const res = await fetch(path);
        return [path, res.status, res.headers.get('content-type'), (await res.text()).length > 0];
      };
      return Promise.all(['/', '/index.html', '/assets/css/style.css', '/assets/js/app.js',
        '/assets/img/wecom-qr.png', '/vendor/md/markdown-it.min.js', '/nope.js',
        '/assets/../../etc/passwd', '/index.html/'].map(probe));
    });
    assert.equal(answers.ok, true, answers.error);
    const byPath = Object.fromEntries(answers.value.map(([p, ...rest]) => [p, rest]));
    assert.deepEqual(byPath['/'].slice(0, 2), [200, 'text/html; charset=utf-8']);
    assert.deepEqual(byPath['/index.html'].slice(0, 2), [200, 'text/html; charset=utf-8']);
    assert.deepEqual(byPath['/assets/css/style.css'].slice(0, 2), [200, 'text/css; charset=utf-8']);
    assert.deepEqual(byPath['/assets/js/app.js'].slice(0, 2), [200, 'text/javascript; charset=utf-8']);
    assert.deepEqual(byPath['/assets/img/wecom-qr.png'].slice(0, 2), [200, 'image/png']);
    assert.equal(byPath['/vendor/md/markdown-it.min.js'][0], 200);
    assert.equal(byPath['/nope.js'][0], 404);
    assert.equal(byPath['/index.html/'][0], 404);
    // The page's own URL parser folds "..", so this is /etc/passwd: not a page file.
    assert.equal(byPath['/assets/../../etc/passwd'][0], 404);
  });

  test('saves and reads back text byte for byte, and reads bytes as Base64', async () => {
    const path = join(suite.user.home, '笔记.md');
    const text = '\uFEFF# 标题\r\nline two\n\ttab — ✓\n';
    assert.deepEqual(await invoke('save_text_file', { path, contents: text }), { ok: true, value: null });
    assert.equal(readFileSync(path, 'utf8'), text);
    assert.deepEqual(await invoke('read_text_file', { path }), { ok: true, value: text });
    assert.deepEqual(await invoke('read_file_base64', { path }),
      { ok: true, value: Buffer.from(text, 'utf8').toString('base64') });

    assert.deepEqual(await invoke('save_text_file', { path, contents: '' }), { ok: true, value: null });
    assert.equal(readFileSync(path).length, 0);
    assert.deepEqual(await invoke('read_file_base64', { path }), { ok: true, value: '' });
  });

  test('a save keeps the permission bits of the file it replaces', async () => {
    const path = join(suite.user.home, 'private.md');
    writeFileSync(path, 'old');
    chmodSync(path, 0o600);
    assert.equal((await invoke('save_text_file', { path, contents: 'new' })).ok, true);
    assert.equal(readFileSync(path, 'utf8'), 'new');
    const { statSync } = await import('node:fs');
    assert.equal(statSync(path).mode & 0o777, 0o600);
  });

  test('rejects with the error texts the page shows', async () => {
    const latin1 = join(suite.user.home, 'latin1.txt');
    writeFileSync(latin1, Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]));
    const cases = [
      ['read_text_file', { path: join(suite.user.home, 'missing.md') }, /^No such file or directory \(os error 2\)$/],
      ['save_text_file', { path: join(suite.user.home, 'no-folder', 'a.md'), contents: 'x' },
        /^No such file or directory \(os error 2\)$/],
      ['read_text_file', { path: suite.user.home }, /^Is a directory \(os error 21\)$/],
      ['read_text_file', { path: latin1 }, /^stream did not contain valid UTF-8$/],
      ['read_text_file', {}, /`path`.*read_text_file.*missing required key/],
      ['save_text_file', { path: latin1 }, /`contents`.*save_text_file.*missing required key/],
      ['read_file_base64', { path: 42 }, /`path`.*read_file_base64/],
      ['delete_everything', { path: '/' }, /delete_everything/],
      ['open_url', { url: 'file:///etc/passwd' }, /./],
      ['open_url', { url: 'javascript:alert(1)' }, /./],
    ];
    for (const [command, args, expected] of cases) {
      const outcome = await invoke(command, args);
      assert.equal(outcome.ok, false, `${command} ${JSON.stringify(args)} should be rejected`);
      assert.match(outcome.error, expected, `${command} ${JSON.stringify(args)}`);
    }
    // Nothing ran for the refused calls: the latin-1 file is untouched.
    assert.deepEqual([...readFileSync(latin1)], [0x63, 0x61, 0x66, 0xe9, 0x0a]);
  });

  test('answers several outstanding calls in order, each with its own promise', async () => {
    const outcome = await suite.app.call(async (folder) => {
      const calls = [];
      for (let i = 0; i < 20; i += 1) {
        calls.push(window.ZorvaneBridge.invoke('save_text_file',
          { path: `${folder}/n${i}.txt`, contents: String(i) }));
      }
      await Promise.all(calls);
      return Promise.all(calls.map((_, i) =>
        window.ZorvaneBridge.invoke('read_text_file', { path: `${folder}/n${i}.txt` })));
    }, suite.user.home);
    assert.deepEqual(outcome, { ok: true, value: Array.from({ length: 20 }, (_, i) => String(i)) });
  });

  test('never navigates the window away from the internal origin', async () => {
    for (const address of ['https://example.invalid/', 'file:///etc/passwd', 'ftp://example.invalid/',
      'zorvane://app/assets/css/style.css', 'zorvane://app/notes.md']) {
      await suite.app.run('location.href = arguments[0];', address);
      await holdsFor(400);  // a navigation would have replaced the page
      assert.equal(await suite.app.url(), 'zorvane://app/', address);
    }
    assert.equal(await suite.app.run('return typeof App;'), 'object');
  });
});
