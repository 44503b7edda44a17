// The documents' store in the real program: what survives quitting, a
// killed program, the move from the old local-storage lists, and a store
// that refuses a write. Plain runs: automation sessions keep no storage.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { acrossRestart, PlainRun, stopAllPlainRuns } from '../support/inspector.mjs';
import { makeUserHome, waitFor } from '../support/program.mjs';

after(stopAllPlainRuns);

const MB = 1024 * 1024;
const stored = (run, key) => run.evaluate(`DocList.stored('${key}')`);

describe('the document store', () => {
  test('documents totalling 50 MB survive quitting, with room for far more', async () => {
    const piece = 5 * MB;
    // Code blocks and preformatted text keep the rendering cheap.
    const contents = `const body = (name) => (name + ':').padEnd(${piece}, 'y');
      const wrapped = { md: (name) => '\`\`\`\\n' + body(name) + '\\n\`\`\`\\n', html: (name) => '<pre>' + body(name) + '</pre>' };`;
    await acrossRestart(makeUserHome(), async (first) => {
      await first.evaluate(`(() => { ${contents}
        for (let i = 0; i < 5; i += 1) {
          MD.loadExternal('md' + i, wrapped.md('md' + i));
          HTMLEditor.loadDoc('html' + i, wrapped.html('html' + i), '');
        }
        return true;
      })()`);
      await first.evaluate('DocList.whenWritten().then(() => true)');
      const estimate = await first.evaluate('navigator.storage && navigator.storage.estimate ? navigator.storage.estimate() : null');
      if (estimate) assert.ok(estimate.quota >= 500 * MB, `quota ${estimate.quota}`);
    }, async (second) => {
      const found = await second.evaluate(`(async () => { ${contents}
        const found = {};
        for (const [kind, key, field] of [['md', 'zorv_md_docs_v1', 'name'], ['html', 'zorv_html_docs_v1', 'title']]) {
          const docs = await DocList.stored(key);
          found[kind] = docs.filter((d) => d.content.length > 1000).map((d) => [d[field], d.content === wrapped[kind](d[field])]);
        }
        return found;
      })()`);
      for (const kind of ['md', 'html']) {
        assert.deepEqual(found[kind], [4, 3, 2, 1, 0].map((i) => [`${kind}${i}`, true]), kind);
      }
    });
  });

  test('the old lists move in on the first start; an unreadable one stays and the user is told', async () => {
    const mdDocs = [
      { id: 'd2', name: '旧二', content: '# 旧二\n', filePath: '', updated: 2 },
      { id: 'd1', name: '旧一', content: '# 旧一\n', filePath: '/home/u/a.md', updated: 1 },
    ];
    const broken = '[{"id":"h1","title":"断';
    await acrossRestart(makeUserHome(), async (first) => {
      // As an earlier version left things: the lists in local storage, no store.
      await first.evaluate(`DocList.whenWritten().then(() => new Promise((resolve) => {
        indexedDB.deleteDatabase('zorvane').onsuccess = () => {
          localStorage.setItem('zorv_md_docs_v1', ${JSON.stringify(JSON.stringify(mdDocs))});
          localStorage.setItem('zorv_html_docs_v1', ${JSON.stringify(broken)});
          resolve(true);
        };
      }))`);
    }, async (second) => {
      assert.deepEqual(await stored(second, 'zorv_md_docs_v1'), mdDocs);
      assert.equal(await second.evaluate(`localStorage.getItem('zorv_md_docs_v1')`), null);
      assert.equal(await second.evaluate(`localStorage.getItem('zorv_html_docs_v1')`), broken);
      const told = await second.evaluate(`[...document.querySelectorAll('.ui-overlay .ui-msg')].map((e) => e.textContent)`);
      assert.equal(told.length, 1);
      assert.match(told[0], /zorv_html_docs_v1.*读不出来/);
      assert.deepEqual(await second.evaluate(`[...document.querySelectorAll('#doc-items li')].map((li) => li.textContent)`),
        ['旧二', '旧一']);
    });
  });

  test('a program killed in the middle of a write keeps every other document, and the edited one whole', async () => {
    const user = makeUserHome();
    let run;
    try {
      run = await PlainRun.start({ env: user.env });
      await run.waitForLoad();
      await run.evaluate(`(() => {
        MD.loadExternal('一', '第一份');
        MD.loadExternal('二', '第二份');
        MD.loadExternal('三', '第三份');
        return DocList.whenWritten().then(() => true);
      })()`);
      const before = await stored(run, 'zorv_md_docs_v1');
      // The document typed into is the one shown.
      const editedId = await run.evaluate(`document.querySelector('#doc-items li.active').dataset.id`);
      const fence = '```';
      const edit = `${fence}\n${'z'.repeat(4 * MB)}\n${fence}\n`;
      await run.evaluate(`(() => {
        window.puts = 0;
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (...args) { window.puts += 1; return put.apply(this, args); };
        MDText.replaceRange(0, MDText.length(), '${fence}\\n' + 'z'.repeat(${4 * MB}) + '\\n${fence}\\n');
        return true;
      })()`);
      await waitFor(() => run.evaluate('window.puts > 0'), 'the write of the edit', 300000);
      run.child.kill('SIGKILL');
      await run.exited();

      run = await PlainRun.start({ env: user.env });
      await run.waitForLoad();
      const after = await stored(run, 'zorv_md_docs_v1');
      const others = (list) => list.filter((doc) => doc.id !== editedId);
      assert.equal(after.length, before.length);
      assert.deepEqual(others(after), others(before), 'the other documents');
      const old = before.find((doc) => doc.id === editedId).content;
      const now = after.find((doc) => doc.id === editedId)?.content;
      // Whether the write got in before the kill is up to the timing.
      assert.ok(now === old || now === edit, `the edited document is old or new, never cut (${now?.length} characters)`);
    } finally {
      await run?.quit();
      user.cleanup();
    }
  });

  test('a write the store refuses keeps the edit in the window, and the next write stores it', async () => {
    await acrossRestart(makeUserHome(), async (first) => {
      await first.evaluate(`(() => {
        window.realPut = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function () { throw new DOMException('full', 'QuotaExceededError'); };
        MDText.replaceRange(0, MDText.length(), '存不下');
        return true;
      })()`);
      const told = await waitFor(() => first.evaluate(
        `(document.querySelector('.ui-overlay .ui-msg') || {}).textContent || null`), 'the notice');
      assert.match(told, /本机存储空间已满/);
      assert.equal(await first.evaluate(`MDText.getText()`), '存不下');
      await first.evaluate(`IDBObjectStore.prototype.put = window.realPut; true`);
    }, async (second) => {
      assert.equal((await stored(second, 'zorv_md_docs_v1'))[0].content, '存不下', 'written on the way out');
    });
  });
});
