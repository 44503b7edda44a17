#!/usr/bin/env node
// Start-up time and memory of the shell against Debian's Chromium in app mode
// showing the same page. Prints figures only: nothing here passes or fails.
//
//   node bench/startup.mjs [--rounds N] [--warmup N] [--settle MS]
//                          [--with-default-renderer] [--verbose]
//
// The machine is small and shared, so the subjects alternate round by round
// (and swap who goes first) and the table shows medians.
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { PlainRun } from '../tests/support/inspector.mjs';
import { freePort, makeUserHome, PROGRAM, programEnv } from '../tests/support/program.mjs';
import { startServer } from '../tests/support/page.mjs';

const SCREEN = '1600x1000x24';
const CHROMIUM = '/usr/bin/chromium';
// Every temporary home starts with this, so whatever a subject leaves running
// (daemonised helpers included) can be found by its environment.
const HOME_PREFIX = 'zorvane-bench-';
const WINDOW = { width: 1220, height: 800 }; // the shell's own start size

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------- Options ----------

function usage(message) {
  return Object.assign(new Error(message), { usage: true });
}

function parseOptions(argv) {
  const options = { rounds: 5, warmup: 1, settle: 2000, defaultRenderer: false, verbose: false };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const [name, inline] = arg.split('=', 2);
    const value = () => {
      const raw = inline ?? argv[++i];
      const n = Number(raw);
      if (!Number.isInteger(n) || n < 0) throw usage(`${name} needs a whole number, got ${raw}`);
      return n;
    };
    if (name === '--rounds') options.rounds = Math.max(1, value());
    else if (name === '--warmup') options.warmup = value();
    else if (name === '--settle') options.settle = value();
    else if (name === '--with-default-renderer') options.defaultRenderer = true;
    else if (name === '--verbose') options.verbose = true;
    else if (name === '--help' || name === '-h') options.help = true;
    else throw usage(`unknown option ${arg} (try --help)`);
  }
  return options;
}

const HELP = `node bench/startup.mjs [options]
  --rounds N               measured rounds per subject (default 5)
  --warmup N               untimed runs per subject first (default 1)
  --settle MS              wait after load before reading memory (default 2000)
  --with-default-renderer  also run the shell with WebKit's and GTK's default renderers
  --verbose                list every process of every run
Re-runs itself under xvfb-run when DISPLAY is not set.`;

// ---------- Display ----------

