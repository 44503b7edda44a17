// The real program keeps documents apart from the machine: only the page's
// own top frame reaches the bridge, nothing a document refers to is fetched
// from the network, the window never trades the page for another document,
// and the bridge stays responsive and answers every call.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  closeSync, ftruncateSync, openSync, readFileSync, writeFileSync, writeSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { holdsFor, makeUserHome, ProgramSession, waitFor } from '../support/program.mjs';

const DENIED = 'bridge access denied';

describe('isolation of the page', () => {
  let user;
  let app;
  let secretFile;
  before(async () => {
    user = makeUserHome({ downloads: 'Downloads' });
    secretFile = join(user.home, 'secret.md');
    writeFileSync(secretFile, 'the secret');
    app = await ProgramSession.start({ env: user.env });
  });
  after(async () => {
    await app?.close();
    user?.cleanup();
  });

  const invoke = (command, args) =>
    app.call(async (c, a) => window.ZorvaneBridge.invoke(c, a), command, args);

  // Runs in whatever frame the session is in: the message handler as any
  // script there would find it, with no secret and with a guessed one.
  async function bridgeFromCurrentFrame(path) {
    return app.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const handlers = window.webkit && window.webkit.messageHandlers;
        const channel = handlers && handlers.zorvane;
        if (!channel) return done({ reachable: false, href: location.href });
        const ask = (message) => channel.postMessage(message).then(
          (value) => 'answered: ' + value, (error) => String(error && error.message || error));
        const args = { path: arguments[0] };
        Promise.all([
          ask({ command: 'read_text_file', args }),
          ask({ secret: '00000000000000000000000000000000', command: 'read_text_file', args }),
        ]).then((answers) => done({ reachable: true, answers, href: location.href,
          bridgeObject: typeof window.ZorvaneBridge, app: typeof window.App }));`,
      args: [path],
    });
  }

  test('no frame but the top frame of the page reaches the bridge', async () => {
    await app.run(`
      const add = (id, set) => {
        const frame = document.createElement('iframe');
        frame.id = id;
        set(frame);
        document.body.appendChild(frame);
      };
      const page = '<p>document</p>';
      add('f-sandboxed-scripts', (f) => { f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = page; });
      add('f-srcdoc', (f) => { f.srcdoc = page; });
      add('f-data', (f) => { f.src = 'data:text/html,' + encodeURIComponent(page); });
      add('f-blob', (f) => { f.src = URL.createObjectURL(new Blob([page], { type: 'text/html' })); });
      add('f-blank', (f) => { f.src = 'about:blank'; });
      add('f-internal', (f) => { f.src = 'zorvane://app/'; });`);
    const ids = ['f-sandboxed-scripts', 'f-srcdoc', 'f-data', 'f-blob', 'f-blank', 'f-internal'];
    await waitFor(() => app.run(`return arguments[0].every((id) => {
      const f = document.getElementById(id);
      return f.contentDocument === null || f.contentDocument.readyState === 'complete';
    });`, ids), 'the frames');
    await holdsFor(500);  // the internal page, were it let in, would have arrived

    const reached = [];
    for (const [index, id] of ids.entries()) {
      await app.command('POST', '/frame', { id: index });
      const outcome = await bridgeFromCurrentFrame(secretFile);
      await app.command('POST', '/frame', { id: null });
      if (outcome.reachable) {
        reached.push(id);
        assert.deepEqual(outcome.answers, [DENIED, DENIED], id);
      }
      assert.notEqual(outcome.href, 'zorvane://app/', `${id} holds the page`);
      assert.notEqual(outcome.app, 'object', `${id} runs the application`);
      assert.notEqual(outcome.bridgeObject, 'object', `${id} got the bridge object`);
    }
    // The handler is there in frames that run script: the secret is what stops them.
    assert.ok(reached.includes('f-sandboxed-scripts') && reached.includes('f-srcdoc'), reached.join());

    const top = await bridgeFromCurrentFrame(secretFile);
    assert.deepEqual(top.answers, [DENIED, DENIED], 'a page script posting directly');
    assert.deepEqual(await invoke('read_text_file', { path: secretFile }), { ok: true, value: 'the secret' });
    await app.run(`document.querySelectorAll('iframe[id^="f-"]').forEach((f) => f.remove());`);
  });

  test('the page is served under its content policy, which no one may frame', async () => {
    const outcome = await app.call(async () => (await fetch('/')).headers.get('content-security-policy'));
    assert.equal(outcome.ok, true, outcome.error);
    assert.match(outcome.value, /^default-src 'self'; script-src 'self';.*; base-uri 'none'; frame-ancestors 'none'$/);
    const meta = await app.run(`return document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;`);
    assert.equal(outcome.value, `${meta}; frame-ancestors 'none'`);
  });

  test('the window keeps its page: scripted jumps to data:, blob: and about: do not replace it', async () => {
    await app.run(`window.stillHere = true;`);
    for (const address of ['data:text/html,<h1>Fake</h1>', 'blob']) {
      await app.run(`location.href = arguments[0] === 'blob'
        ? URL.createObjectURL(new Blob(['<h1>Fake</h1>'], { type: 'text/html' })) : arguments[0];`, address);
      await holdsFor(500);  // a navigation would have replaced the page
      assert.equal(await app.url(), 'zorvane://app/', address);
      assert.equal(await app.run('return window.stillHere === true && typeof App;'), 'object', address);
    }
    // about:blank arrives without a response to refuse: the page is brought
    // back at once, from what it had stored on leaving.
    await app.run(`location.href = 'about:blank';`);
    await waitFor(async () => (await app.run('return [location.href, typeof App];').catch(() => []))
      .join() === 'zorvane://app/,object', 'the page to come back');
    assert.equal(await app.run('return typeof window.ZorvaneBridge.invoke;'), 'function');
  });

  test('a dragged link or text dropped outside the editors is refused; the editors keep theirs', async () => {
    const outcome = await app.run(`
      const dropOn = (target, type) => {
        const data = new DataTransfer();
        data.setData(type, type === 'text/uri-list' ? 'data:text/html,<h1>Fake</h1>' : 'dropped words');
        return ['dragover', 'drop'].map((name) => {
          const event = new DragEvent(name, { dataTransfer: data, bubbles: true, cancelable: true });
          target.dispatchEvent(event);
          return event.defaultPrevented;
        });
      };
      return {
        body: dropOn(document.body, 'text/uri-list'),
        bodyText: dropOn(document.body, 'text/plain'),
        header: dropOn(document.querySelector('.topbar'), 'text/html'),
        markdown: dropOn(document.getElementById('md-editor'), 'text/plain'),
      };`);
    assert.deepEqual(outcome.body, [true, true]);
    assert.deepEqual(outcome.bodyText, [true, true]);
    assert.deepEqual(outcome.header, [true, true]);
    assert.deepEqual(outcome.markdown, [false, false], 'the Markdown editor takes dropped text itself');
    assert.equal(await app.url(), 'zorvane://app/');
  });

  test('arguments that are not plain JSON are refused at once; lone surrogates are saved as U+FFFD', async () => {
    const outcome = await app.call(async () => {
      const cycle = {};
      cycle.self = cycle;
      const tries = {
        fn: { path: () => 1 },
        symbol: { path: Symbol('x') },
        node: { path: document.body },
        nested: { options: { filters: [{ name: 'x', extensions: [document.createElement('p')] }] } },
        cycle,
        bigint: { path: 10n },
      };
      const answers = {};
      for (const [name, args] of Object.entries(tries)) {
        answers[name] = await window.ZorvaneBridge.invoke('read_text_file', args).then(
          () => 'resolved', (error) => String(error));
      }
      return answers;
    });
    assert.equal(outcome.ok, true, outcome.error);
    for (const [name, text] of Object.entries(outcome.value)) {
      assert.equal(text, 'invalid args for command `read_text_file`: not plain JSON data', name);
    }

    const path = join(user.home, 'surrogate.md');
    assert.deepEqual(await invoke('save_text_file', { path, contents: 'a\uD800b\uDC00c😀' }), { ok: true, value: null });
    assert.equal(readFileSync(path, 'utf8'), 'a\uFFFDb\uFFFDc😀');
  });

  test('a download name holding a line break downloads under a clean name and the page stays', async () => {
    await app.run(`FileSaver.download('report\\n2.md', '# report', 'text/markdown');`);
    const folder = join(user.home, 'Downloads');
    // WebKit may claim the name before the finished file is moved onto it.
    const landed = () => {
      try {
        return readFileSync(join(folder, 'report2.md'), 'utf8') === '# report';
      } catch {
        return false;
      }
    };
    await waitFor(landed, 'the download under its clean name');
    assert.equal(await app.url(), 'zorvane://app/');
    assert.equal(await app.run('return typeof App;'), 'object');
  });

  test('a large read does not hold up other calls; pipes and devices are refused at once', async () => {
    // A sparse file that is almost all zeros and ends in a byte that is not
    // UTF-8: read in full, then refused, so its answer stays small.
    const large = join(user.home, 'large.txt');
    const fd = openSync(large, 'w');
    ftruncateSync(fd, 200 * 1024 * 1024);
    writeSync(fd, Buffer.from([0xff]), 0, 1, 200 * 1024 * 1024 - 1);
    closeSync(fd);
    const outcome = await app.call(async (big, small) => {
      const order = [];
      const track = (name, promise) => promise.then(
        (value) => { order.push(name); return value; },
        (error) => { order.push(name); return String(error); });
      const answers = await Promise.all([
        track('large', window.ZorvaneBridge.invoke('read_text_file', { path: big })),
        track('small', window.ZorvaneBridge.invoke('read_text_file', { path: small })),
      ]);
      return { order, answers };
    }, large, secretFile);
    assert.equal(outcome.ok, true, outcome.error);
    assert.deepEqual(outcome.value.order, ['small', 'large']);
    assert.deepEqual(outcome.value.answers, ['stream did not contain valid UTF-8', 'the secret']);

    const fifo = join(user.home, 'pipe');
    execFileSync('mkfifo', [fifo]);
    for (const [path, expected] of [[fifo, /named pipe/], ['/dev/zero', /device/]]) {
      const refused = await invoke('read_file_base64', { path });
      assert.equal(refused.ok, false, path);
      assert.match(refused.error, expected);
    }
  });
});

// Every kind of reference a document can make to the outside, pointing at a
// server on this machine that writes down each request it gets.
function remoteMarkup(base) {
  return `<p><img src="${base}/img" alt="i"><img srcset="${base}/srcset 2x" src="${base}/srcset-src" alt="s"></p>
<picture><source srcset="${base}/source"><img src="${base}/picture-img" alt="p"></picture>
<svg width="20" height="20"><image href="${base}/svg-image" width="20" height="20"></image></svg>
<video poster="${base}/poster" src="${base}/video" preload="auto"></video>
<audio src="${base}/audio" preload="auto" controls></audio>
<table background="${base}/table-background"><tr><td>cell</td></tr></table>
<input type="image" src="${base}/input-image" alt="in">
<div style="background-image:url(${base}/style-url);width:40px;height:40px">bg</div>
<style>@import url(${base}/import.css);
@font-face { font-family: Remote; src: url(${base}/font.woff2); }
.remote-font { font-family: Remote; background: url(${base}/css-url) }</style>
<p class="remote-font">font</p>
<link rel="stylesheet" href="${base}/link.css"><link rel="prefetch" href="${base}/prefetch">
<a href="${base}/ping-target" ping="${base}/ping">link</a>`;
}

describe('nothing a document refers to leaves the machine', () => {
  let server;
  let requests = [];
  let connections = 0;
  let base;
  before(async () => {
    server = createServer((req, res) => {
      requests.push(req.url);
      res.writeHead(404);
      res.end();
    });
    server.on('connection', () => { connections += 1; });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => new Promise((resolve) => server.close(resolve)));

  test('in every view, and even for markup that skipped the sanitiser', async () => {
    // The server itself answers: what it does not log was never asked.
    await fetch(`${base}/control`);
    assert.deepEqual(requests, ['/control']);
    requests = [];
    connections = 0;

    const user = makeUserHome();
    const app = await ProgramSession.start({ env: user.env });
    try {
      const markup = remoteMarkup(base);
      const css = `@import url(${base}/doc-import.css); body { background: url(${base}/doc-css-url) }`;
      await app.run(`MD.loadExternal('remote.md', '# Remote\\n\\n![md](' + arguments[1] + '/md-image)\\n\\n' + arguments[0]);`,
        markup, base);
      await app.run(`document.getElementById('tab-html').click();
        HTMLEditor.loadDoc('remote', arguments[0], arguments[1]);`, markup, css);
      await app.run(`document.getElementById('btn-html-preview').click();`);
      const exported = await app.call(async (html) => {
        ExportDialog.open({ bodyHtml: html, title: 'remote' });
        const doc = PdfExport.buildDoc({ bodyHtml: html, title: 'remote' });
        await PdfExport.loadOffscreen(doc, 800);
        return true;
      }, markup);
      assert.equal(exported.ok, true, exported.error);
      // The worst case: the markup put straight into the page and into a
      // frame, past every cleaning step, and a script asking by itself.
      await app.run(`
        const raw = document.createElement('div');
        raw.innerHTML = arguments[0];
        document.body.appendChild(raw);
        const frame = document.createElement('iframe');
        frame.id = 'raw-frame';
        frame.srcdoc = arguments[0];
        document.body.appendChild(frame);
        fetch(arguments[1] + '/fetch').catch(() => {});
        new Image().src = arguments[1] + '/script-image';`, markup, base);

      // Every image of the page has settled, as a refused load does.
      await waitFor(() => app.run(`return Array.from(document.images).every((img) => img.complete) &&
        document.getElementById('raw-frame').contentDocument.readyState === 'complete';`), 'the images');
      await holdsFor(1500);  // a late request of the documents would have arrived
      assert.deepEqual(requests, []);
      assert.equal(connections, 0);
      // The references stay in the documents: they are only not loaded.
      assert.equal(await app.run(`return document.getElementById('md-preview').innerHTML.includes(arguments[0]);`, base), true);
      assert.equal(await app.url(), 'zorvane://app/');
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});
