// Prints HTML to a PDF through the web engine with build/print_html (the
// program's route: a never-shown view, "Print to File", A4), and reads the
// PDF back with poppler's tools.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, programEnv } from './program.mjs';

const PRINT_HTML = join(ROOT, 'build', 'print_html');
const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', env: programEnv() });

// The font stack the program's pages use, so the fallback to the installed
// Chinese fonts is the one users get.
export const PAGE_FONTS = '-apple-system, BlinkMacSystemFont, "PingFang SC", "Microsoft YaHei", sans-serif';

export function chinesePage(body) {
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>
body { font-family: ${PAGE_FONTS}; font-size: 10.5pt; line-height: 1.7; margin: 18mm; }
</style></head><body>${body}</body></html>`;
}

// `raw` keeps the file as the engine wrote it, before the fonts are tidied.
export function printHtml(html, folder, name, { raw = false } = {}) {
  const source = join(folder, `${name}.html`);
  const pdf = join(folder, `${name}.pdf`);
  writeFileSync(source, html);
  run(PRINT_HTML, [...(raw ? ['--raw'] : []), source, pdf]);
  return pdf;
}

export const textOf = (pdf) => run('pdftotext', ['-q', pdf, '-']);
export const withoutSpace = (text) => text.replace(/\s+/g, '');
export const pageCount = (pdf) => Number(/^Pages:\s+(\d+)/m.exec(run('pdfinfo', [pdf]))[1]);

// pdffonts' table as rows: name, type, embedded, subset, ToUnicode.
export function fontsOf(pdf) {
  const lines = run('pdffonts', [pdf]).split('\n').slice(2).filter(Boolean);
  return lines.map((line) => {
    const [emb, sub, uni] = line.slice(-24).trim().split(/\s+/);
    return { name: line.slice(0, 37).trim(), type: line.slice(37, 55).trim(), emb, sub, uni };
  });
}

// The 3755 most common characters (GB 2312 level 1), in their table order.
function commonCharacters() {
  const bytes = [];
  for (let high = 0xb0; high <= 0xd7; high++) {
    for (let low = 0xa1; low <= 0xfe; low++) {
      if (high === 0xd7 && low > 0xf9) break;
      bytes.push(high, low);
    }
  }
  return [...new TextDecoder('gbk').decode(Uint8Array.from(bytes))];
}

// Ten A4 pages of body text and headings that between them use every common
// character: the most a Chinese document of that length asks of its font.
export function tenPageDocument() {
  const characters = commonCharacters();
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  let used = 0;
  const pick = () => characters[used < characters.length ? used++ : Math.floor(next() * characters.length)];
  const parts = [];
  for (let chapter = 1; chapter <= 10; chapter++) {
    parts.push(`<h2>第${chapter}章 中文文档的标题</h2>`);
    for (let paragraph = 0; paragraph < 6; paragraph++) {
      let text = '';
      for (let i = 0; i < 190; i++) text += pick() + (i % 23 === 22 ? '，' : '');
      parts.push(`<p>${text}。Latin words and digits 0123456789.</p>`);
    }
  }
  return chinesePage(parts.join('\n'));
}
