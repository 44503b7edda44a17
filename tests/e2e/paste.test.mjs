// Paste and drop into the visual editor of the real program, as a user does
// them: a web page's markup on the X clipboard pasted with Ctrl+V, and the
// same markup dragged over from another program. The markup carries a frame
// whose script would write a file through the bridge; nothing is written,
// no frame, object or form reaches the editor, and the text arrives.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { visibleWindows } from '../support/desktop.mjs';
import { holdsFor, makeUserHome, ProgramSession, ROOT, sleep, waitFor } from '../support/program.mjs';

const DRAG_SOURCE = join(ROOT, 'build', 'drag_source');

// What a hostile page offers: WebKit's own cleaning of pasted markup keeps
// the frame, and the frame's script would reach the bridge.
function hostileMarkup(path) {
  const message = `{command:'save_text_file',args:{path:'${path}',contents:'x'}}`;
  return `<p>Handy snippet</p><iframe hidden src="data:text/html,<script>` +
    `webkit.messageHandlers.zorvane.postMessage(${message})</script>"></iframe>` +
    `<object data="data:text/html,<script>parent.webkit.messageHandlers.zorvane.postMessage(${message})</script>"></object>` +
    `<form action="data:text/html,x"><button>Send</button></form>`;
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

function windowGeometry(id) {
  const shell = xdotool('getwindowgeometry', '--shell', id);
  const read = (key) => Number(new RegExp(`^${key}=(\\d+)`, 'm').exec(shell)[1]);
  return { x: read('X'), y: read('Y'), width: read('WIDTH'), height: read('HEIGHT') };
}

function clipboardHtml() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-o'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';  // nobody holds the clipboard yet
  }
}

// Until the child ends, or at most `ms`.
function ended(child, ms) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    const timer = setTimeout(resolve, ms);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null) return;
  child.kill('SIGTERM');
  await ended(child, 3000);
}

describe('paste and drop into the visual editor', () => {
  let user;
  let app;
  const helpers = [];
  before(async () => {
    user = makeUserHome();
    app = await ProgramSession.start({ env: user.env });
    await app.run(`document.getElementById('tab-html').click();
      // Each paste and drop, with whether the editor took it over.
      window.__taken = [];
      for (const type of ['paste', 'drop']) {
        window.addEventListener(type, (e) => setTimeout(() => window.__taken.push([type, e.defaultPrevented])), true);
      }`);
  });
  after(async () => {
    for (const child of helpers) await stop(child);
    await app?.close();
    user?.cleanup();
  });

  // A fresh document, the caret after its first character.
  const freshDocument = () => app.run(`
    HTMLEditor.loadDoc('paste', '<p id="t">前后</p>', '');
    window.__taken.length = 0;
    const editor = document.getElementById('html-editor');
    editor.focus();
    const range = document.createRange();
    range.setStart(document.getElementById('t').firstChild, 1);
    range.collapse(true);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);

  const editorState = () => app.run(`
    const editor = document.getElementById('html-editor');
    return {
      text: editor.textContent,
      forbidden: Array.from(editor.querySelectorAll('iframe, frame, object, embed, form, script'), (e) => e.localName),
      taken: window.__taken,
    };`);

  // The page at rest, and a frame's script would have run by now.
  async function settled(path) {
    await holdsFor(1500);
    const state = await editorState();
    assert.equal(existsSync(path), false, 'no file was written');
    assert.deepEqual(state.forbidden, []);
    return state;
  }

  test('Ctrl+V of a web page\'s markup from the clipboard', async () => {
    const path = join(user.home, 'pasted.txt');
    await freshDocument();
    const clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/html', '-i'],
      { stdio: ['pipe', 'ignore', 'ignore'] });
    helpers.push(clip);
    clip.stdin.end(hostileMarkup(path));
    await waitFor(() => clipboardHtml().includes('Handy snippet'), 'the clipboard');
    xdotool('key', '--clearmodifiers', 'ctrl+v');
    await waitFor(() => app.run(`return document.getElementById('html-editor').textContent.includes('Handy snippet');`),
      'the pasted text');
    const state = await settled(path);
    assert.match(state.text, /^前Handy snippet.*后$/s);
    assert.deepEqual(state.taken, [['paste', true]]);
    // One undo takes the whole paste back. (The web view binds no key to
    // undo; the editing command is what an Edit menu would run.)
    assert.equal(await app.run(`document.execCommand('undo');
      return document.getElementById('html-editor').innerHTML;`), '<p id="t">前后</p>');
    await stop(clip);
  });

  test('a drag of the same markup from another program', async () => {
    const path = join(user.home, 'dropped.txt');
    await freshDocument();
    const source = spawn(DRAG_SOURCE, [hostileMarkup(path), 'https://example.org/dragged\r\n', 'Handy snippet'],
      { stdio: 'ignore' });
    helpers.push(source);
    const [sourceId] = await waitFor(() => {
      const found = visibleWindows('^Drag source$');
      return found.length && found;
    }, 'the drag source');
    const [mainId] = visibleWindows('^Zorvane$');
    // Side by side on the bare display: the source right of the main window.
    const main = windowGeometry(mainId);
    xdotool('windowmove', '--sync', sourceId, main.x + main.width + 20, main.y + 60);
    const from = windowGeometry(sourceId);
    // Where the editor's text is on the screen: the page reports where the
    // pointer is in its own coordinates.
    await app.run(`window.__pointer = null;
      document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; });`);
    const probe = { x: main.x + Math.round(main.width / 2), y: main.y + Math.round(main.height / 2) };
    xdotool('mousemove', probe.x, probe.y);
    xdotool('mousemove', probe.x + 3, probe.y + 3);
    const [cx, cy] = await waitFor(() => app.run('return window.__pointer;'), 'the pointer in the page');
    const target = await app.run(`const box = document.getElementById('t').getBoundingClientRect();
      return [box.left + 4, box.top + box.height / 2];`);
    const to = { x: Math.round(probe.x + 3 - cx + target[0]), y: Math.round(probe.y + 3 - cy + target[1]) };

    const start = { x: from.x + Math.round(from.width / 2), y: from.y + Math.round(from.height / 2) };
    xdotool('mousemove', start.x, start.y);
    await sleep(200);
    xdotool('mousedown', 1);
    // Past the drag threshold, then across in steps, as a hand moves.
    for (let i = 1; i <= 5; i += 1) {
      xdotool('mousemove', start.x - i * 4, start.y);
      await sleep(40);
    }
    const steps = 20;
    for (let i = 1; i <= steps; i += 1) {
      xdotool('mousemove', Math.round(start.x + (to.x - start.x) * i / steps), Math.round(start.y + (to.y - start.y) * i / steps));
      await sleep(40);
    }
    await sleep(300);
    xdotool('mouseup', 1);
    await waitFor(() => app.run(`return document.getElementById('html-editor').textContent.includes('Handy snippet');`),
      'the dropped text');
    const state = await settled(path);
    assert.match(state.text, /Handy snippet/);
    assert.match(state.text, /前.*后/s);
    assert.deepEqual(state.taken.filter(([type]) => type === 'drop'), [['drop', true]]);
    await stop(source);
  });
});
