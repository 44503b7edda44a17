// What the real program shows on the (virtual) desktop: its windows, GTK's
// print dialog driven as a user would, and the PDFs printed through it.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PlainRun } from './inspector.mjs';
import { PROGRAM, privateSessionBus, programEnv, sleep, waitFor } from './program.mjs';

export function visibleWindows(name) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', name], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// The save panel the vector export opens, answered with the name it
// proposes. Return before the panel has taken the focus goes elsewhere.
export async function acceptSaveDialog(title = '^导出 PDF$') {
  await waitFor(() => visibleWindows(title).length === 1, 'the save dialog');
  await sleep(500);
  execFileSync('xdotool', ['key', 'Return']);
}

// GTK's own print dialog, laid out at the window's corner on a bare X server:
// pick "Print to File" (its default file is ~/output.pdf), then "Print". On a
// loaded machine the printer list may fill in after the clicks, which then
// miss: while the dialog stays open, they are made again. Tens of pages of
// CJK text take the printer a while to write.
export async function printToFileThroughDialog(home, { timeoutMs = 10000 } = {}) {
  const [dialog] = await waitFor(() => visibleWindows('^Print$'), 'the print dialog');
  await sleep(1500);  // the printer list fills in after the dialog shows
  for (let attempt = 0; attempt < 4 && visibleWindows('^Print$').length; attempt += 1) {
    execFileSync('xdotool', ['mousemove', '--window', dialog, '85', '90', 'click', '1']);
    await sleep(700);
    execFileSync('xdotool', ['mousemove', '--window', dialog, '589', '484', 'click', '1']);
    await waitFor(() => !visibleWindows('^Print$').length, 'the print dialog to close', 5000).catch(() => {});
  }
  const pdf = join(home, 'output.pdf');
  await waitFor(() => existsSync(pdf) && readFileSync(pdf).includes('%%EOF'), 'the PDF', timeoutMs);
  return pdf;
}

export function pdfInfo(pdf) {
  const info = execFileSync('pdfinfo', ['-f', '1', '-l', '999', pdf], { encoding: 'utf8' });
  return {
    pages: Number(/^Pages:\s+(\d+)/m.exec(info)[1]),
    sizes: [...info.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]),
  };
}

// The colour of one pixel of a page of the PDF, rendered at 20 dpi.
export function pixelOf(pdf, page, x, y) {
  const ppm = execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-r', '20', pdf]);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1'));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const px = x < 0 ? width + x : x;
  const py = y < 0 ? height + y : y;
  const at = header[0].length + (py * width + px) * 3;
  return [...ppm.subarray(at, at + 3)];
}

// The program's one window, started on a session bus of the test's own so
// that a second copy can find it. `before` counts the windows already there;
// `stop()` quits the window and ends the bus.
export async function firstCopyOnOwnBus(user) {
  const bus = await privateSessionBus(user);
  const before = visibleWindows('^Zorvane$').length;
  let first;
  try {
    first = await PlainRun.start({ env: bus.env });
    await first.waitForLoad();
    await waitFor(() => visibleWindows('^Zorvane$').length === before + 1, 'the first window');
  } catch (error) {
    await first?.quit();
    bus.stop();
    throw error;
  }
  const stop = async () => {
    await first.quit();
    bus.stop();
  };
  return { first, env: bus.env, before, stop };
}

// A second copy started with `args` beside the first: it hands over and
// leaves. Answers its exit code, or 'still running' after 15 s (it is then
// killed).
export async function launchSecondCopy(env, args = []) {
  const second = spawn(PROGRAM, args, { env: programEnv(env), stdio: 'ignore' });
  const code = await Promise.race([
    new Promise((resolve) => second.once('exit', resolve)),
    sleep(15000).then(() => 'still running'),
  ]);
  if (code === 'still running') second.kill('SIGKILL');
  return code;
}
