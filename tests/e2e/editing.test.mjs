// Everyday editing keys in the real program, pressed on a real keyboard
// (xdotool): undo and redo in both editors, and the file shortcuts with the
// system's save panel, which starts in the user's Documents folder or beside
// the bound file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { visibleWindows } from '../support/desktop.mjs';
import { makeUserHome, ProgramSession, sleep, waitFor } from '../support/program.mjs';

const key = (...keys) => execFileSync('xdotool', ['key', '--delay', '80', ...keys]);
const type = (text) => execFileSync('xdotool', ['type', '--delay', '25', text]);

// A user whose Documents folder is configured (and exists).
function userWithDocuments() {
  const user = makeUserHome();
  const documents = join(user.home, '文档');
  mkdirSync(documents);
  writeFileSync(join(user.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/文档"\n');
  return { ...user, documents };
}

describe('undo and redo', () => {
  test('Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y step through typing and toolbar edits in both editors', async () => {
    const user = makeUserHome();
    const app = await ProgramSession.start({ env: user.env });
    const text = (id) => app.run(id === 'md-editor' ? 'return MDText.getText();' : `const el = document.getElementById('${id}');
      return el.isContentEditable ? el.innerHTML : el.value;`);
    const settles = (id, expected, what) => waitFor(async () => (await text(id)) === expected, what);
    try {
      await app.run(`document.getElementById('btn-new-doc').click();
        MDText.focus();
        MDText.select(0, MDText.length());`);
      type('word');
      await settles('md-editor', 'word', 'the typing');
      await app.run(`MDText.select(0, 4);
        document.querySelector('#md-toolbar [data-act="bold"]').click();`);
      assert.equal(await text('md-editor'), '**word**');
      key('ctrl+z');
      await settles('md-editor', 'word', 'Ctrl+Z to take the bold back');
      key('ctrl+shift+z');
      await settles('md-editor', '**word**', 'Ctrl+Shift+Z to bring it again');
      key('ctrl+z');
      await settles('md-editor', 'word', 'Ctrl+Z once more');
      key('ctrl+y');
      await settles('md-editor', '**word**', 'Ctrl+Y to bring it again');
      await waitFor(() => app.run(`return !!document.querySelector('#md-preview strong');`), 'the preview');

      await app.run(`document.getElementById('tab-html').click();
        document.getElementById('btn-html-new-doc').click();
        const editor = document.getElementById('html-editor');
        editor.focus();
        document.getSelection().selectAllChildren(editor);`);
      type('abc');
      await settles('html-editor', 'abc', 'the typing in the visual editor');
      await app.run(`document.getSelection().selectAllChildren(document.getElementById('html-editor'));
        document.querySelector('#html-toolbar [data-cmd="bold"]').click();`);
      await settles('html-editor', '<b>abc</b>', 'the bold');
      key('ctrl+z');
      await settles('html-editor', 'abc', 'Ctrl+Z in the visual editor');
      key('ctrl+y');
      await settles('html-editor', '<b>abc</b>', 'Ctrl+Y in the visual editor');
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});

describe('file shortcuts', () => {
  test('Ctrl+S saves through the panel, which opens in Documents; Ctrl+Shift+S on a document bound elsewhere opens beside its file', async () => {
    const user = userWithDocuments();
    const app = await ProgramSession.start({ env: user.env });
    const panelShown = () => waitFor(() => visibleWindows('^保存文件$').length === 1, 'the save panel');
    const panelGone = () => waitFor(() => visibleWindows('^保存文件$').length === 0, 'the save panel to close');
    try {
      await app.run(`document.getElementById('btn-new-doc').click();
        document.getElementById('doc-title').value = '周报';
        document.getElementById('doc-title').dispatchEvent(new Event('input'));
        MDText.replaceRange(0, MDText.length(), '# 周报\\n');
        MDText.focus();`);
      key('ctrl+s');
      await panelShown();
      await sleep(300);
      key('Return');
      await panelGone();
      const first = join(user.documents, '周报.md');
      await waitFor(() => { try { return readFileSync(first, 'utf8') === '# 周报\n'; } catch { return false; } },
        'the file in Documents');

      // A document bound to a file outside Documents: Ctrl+Shift+S starts
      // beside that file.
      const elsewhere = join(user.home, 'projects');
      mkdirSync(elsewhere);
      const plan = join(elsewhere, 'plan.md');
      writeFileSync(plan, '# plan\n');
      // The list is put where the lists used to live, into an emptied store.
      await app.run(`const path = arguments[0];
        DocList.whenWritten().then(() => {
          indexedDB.deleteDatabase('zorvane').onsuccess = () => {
            localStorage.setItem('zorv_md_docs_v1', JSON.stringify(
              [{ id: 'd1', name: 'plan', content: '# plan\\n', filePath: path, updated: 1 }]));
            location.reload();
          };
        });`, plan);
      await app.waitForPage();
      await waitFor(() => app.run(`return document.getElementById('md-saved-to').textContent === '已关联 plan.md';`),
        'the bound document');
      await app.run(`MDText.focus();`);
      key('ctrl+shift+s');
      await panelShown();
      await sleep(300);
      key('ctrl+a');
      type('copy.md');
      await sleep(300);
      key('Return');
      await panelGone();
      await waitFor(() => { try { return readFileSync(join(elsewhere, 'copy.md'), 'utf8') === '# plan\n'; } catch { return false; } },
        'the copy beside the bound file');
    } finally {
      await app.close();
      user.cleanup();
    }
  });
});
