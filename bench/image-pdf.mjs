#!/usr/bin/env node
// The image PDF ("图片版") in the real program: how long it takes and how much
// memory its web process needs, for documents of growing length. Prints
// figures only: nothing here passes or fails.
//
//   node bench/image-pdf.mjs [--pages 10,50,128] [--source FILE] [--program PATH]
//                            [--candidates DIR]
//
// --program runs another build (an earlier one, to compare); the default is
// build/zorvane. Every size gets a fresh program and a fresh user folder. The document is
// the long real Markdown document the page tests use (or --source), repeated
// until it has enough pages, and the first N pages are exported. Time runs
// from the click on the export button to the final hint, read in the page;
// memory is the web process's peak resident size (VmHWM, reset just before
// the click through /proc/PID/clear_refs) and, sampled every 200 ms, its
// resident size; the network process, which keeps the page's Blobs, has its
// peak read the same way. After the export the web process's CPU use right after and
// 6 s later shows whether anything keeps running; after quitting, how long
// the run's processes take to end.
//
// --candidates DIR instead draws the first pages at several raster scales,
// encodes them as PNG and as JPEG at several qualities and adds them to a PDF
// per candidate, printing ms and KB per page, and writes each candidate's
// PDF into DIR, to look at with `pdftoppm -r 150`.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PlainRun, stopAllPlainRuns } from '../tests/support/inspector.mjs';
import { makeUserHome, PROGRAM, sleep, waitFor } from '../tests/support/program.mjs';
import { LONG_DOCUMENT_PATH } from '../tests/support/pages.mjs';
import { parseOptions } from './support.mjs';

const SCREEN = '1600x1000x24';
const READY = '预览与导出结果一致';

// ---------- Processes ----------

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'latin1');
  } catch {
    return null;
  }
}

function kb(pid, field) {
  const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readProc(pid, 'status') || '');
  return match ? Number(match[1]) : 0;
}

function parentOf(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return -1;
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function descendants(root) {
  const pids = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const found = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const pid of pids) {
      if (!found.has(pid) && found.has(parentOf(pid))) {
        found.add(pid);
        grew = true;
      }
    }
  }
  found.delete(root);
  return [...found];
}

const commOf = (pid) => (readProc(pid, 'comm') || '').trim();

function webProcess(root) {
  return descendants(root).find((pid) => commOf(pid).startsWith('WebKitWebProc'));
}

// Blobs made in the page are kept by the network process.
function networkProcess(root) {
  return descendants(root).find((pid) => commOf(pid).startsWith('WebKitNetwork'));
}

