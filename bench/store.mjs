#!/usr/bin/env node
// What storing the documents costs, in the page under Chromium: the write
// after one pause in typing with 1, 10 and 100 MB of other documents stored,
// the old way (the whole list as one JSON text in local storage) beside the
// new one (the edited document's record in IndexedDB); and the start-up to
// the first document shown with 100 MB stored. Prints figures only.
// (The seeded order record carries [key, id, title] per document, as the
// page writes it.)
//
//   node bench/store.mjs [--rounds N]
import { setUp, whenEditorsReady } from '../tests/support/page.mjs';

const MB = 1024 * 1024;
const SIZES = [1, 10, 100];
const DOC_MB = 1;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
}
const ROUNDS = option('--rounds', 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === null ? '—' : `${x.toFixed(1)} ms`);

// Straight into the database, as the page keeps it: one record per document
// and the list's order. `total` MB of Markdown documents of 1 MB each, plus
// the small one being typed into, first.
async function seed(page, totalMb) {
  await page.evaluate(async ([total, docMb]) => {
    await DocList.whenWritten();
    localStorage.clear();
    await new Promise((resolve) => { indexedDB.deleteDatabase('zorvane').onsuccess = resolve; });
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('zorvane', 1);
      request.onupgradeneeded = () => ['lists', 'md', 'html'].forEach((name) => request.result.createObjectStore(name));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const tx = db.transaction(['md', 'lists'], 'readwrite');
    const order = [['typed', 'typed', '正在写']];
    tx.objectStore('md').put({ id: 'typed', name: '正在写', content: '# 正在写\n', filePath: '', updated: 1 }, 'typed');
    for (let i = 0; i < total / docMb; i += 1) {
      const id = `other${i}`;
      const content = `# 文档 ${i}\n\n` + '这是一段正文。Some words here. '.repeat(Math.ceil(docMb * 1024 * 1024 / 28)).slice(0, docMb * 1024 * 1024);
      tx.objectStore('md').put({ id, name: `文档 ${i}`, content, filePath: '', updated: 1 }, id);
      order.push([id, id, `文档 ${i}`]);
    }
    tx.objectStore('lists').put(order, 'md');
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    db.close();
  }, [totalMb, DOC_MB]);
}

// One pause in typing, the new way: the pending write runs at once (as on
// leaving the page) and is timed on the page's thread and until stored.
function typeAndWrite(round) {
  const editor = document.getElementById('md-editor');
  editor.value = `# 正在写\n\n第 ${round} 次修改`;
  editor.dispatchEvent(new Event('input', { bubbles: true }));
  const start = performance.now();
  dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
  const blocked = performance.now() - start;
  return DocList.whenWritten().then(() => ({ blocked, stored: performance.now() - start }));
}

// The same pause, the old way: the whole list serialised and written as one
// local-storage entry (refused when it does not fit).
async function oldWrite(round) {
  const list = await DocList.stored('md');
  list[0].content = `# 正在写\n\n第 ${round} 次修改`;
  const start = performance.now();
  let refused = false;
  try {
    localStorage.setItem('zorv_md_docs_v1', JSON.stringify(list));
  } catch (error) {
    refused = true;
  }
  const blocked = performance.now() - start;
  localStorage.removeItem('zorv_md_docs_v1');
  return { blocked, refused };
}

async function main() {
  const env = await setUp();
  const { page, close } = await env.open();
  try {
    console.log(`Chromium, ${ROUNDS} rounds, medians; other documents of ${DOC_MB} MB each`);
    console.log('other docs | old: whole list to localStorage | new: one record, page thread | new: until stored');
    for (const size of SIZES) {
      await seed(page, size);
      await page.reload();
      await whenEditorsReady(page);
      const olds = [];
      const news = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        olds.push(await page.evaluate(oldWrite, round));
        news.push(await page.evaluate(typeAndWrite, round));
      }
      const refused = olds.some((o) => o.refused) ? ' (refused: over the quota)' : '';
      console.log(`${String(size).padStart(6)} MB | ${ms(median(olds.map((o) => o.blocked)))}${refused} | ` +
        `${ms(median(news.map((n) => n.blocked)))} | ${ms(median(news.map((n) => n.stored)))}`);
    }
    const shown = [];
    const ready = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      await page.reload();
      const [first, all] = await page.evaluate(() => App.ready.then(() =>
        [performance.getEntriesByName('zorvane:first-document')[0]?.startTime ?? null, performance.now()]));
      shown.push(first);
      ready.push(all);
    }
    console.log(`start-up with 100 MB stored, from navigation start: first document shown ${ms(median(shown))}, ` +
      `every document read ${ms(median(ready))}`);
    await seed(page, 0);
  } finally {
    await close();
    await env.close();
  }
}

await main();
