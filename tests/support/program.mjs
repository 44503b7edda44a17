// Drives the real program (build/zorvane --automation) through
// WebKitWebDriver. WebKitGTK's driver answers "unsupported operation" for
// clicks, keys and actions, so everything goes through Execute Script.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { waitFor } from './wait.mjs';

// The program's tests wait the same way as the page's.
export { holdsFor, waitFor } from './wait.mjs';

// Paces input to the desktop (keystrokes, pointer moves, a panel taking the
// keyboard), which says nothing when it is ready for the next.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PROGRAM = join(ROOT, 'build', 'zorvane');

const DRIVER = '/usr/bin/WebKitWebDriver';

// A fresh user: HOME and the XDG folders in a temporary folder, so a test
// never touches the real user's documents or Downloads. `downloads` names the
// Downloads folder in the user's user-dirs.dirs; without it GLib knows none.
export function makeUserHome({ prefix = 'zorvane-user-', downloads } = {}) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  if (downloads) {
    writeFileSync(join(dirs.XDG_CONFIG_HOME, 'user-dirs.dirs'),
      `XDG_DOWNLOAD_DIR="$HOME/${downloads}"\n`);
  }
  // WebKit's helper processes may still be writing their caches for a moment
  // after the program has exited, which leaves a folder not yet empty; on a
  // loaded machine that moment has lasted over five seconds.
  const cleanup = () => rmSync(home, { recursive: true, force: true, maxRetries: 25, retryDelay: 100 });
  return { home, env: dirs, cleanup };
}

// Quiet, quick starts under a virtual display: no session bus, no portals,
// no accessibility bridge, software rendering.
export function programEnv(extra = {}) {
  return {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    GTK_A11Y: 'none',
    NO_AT_BRIDGE: '1',
    GSK_RENDERER: 'cairo',
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    // Nothing is drawn by the GPU here, and a shader cache written by a web
    // process that outlives the program races the test's cleanup.
    MESA_SHADER_CACHE_DISABLE: 'true',
    ...extra,
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A session bus of the test's own, where the program's one-copy-per-user
// rule can be seen; `env` carries its address, `stop()` ends it.
export async function privateSessionBus(user) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: { ...process.env, HOME: user.home }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve) => bus.stdout.once('data', (d) => resolve(String(d).trim())));
  return { env: { ...user.env, DBUS_SESSION_BUS_ADDRESS: address }, stop: () => bus.kill() };
}

function waitForDriver(base, child) {
  return waitFor(async () => {
    if (child.exitCode !== null) throw new Error('WebKitWebDriver exited early');
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;  // not listening yet
    }
  }, 'WebKitWebDriver to listen', 20000);
}

export class ProgramSession {
  static async start({ env = {}, args = [] } = {}) {
    const port = await freePort();
    const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
      env: programEnv(env),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    driver.stderr.on('data', (chunk) => { stderr += chunk; });
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitForDriver(base, driver);
      const created = await request(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation', ...args] },
          },
        },
      });
      const session = new ProgramSession(base, driver, created.sessionId, () => stderr);
      await session.waitForPage();
      return session;
    } catch (error) {
      driver.kill('SIGKILL');
      throw new Error(`${error.message}\n${stderr}`);
    }
  }

  constructor(base, driver, id, stderr) {
    this.base = base;
    this.driver = driver;
    this.id = id;
    this.stderr = stderr;
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // `script` is a function body; `arguments` are passed as in WebDriver.
  run(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // `script` is an async function source `async (...args) => value`.
  async call(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
    const outcome = await this.command('POST', '/execute/async', { script, args });
    return outcome;
  }

  url() {
    return this.command('GET', '/url');
  }

  waitForPage() {
    return waitFor(async () => {
      // The editors show their documents once their stores have loaded.
      const state = await this.run(
        'return [location.href, document.readyState, typeof window.App,' +
        ' !!document.querySelector("#doc-items li") && !!document.querySelector("#html-doc-items li")];').catch(() => null);
      return state && state[0].startsWith('zorvane://app/') && state[1] === 'complete' && state[3] && state.slice(0, 3);
    }, 'the page and its editors\' documents', 30000);
  }

  async close() {
    try {
      await this.command('DELETE', '');
    } catch { /* the program may be gone already */ }
    // The driver leaves the program it started running: end it too, and
    // wait, so that the next test starts with its window gone.
    const programs = childrenOf(this.driver.pid);
    for (const pid of programs) signal(pid, 'SIGTERM');
    await waitFor(() => !programs.some(isAlive), 'the program to end', 5000).catch(() => {});
    for (const pid of programs) signal(pid, 'SIGKILL');
    this.driver.kill('SIGTERM');
    await new Promise((resolve) => {
      if (this.driver.exitCode !== null) resolve();
      else this.driver.once('exit', resolve);
      setTimeout(() => { this.driver.kill('SIGKILL'); resolve(); }, 5000);
    });
  }
}

// A fresh user and one run of the program that a suite's tests share:
// started before the first, ended after the last. `user` and `app` are there
// from the first test on; `prepare(user)` puts the user's files in place
// before the start; `home` holds the options of makeUserHome.
export function programForSuite({ home, prepare } = {}) {
  const suite = {};
  before(async () => {
    suite.user = makeUserHome(home);
    await prepare?.(suite.user);
    suite.app = await ProgramSession.start({ env: suite.user.env });
  });
  after(async () => {
    await suite.app?.close();
    suite.user?.cleanup();
  });
  return suite;
}

function signal(pid, name) {
  try { process.kill(pid, name); } catch { /* already gone */ }
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function childrenOf(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean).map(Number);
  } catch {
    return [];  // pgrep exits 1 when there are none
  }
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  });
  const payload = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = payload.value || {};
    throw new Error(`${method} ${path}: ${v.error || res.status} ${v.message || ''}`);
  }
  return payload.value;
}