// GTK and Chromium both need an X display; without one the whole benchmark
// moves onto a single Xvfb so both subjects share it.
function reexecUnderXvfb() {
  // In a group of its own: xvfb-run removes its server and files only when it
  // ends normally, so an interruption goes to the benchmark inside instead,
  // which ends its subjects and returns.
  const wrapper = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${SCREEN}`,
    process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    detached: true,
    env: { ...process.env, ZORVANE_BENCH_XVFB: SCREEN },
  });
  const forward = (signal) => {
    const inner = allPids().filter((pid) => statOf(pid)?.ppid === wrapper.pid && statOf(pid)?.comm === 'node');
    if (inner.length) inner.forEach((pid) => process.kill(pid, signal));
    else wrapper.kill(signal);
  };
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => forward(signal));
  wrapper.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
}

// ---------- Processes ----------

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'latin1');
  } catch {
    return null;
  }
}

function allPids() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

// Parent and start time from /proc/PID/stat; the name in parentheses may hold
// spaces or parentheses itself, so fields are counted from the last ')'.
function statOf(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return null;
  const close = stat.lastIndexOf(')');
  const fields = stat.slice(close + 2).split(' ');
  return { ppid: Number(fields[1]), start: fields[19], comm: stat.slice(stat.indexOf('(') + 1, close) };
}

// The whole process tree below `root` (bubblewrap's children included: the
// host still sees their parent links), plus anything that runs with the
// run's own HOME but has left the tree, such as Chromium's crash handler,
// which re-parents itself to init.
function processesOf(root, home) {
  const stats = new Map();
  for (const pid of allPids()) {
    const stat = statOf(pid);
    if (stat) stats.set(pid, stat);
  }
  const children = new Map();
  for (const [pid, { ppid }] of stats) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const found = new Map();
  const queue = stats.has(root) ? [root] : [];
  while (queue.length) {
    const pid = queue.shift();
    found.set(pid, { ...stats.get(pid), escaped: false });
    queue.push(...(children.get(pid) || []));
  }
  if (home) {
    for (const [pid, stat] of stats) {
      if (found.has(pid) || pid === process.pid) continue;
      const environ = readProc(pid, 'environ');
      if (environ && environ.split('\0').includes(`HOME=${home}`)) {
        found.set(pid, { ...stat, escaped: true });
        queue.push(...(children.get(pid) || []));
      }
    }
    while (queue.length) {
      const pid = queue.shift();
      if (!found.has(pid)) found.set(pid, { ...stats.get(pid), escaped: true });
      queue.push(...(children.get(pid) || []));
    }
  }
  return found;
}

function kbField(text, name) {
  const match = text && new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
  return match ? Number(match[1]) : 0;
}

function label(pid, comm) {
  // Chromium rewrites its command line into one space-separated string.
  const cmdline = (readProc(pid, 'cmdline') || '').split(/[\0 ]/);
  const type = cmdline.find((a) => a.startsWith('--type='));
  const sub = cmdline.find((a) => a.startsWith('--utility-sub-type='));
  let name = comm;
  try {
    name = readlinkSync(`/proc/${pid}/exe`).split('/').pop();
  } catch { /* gone or not ours to read */ }
  return [name, type?.slice(7), sub?.slice(19).replace(/\.mojom\./, ':')].filter(Boolean).join(' ');
}

// VmRSS counts shared pages once per process, so the sum over a family of
// processes that map the same libraries overstates it. PSS splits them, but
// also with any other program mapping the same files: another WebKit or
// Chromium running on this shared machine lowers it (and private-page counts
// likewise). Anonymous and shared-memory pages are shared only inside the
// family, so their PSS is what the subject itself allocated, whatever else
// runs.
function memoryOf(processes) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  const rows = [];
  for (const [pid, { comm, escaped }] of processes) {
    const status = readProc(pid, 'status');
    if (!status) continue;
    const r = kbField(status, 'VmRSS');
    const rollup = readProc(pid, 'smaps_rollup');
    const p = kbField(rollup, 'Pss');
    const a = kbField(rollup, 'Pss_Anon') + kbField(rollup, 'Pss_Shmem');
    rss += r;
    pss += p;
    anon += a;
    rows.push({ pid, name: label(pid, comm), rss: r, pss: p, anon: a, escaped });
  }
  return { rss, pss, anon, count: rows.length, rows };
}

function alive(pid, start) {
  const stat = statOf(pid);
  return stat !== null && stat.start === start
    && !(readProc(pid, 'status') || '').includes('State:\tZ');
}

// Runs under way, by HOME: an interruption must not leave a window behind.
const running = new Map();

function killRunning() {
  for (const [home, { root, cleanup }] of running) {
    for (const pid of processesOf(root(), home).keys()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch { /* gone */ }
    }
    cleanup();
  }
}

// Asks the subject to end, gives its helpers a moment to follow, then kills
// whatever of its processes is still there, and waits until none is.
// Answers the pids that needed SIGKILL.
async function endAll(root, home, known, ask) {
  const seen = new Map(known);
  for (const [pid, info] of processesOf(root, home)) seen.set(pid, info);
  await Promise.race([ask().catch(() => {}), sleep(5000)]);
  for (const [pid, info] of processesOf(root, home)) seen.set(pid, info);
  // Helpers notice their parent's end over IPC and leave shortly after it.
  for (let i = 0; i < 30 && [...seen].some(([pid, { start }]) => alive(pid, start)); i += 1) {
    await sleep(100);
  }
  const killed = [];
  for (const [pid, { start }] of seen) {
    if (pid === process.pid || !alive(pid, start)) continue;
    try {
      process.kill(pid, 'SIGKILL');
      killed.push(pid);
    } catch { /* already gone */ }
  }
  for (let i = 0; i < 50; i += 1) {
    if (![...seen].some(([pid, { start }]) => alive(pid, start))) break;
    await sleep(100);
  }
  running.delete(home);
  return killed;
}

// ---------- Reading the page ----------

const TIMING = '({ href: location.href, loadEventEnd: performance.timing.loadEventEnd })';

async function waitForLoadEnd(evaluate, origin, child, what) {
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode) throw new Error(`${what} exited before loading the page`);
    const timing = await evaluate(TIMING).catch(() => null);
    if (timing && timing.href.startsWith(origin) && timing.loadEventEnd > 0) return timing;
    await sleep(50);
  }
  throw new Error(`${what}: no load event within 60 s`);
}

// A bare DevTools-protocol client for one page target.
class CdpPage {
  static async open(port, origin, child) {
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error('Chromium exited early');
      const targets = await fetch(`http://127.0.0.1:${port}/json/list`)
        .then((r) => r.json()).catch(() => []);
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith(origin));
      if (page) return new CdpPage(await openSocket(page.webSocketDebuggerUrl));
      await sleep(50);
    }
    throw new Error('Chromium showed no page within 60 s');
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      const waiter = this.pending.get(message.id);
      if (waiter) {
        this.pending.delete(message.id);
        waiter(message);
      }
    });
  }

  async evaluate(expression) {
    const id = this.nextId++;
    const answer = await new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.socket.send(JSON.stringify({
        id, method: 'Runtime.evaluate', params: { expression, returnByValue: true, awaitPromise: true },
      }));
    });
    if (answer.error) throw new Error(answer.error.message);
    if (answer.result.exceptionDetails) throw new Error(answer.result.exceptionDetails.text);
    return answer.result.result.value;
  }

  close() {
    this.socket.close();
  }
}

