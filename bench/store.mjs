#!/usr/bin/env node
// What storing the documents costs, in the page under Chromium and in the
// real program (WebKitGTK): the write after one pause in typing with 1, 10
// and 100 MB of other documents stored, the old way (the whole list as one
// JSON text in local storage) beside the new one (the edited document's
// record in IndexedDB); and the start-up to the first document shown with
// 100 MB stored (with --first-mb N, the document shown first holds N MB of
// paragraphs, so that showing it costs what a large document costs).
// Prints figures only.
// (The seeded order record carries [key, id, title] per document, as the
// page writes it.)
//
//   node bench/store.mjs [--rounds N] [--engine chromium|webkit|both] [--first-mb N]
//
// The real program needs build/zorvane and a display (run it under
// xvfb-run); it is read through WebKit's remote inspector.
import { spawn } from 'node:child_process';
import { PlainRun } from '../tests/support/inspector.mjs';
import { freePort, makeUserHome, PROGRAM, programEnv } from '../tests/support/program.mjs';
import { setUp } from '../tests/support/page.mjs';
import { median, parseOptions } from './support.mjs';

const SIZES = [1, 10, 100];
const DOC_MB = 1;
const USAGE = 'node bench/store.mjs [--rounds N] [--engine chromium|webkit|both] [--first-mb N]';

const ms = (x) => (x === null || x === undefined ? '—' : `${x.toFixed(1)} ms`);

// ---------- In the page ----------

// Straight into the database, as the page keeps it: one record per document
// and the list's order. `total` MB of Markdown documents of 1 MB each, plus
// the one being typed into, first: small, or `firstMb` MB of paragraphs.
async function seed([total, docMb, firstMb]) {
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
  const paragraph = `${'这是一段正文。Some words here. '.repeat(20)}\n\n`;
  const typed = `# 正在写\n${firstMb ? paragraph.repeat(Math.ceil(firstMb * 1024 * 1024 / paragraph.length)) : ''}`;
  tx.objectStore('md').put({ id: 'typed', name: '正在写', content: typed, filePath: '', updated: 1 }, 'typed');
  for (let i = 0; i < total / docMb; i += 1) {
    const id = `other${i}`;
    const content = `# 文档 ${i}\n\n` + '这是一段正文。Some words here. '.repeat(Math.ceil(docMb * 1024 * 1024 / 28)).slice(0, docMb * 1024 * 1024);
    tx.objectStore('md').put({ id, name: `文档 ${i}`, content, filePath: '', updated: 1 }, id);
    order.push([id, id, `文档 ${i}`]);
  }
  tx.objectStore('lists').put(order, 'md');
  await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
  db.close();
  return true;
}

