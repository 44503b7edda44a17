// Shared support for the page tests: a static server for app/, a Chromium
// launcher, and a helper that opens the page and records what went wrong.
import http from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, relative, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const APP_DIR = fileURLToPath(new URL('../../app/', import.meta.url));
export const FILE_URL = pathToFileURL(join(APP_DIR, 'index.html')).href;

const MEDIA_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
};

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const VIEWPORT = { width: 1220, height: 800 };

// ---------- Static server ----------

export async function startServer(root = APP_DIR) {
  const server = http.createServer(async (req, res) => {
    const notFound = () => {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('not found');
    };
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      return notFound();
    }
    if (rel.endsWith('/')) rel += 'index.html';
    const file = normalize(join(root, rel));
    if (!file.startsWith(root)) return notFound();
    try {
      if (!(await stat(file)).isFile()) return notFound();
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': MEDIA_TYPES[extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      notFound();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---------- Browser ----------

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// A server, a browser and the pages a whole test file shares: started
// before its first test, closed after its last. `pages` names the options of
// each page (see openPage); from the first test on, the answer holds `env`
// (see setUp) and each page under its name. `prepare(file)`, if given, runs
// once they are open (a file's own `before` would not wait for them: the
// runner starts top-level hooks together).
export function pagesForFile(pages = {}, prepare = null) {
  const file = {};
  before(async () => {
    file.env = await setUp();
    const opened = await Promise.all(Object.values(pages).map((options) => file.env.open(options)));
    Object.keys(pages).forEach((name, i) => { file[name] = opened[i]; });
    await prepare?.(file);
  });
  after(async () => { await file.env?.close(); });
  return file;
}

// The same with one page, `app`.
export const pageForFile = (options, prepare) => pagesForFile({ app: options }, prepare);

// A server and a browser for one test file; `close` ends both.
export async function setUp() {
  const [server, browser] = await Promise.all([startServer(), launchBrowser()]);
  return {
    server,
    browser,
    open: (options) => openPage(browser, server, options),
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The page-relative path of a request to the app, or null for other hosts.
function appPath(url, server) {
  if (server && url.startsWith(server.origin + '/')) return decodeURIComponent(new URL(url).pathname.slice(1));
  if (url.startsWith('file:')) {
    const rel = relative(APP_DIR, fileURLToPath(url));
    return rel.startsWith('..') ? null : rel.split(sep).join('/');
  }
  return null;
}

// html2canvas copies the whole page into a frame and drops the frame when
// done; an image of the copy (made in the page, then moved) or a style sheet
// or font the frame asked for, still loading then on a busy machine, is
// aborted by the page itself. A load given up on that way is not a broken
// page: a missing file fails with an HTTP status or another error.
function abandonedLoad(request, page) {
  if (request.failure()?.errorText !== 'net::ERR_ABORTED') return false;
  if (request.resourceType() === 'image') return true;
  try {
    return request.frame() !== page.mainFrame();
  } catch {
    return false;
  }
}

// ---------- Content-Security-Policy ----------

// What the page's policy refused, from the top document's
// `securitypolicyviolation` events and from the console, which also hears
// the frames. Some refusals are the policy at work on document content: an
// address from outside the page's own files (a remote image, a data: style
// sheet in a page), and what Chromium checks as soon as a document is
// parsed, even inertly for the import, the converter or the sanitiser: its
// handler attributes and its base element. The page's own files use none of
// these (a test reads them for that). Anything else refused (an inline
// script, eval, one of the page's files) is the page breaking its policy.
const CSP_CONSOLE = /Content Security Policy/;
const REFUSED_ADDRESS = /'([a-z][a-z0-9+.-]*:[^']*)'/i;
const DOCUMENT_DIRECTIVES = /^(?:script-src-attr|base-uri)$/;
const DOCUMENT_CONSOLE = /^(?:Executing inline event handler|Setting the document's base URI)/;
// What an event names in place of an address.
const NOT_AN_ADDRESS = /^(?:|inline|eval|wasm-eval|trusted-types-policy|trusted-types-sink)$/;

function recordViolations() {
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolation({
      directive: event.effectiveDirective || event.violatedDirective,
      blocked: event.blockedURI,
      source: event.sourceFile,
    });
  }, true);
}

function isForeign(address, server) {
  if (NOT_AN_ADDRESS.test(address)) return false;
  if (server && address.startsWith(server.origin + '/')) return false;
  return !/^file:/i.test(address);
}

// Every report goes to `reports`; the page's own faults to `faults` too.
async function trackCsp(page, server, reports, faults) {
  const record = (text, ofDocument) => {
    reports.push(text);
    if (!ofDocument) faults.push(`CSP: ${text}`);
  };
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() !== 'error' || !CSP_CONSOLE.test(text)) return;
    const address = REFUSED_ADDRESS.exec(text);
    record(text, DOCUMENT_CONSOLE.test(text) || (!!address && isForeign(address[1], server)));
  });
  await page.exposeBinding('__cspViolation', (source, v) => {
    record(`${v.directive} refused ${v.blocked || '(inline)'} in ${v.source || 'the page'}`,
      DOCUMENT_DIRECTIVES.test(v.directive) || isForeign(v.blocked || '', server));
  });
  await page.addInitScript(recordViolations);
}

