// The page's Content-Security-Policy: what it declares, that the page's own
// files keep to it, and that script put into the page by force stays dead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { pagesForFile, APP_DIR } from '../support/page.mjs';
import { holdsFor } from '../support/wait.mjs';
import { fillMd } from '../support/md-text.mjs';

const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "media-src 'self' data: blob:; font-src 'self' data: blob:; connect-src 'self' data: blob:; frame-src 'self' blob:; " +
  "worker-src 'self' blob:; object-src 'none'; form-action 'none'; base-uri 'none'";

const file = pagesForFile();

async function scripts(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith('.js')) found.push(join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

test('the page declares its policy first thing, and its own files need nothing it forbids', async () => {
  const index = await readFile(join(APP_DIR, 'index.html'), 'utf8');
  const head = /<head>\s*<meta charset="UTF-8">\s*<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(index);
  assert.ok(head, 'the policy follows the character set');
  assert.equal(head[1], POLICY);
  assert.deepEqual(index.match(/<script(?![^>]*\ssrc=)[^>]*>/g), null, 'no inline script');
  assert.deepEqual(index.match(/\son[a-z]+\s*=/gi), null, 'no handler attributes');
  assert.deepEqual(index.match(/javascript:/gi), null, 'no script addresses');
  assert.deepEqual(index.match(/<base\b/gi), null, 'no base element');

  // Neither the page's modules nor the libraries compile text as code.
  const compiling = /\bnew Function\s*\(|[^.\w"']eval\s*\(|setTimeout\s*\(\s*['"`]|setInterval\s*\(\s*['"`]/;
  const offenders = [];
  for (const file of [...await scripts(join(APP_DIR, 'assets/js')), ...await scripts(join(APP_DIR, 'vendor'))]) {
    if (compiling.test(await readFile(file, 'utf8'))) offenders.push(file.slice(APP_DIR.length));
  }
  assert.deepEqual(offenders, []);
});

test('script forced into the page does not run, and the policy reports it', async () => {
  const app = await file.env.open();
  try {
    await app.page.evaluate(async () => {
      window.ran = [];
      const script = document.createElement('script');
      script.textContent = 'window.ran.push("inline script")';
      document.body.appendChild(script);

      const button = document.createElement('button');
      button.setAttribute('onclick', 'window.ran.push("handler attribute")');
      document.body.appendChild(button);
      button.click();

      const link = document.createElement('a');
      link.href = 'javascript:window.ran.push("script address")';
      document.body.appendChild(link);
      link.click();

      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.ran.push("image handler")');
      img.src = 'data:image/png;base64,AAAA';
      document.body.appendChild(img);
      await new Promise((resolve) => { img.addEventListener('error', resolve); });

      // Compiled from a task of the page's own, not from this evaluation,
      // which the inspector lets compile whatever the policy says.
      await new Promise((resolve) => setTimeout(resolve));
      for (const [what, compile] of [['eval', () => window.eval('1')], ['new Function', () => new Function('return 1')()]]) {
        try {
          compile();
          window.ran.push(what);
        } catch (refused) {
          if (!(refused instanceof EvalError)) window.ran.push(`${what}: ${refused}`);
        }
      }
      [script, button, link, img].forEach((el) => el.remove());
    });
    await holdsFor(100);  // a script address would run in a task of its own
    const ran = await app.page.evaluate(() => window.ran);
    assert.deepEqual(ran, []);
    // The inline script and the compiling are the page's own faults as far
    // as the helper can tell; handlers and addresses come from documents.
    const reports = app.cspReports.join('\n');
    assert.match(reports, /script-src-elem refused inline/);
    assert.match(reports, /script-src-attr refused inline/);
    assert.match(reports, /script-src refused eval/);
    assert.ok(app.pageErrors.some((e) => /^CSP: script-src-elem refused inline/.test(e)), app.pageErrors.join('\n'));
    assert.ok(!app.pageErrors.some((e) => /script-src-attr/.test(e)), 'handler attributes are document content');
  } finally {
    await app.close();
  }
});

test('a remote image in a document is refused and counts as document content, not as a fault of the page', async () => {
  const app = await file.env.open();
  try {
    await fillMd(app.page, '![远程](https://images.example/photo.png)\n\n本地 ![点](data:image/gif;base64,R0lGODlhAQABAAAAACw=)\n');
    await app.page.dispatchEvent('#md-editor', 'input');
    await app.page.waitForSelector('#md-preview img[src^="https:"]');
    await app.page.waitForFunction(() => document.querySelector('#md-preview img[src^="https:"]').complete);
    assert.ok(app.cspReports.some((r) => r.includes('https://images.example/photo.png')), app.cspReports.join('\n'));
    assert.deepEqual(app.problems(), []);
  } finally {
    await app.close();
  }
});

test('opened straight from its file, the page loads all of its scripts under the policy', async () => {
  const app = await file.env.open({ file: true });
  try {
    const loaded = await app.page.evaluate(() => ['SafeHtml', 'PdfExport', 'UI', 'FileSaver', 'ExportDialog', 'MD', 'HTMLEditor', 'App']
      .filter((name) => typeof window[name] === 'undefined'));
    assert.deepEqual(loaded, []);
    assert.deepEqual(app.problems(), []);
  } finally {
    await app.close();
  }
});

test('the exported web page carries a policy of its own: opened in a browser, nothing in it runs', async () => {
  const app = await file.env.open();
  const viewer = await file.env.browser.newPage();
  try {
    await app.page.fill('#doc-title', '导出');
    await fillMd(app.page, '# 导出\n\n正文\n');
    const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.click('#btn-export-html')]);
    const exported = await readFile(await download.path(), 'utf8');
    assert.ok(exported.includes('<title>导出</title><meta http-equiv="Content-Security-Policy" ' +
      `content="script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'">`), exported.slice(0, 400));

    // Should a later edit of the file let a script in, it stays dead.
    const tampered = exported.replace('</body>', '<script>document.title = "ran"</script><img src="x" onerror="document.title = \'ran\'"></body>');
    await viewer.route('http://export.test/**', (route) => route.fulfill({ contentType: 'text/html', body: tampered }));
    await viewer.goto('http://export.test/page.html');
    await viewer.waitForLoadState('load');
    assert.equal(await viewer.title(), '导出');
    assert.equal(await viewer.$eval('h1', (el) => el.textContent), '导出');
    assert.deepEqual(app.problems(), []);
  } finally {
    await viewer.close();
    await app.close();
  }
});
