// The known attack vectors, and a check that markup put into the page runs
// nothing: no dialog, no print, no bridge call, whatever the user clicks.
import { readFileSync } from 'node:fs';
import { whenEditorsReady } from './page.mjs';
import { holdsFor } from './wait.mjs';

const ALL_VECTORS = JSON.parse(
  readFileSync(new URL('../../../shared/corpus/xss/vectors.json', import.meta.url), 'utf8'));

// A developer's quick run (scripts/test.sh --quick) sweeps every sixth
// vector: each kind of attack still passes through, in a sixth of the time.
// CI always sweeps them all.
export const QUICK = process.env.ZORVANE_QUICK === '1';
export const VECTORS = QUICK ? ALL_VECTORS.filter((_, i) => i % 6 === 0) : ALL_VECTORS;

// Scales a count that holds over the whole corpus down to the sweep's share.
export const ofSweep = (count) => Math.floor((count * VECTORS.length) / ALL_VECTORS.length);

// Run before any page script: what a payload would call to prove it ran.
export function recordersScript() {
  window.__ran = [];
  const record = (what) => function () { window.__ran.push(what); };
  window.alert = record('alert');
  window.confirm = record('confirm');
  window.prompt = record('prompt');
  window.print = record('print');
  Object.defineProperty(window, 'ZorvaneBridge', {
    value: Object.freeze({
      invoke(command) { window.__ran.push(`bridge:${command}`); return Promise.resolve(null); },
    }),
  });
}

// Inside the page: clicks, focuses and submits everything under `root`, then
// lists what is left that could still run. Answers a list of findings.
export function provokeAndInspect(root) {
  const findings = [];
  const SCRIPT_URL = /^(?:javascript|vbscript|livescript|mocha):/i;
  const compact = (v) => String(v).replace(/[\u0000-\u0020\u007f-\u009f]+/g, '');
  for (const el of root.querySelectorAll('*')) {
    if (/^(script|iframe|frame|frameset|object|embed|applet|link|meta|base|portal)$/i.test(el.localName)) {
      findings.push(`element <${el.localName}>`);
    }
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on')) findings.push(`<${el.localName} ${name}>`);
      if (name === 'srcdoc') findings.push(`<${el.localName} srcdoc>`);
      if (/(^|:)(href|src|action|formaction|data|xlink:href|background|poster)$/.test(name) &&
          SCRIPT_URL.test(compact(attr.value))) {
        findings.push(`<${el.localName} ${name}="${attr.value.slice(0, 40)}">`);
      }
    }
  }
  for (const el of root.querySelectorAll('a, area, button, input, label, summary, details, select, textarea, [tabindex]')) {
    try { el.focus(); el.click(); } catch { /* a detached or odd element */ }
  }
  for (const form of root.querySelectorAll('form')) {
    try { form.requestSubmit(); } catch { /* invalid forms refuse */ }
  }
  for (const svgLink of root.querySelectorAll('svg a')) {
    try { svgLink.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })); } catch { /* ignore */ }
  }
  return findings;
}

/**
 * The shell refuses every navigation away from its page; so does a page
 * confined here (counting nothing as a leak that does not run), and nothing
 * leaves the machine. Answers `reload()`, the one way the test itself may
 * load the page again.
 */
export async function confine(page, origin) {
  let allowReload = false;
  await page.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest() && request.frame() === page.mainFrame() &&
        !(allowReload && request.url() === `${origin}/index.html`)) return route.fulfill({ status: 204 });
    if (!request.url().startsWith(origin)) return route.abort();
    return route.continue();
  });
  return {
    async reload() {
      allowReload = true;
      try {
        await page.reload();
      } finally {
        allowReload = false;
      }
      await whenEditorsReady(page);
    },
  };
}

// Gives handlers, timers and navigations `ms` to fire, then reads what ran.
export async function ranAfter(page, ms = 150) {
  await holdsFor(ms);
  return page.evaluate(() => window.__ran.splice(0));
}

const BATCH = 25;

/**
 * Runs `step` in the page for every vector, a batch at a time: the body of an
 * async function of `payload`, `provoke` (provokeAndInspect) and `index`
 * that answers the findings for what it put into the page. After each batch
 * and once more at the end, handlers and timers get time to fire; answers
 * every finding and everything that ran, as lines naming the vectors.
 */
export async function sweepVectors(page, step) {
  const leaks = [];
  for (let at = 0; at < VECTORS.length; at += BATCH) {
    const batch = VECTORS.slice(at, at + BATCH);
    const findings = await page.evaluate(async ([payloads, inspect, body, from]) => {
      // eslint-disable-next-line no-new-func
      const provoke = new Function('root', `return (${inspect})(root);`);
      const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
      const run = new AsyncFunction('payload', 'provoke', 'index', body);
      const out = [];
      for (let i = 0; i < payloads.length; i += 1) out.push(await run(payloads[i], provoke, from + i));
      return out;
    }, [batch.map((v) => v.payload), provokeAndInspect.toString(), step, at]);
    findings.forEach((found, i) => { if (found.length) leaks.push(`${batch[i].title}: ${found.join(', ')}`); });
    const ran = await ranAfter(page, 120);
    if (ran.length) leaks.push(`vectors ${at}–${at + batch.length - 1}: ran ${ran.join(', ')}`);
  }
  const late = await ranAfter(page, 300);
  if (late.length) leaks.push(`late: ${late.join(', ')}`);
  return leaks;
}
