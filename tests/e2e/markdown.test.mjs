// The Markdown workbench in the real program: what the user types is shown
// on the paper, and kept across a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, describe, test } from 'node:test';
import { acrossRestart, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, ProgramSession, waitFor } from '../support/program.mjs';

after(stopAllPlainRuns);


// Real key presses into whatever has the keyboard focus in the window
// (xdotool types "\n" as a line feed key, which is not Enter).
function typeKeys(text) {
  text.split('\n').forEach((line, i) => {
    if (i > 0) execFileSync('xdotool', ['key', 'Return']);
    if (line) execFileSync('xdotool', ['type', '--delay', '25', line]);
  });
}

describe('the Markdown editor', () => {
  test('typing renders the preview on the paper', async () => {
    const user = makeUserHome();
    const app = await ProgramSession.start({ env: user.env });
    try {
      await app.run(`document.getElementById('btn-new-doc').click();
        MDText.focus();`);
      execFileSync('xdotool', ['key', 'ctrl+a']);
      typeKeys('# Typed heading\n\nSome *emphasis* here\n');
      // Key events reach the page a little after xdotool returns.
      await waitFor(() => app.run(`return MDText.getText().endsWith('here\\n');`),
        'the typing');
      const preview = await waitFor(() => app.run(`
        const p = document.getElementById('md-preview');
        const h1 = p.querySelector('h1');
        return h1 && p.querySelector('em') ? [h1.textContent, h1.id, p.querySelector('em').textContent] : null;`),
      'the preview');
      assert.deepEqual(preview, ['Typed heading', 'typed-heading', 'emphasis']);
      assert.equal(await app.run(`return MDText.getText();`),
        '# Typed heading\n\nSome *emphasis* here\n');
    } finally {
      await app.close();
      user.cleanup();
    }
  });

  test('documents survive quitting and starting the program again', async () => {
    await acrossRestart(makeUserHome(), async (first) => {
      await first.evaluate(`document.getElementById('btn-new-doc').click();
        document.getElementById('doc-title').focus(); true`);
      execFileSync('xdotool', ['key', 'ctrl+a']);
      typeKeys('Kept notes');
      // Key events reach the page after xdotool returns: moving the focus
      // before they land would send the rest of the title to the editor.
      await waitFor(() => first.evaluate(`document.getElementById('doc-title').value === 'Kept notes'`),
        'the title typing');
      await first.evaluate(`MDText.focus(); true`);
      execFileSync('xdotool', ['key', 'ctrl+a']);
      typeKeys('# Kept\n\nplain words');
      await waitFor(() => first.evaluate(`MDText.getText() === '# Kept\\n\\nplain words'`),
        'the body typing');
      // The edits wait out their write delays before they are stored.
      await waitFor(() => first.evaluate(`DocList.stored('zorv_md_docs_v1').then((docs) =>
        docs.some((doc) => doc.name === 'Kept notes' && doc.content === '# Kept\\n\\nplain words'))`), 'the edits stored');
    }, async (second) => {
      const stored = await second.evaluate(`DocList.stored('zorv_md_docs_v1')`);
      const kept = stored.find((doc) => doc.name === 'Kept notes');
      assert.ok(kept, `stored: ${stored.map((d) => d.name).join(', ')}`);
      assert.equal(kept.content, '# Kept\n\nplain words');
      const listed = await second.evaluate(
        `Array.from(document.querySelectorAll('#doc-items li')).map((li) => li.textContent)`);
      assert.ok(listed.some((name) => name.includes('Kept notes')), listed.join(', '));
    });
  });

  test('an edit made just before quitting is kept, though its write delay had not passed', async () => {
    await acrossRestart(makeUserHome(), async (first) => {
      await first.evaluate(`document.getElementById('btn-new-doc').click();
        MDText.replaceRange(0, MDText.length(), '最后一刻的字');
        true`);
    }, async (second) => {
      const stored = await second.evaluate(`DocList.stored('zorv_md_docs_v1')`);
      assert.ok(stored.some((doc) => doc.content === '最后一刻的字'), stored.map((d) => d.content).join(' | '));
    });
  });
});
