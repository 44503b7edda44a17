#!/usr/bin/env node
// Key-to-frame latency while typing into the Markdown editor of the real
// program, against a plain text area holding the same text. Prints
// figures only: nothing here passes or fails.
//
//   node bench/typing.mjs [--keys N] [--rate PER_SECOND] [--rounds N]
//                         [--docs LIST] [--subjects LIST]
//
// How a key is timed: real key presses (xdotool, through the X server and
// GTK, so each subject takes them by its own input path) are sent on a
// fixed schedule, `rate` per second, into the middle of the document. A
// key's latency runs from when it was sent to the end of the first frame
// drawn after its `input` event (a requestAnimationFrame callback, then a
// message posted from it, handled once that frame is done), both read from
// the system's wall clock. Work left over from earlier keys delays later
// ones, so a page that cannot keep up shows growing figures.
//
// "bare" types the same keys into a plain text area holding the same text,
// laid over the editor in the same page (what a browser's own text field
// costs); "lines" into a bare line editor laid over it the same way (what
// the editor for big documents costs on its own, for finding the size from
// which it is the quicker one); "editor" is the program as the user has it.
// Each document is measured in every subject, in turns, in the same run.
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { execFileSync, spawn } from 'node:child_process';
import { makeUserHome, ProgramSession } from '../tests/support/program.mjs';
import { LONG_DOCUMENT_MISSING, readLongDocument } from '../tests/support/pages.mjs';
import { median, parseOptions, takeBytes } from './support.mjs';

const SCREEN = '1600x1000x24';

const HELP = `node bench/typing.mjs [options]
  --keys N      keystrokes per measurement (default 40)
  --rate N      keystrokes per second (default 5)
  --rounds N    rounds per document, each subject once a round (default 2)
  --docs LIST   which documents, of tiny,30k,yearbook,long, or NNk for a
                yearbook of NN KB (default tiny,30k,yearbook,long)
  --subjects LIST  of bare,lines,editor (default bare,editor)
Re-runs itself under xvfb-run when DISPLAY is not set.`;

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

// ---------- Documents ----------

// A Chinese yearbook of about `bytes`: chapters, sections, paragraphs, lists
// and tables, from a fixed pseudo-random sequence so every run types into
// the same text.
function yearbook(bytes) {
  let seed = 20261215;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const chars = '的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理世车';
  const sentence = () => {
    let s = '';
    const n = 12 + Math.floor(next() * 30);
    for (let i = 0; i < n; i += 1) s += chars[Math.floor(next() * chars.length)];
    return s + (next() < 0.2 ? '，**' + chars[Math.floor(next() * chars.length)] + '年**' : '') + '。';
  };
  const paragraph = () => Array.from({ length: 2 + Math.floor(next() * 5) }, sentence).join('');
  const parts = ['# 年鉴\n'];
  let size = 0;
  for (let chapter = 1; size < bytes; chapter += 1) {
    parts.push(`## 第${chapter}章 ${sentence().slice(0, 8)}\n`);
    for (let section = 1; section <= 4; section += 1) {
      parts.push(`### ${chapter}.${section} ${sentence().slice(0, 6)}\n`, paragraph(), paragraph());
      if (section % 2) parts.push(Array.from({ length: 4 }, () => `- ${sentence()}`).join('\n'));
      else {
        const row = () => `| ${sentence().slice(0, 6)} | ${Math.floor(next() * 9999)} | ${sentence().slice(0, 10)} |`;
        parts.push(`| 项目 | 数量 | 说明 |\n| --- | ---: | --- |\n${Array.from({ length: 5 }, row).join('\n')}`);
      }
      parts.push(paragraph());
    }
    size = Buffer.byteLength(parts.join('\n\n'));
  }
  return takeBytes(parts.join('\n\n') + '\n', bytes);
}

// ---------- In the page ----------