function openSocket(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

// ---------- Subjects ----------

// WebKit's and GTK's own choices, i.e. the tests' environment without the
// switches to software rendering.
const DEFAULT_RENDERER_ENV = { GSK_RENDERER: undefined, WEBKIT_SKIA_ENABLE_CPU_RENDERING: undefined };

function shellSubject(name, extraEnv) {
  return {
    name,
    async run(settle) {
      const user = makeUserHome({ prefix: HOME_PREFIX });
      let run = null;
      let processes = new Map();
      running.set(user.home, { root: () => (run ? run.child.pid : -1), cleanup: user.cleanup });
      try {
        run = await PlainRun.start({ env: { ...user.env, ...extraEnv } });
        const timing = await waitForLoadEnd((e) => run.evaluate(e), 'zorvane://app/', run.child, 'the shell');
        await sleep(settle);
        processes = processesOf(run.child.pid, user.home);
        const memory = memoryOf(processes);
        return { startup: timing.loadEventEnd - run.startedAt, ...memory };
      } finally {
        const root = run ? run.child.pid : -1;
        const killed = await endAll(root, user.home, processes, () => (run ? run.quit() : Promise.resolve()));
        if (killed.length) console.log(`  (${name}: ${killed.length} process(es) needed SIGKILL)`);
        user.cleanup();
      }
    },
  };
}

const CHROMIUM_FLAGS = [
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-sandbox',
  `--window-size=${WINDOW.width},${WINDOW.height}`,
];

function chromiumSubject(server) {
  return {
    name: 'chromium --app',
    async run(settle) {
      const user = makeUserHome({ prefix: HOME_PREFIX });
      const port = await freePort();
      let child = null;
      let page = null;
      let output = '';
      let processes = new Map();
      running.set(user.home, { root: () => (child ? child.pid : -1), cleanup: user.cleanup });
      try {
        const args = [`--app=${server.url}`, `--user-data-dir=${user.home}/profile`, ...CHROMIUM_FLAGS,
          `--remote-debugging-port=${port}`];
        const startedAt = Date.now();
        child = spawn(CHROMIUM, args, { env: programEnv(user.env), stdio: ['ignore', 'pipe', 'pipe'] });
        const keep = (chunk) => { output = (output + chunk).slice(-4000); };
        child.stdout.on('data', keep);
        child.stderr.on('data', keep);
        page = await CdpPage.open(port, server.origin, child);
        const timing = await waitForLoadEnd((e) => page.evaluate(e), server.origin, child, 'Chromium');
        await sleep(settle);
        processes = processesOf(child.pid, user.home);
        const memory = memoryOf(processes);
        return { startup: timing.loadEventEnd - startedAt, ...memory };
      } catch (error) {
        throw new Error(`${error.message}\n${output}`);
      } finally {
        page?.close();
        const root = child ? child.pid : -1;
        const killed = await endAll(root, user.home, processes, () => new Promise((resolve) => {
          if (!child || child.exitCode !== null || child.signalCode) return resolve();
          child.once('exit', resolve);
          child.kill('SIGTERM');
        }));
        if (killed.length) console.log(`  (chromium: ${killed.length} process(es) needed SIGKILL)`);
        user.cleanup();
      }
    },
  };
}

// ---------- Figures ----------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mib = (kb) => kb / 1024;
const fmt = (x, digits = 0) => x.toFixed(digits);

function summarise(results) {
  const startups = results.map((r) => r.startup);
  return {
    startup: median(startups),
    min: Math.min(...startups),
    max: Math.max(...startups),
    rss: median(results.map((r) => mib(r.rss))),
    pss: median(results.map((r) => mib(r.pss))),
    anon: median(results.map((r) => mib(r.anon))),
    count: median(results.map((r) => r.count)),
  };
}

function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  return rows.map((r) => r.map((cell, i) => (i === 0 ? String(cell).padEnd(widths[i])
    : String(cell).padStart(widths[i]))).join('   ')).join('\n');
}

