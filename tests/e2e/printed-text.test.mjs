// Text printed through the web engine, as the vector PDF is made: it reads
// back exactly as written, its fonts are embedded subsets, and a long
// Chinese document stays small.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  chinesePage, fontsOf, pageCount, printHtml, tenPageDocument, textOf, withoutSpace,
} from '../support/printing.mjs';

// Characters whose glyphs fonts share with radicals or draw in local forms
// (一 人 口 … 龙), CJK punctuation, Latin and digits, in body text and in a
// bold heading.
const TABLE = [
  '里 文 页 中文文档 这里是页面',
  '一 人 口 大 女 子 山 工 心 手 文 方 日 月 木 水 火 目 言 金 門 门 长 页 里 见 车 马 鱼 鸟 齿 龙',
  '门 闻 问 间 阅 长 张 页 顶 项 见 视 观 车 轮 马 驾 鱼 鲜 鸟 鸣 齿 龙 麦 黄 鬼 骨 风 飞 食 首 香',
  '，。、；：？！「」《》（）—…“”‘’【】〈〉·',
  'Latin text with digits 0123456789 and (punctuation): yes!',
];
const MAX_TEN_PAGES = 2 * 1024 * 1024;

const stripTags = (html) => html.replace(/<style>[^]*<\/style>/, '').replace(/<[^>]+>/g, '');

describe('printed text', () => {
  let folder;
  before(() => { folder = mkdtempSync(join(tmpdir(), 'zorvane-print-')); });
  after(() => rmSync(folder, { recursive: true, force: true }));

  test('reads back exactly as written, radical look-alikes and punctuation included', () => {
    const body = `<h1>${TABLE[0]}</h1>` + TABLE.map((line) => `<p>${line}</p>`).join('')
      + `<p><b>${TABLE[1]}</b></p>`;
    const pdf = printHtml(chinesePage(body), folder, 'table');
    assert.equal(withoutSpace(textOf(pdf)), withoutSpace(stripTags(body)));
  });

  test('radicals the document really contains stay radicals', () => {
    const body = '<p>部首：⽂、⻚、⾥</p>';
    const pdf = printHtml(chinesePage(body), folder, 'radicals');
    assert.equal(withoutSpace(textOf(pdf)), '部首：⽂、⻚、⾥');
  });

  test('ten pages of Chinese embed subset fonts only and stay under 2 MB', () => {
    const html = tenPageDocument();
    const pdf = printHtml(html, folder, 'ten-pages');
    assert.ok(pageCount(pdf) >= 10, `${pageCount(pdf)} pages`);
    const fonts = fontsOf(pdf);
    assert.ok(fonts.length > 0);
    for (const font of fonts) {
      assert.notEqual(font.type, 'Type 3', font.name);
      assert.deepEqual([font.emb, font.sub, font.uni], ['yes', 'yes', 'yes'], font.name);
      assert.match(font.name, /^[A-Z]{6}\+/);
    }
    const size = statSync(pdf).size;
    assert.ok(size < MAX_TEN_PAGES, `${size} bytes`);
    // Every one of the 3755 common characters on those pages reads back.
    assert.equal(withoutSpace(textOf(pdf)), withoutSpace(stripTags(html)));
  });
});