// Puts the caret into the middle of the open document and starts noting,
// for every `input` of the subject, the wall-clock time just after the next
// frame was drawn (a requestAnimationFrame callback, then a message posted
// from it, which is handled once that frame is done). With `bare`, the
// subject is a plain text area holding the same text, laid over the editor
// and taken away afterwards; with `lines`, a bare line editor the same way.
const ARM_IN_PAGE = `async (kind) => {
  const box = document.getElementById('md-editor');
  const text = MDText.getText();
  let at = text.indexOf('\\n\\n', text.length >> 1);
  at = at < 0 ? text.length >> 1 : at;
  const bare = kind === 'bare';
  let subject = box;
  let lines = null;
  if (kind === 'lines') {
    subject = document.createElement('div');
    subject.style.cssText = 'position:absolute;inset:0;z-index:5;background:#fff';
    for (const type of ['keydown', 'keyup', 'input', 'click']) subject.addEventListener(type, (e) => e.stopPropagation());
    box.appendChild(subject);
    lines = CodeMirror(subject, { value: text, mode: null, lineWrapping: true, viewportMargin: 20 });
  }
  if (bare) {
    subject = document.createElement('textarea');
    subject.spellcheck = false;
    subject.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;z-index:5;box-sizing:border-box;' +
      'border:none;resize:none;padding:22px 24px;font:14px/1.85 monospace;background:#fff';
    subject.value = text;
    // Its keys are its own: the editor underneath never hears of them.
    for (const type of ['keydown', 'keyup', 'input', 'click']) subject.addEventListener(type, (e) => e.stopPropagation());
    box.appendChild(subject);
  }
  window.benchFrames = [];
  const note = (event) => {
    if (!subject.contains(event.target)) return;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => window.benchFrames.push(performance.timeOrigin + performance.now());
      channel.port2.postMessage(0);
    });
  };
  window.benchDisarm = () => {
    window.removeEventListener('input', note, true);
    if (subject !== box) subject.remove();
  };
  window.addEventListener('input', note, true);
  if (bare) {
    subject.focus();
    subject.setSelectionRange(at, at);
  } else if (lines) {
    lines.focus();
    lines.setCursor(lines.posFromIndex(at));
  } else {
    MDText.focus();
    MDText.select(at, at);
  }
  await new Promise((r) => setTimeout(r, 500));
  return true;
}`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const wallNow = () => performance.timeOrigin + performance.now();

// Opens the document and waits until its first showing is over: frames
// come quickly again, so neither subject is charged with it.
async function openDocument(app, name, content) {
  await app.run('MD.loadExternal(arguments[0], arguments[1]); return true;', name, content);
  const settled = await app.call(`async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    let quick = 0;
    for (let i = 0; i < 600 && quick < 10; i += 1) {
      const a = performance.now();
      await frame();
      quick = performance.now() - a < 50 ? quick + 1 : 0;
    }
    // Earlier versions drew the preview before answering the input.
    if (MD.whenRendered) await MD.whenRendered();
    return quick;
  }`);
  if (!settled.ok) throw new Error(settled.error);
}

// Real key presses through the X server, `rate` per second on a fixed
// schedule; a key's latency runs from when it was sent to the end of the
// first frame after its `input`. Both clocks are the system's wall clock.
async function measure(app, options, kind) {
  const armed = await app.call(ARM_IN_PAGE, kind);
  if (!armed.ok) throw new Error(armed.error);
  const gap = 1000 / options.rate;
  const sent = [];
  const start = wallNow() + 50;
  for (let k = 0; k < options.keys; k += 1) {
    const wait = start + k * gap - wallNow();
    if (wait > 0) await sleep(wait);
    sent.push(wallNow());
    execFileSync('xdotool', ['key', k % 5 === 4 ? 'space' : 'a']);
  }
  // Every key has its frame, or a minute has gone by.
  let frames = [];
  for (let i = 0; i < 600 && frames.length < sent.length; i += 1) {
    await sleep(100);
    frames = await app.run('return window.benchFrames;');
  }
  await app.run('window.benchDisarm(); return true;');
  await sleep(1500);
  if (frames.length < sent.length) throw new Error(`only ${frames.length} of ${sent.length} keys arrived`);
  return sent.map((t, i) => frames[i] - t);
}