// User plus system time, in clock ticks.
function cpuTicks(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// ---------- In the page ----------

// Opens the preview of `markdown` and answers its page count.
async function openPreview(run, markdown) {
  await run.evaluate(`(() => { document.getElementById('ex-close') && ExportDialog.close();
    MD.loadExternal('基准', ${JSON.stringify(markdown)}); document.getElementById('btn-print-pdf').click(); return true; })()`);
  await waitFor(() => run.evaluate(`document.getElementById('ex-hint').textContent.startsWith('${READY}')`),
    'the preview pages', 15 * 60000);
  return run.evaluate(`document.querySelectorAll('#ex-stage .pdf-page').length`);
}

// Picks pages 1 to n, starts the export and notes in the page when the hint
// says it has ended.
function startExport(run, n, total) {
  return run.evaluate(`(() => {
    const range = document.getElementById('ex-range');
    range.value = ${n} === ${total} ? '' : '1-${n}';
    range.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('input[name="ex-mode"][value="raster"]').click();
    const hint = document.getElementById('ex-hint');
    window.benchEnd = null;
    new MutationObserver((records, observer) => {
      const t = hint.textContent;
      if (t.startsWith('已导出') || t.includes('失败')) {
        window.benchEnd = { ms: performance.now() - window.benchStart, hint: t };
        observer.disconnect();
      }
    }).observe(hint, { childList: true, characterData: true, subtree: true });
    window.benchStart = performance.now();
    document.getElementById('ex-go').click();
    return true;
  })()`);
}

// ---------- One size ----------

async function documentOf(source, pages, run) {
  let copies = 1;
  for (;;) {
    const markdown = Array(copies).fill(source).join('\n\n');
    const total = await openPreview(run, markdown);
    if (total >= pages) return total;
    copies = Math.ceil((copies * pages) / Math.max(1, total)) + (copies === 1 ? 0 : 1);
  }
}

async function measure(program, source, pages) {
  const user = makeUserHome({ prefix: 'zorvane-bench-' });
  const run = await PlainRun.start({ env: user.env, cwd: user.home, program });
  let web = null;
  try {
    await run.waitForLoad();
    const total = await documentOf(source, pages, run);
    web = webProcess(run.child.pid);
    if (!web) throw new Error('no web process found');
    const before = kb(web, 'VmRSS');
    writeFileSync(`/proc/${web}/clear_refs`, '5');
    const network = networkProcess(run.child.pid);
    const netBefore = network ? kb(network, 'VmRSS') : 0;
    if (network) writeFileSync(`/proc/${network}/clear_refs`, '5');
    let sampled = before;
    const sampler = setInterval(() => { sampled = Math.max(sampled, kb(web, 'VmRSS')); }, 200);
    await startExport(run, pages, total);
    const end = await waitFor(() => run.evaluate('window.benchEnd'), 'the export', 90 * 60000)
      .finally(() => clearInterval(sampler));
    const peak = kb(web, 'VmHWM');
    const netPeak = network ? kb(network, 'VmHWM') : 0;
    const folder = join(user.home, 'Downloads');
    const file = await waitFor(() => {
      const names = existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.pdf')) : [];
      return names.length === 1 ? join(folder, names[0]) : null;
    }, 'the PDF', 60000).catch(() => null);
    await sleep(1000);
    const size = file ? statSync(file).size : 0;
    // CPU use right after the export (the file still being handed over)
    // and a few seconds later, when nothing should run any more.
    const cpuOver = async (ms) => {
      const ticks = cpuTicks(web);
      await sleep(ms);
      return (cpuTicks(web) - ticks) / 100 / (ms / 1000);
    };
    const busyCpu = await cpuOver(3000);
    await sleep(3000);
    const idleCpu = await cpuOver(3000);
    const after = kb(web, 'VmRSS');
    const kids = descendants(run.child.pid);
    const quitAt = Date.now();
    await run.quit();
    const lingering = () => kids.filter((pid) => readProc(pid, 'stat') && !(readProc(pid, 'status') || '').includes('State:\tZ'));
    await waitFor(() => lingering().length === 0, 'the helpers to end', 20000).catch(() => {});
    const goneMs = Date.now() - quitAt;
    const left = lingering().map(commOf);
    let kinds = '';
    if (file) {
      kinds = [...new Set(execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' })
        .split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/)[8]))].join(',');
    }
    return { pages, total, hint: end.hint, ms: end.ms, before, peak, netBefore, netPeak, sampled, after, size, kinds, busyCpu, idleCpu, goneMs, left };
  } finally {
    await run.quit();
    user.cleanup();
  }
}

// ---------- Candidates ----------

// Runs in the page: draws `samples` pages at every scale, encodes each
// drawing in every format and adds it to a PDF of its own per candidate, and
// answers the times per page and each candidate's PDF (base64).
async function candidatesInPage(samples, scales, formats) {
  const pages = Array.from(document.querySelectorAll('#ex-stage .pdf-page')).slice(0, samples);
  const slots = Array.from(document.querySelectorAll('#ex-stage .pdf-slot'));
  const overlay = document.getElementById('ex-overlay');
  const marked = [...Array.from(document.body.children).filter((el) => el !== overlay), ...slots]
    .filter((el) => !el.hasAttribute('data-html2canvas-ignore'));
  marked.forEach((el) => el.setAttribute('data-html2canvas-ignore', ''));
  const rows = [];
  const pdfs = {};
  const [w, h] = [210, 297];
  try {
    for (const scale of scales) {
      const docs = Object.fromEntries(formats.map(([name]) => [name, new jspdf.jsPDF({ unit: 'mm', format: [w, h], orientation: 'portrait', compress: true })]));
      for (let i = 0; i < pages.length; i += 1) {
        const page = pages[i];
        const slot = page.closest('.pdf-slot');
        slot.removeAttribute('data-html2canvas-ignore');
        const transform = page.style.transform;
        page.style.transform = 'none';
        const t0 = performance.now();
        const canvas = await html2canvas(page, { scale, backgroundColor: '#ffffff', logging: false, useCORS: true });
        const drawMs = performance.now() - t0;
        page.style.transform = transform;
        slot.setAttribute('data-html2canvas-ignore', '');
        for (const [name, type, quality] of formats) {
          const t1 = performance.now();
          const url = canvas.toDataURL(type, quality);
          const encodeMs = performance.now() - t1;
          const t2 = performance.now();
          if (i > 0) docs[name].addPage([w, h], 'portrait');
          docs[name].addImage(url, type === 'image/png' ? 'PNG' : 'JPEG', 0, 0, w, h, undefined, 'FAST');
          const addMs = performance.now() - t2;
          rows.push({ scale, name, drawMs, encodeMs, addMs });
        }
        canvas.width = 0;
        canvas.height = 0;
        await new Promise((r) => setTimeout(r, 0));
      }
      for (const [name] of formats) {
        const t3 = performance.now();
        const out = docs[name].output('datauristring').split(',')[1];
        rows.push({ scale, name, saveMs: performance.now() - t3, bytes: Math.round((out.length * 3) / 4) / pages.length });
        pdfs[`scale${scale}-${name}`] = out;
      }
    }
  } finally {
    marked.forEach((el) => el.removeAttribute('data-html2canvas-ignore'));
  }
  return { rows, pdfs };
}

