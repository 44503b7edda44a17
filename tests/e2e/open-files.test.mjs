// Files named on the command line: `zorvane FILE…` opens each in its editor,
// bound to its file, and a second launch hands its files to the running window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, ROOT, waitFor } from '../support/program.mjs';
import { firstCopyOnOwnBus, launchSecondCopy, visibleWindows } from '../support/desktop.mjs';

after(stopAllPlainRuns);

// A folder of a Markdown note and a page with its style sheet beside it; the
// names carry quotes and a line break's worth of trouble for script text.
function fixtureFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'zorvane-open-'));
  const note = join(folder, `笔记 "a'b".md`);
  writeFileSync(note, '# 从命令行打开\n\n正文 ✓\n');
  const page = join(folder, 'page.html');
  writeFileSync(page, '<html><head><link rel="stylesheet" href="look.css"></head>' +
    '<body><p class="hi">网页正文</p></body></html>');
  writeFileSync(join(folder, 'look.css'), '.hi { color: rgb(1, 2, 3); }');
  return { folder, note, page };
}

const shown = (run) => run.evaluate(`({
  view: document.querySelector('.tab.active').getAttribute('data-view'),
  md: MDText.getText(),
  mdBound: document.getElementById('md-saved-to').title,
  html: document.getElementById('html-editor').textContent,
  htmlBound: document.getElementById('html-saved-to').title,
  alert: (document.querySelector('.ui-dialog, .dialog, [role=alertdialog]') || {}).textContent || '',
})`);

describe('files named on the command line', () => {
  test('a Markdown file and a web page open in their editors, bound to their files', async () => {
    const user = makeUserHome();
    const { note, page } = fixtureFolder();
    const run = await PlainRun.start({ env: user.env, args: [note, page] });
    try {
      await run.waitForLoad();
      const state = await waitFor(async () => {
        const now = await shown(run);
        return now.md.includes('从命令行打开') && now.html.includes('网页正文') ? now : null;
      }, 'both documents');
      assert.ok(state.mdBound.includes(note), state.mdBound);
      assert.ok(state.htmlBound.includes(page), state.htmlBound);
      assert.equal(state.view, 'html', 'the last file named is the one shown');
      // The page's style sheet came along from beside it.
      assert.match(await run.evaluate(`DocList.stored('zorv_html_docs_v1').then(JSON.stringify)`), /rgb\(1, 2, 3\)/);
    } finally {
      await run.quit();
      user.cleanup();
    }
  });

  test('a folder opens as a dropped one: its notes and pages, not its style sheets, pictures or hidden files', async () => {
    const user = makeUserHome();
    const { folder, note, page } = fixtureFolder();
    writeFileSync(join(folder, 'picture.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0xff, 0xfe]));
    mkdirSync(join(folder, 'sub'));
    writeFileSync(join(folder, 'sub', 'deeper.md'), '# 下一层的笔记\n');
    mkdirSync(join(folder, '.git'));
    writeFileSync(join(folder, '.git', 'hidden.md'), '# 隐藏的笔记\n');
    const tooDeep = join(folder, 'a', 'b', 'c', 'd');
    mkdirSync(tooDeep, { recursive: true });
    writeFileSync(join(tooDeep, 'far.md'), '# 太深的笔记\n');
    writeFileSync(join(folder, 'a', 'b', 'c', 'near.md'), '# 够得着的笔记\n');
    const run = await PlainRun.start({ env: user.env, args: [folder] });
    try {
      await run.waitForLoad();
      const docs = () => run.evaluate(`Promise.all([DocList.stored('zorv_md_docs_v1'), DocList.stored('zorv_html_docs_v1')]).then(JSON.stringify)`);
      await waitFor(async () => /够得着的笔记/.test(await docs()) && /网页正文/.test(await docs()), 'the folder\'s documents');
      const stored = await docs();
      for (const opened of ['从命令行打开', '下一层的笔记', '网页正文', 'rgb(1, 2, 3)']) assert.ok(stored.includes(opened), opened);
      for (const passed of ['隐藏的笔记', '太深的笔记']) assert.ok(!stored.includes(passed), passed);
      const state = await shown(run);
      assert.ok(state.htmlBound.includes(page), state.htmlBound);
      assert.equal(state.alert, '', 'the picture and the style sheet are not opened as documents');
      assert.ok(!(await run.evaluate('document.body.innerText')).includes('打开失败'));
      assert.ok(state.mdBound.includes(folder), state.mdBound);
      const titles = await run.evaluate(`Array.from(document.querySelectorAll('#doc-items li'), (li) => li.textContent).join('|')`);
      assert.doesNotMatch(titles, /look|picture|\.hi/, 'no document of a style sheet or picture');
    } finally {
      await run.quit();
      rmSync(folder, { recursive: true, force: true });
      user.cleanup();
    }
  });

  test('a file that cannot be read says so and the program still starts', async () => {
    const user = makeUserHome();
    const missing = join(tmpdir(), 'zorvane-no-such-file.md');
    const run = await PlainRun.start({ env: user.env, args: [missing] });
    try {
      await run.waitForLoad();
      await waitFor(async () => (await run.evaluate('document.body.innerText')).includes('打开失败：'),
        'the failure alert');
      assert.equal(await run.evaluate('location.href'), 'zorvane://app/');
    } finally {
      await run.quit();
      user.cleanup();
    }
  });

  test('a second launch with a file hands it to the running window; opened again it is shown, not copied', async () => {
    const user = makeUserHome();
    const { note } = fixtureFolder();
    const { first, env, before, stop } = await firstCopyOnOwnBus(user);
    try {
      const docCount = () => first.evaluate(`document.querySelectorAll('#doc-items li').length`);
      const startCount = await docCount();

      const launch = async () => assert.equal(await launchSecondCopy(env, [note]), 0);
      await launch();
      await waitFor(async () => (await shown(first)).md.includes('从命令行打开'), 'the handed-over file');
      assert.ok((await shown(first)).mdBound.includes(note));
      assert.equal(await docCount(), startCount + 1);

      // Away from it, then named again: the bound document comes back.
      await first.evaluate(`document.getElementById('tab-html').click()`);
      await launch();
      await waitFor(async () => (await shown(first)).view === 'md', 'the Markdown editor');
      assert.equal(await docCount(), startCount + 1);
      assert.equal(visibleWindows('^Zorvane$').length, before + 1);
    } finally {
      await stop();
      user.cleanup();
    }
  });

  test('the installed program opens a file named to it', async () => {
    const stage = mkdtempSync(join(tmpdir(), 'zorvane-stage-'));
    execFileSync('cmake', ['--install', join(ROOT, 'build'), '--prefix', '/usr'],
      { env: { ...process.env, DESTDIR: stage }, stdio: 'ignore' });
    const user = makeUserHome();
    const { note } = fixtureFolder();
    const run = await PlainRun.start({ env: user.env, args: [note], program: join(stage, 'usr/bin/zorvane') });
    try {
      await run.waitForLoad();
      const state = await waitFor(async () => {
        const now = await shown(run);
        return now.md.includes('从命令行打开') ? now : null;
      }, 'the file in the installed program');
      assert.ok(state.mdBound.includes(note), state.mdBound);
    } finally {
      await run.quit();
      user.cleanup();
      rmSync(stage, { recursive: true, force: true });
    }
  });
});