function row(label, xs) {
  return `${label.padEnd(30)} median ${median(xs).toFixed(1).padStart(7)} ms   p90 ${percentile(xs, 0.9).toFixed(1).padStart(7)} ms   max ${Math.max(...xs).toFixed(1).padStart(7)} ms`;
}

const LABELS = { bare: '  plain text area', lines: '  bare line editor', editor: '  editor with preview' };

function documentsWanted(wanted) {
  const fixed = {
    tiny: ['tiny', '# 短文\n\n几句话。\n\n- 一\n- 二\n'],
    yearbook: ['yearbook ~254 KB (Chinese)', () => yearbook(254 * 1024)],
    long: ['long real document', () => (LONG_DOCUMENT_MISSING ? '' : readLongDocument())],
  };
  return wanted.map((w) => {
    const sized = /^(\d+)k$/i.exec(w);
    if (sized) return [`yearbook ${sized[1]} KB (Chinese)`, yearbook(Number(sized[1]) * 1024)];
    if (!fixed[w]) throw new Error(`unknown document ${w} (try --help)`);
    const [name, text] = fixed[w];
    return [name, typeof text === 'function' ? text() : text];
  }).filter(([, text]) => text);
}

async function main() {
  const options = parseOptions(process.argv.slice(2),
    { keys: 40, rate: 5, rounds: 2, docs: 'tiny,30k,yearbook,long', subjects: 'bare,editor' }, ['keys', 'rate', 'rounds']);
  if (options.help) {
    console.log(HELP);
    return;
  }
  const documents = documentsWanted(options.docs.split(','));
  const subjects = options.subjects.split(',');
  if (!subjects.length || subjects.some((k) => !LABELS[k])) throw new Error('--subjects takes bare, lines and editor');
  const user = makeUserHome({ prefix: 'zorvane-bench-' });
  const app = await ProgramSession.start({ env: user.env });
  try {
    // A book-sized document typed into a text area takes minutes.
    await app.command('POST', '/timeouts', { script: 15 * 60 * 1000 });
    console.log(`${options.keys} keys at ${options.rate}/s, ${options.rounds} rounds, xdotool key presses, key sent → end of the frame after its input`);
    for (const [name, content] of documents) {
      await openDocument(app, name, content);
      const figures = Object.fromEntries(subjects.map((k) => [k, []]));
      const loads = [loadavg()[0]];
      for (let r = 0; r < options.rounds; r += 1) {
        // Take turns at going first: the machine is shared.
        const order = subjects.map((_, i) => subjects[(i + r) % subjects.length]);
        for (const kind of order) figures[kind].push(...await measure(app, options, kind));
      }
      loads.push(loadavg()[0]);
      const live = await app.run('return MDText.kind ? MDText.kind() : "";');
      console.log(`${name} (${Buffer.byteLength(content)} bytes, ${content.length} characters; editor live: ${live || '?'}; load ${loads.map((l) => l.toFixed(2)).join(' → ')})`);
      for (const kind of subjects) console.log(row(LABELS[kind], figures[kind]));
      const base = figures.bare;
      if (base) {
        for (const kind of subjects.filter((k) => k !== 'bare')) {
          console.log(`  ${kind} / bare: ratio of medians ${(median(figures[kind]) / median(base)).toFixed(2)}, of p90 ${(percentile(figures[kind], 0.9) / percentile(base, 0.9)).toFixed(2)}`);
        }
      }
    }
  } finally {
    await app.close();
    user.cleanup();
  }
}

if (!process.env.DISPLAY) {
  const child = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${SCREEN}`, process.execPath,
    fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:', GTK_A11Y: 'none', NO_AT_BRIDGE: '1' },
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
