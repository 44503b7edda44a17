// Drives a plain run of the program (no automation) through WebKit's remote
// inspector: started with WEBKIT_INSPECTOR_HTTP_SERVER, the program's page
// can be evaluated over a WebSocket. Automation runs get a throw-away storage
// session, so whatever must survive a restart is tested this way.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import WebSocket from 'ws';
import { freePort, PROGRAM, programEnv } from './program.mjs';
import { holdsFor, waitFor } from './wait.mjs';

const running = new Set();

// Ends every plain run still alive: for `after` hooks, so that a failed
// assertion never leaves a program behind.
export async function stopAllPlainRuns() {
  await Promise.all([...running].map((run) => run.quit()));
}

/**
 * A user's two sessions with the program: `first(run)` in a plain run that
 * is then quit (and must exit 0), `second(run)` in the next one. Both runs
 * end and the user's home goes, whatever happens.
 */
export async function acrossRestart(user, first, second) {
  let one;
  let two;
  try {
    one = await PlainRun.start({ env: user.env });
    await one.waitForLoad();
    await first(one);
    assert.equal(await one.quit(), 0, 'the first run exits cleanly');
    two = await PlainRun.start({ env: user.env });
    await two.waitForLoad();
    await second(two);
  } finally {
    await one?.quit();
    await two?.quit();
    user.cleanup();
  }
}

export class PlainRun {
  // Starts build/zorvane as a user would, plus the inspector server.
  static async start({ env = {}, args = [], cwd, program = PROGRAM } = {}) {
    const port = await freePort();
    const startedAt = Date.now();
    const child = spawn(program, args, {
      env: programEnv({ ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }),
      stdio: ['ignore', 'pipe', 'pipe'],
      cwd,
    });
    let output = '';
    child.stdout.on('data', (c) => { output += c; });
    child.stderr.on('data', (c) => { output += c; });
    const run = new PlainRun(child, port, startedAt, () => output);
    running.add(run);
    child.once('exit', () => running.delete(run));
    try {
      await run.connect();
    } catch (error) {
      child.kill('SIGKILL');
      throw error;
    }
    return run;
  }

  constructor(child, port, startedAt, output) {
    this.child = child;
    this.port = port;
    this.startedAt = startedAt;
    this.output = output;
    this.nextId = 1;
    this.pending = new Map();
    this.console = [];
  }

  async connect() {
    const socketPath = await waitFor(() => {
      if (this.child.exitCode !== null) throw new Error(`the program exited: ${this.output()}`);
      return this.findPageSocket().catch(() => null);
    }, 'an inspectable page', 30000).catch((error) => { throw new Error(`${error.message}: ${this.output()}`); });
    await this.openSocket(`ws://127.0.0.1:${this.port}${socketPath}`);
  }

  async findPageSocket() {
    const html = await (await fetch(`http://127.0.0.1:${this.port}/`)).text();
    const match = /ws=' \+ window\.location\.host \+ '([^']+)'/.exec(html);
    return match && html.includes('zorvane://app/') ? match[1] : null;
  }

  openSocket(url) {
    return new Promise((resolve, reject) => {
      this.socket = new WebSocket(url);
      this.socket.on('error', reject);
      this.socket.on('message', (data) => this.receive(JSON.parse(String(data)), resolve));
    });
  }

  receive(message, ready) {
    if (message.method === 'Target.targetCreated') {
      this.target = message.params.targetInfo.targetId;
      ready();
    } else if (message.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(message.params.message);
      if (inner.method === 'Console.messageAdded') this.console.push(inner.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        waiter(inner);
      }
    }
  }

  send(method, params) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.socket.send(JSON.stringify({
        id: 100000 + id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
      }));
    });
  }

  // Evaluates an expression in the page; a promise is awaited. Answers the
  // value (as JSON would carry it), or throws with the page's exception text.
  async evaluate(expression) {
    let answer = await this.send('Runtime.evaluate', { expression, returnByValue: false });
    let remote = this.unwrap(answer);
    if (remote.className === 'Promise') {
      answer = await this.send('Runtime.awaitPromise',
        { promiseObjectId: remote.objectId, returnByValue: true });
      return this.unwrap(answer).value;
    }
    if (!remote.objectId) return remote.value;
    answer = await this.send('Runtime.callFunctionOn', {
      objectId: remote.objectId, functionDeclaration: 'function () { return this; }', returnByValue: true,
    });
    return this.unwrap(answer).value;
  }

  unwrap(answer) {
    if (answer.error) throw new Error(answer.error.message);
    const { result, wasThrown } = answer.result;
    if (wasThrown) throw new Error(result.description || String(result.value));
    return result;
  }

  // Everything the page logged since it started (WebKit replays the earlier
  // messages when the console is enabled; they are given their time to come
  // in): uncaught errors, failed loads.
  async consoleMessages() {
    await this.send('Console.enable', {});
    await holdsFor(300);
    return this.console.map(({ level, source, text, url }) => ({ level, source, text, url }));
  }

  async waitForLoad() {
    await waitFor(async () => (await this.evaluate('document.readyState').catch(() => null)) === 'complete',
      'the page to finish loading', 30000);
    // The editors show their documents once their stores have loaded.
    await this.evaluate('window.App && App.ready ? App.ready.then(() => true) : true');
  }

  // Ends the program as the window manager's close button would, and waits.
  async quit() {
    this.socket?.close();
    if (this.child.exitCode === null && !this.child.signalCode) {
      this.child.kill('SIGTERM');
      const late = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      this.child.once('exit', () => clearTimeout(late));
    }
    return this.exited();
  }

  exited() {
    if (this.child.exitCode !== null || this.child.signalCode) return Promise.resolve(this.child.exitCode);
    return new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
  }
}
