// The vector export in the desktop program: the save panel proposes the
// image path's file name, the shell prints the picked pages into the chosen
// file, and the hint says where it went. In a plain browser the print panel
// stays the vector path and there is no separate print action.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { openExport } from '../support/pages.mjs';
import { calls, nativeBridge, plan } from '../support/bridge.mjs';

const pagesDoc = (n) => Array.from({ length: n },
  (_, i) => `<div style="height:980px;margin:0"><h2>第 ${i + 1} 页</h2></div>`).join('');

const file = pageForFile({ init: [nativeBridge] });

async function takeAlert(page) {
  await page.waitForSelector('.ui-overlay');
  const text = await page.textContent('.ui-overlay .ui-msg');
  await page.click('.ui-overlay .ui-btn');
  return text;
}

async function exportVector(page) {
  await page.check('input[name="ex-mode"][value="print"]');
  await page.click('#ex-go');
}

const settled = (page, before) => page.waitForFunction(
  (text) => document.getElementById('ex-hint').textContent !== text, before);

test('the chosen file gets the picked pages on the chosen paper, and the hint says where', async () => {
  const { page } = file.app;
  await openExport(page, { title: '季度:报告', bodyHtml: pagesDoc(3), wrap: false });
  assert.equal(await page.isVisible('#ex-print'), true);
  await page.click('#ex-size button[data-v="letter"]');
  await page.fill('#ex-range', '1,3');
  await plan(page, { dialog_save: { resolve: '/home/u/out.pdf' }, print_pdf: { resolve: null } });
  await exportVector(page);
  await page.waitForFunction(() => document.getElementById('ex-hint').textContent.startsWith('已导出'));
  const [[saveCommand, save], [printCommand, print]] = await calls(page);
  assert.equal(saveCommand, 'dialog_save');
  assert.deepEqual(save.options, {
    title: '导出 PDF', defaultPath: '季度_报告-第1、3页.pdf', filters: [{ name: 'PDF 文件', extensions: ['pdf'] }],
  });
  assert.equal(printCommand, 'print_pdf');
  assert.equal(print.paper, 'letter');
  assert.equal(print.path, '/home/u/out.pdf');
  // The same print document the print panel gets: the picked pages only.
  assert.match(print.html, /^<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8"><title>季度_报告-第1、3页<\/title>/);
  assert.match(print.html, /@page\{size:215\.9mm 279\.4mm;margin:0\}/);
  assert.equal((print.html.match(/class="pdf-page"/g) || []).length, 2);
  assert.equal(await page.textContent('#ex-hint'), '已导出第 1、3 页，共 2 页（原文档共 4 页） · 存到 /home/u/out.pdf');

  // All pages (four on Letter): the proposed name is the title alone.
  await page.fill('#ex-range', '');
  await plan(page, { dialog_save: { resolve: '/home/u/all.pdf' }, print_pdf: { resolve: null } });
  await exportVector(page);
  await page.waitForFunction(() => document.getElementById('ex-hint').textContent.endsWith('all.pdf'));
  const [[, again]] = await calls(page);
  assert.equal(again.options.defaultPath, '季度_报告.pdf');
  assert.equal(await page.textContent('#ex-hint'), '已导出 4 页 · 存到 /home/u/all.pdf');

  // A file whose fonts the shell could not tidy is there, and the hint says
  // what that means for searching it.
  await plan(page, { dialog_save: { resolve: '/home/u/raw.pdf' }, print_pdf: { resolve: 'no font for NotoSansCJKjp-Regular' } });
  await exportVector(page);
  await page.waitForFunction(() => document.getElementById('ex-hint').textContent.includes('raw.pdf'));
  assert.equal(await page.textContent('#ex-hint'),
    '已导出 4 页 · 存到 /home/u/raw.pdf（字体未能整理，其中的中文可能搜不到：no font for NotoSansCJKjp-Regular）');
});

test('a cancelled save panel ends without a word; a failed print says why', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'p', bodyHtml: pagesDoc(2), wrap: false });
  const ready = await page.textContent('#ex-hint');
  await plan(page, { dialog_save: { resolve: null } });
  await exportVector(page);
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  // Another export may start at once: the first is over.
  await plan(page, { dialog_save: { hold: true } });
  await page.click('#ex-go');
  await page.waitForFunction(() => window.bridgeCalls.length === 1);
  assert.equal(await page.textContent('#ex-hint'), ready);
  assert.equal(await page.locator('.ui-overlay').count(), 0);
  await page.evaluate(() => window.release('dialog_save', null));

  await plan(page, { dialog_save: { resolve: '/home/u/p.pdf' }, print_pdf: { reject: 'No space left on device (os error 28)' } });
  await page.waitForFunction(() => !document.querySelector('.ui-overlay'));
  await page.click('#ex-go');
  assert.equal(await takeAlert(page), '导出失败：No space left on device (os error 28)');
  await settled(page, ready);
  assert.equal(await page.textContent('#ex-hint'), '导出失败，可改用「打印…」或「图片版」');
});

test('打印… opens the print panel on the chosen paper, and a browser without the shell has only that', async () => {
  const { page } = file.app;
  await openExport(page, { title: 'p', bodyHtml: pagesDoc(2), wrap: false });
  await plan(page, { set_print_paper: { resolve: null } });
  await page.evaluate(() => { PdfExport.printHtml = (html, opts) => { window.printedWith = opts; return Promise.resolve(true); }; });
  await page.click('#ex-print');
  await page.waitForFunction(() => window.printedWith);
  assert.deepEqual(await page.evaluate(() => window.printedWith), { width: 794, paperMm: [210, 297] });

  const plain = await file.env.open({});
  await openExport(plain.page, { title: 'p', bodyHtml: pagesDoc(1), wrap: false });
  assert.equal(await plain.page.isVisible('#ex-print'), false);
  assert.match(await plain.page.textContent('.ex-radio:has(input[value="print"]) small'), /调起系统打印面板/);
  assert.match(await page.textContent('.ex-radio:has(input[value="print"]) small'), /直接存为 PDF 文件/);
});