function describeEnv(env) {
  const changed = Object.keys({ ...env, ...process.env })
    .filter((k) => env[k] !== process.env[k] && k !== 'ZORVANE_BENCH_XVFB')
    .map((k) => `${k}=${env[k] ?? '(unset)'}`);
  return changed.length ? changed.join(' ') : '(inherited unchanged)';
}

function chromiumVersion() {
  const out = spawnSync(CHROMIUM, ['--version'], { encoding: 'utf8' }).stdout || '';
  return out.trim() || 'unknown version';
}

function leftovers() {
  const ours = [];
  for (const pid of allPids()) {
    if (pid === process.pid) continue;
    const environ = readProc(pid, 'environ');
    if (environ && environ.includes(`/${HOME_PREFIX}`)) ours.push(`${pid} ${statOf(pid)?.comm}`);
  }
  return ours;
}

// ---------- Main ----------

async function main() {
  const options = parseOptions(process.argv.slice(2));
  if (options.help) {
    console.log(HELP);
    return;
  }
  if (!process.env.DISPLAY) {
    if (process.env.ZORVANE_BENCH_XVFB) throw new Error('xvfb-run gave no DISPLAY');
    reexecUnderXvfb();
    return;
  }

  const server = await startServer();
  const subjects = [shellSubject('zorvane shell', {}), chromiumSubject(server)];
  if (options.defaultRenderer) subjects.push(shellSubject('zorvane, default renderer', DEFAULT_RENDERER_ENV));
  const results = new Map(subjects.map((s) => [s.name, []]));

  const display = process.env.ZORVANE_BENCH_XVFB
    ? `${process.env.DISPLAY} (Xvfb started by xvfb-run, ${process.env.ZORVANE_BENCH_XVFB})`
    : `${process.env.DISPLAY} (inherited)`;
  console.log(`Zorvane start-up benchmark: ${options.rounds} round(s), subjects alternating, `
    + `${options.warmup} untimed warm-up run(s) each`);
  console.log(`display:   ${display}`);
  console.log(`storage:   cold every run (fresh temporary HOME / XDG dirs / Chromium profile); `
    + `OS file cache warm${options.warmup ? ' (after warm-up)' : ' except possibly in round 1'}`);
  console.log(`start-up:  Date.now() just before spawn -> the page's performance.timing.loadEventEnd`);
  console.log(`memory:    all processes of the subject, ${options.settle} ms after load: `
    + `VmRSS (sum), PSS, and its anonymous + shared-memory part (smaps_rollup)`);
  console.log(`shell:     ${PROGRAM} (plain run, remote inspector on)`);
  console.log(`           env, the tests' programEnv(): ${describeEnv(programEnv())}`);
  if (options.defaultRenderer) {
    console.log(`           default-renderer run: ${describeEnv(programEnv(DEFAULT_RENDERER_ENV))}`);
  }
  console.log(`chromium:  ${chromiumVersion()}, same env and display; page from ${server.url}`);
  console.log(`           flags: --app --user-data-dir ${CHROMIUM_FLAGS.join(' ')} --remote-debugging-port`);
  console.log(`load avg:  ${loadavg().map((x) => x.toFixed(2)).join(' ')} (2 cores, shared machine)`);
  console.log('');

  const interrupted = () => {
    console.log('\ninterrupted');
    killRunning();
    process.exit(130);
  };
  process.on('SIGINT', interrupted);
  process.on('SIGTERM', interrupted);

  try {
    for (let w = 0; w < options.warmup; w += 1) {
      for (const subject of subjects) {
        const r = await subject.run(options.settle);
        console.log(`warm-up   ${subject.name.padEnd(26)} start ${fmt(r.startup).padStart(5)} ms  (not counted)`);
      }
    }
    for (let round = 1; round <= options.rounds; round += 1) {
      // Rotate who goes first, so a drift in the machine's load favours no one.
      const shift = (round - 1) % subjects.length;
      const order = [...subjects.slice(shift), ...subjects.slice(0, shift)];
      for (const subject of order) {
        const r = await subject.run(options.settle);
        results.get(subject.name).push(r);
        console.log(`round ${String(round).padEnd(3)} ${subject.name.padEnd(26)} start ${fmt(r.startup).padStart(5)} ms`
          + `   RSS ${fmt(mib(r.rss), 1).padStart(6)}   PSS ${fmt(mib(r.pss), 1).padStart(6)}`
          + `   anon+shm ${fmt(mib(r.anon), 1).padStart(6)} MiB`
          + `   ${r.count} processes`);
        if (options.verbose) {
          for (const p of r.rows) {
            console.log(`            ${String(p.pid).padStart(7)}  ${fmt(mib(p.rss), 1).padStart(6)} / `
              + `${fmt(mib(p.pss), 1).padStart(6)} / ${fmt(mib(p.anon), 1).padStart(6)} MiB  `
              + `${p.name}${p.escaped ? '  (outside the tree)' : ''}`);
          }
        }
      }
    }
  } finally {
    await server.close();
  }

  const summary = new Map([...results].map(([name, rs]) => [name, summarise(rs)]));
  const rows = [['subject', 'start-up median ms (min-max)', 'RSS median MiB', 'PSS median MiB',
    'anon+shm PSS median MiB', 'processes']];
  for (const [name, s] of summary) {
    rows.push([name, `${fmt(s.startup)} (${fmt(s.min)}-${fmt(s.max)})`, fmt(s.rss, 1), fmt(s.pss, 1),
      fmt(s.anon, 1), fmt(s.count)]);
  }
  const chromium = summary.get('chromium --app');
  for (const [name, s] of summary) {
    if (s === chromium) continue;
    rows.push([`ratio ${name} / chromium`, `${fmt(s.startup / chromium.startup, 2)}x`,
      `${fmt(s.rss / chromium.rss, 2)}x`, `${fmt(s.pss / chromium.pss, 2)}x`, `${fmt(s.anon / chromium.anon, 2)}x`, '']);
  }
  console.log('');
  console.log(table(rows));
  console.log('');
  console.log(`load avg:  ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const left = leftovers();
  console.log(`leftover processes: ${left.length ? left.join(', ') : 'none'}`);
}

main().catch((error) => {
  console.error(error.usage ? error.message : error.stack || String(error));
  process.exitCode = 1;
});
