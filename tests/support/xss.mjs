// The known attack vectors, and a check that markup put into the page runs
// nothing: no dialog, no print, no bridge call, whatever the user clicks.
import { readFileSync } from 'node:fs';

export const VECTORS = JSON.parse(
  readFileSync(new URL('../../../shared/corpus/xss/vectors.json', import.meta.url), 'utf8'));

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

// Let handlers, timers and navigations fire, then read what ran.
export async function ranAfter(page, ms = 150) {
  await page.waitForTimeout(ms);
  return page.evaluate(() => window.__ran.splice(0));
}
