// The JPEG-only PDF writer behind long image exports: a file that PDF
// readers open without repairing it, pages of the asked size, and each
// page's picture embedded byte for byte as it was encoded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setUp } from '../support/page.mjs';

let env;
let app;
let tmp;
before(async () => {
  env = await setUp();
  app = await env.open();
  tmp = mkdtempSync(join(tmpdir(), 'zorvane-image-pdf-'));
});
after(async () => {
  await env?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

// Draws one picture per colour, writes them into a PDF of the given paper
// and answers the file and the pictures, each as base64.
function writeInPage([widthMm, heightMm, sizes]) {
  const b64 = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const picture = ([w, h], i) => new Promise((resolve) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    g.fillStyle = ['#c00', '#0a0', '#00c'][i % 3];
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#fff';
    g.fillRect(w / 4, h / 4, w / 2, h / 8);
    canvas.toBlob(resolve, 'image/jpeg', 0.85);
  });
  return (async () => {
    const pdf = ImagePdf.create(widthMm, heightMm);
    const jpegs = [];
    for (let i = 0; i < sizes.length; i += 1) {
      const jpeg = await picture(sizes[i], i);
      pdf.addJpeg(jpeg, sizes[i][0], sizes[i][1]);
      jpegs.push(await b64(jpeg));
    }
    const file = pdf.finish();
    return { type: file.type, file: await b64(file), jpegs, count: pdf.pageCount };
  })();
}

// Every object the cross-reference table lists starts exactly where it says.
function assertCrossReference(bytes) {
  const text = bytes.toString('latin1');
  const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]);
  assert.equal(text.slice(start, start + 5), 'xref\n');
  const [, first, size] = /^xref\n(\d+) (\d+)\n/.exec(text.slice(start));
  assert.equal(Number(first), 0);
  const rows = text.slice(start).split('\n').slice(2, 2 + Number(size));
  assert.equal(rows[0], '0000000000 65535 f ');
  for (let id = 1; id < rows.length; id += 1) {
    const at = Number(rows[id].slice(0, 10));
    assert.equal(text.slice(at, at + `${id} 0 obj\n`.length), `${id} 0 obj\n`, `object ${id} at ${at}`);
  }
  assert.match(text, new RegExp(`trailer\\n<< /Size ${size} /Root 1 0 R >>`));
}

test('pages of the asked paper, each holding its JPEG unchanged, in a file readers take as it is', async () => {
  const cases = [
    { paper: [210, 297], pts: [595.276, 841.89], sizes: [[1588, 2246], [1588, 2246], [800, 1131]] },
    { paper: [279.4, 215.9], pts: [792, 612], sizes: [[2112, 1632]] },
  ];
  for (const [n, c] of cases.entries()) {
    const out = await app.page.evaluate(writeInPage, [c.paper[0], c.paper[1], c.sizes]);
    assert.equal(out.type, 'application/pdf');
    assert.equal(out.count, c.sizes.length);
    const file = join(tmp, `case${n}.pdf`);
    const bytes = Buffer.from(out.file, 'base64');
    writeFileSync(file, bytes);
    assert.ok(bytes.subarray(0, 9).toString('latin1') === '%PDF-1.4\n');
    assertCrossReference(bytes);

    // Poppler says nothing on stderr about a file it did not have to repair.
    const info = spawnSync('pdfinfo', [file], { encoding: 'utf8' });
    assert.equal(info.stderr, '');
    assert.equal(Number(/Pages:\s+(\d+)/.exec(info.stdout)[1]), c.sizes.length);
    const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info.stdout);
    assert.ok(Math.abs(w - c.pts[0]) < 0.01 && Math.abs(h - c.pts[1]) < 0.01, info.stdout);

    const list = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean)
      .map((l) => l.trim().split(/\s+/));
    assert.deepEqual(list.map((r) => [Number(r[0]), Number(r[3]), Number(r[4]), r[8]]),
      c.sizes.map(([pw, ph], i) => [i + 1, pw, ph, 'jpeg']));
    execFileSync('pdfimages', ['-j', file, join(tmp, `case${n}`)]);
    const extracted = readdirSync(tmp).filter((f) => f.startsWith(`case${n}-`) && f.endsWith('.jpg')).sort();
    assert.deepEqual(extracted.map((f) => readFileSync(join(tmp, f)).toString('base64')), out.jpegs);
  }
});

test('refuses what would make a broken file: no pages, an empty or sizeless picture, a page after the end', async () => {
  const errors = await app.page.evaluate(async () => {
    const jpeg = await new Promise((resolve) => {
      const canvas = document.createElement('canvas');
      canvas.width = 4;
      canvas.height = 4;
      canvas.toBlob(resolve, 'image/jpeg');
    });
    const attempt = (f) => { try { f(); return null; } catch (e) { return e.message; } };
    const finished = ImagePdf.create(210, 297);
    finished.addJpeg(jpeg, 4, 4);
    finished.finish();
    return [
      attempt(() => ImagePdf.create(0, 297)),
      attempt(() => ImagePdf.create(210, 297).finish()),
      attempt(() => ImagePdf.create(210, 297).addJpeg(new Blob([]), 4, 4)),
      attempt(() => ImagePdf.create(210, 297).addJpeg(jpeg, 0, 4)),
      attempt(() => ImagePdf.create(210, 297).addJpeg(jpeg, 4.5, 4)),
      attempt(() => finished.addJpeg(jpeg, 4, 4)),
      attempt(() => finished.finish()),
    ];
  });
  assert.deepEqual(errors, [
    'page size must be positive',
    'the PDF has no pages',
    'the page picture is empty',
    'the page picture has no size',
    'the page picture has no size',
    'the PDF is already finished',
    'the PDF is already finished',
  ]);
});
