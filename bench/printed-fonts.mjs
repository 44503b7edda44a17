// Size, fonts and text of Chinese pages printed through the web engine, as
// the engine writes them and after their fonts are tidied.
//
//   node bench/printed-fonts.mjs
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  chinesePage, fontsOf, pageCount, printHtml, tenPageDocument, textOf, withoutSpace,
} from '../tests/support/printing.mjs';

if (!process.env.DISPLAY) {
  const args = ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)];
  process.exit(spawnSync('xvfb-run', args, { stdio: 'inherit' }).status ?? 1);
}

const TABLE = '里 文 页 中文文档 这里是页面 一 人 口 大 女 子 山 工 心 手 文 方 日 月 木 水 火 目 言 金 門 门 长 '
  + '页 里 见 车 马 鱼 鸟 齿 龙 ，。、；：？！「」《》（）—… Latin 0123456789';
const stripTags = (html) => html.replace(/<style>[^]*<\/style>/, '').replace(/<[^>]+>/g, '');

function fontKinds(pdf) {
  const counts = new Map();
  for (const font of fontsOf(pdf)) {
    const kind = `${font.type} (subset ${font.sub})`;
    counts.set(kind, (counts.get(kind) ?? 0) + 1);
  }
  return [...counts].map(([kind, n]) => `${n} × ${kind}`).join(', ');
}

function firstDifference(got, want) {
  const a = [...got];
  const b = [...want];
  let i = 0;
  while (i < b.length && a[i] === b[i]) i += 1;
  return i === b.length && a.length === b.length ? 'exact' : `differs from character ${i}: "${a.slice(i, i + 12).join('')}"`;
}

const folder = mkdtempSync(join(tmpdir(), 'zorvane-bench-print-'));
try {
  const subjects = [
    ['character table', chinesePage(`<p>${TABLE}</p>`)],
    ['ten pages, 3755 common characters', tenPageDocument()],
  ];
  for (const [label, html] of subjects) {
    console.log(`\n${label}`);
    for (const raw of [true, false]) {
      const started = performance.now();
      const pdf = printHtml(html, folder, raw ? 'raw' : 'tidied', { raw });
      const seconds = ((performance.now() - started) / 1000).toFixed(1);
      const text = firstDifference(withoutSpace(textOf(pdf)), withoutSpace(stripTags(html)));
      const kb = (statSync(pdf).size / 1024).toFixed(0);
      console.log(`  ${raw ? 'as printed' : 'tidied    '}  ${kb.padStart(5)} KB  ${pageCount(pdf)} pages  `
        + `${seconds} s  text ${text}`);
      console.log(`              fonts: ${fontKinds(pdf)}`);
    }
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
