#!/usr/bin/env node
// Opening the export preview of a long document in the real program: how
// long until the dialog says it is working, until the first page is on
// screen, and until every page is. Prints figures only.
//
//   node bench/export-preview.mjs [--rounds N] [--sections N] [--source FILE]
//                                 [--program PATH]
//
// The document is the tests' long mixed document (headings, Chinese and
// English prose, lists, code, quotations, tables) of --sections chapters, or
// the Markdown in --source; --program runs another build (an earlier one, to
// compare). Each round closes the dialog and opens it again
// through the toolbar button, as a user does; the page notes the time of the
// click and, at each animation frame after it, what the dialog shows: a frame
// only runs once the work before it has let the page paint.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { PlainRun } from '../tests/support/inspector.mjs';
import { makeUserHome, waitFor } from '../tests/support/program.mjs';
import { longMixedMarkdown } from '../tests/support/pages.mjs';
import { median, parseOptions } from './support.mjs';

const WATCH = `(() => {
  window.benchTimes = null;
  const t0 = performance.now();
  const times = {};
  const look = () => {
    const now = performance.now() - t0;
    const status = document.querySelector('#ex-hint');
    if (times.status === undefined && status && status.textContent && !document.getElementById('ex-overlay').classList.contains('hidden')) times.status = now;
    if (times.first === undefined && document.querySelector('#ex-stage .pdf-page')) times.first = now;
    if (status && status.textContent.startsWith('预览与导出结果一致')) {
      times.all = now;
      times.pages = document.querySelectorAll('#ex-stage .pdf-page').length;
      window.benchTimes = times;
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  document.getElementById('btn-print-pdf').click();
  return true;
})()`;

const SETTLED = 'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(true), 0))))';

async function main() {
  const options = parseOptions(process.argv.slice(2), { rounds: 5, sections: 120, source: null, program: null }, ['rounds', 'sections']);
  if (options.help) {
    console.log('usage: node bench/export-preview.mjs [--rounds N] [--sections N] [--source FILE] [--program PATH]');
    return;
  }
  const markdown = options.source ? readFileSync(options.source, 'utf8') : longMixedMarkdown(options.sections);
  const user = makeUserHome();
  const run = await PlainRun.start({ env: user.env, cwd: user.home, ...(options.program ? { program: options.program } : {}) });
  try {
    await run.waitForLoad();
    await run.evaluate(`MD.loadExternal('年鉴', ${JSON.stringify(markdown)}); true`);
    console.log(`program ${options.program || 'build/zorvane'}, document ${Math.round(Buffer.byteLength(markdown) / 1024)} KB, rounds ${options.rounds}, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
    const rounds = [];
    for (let r = 0; r <= options.rounds; r += 1) {
      await run.evaluate('ExportDialog.close(); true');
      // Closing a long preview costs a frame of its own, which belongs to
      // the close, not to the next opening.
      await run.evaluate(SETTLED);
      await run.evaluate(WATCH);
      const times = await waitFor(() => run.evaluate('window.benchTimes'), 'the pages', 120000);
      if (r > 0) rounds.push(times);  // the first round warms up
    }
    const row = (name) => `${Math.round(median(rounds.map((t) => t[name])))} ms`;
    console.log('\n| pages | status shown | first page shown | all pages shown |');
    console.log('|---|---|---|---|');
    console.log(`| ${rounds[0].pages} | ${row('status')} | ${row('first')} | ${row('all')} |`);
  } finally {
    await run.quit();
    user.cleanup();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