const SCALES = [1.5, 2, 2.5];
const FORMATS = [['png', 'image/png'], ['jpeg94', 'image/jpeg', 0.94], ['jpeg85', 'image/jpeg', 0.85],
  ['jpeg75', 'image/jpeg', 0.75]];

async function candidates(program, source, dir) {
  const user = makeUserHome({ prefix: 'zorvane-bench-' });
  const run = await PlainRun.start({ env: user.env, cwd: user.home, program });
  try {
    await run.waitForLoad();
    await openPreview(run, source);
    const { rows, pdfs } = await run.evaluate(`(${candidatesInPage.toString()})(4, ${JSON.stringify(SCALES)}, ${JSON.stringify(FORMATS)})`);
    mkdirSync(dir, { recursive: true });
    for (const [name, b64] of Object.entries(pdfs)) writeFileSync(join(dir, `${name}.pdf`), Buffer.from(b64, 'base64'));
    console.log('\n| scale | format | draw ms/page | encode ms/page | addImage ms/page | output ms (whole) | PDF KB/page |');
    console.log('|---|---|---|---|---|---|---|');
    for (const scale of SCALES) {
      for (const [name] of FORMATS) {
        const mine = rows.filter((r) => r.scale === scale && r.name === name);
        const perPage = mine.filter((r) => 'drawMs' in r);
        const whole = mine.find((r) => 'saveMs' in r);
        const mean = (f) => perPage.reduce((sum, r) => sum + f(r), 0) / perPage.length;
        console.log(`| ${scale} | ${name} | ${mean((r) => r.drawMs).toFixed(0)} | ${mean((r) => r.encodeMs).toFixed(0)} | ${mean((r) => r.addMs).toFixed(0)} | ${whole.saveMs.toFixed(0)} | ${(whole.bytes / 1024).toFixed(0)} |`);
      }
    }
    console.log(`\nthe candidates' PDFs (the first pages of the document) are in ${dir}`);
  } finally {
    await run.quit();
    user.cleanup();
  }
}

// ---------- Main ----------

const mib = (k) => (k / 1024).toFixed(0);

async function main() {
  const options = parseOptions(process.argv.slice(2), { pages: '10,50,128', source: LONG_DOCUMENT_PATH, program: PROGRAM, candidates: '' }, []);
  if (options.help) {
    console.log('usage: node bench/image-pdf.mjs [--pages 10,50,128] [--source FILE] [--program PATH] [--candidates DIR]');
    return;
  }
  if (!process.env.DISPLAY) {
    const child = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${SCREEN}`, process.execPath,
      fileURLToPath(import.meta.url), ...process.argv.slice(2)], { stdio: 'inherit' });
    child.on('exit', (code) => process.exit(code ?? 1));
    return;
  }
  // An interrupted run must not leave a program drawing pages behind.
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => stopAllPlainRuns().finally(() => process.exit(130)));
  }
  if (!options.source || !existsSync(options.source)) throw new Error('no source document (--source FILE)');
  const source = readFileSync(options.source, 'utf8');
  console.log(`program ${options.program}, source ${options.source}, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  if (options.candidates) {
    await candidates(options.program, source, options.candidates);
    return;
  }
  const sizes = String(options.pages).split(',').map(Number).filter((n) => n > 0);
  const rows = [];
  for (const pages of sizes) {
    const r = await measure(options.program, source, pages);
    rows.push(r);
    console.log(`${pages} pages: ${(r.ms / 1000).toFixed(1)} s, peak ${mib(r.peak)} MiB, "${r.hint}"`);
  }
  console.log('\n| pages | time | per page | web RSS before | peak (VmHWM) | peak sampled | RSS after | network RSS before | network peak | file | per page | images | CPU 0-3 s after | CPU 6-9 s after | all ended after quit |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.pages} | ${(r.ms / 1000).toFixed(1)} s | ${(r.ms / r.pages).toFixed(0)} ms | ${mib(r.before)} MiB | ${mib(r.peak)} MiB | ${mib(r.sampled)} MiB | ${mib(r.after)} MiB | ${mib(r.netBefore)} MiB | ${mib(r.netPeak)} MiB `
      + `| ${(r.size / 1048576).toFixed(1)} MB | ${(r.size / 1024 / r.pages).toFixed(0)} KB | ${r.kinds} | ${(r.busyCpu * 100).toFixed(0)} % | ${(r.idleCpu * 100).toFixed(0)} % | ${r.left.length ? `no: ${r.left.join(',')}` : `${(r.goneMs / 1000).toFixed(1)} s`} |`);
  }
  console.log(`\nload average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exitCode = 1;
});