// One pause in typing, the new way: the pending write runs at once (as on
// leaving the page) and is timed on the page's thread and until stored.
function typeAndWrite(round) {
  MDText.replaceRange(0, MDText.length(), `# 正在写\n\n第 ${round} 次修改`);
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

// From navigation start: the first document shown and the editors ready
// (an upper bound when they were ready before this was asked), and the
// navigation's start on the wall clock.
function startUp() {
  const ready = () => new Promise((resolve) => {
    const check = () => (window.App && App.ready ? App.ready.then(resolve) : setTimeout(check, 5));
    check();
  });
  return ready().then(() => ({
    shown: performance.getEntriesByName('zorvane:first-document')[0]?.startTime ?? null,
    ready: performance.now(),
    origin: performance.timeOrigin,
  }));
}

// ---------- The two engines ----------

// Each answers { name, evaluate(fn, arg), restart(), close() }. restart()
// answers as soon as the new page is there (with the program's start on the
// wall clock, or null), so that startUp() sees the editors become ready.
async function chromium() {
  const env = await setUp();
  const { page, close } = await env.open();
  return {
    name: 'Chromium (the page in Playwright)',
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    restart: async () => {
      await page.reload({ waitUntil: 'commit' });
      return null;
    },
    close: async () => {
      await close();
      await env.close();
    },
  };
}

// On a busy machine a start can outlast the inspector's wait for the page:
// the same start is given that wait a few times over.
async function startProgram(user) {
  const port = await freePort();
  const startedAt = Date.now();
  const child = spawn(PROGRAM, [], {
    env: programEnv({ ...user.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (c) => { output += c; });
  child.stderr.on('data', (c) => { output += c; });
  const run = new PlainRun(child, port, startedAt, () => output);
  for (let tries = 1; ; tries += 1) {
    try {
      await run.connect();
      return run;
    } catch (error) {
      if (tries >= 6 || child.exitCode !== null) {
        child.kill('SIGKILL');
        throw error;
      }
    }
  }
}

async function webkit() {
  const user = makeUserHome({ prefix: 'zorvane-bench-store-' });
  let run = await startProgram(user);
  await run.waitForLoad();
  return {
    name: 'WebKitGTK (the real program, restarted for each start)',
    // Just after a start the page's context may not be there yet.
    evaluate: async (fn, arg) => {
      for (let tries = 0; ; tries += 1) {
        try {
          return await run.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);
        } catch (error) {
          if (tries >= 50) throw error;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
    },
    restart: async () => {
      await run.quit();
      run = await startProgram(user);
      return run.startedAt;
    },
    close: async () => {
      await run.quit();
      user.cleanup();
    },
  };
}

async function measure(engine, rounds, firstMb) {
  console.log(`\n${engine.name}, ${rounds} rounds, medians; other documents of ${DOC_MB} MB each`);
  console.log('other docs | old: whole list to localStorage | new: one record, page thread | new: until stored');
  for (const size of SIZES) {
    await engine.evaluate(seed, [size, DOC_MB]);
    await engine.restart();
    await engine.evaluate(startUp);
    const olds = [];
    const news = [];
    for (let round = 0; round < rounds; round += 1) {
      olds.push(await engine.evaluate(oldWrite, round));
      news.push(await engine.evaluate(typeAndWrite, round));
    }
    const refused = olds.some((o) => o.refused) ? ' (refused: over the quota)' : '';
    console.log(`${String(size).padStart(6)} MB | ${ms(median(olds.map((o) => o.blocked)))}${refused} | ` +
      `${ms(median(news.map((n) => n.blocked)))} | ${ms(median(news.map((n) => n.stored)))}`);
  }
  // The typing above made the first document small again.
  if (firstMb) await engine.evaluate(seed, [SIZES[SIZES.length - 1], DOC_MB, firstMb]);
  const starts = [];
  for (let round = 0; round < rounds; round += 1) {
    const startedAt = await engine.restart();
    const figures = await engine.evaluate(startUp);
    starts.push({ ...figures, process: startedAt === null ? null : figures.origin - startedAt });
  }
  const pick = (field) => median(starts.map((s) => s[field]));
  const processStart = starts[0].process === null ? '' :
    ` (the program's process started ${ms(pick('process'))} before navigation start)`;
  const first = firstMb ? `, the first document ${firstMb} MB` : '';
  console.log(`start-up with 100 MB stored${first}, from navigation start: first document shown ${ms(pick('shown'))}, ` +
    `every document read ${ms(pick('ready'))}${processStart}`);
  await engine.evaluate(seed, [0, DOC_MB]);
}

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: 5, engine: 'both', 'first-mb': 0 }, ['rounds', 'first-mb']);
  if (options.help || !['chromium', 'webkit', 'both'].includes(options.engine)) {
    console.log(USAGE);
    return options.help ? 0 : 1;
  }
  const wanted = options.engine === 'both' ? [chromium, webkit] : [options.engine === 'webkit' ? webkit : chromium];
  for (const open of wanted) {
    const engine = await open();
    try {
      await measure(engine, options.rounds, options['first-mb']);
    } finally {
      await engine.close();
    }
  }
  return 0;
}

process.exitCode = await main().catch((error) => {
  console.error(error);
  return 1;
});