// ---------- Page ----------

/**
 * Opens index.html in a fresh context and records page errors (the page's
 * breaches of its own Content-Security-Policy among them) and failed
 * requests. Options:
 *   file        load from file:// instead of the server
 *   init        scripts (functions or source text) run before any page script
 *   stubs       { 'assets/js/x.js': source } served in place of page files
 *   clock       install Playwright's fake clock first (true or install options);
 *               once the page has loaded the clock is paused, so time moves
 *               only by page.clock.runFor()
 *   viewport    defaults to 1220 × 800
 *   goto        false to leave navigation to the caller
 */
export async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport || VIEWPORT, acceptDownloads: true });
  const page = await context.newPage();
  const pageErrors = [];
  const requestProblems = [];
  const stubs = options.stubs || {};

  const cspReports = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await trackCsp(page, server, cspReports, pageErrors);
  page.on('requestfailed', (request) => {
    if (abandonedLoad(request, page)) return;
    // The policy's refusals are judged with its reports.
    if (/^(?:csp|net::ERR_BLOCKED_BY_CSP)$/.test(request.failure()?.errorText || '')) return;
    requestProblems.push(`${request.url()}: ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    const rel = appPath(response.url(), server);
    if (rel in stubs) return;
    if (response.status() >= 400) requestProblems.push(`${response.url()}: HTTP ${response.status()}`);
  });

  for (const script of options.init || []) await page.addInitScript(script);
  for (const [rel, source] of Object.entries(stubs)) {
    await page.route((url) => appPath(url.href, server) === rel, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: source }));
  }
  if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);
  if (options.goto !== false) {
    await page.goto(options.file ? FILE_URL : server.url);
    await whenEditorsReady(page);
  }
  if (options.clock && options.goto !== false) {
    // Pausing must lie ahead of the page's clock, however long loading took.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 5000);
  }

  return {
    context,
    page,
    pageErrors,
    requestProblems,
    // Every report of the page's policy, document content refused included;
    // the page breaking its own policy counts among the page errors.
    cspReports,
    // Everything that went wrong so far: page errors and unexpected requests.
    problems: () => [...pageErrors, ...requestProblems],
    close: () => context.close(),
  };
}

// ---------- The editors' stored lists ----------

// The editors load their documents after the page's load event; a test acts
// once both show theirs.
export async function whenEditorsReady(page) {
  await page.evaluate(() => (window.App && App.ready ? App.ready : null));
}

// Loads the page again and waits for the editors.
export async function reloadPage(page) {
  await page.reload();
  await whenEditorsReady(page);
}

// Empties the page's document store (and local storage, where the lists
// used to live); the page's own connection steps aside for the deletion.
export async function clearStore(page) {
  await page.evaluate(async () => {
    await DocList.whenWritten();
    localStorage.clear();
    await new Promise((resolve, reject) => {
      const request = indexedDB.deleteDatabase('zorvane');
      request.onsuccess = resolve;
      request.onerror = () => reject(request.error);
    });
  });
}

/**
 * Loads the page again on a store where `key` holds `docs` (a list, raw
 * text, or nothing for an empty store). The page is left first: leaving
 * writes its pending edits, which would otherwise land on the new store.
 * The list is put where the lists used to live, so that the page moves it
 * into its store as it would a user's.
 */
export async function reloadWithStore(page, key, docs) {
  await reloadPage(page);
  const value = docs === undefined || docs === null ? null : typeof docs === 'string' ? docs : JSON.stringify(docs);
  await clearStore(page);
  if (value !== null) await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, value]);
  await reloadPage(page);
}

// The list stored under `key` (the editor's old local-storage key), as the
// page's store holds it.
export const storedList = (page, key) => page.evaluate((k) => DocList.stored(k), key);
