#!/usr/bin/env node
// Room for the documents in the real program: stores --total MB (UTF-8) of
// Markdown documents in the page's store, quits, starts again and checks
// that every document came back (count, sizes and a SHA-256 of each content
// against the one worked out here). Prints how long storing took, how long
// the restart took to show its first document and to read every document,
// and the disk used under the user's data folder. Figures only, no verdict
// on speed; a document that does not come back whole is reported and the
// exit status is 1.
//
// The records go straight into the page's database, in the store's own
// format (one record per document plus the list's order), to save time; the
// restart and the reading back go through the program.
//
//   node bench/store-room.mjs [--total MB] [--doc MB]
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { PlainRun } from '../tests/support/inspector.mjs';
import { makeUserHome } from '../tests/support/program.mjs';
import { parseOptions } from './support.mjs';

const MB = 1024 * 1024;
const USAGE = 'node bench/store-room.mjs [--total MB] [--doc MB]';

// Document `i`, about `bytes` UTF-8 bytes of mixed Chinese and English text
// that names its document in every paragraph, so that two documents swapped
// or a piece of one in another would not hash the same. Runs here and, as
// source text, in the page.
function makeContent(i, bytes) {
  const paragraph = `第 ${i} 份文档的一段正文，中文和 English words mixed together. `;
  const unit = new TextEncoder().encode(paragraph).length;
  return `# 文档 ${i}\n\n` + paragraph.repeat(Math.ceil(bytes / unit));
}

const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

// Every record of one batch, each in its own transaction as the page writes
// them; the list's order comes last.
const seedBatch = (from, to, bytes) => `(async () => {
  const makeContent = ${makeContent};
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('zorvane', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const done = (tx) => new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onabort = () => reject(tx.error);
  });
  for (let i = ${from}; i < ${to}; i += 1) {
    const id = 'room' + i;
    const tx = db.transaction(['md'], 'readwrite');
    tx.objectStore('md').put({ id, name: '文档 ' + i, content: makeContent(i, ${bytes}), filePath: '', updated: 1 }, id);
    await done(tx);
  }
  db.close();
  return true;
})()`;

// The page's own small document stays first, so that the start-up figure is
// the store's and not the preview's of a document of several megabytes.
const WRITE_ORDER = `async (count) => {
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('zorvane', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const tx = db.transaction(['lists'], 'readwrite');
  const lists = tx.objectStore('lists');
  const read = lists.get('md');
  await new Promise((resolve) => { read.onsuccess = resolve; });
  const order = [];
  for (let i = count - 1; i >= 0; i -= 1) order.push(['room' + i, 'room' + i, '文档 ' + i]);
  lists.put((read.result || []).concat(order), 'md');
  await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onabort = () => reject(tx.error); });
  db.close();
  return true;
}`;

// What the program read back, document by document, worked out in the page
// so that half a gigabyte need not cross the inspector's socket.
const READ_BACK = `DocList.stored('md').then(async (docs) => {
  const found = [];
  for (const doc of docs) {
    if (!/^room\\d+$/.test(doc.id)) continue;
    const bytes = new TextEncoder().encode(doc.content);
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    found.push([doc.id, bytes.length, hex]);
  }
  return found;
})`;

const FIRST_SHOWN = `(() => {
  const mark = performance.getEntriesByName('zorvane:first-document')[0];
  return mark ? performance.timeOrigin + mark.startTime : null;
})()`;

function diskUsed(folder) {
  return Number(execFileSync('du', ['-sb', folder], { encoding: 'utf8' }).split('\t')[0]);
}

const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

async function main() {
  const options = parseOptions(process.argv.slice(2), { total: 520, doc: 5 }, ['total', 'doc']);
  if (options.help) {
    console.log(USAGE);
    return 0;
  }
  const count = Math.ceil(options.total / options.doc);
  const bytes = options.doc * MB;
  const expected = new Map();
  let utf8 = 0;
  for (let i = 0; i < count; i += 1) {
    const content = makeContent(i, bytes);
    const size = Buffer.byteLength(content);
    utf8 += size;
    expected.set(`room${i}`, [size, sha256(content)]);
  }
  console.log(`${count} Markdown documents, ${(utf8 / MB).toFixed(0)} MB of UTF-8 text in all`);

  const user = makeUserHome({ prefix: 'zorvane-bench-room-' });
  let run;
  try {
    run = await PlainRun.start({ env: user.env });
    await run.waitForLoad();
    const storing = Date.now();
    const batch = 10;
    for (let from = 0; from < count; from += batch) {
      await run.evaluate(seedBatch(from, Math.min(count, from + batch), bytes));
    }
    await run.evaluate(`(${WRITE_ORDER})(${count})`);
    const stored = Date.now() - storing;
    console.log(`stored in ${seconds(stored)} (${(utf8 / MB / (stored / 1000)).toFixed(1)} MB/s)`);
    console.log(`quit: exit status ${await run.quit()}`);
    console.log(`disk used under the data folder: ${(diskUsed(user.env.XDG_DATA_HOME) / MB).toFixed(0)} MB`);

    run = await PlainRun.start({ env: user.env });
    await run.waitForLoad();
    const ready = Date.now();
    const shownAt = await run.evaluate(FIRST_SHOWN);
    console.log(`restart: first document shown ${shownAt === null ? '—' : seconds(shownAt - run.startedAt)} ` +
      `after the program started; every document read by ${seconds(ready - run.startedAt)} (at most)`);
    const found = await run.evaluate(READ_BACK);
    const wrong = [];
    for (const [id, size, hash] of found) {
      const want = expected.get(id);
      if (!want || want[0] !== size || want[1] !== hash) wrong.push(id);
      expected.delete(id);
    }
    console.log(`read back: ${found.length} of ${count} documents, ` +
      `${(found.reduce((sum, f) => sum + f[1], 0) / MB).toFixed(0)} MB; ` +
      `wrong: ${wrong.length ? wrong.join(', ') : 'none'}; missing: ${expected.size ? [...expected.keys()].join(', ') : 'none'}`);

    // One edit through the page's own store with everything stored.
    const edit = await run.evaluate(`(() => {
      MDText.replaceRange(0, MDText.length(), '# 又改了一次\\n');
      const start = performance.now();
      dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
      return DocList.whenWritten().then(() => performance.now() - start);
    })()`);
    console.log(`one edit written through the store with all of it stored: ${edit.toFixed(1)} ms`);
    return wrong.length || expected.size ? 1 : 0;
  } finally {
    await run?.quit();
    user.cleanup();
  }
}

process.exitCode = await main().catch((error) => {
  console.error(error.usage ? `${error.message}\n${USAGE}` : error);
  return 1;
});
