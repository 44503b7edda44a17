// Inlining one imported page against the files of its batch: linked style
// sheets in place, one level of @import, images and media by file name, the
// size limits at their exact boundaries, the placeholder image, and what is
// stripped so that the page runs nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';

const MIB = 1024 * 1024;
const MISSING_STYLE = 'width:300px!important;max-width:100%!important;height:auto!important;border-radius:8px';

// In the page: files from specs [name, text or byte count, type], and the
// inlining of a page against them.
function pageHelpers() {
  window.makeFiles = (specs) => specs.map(([name, content = '', type = '']) =>
    new File([typeof content === 'number' ? new Uint8Array(content) : content], name, { type }));
  window.inline = (html, specs) => HTMLEditor.inlineExternalAssets(html, window.makeFiles(specs));
  // What an element's address became, short enough to compare.
  window.addressOf = (value) => {
    if (value === null) return null;
    if (!value.startsWith('data:')) return value;
    if (value.startsWith('data:image/svg+xml;charset=utf-8,%3Csvg')) return 'placeholder';
    const comma = value.indexOf(',');
    return `${value.slice(0, comma)}(${atob(value.slice(comma + 1)).length})`;
  };
}

const file = pageForFile({ init: [pageHelpers] });

const inline = (html, files) => file.app.page.evaluate(([h, f]) => window.inline(h, f), [html, files]);

test('linked style sheets become style elements in their place; the rest of the page style follows the imported', async () => {
  const page = `<!doctype html><html><head>
    <link rel="stylesheet" href="css/site.css?v=2">
    <link rel="alternate STYLESHEET" href="../Theme.CSS#x">
    <link rel="icon" href="site.css"><link rel="stylesheet">
    <link rel="stylesheet" href="https://cdn.example/remote.css">
    <style>@import url("base.css"); h1{color:red}</style>
    <title>t</title><meta charset="utf-8"></head>
    <body class="doc  wide"><p>一</p><link rel="stylesheet" href="late.css"><p>二</p><link rel="stylesheet" href="gone.css"><style>p{margin:0}</style></body></html>`;
  const result = await inline(page, [
    ['site.css', 'body{color:#123}'], ['theme.css', '.t{}'], ['base.css', 'html{font-size:15px}'], ['late.css', 'p{color:blue}'],
  ]);
  assert.deepEqual(result, {
    body: '<p>一</p><style>p{color:blue}</style><p>二</p><link rel="stylesheet" href="gone.css"><style>p{margin:0}</style>',
    css: '\nhtml{font-size:15px}\nbody{color:#123}\n.t{}\n@import url("base.css"); h1{color:red}\np{color:blue}\np{margin:0}',
    bodyClass: 'doc  wide',
    missing: ['https://cdn.example/remote.css', 'gone.css'],
  });
});

test('@import forms, one level only, remote ones listed, every statement kept in the style text', async () => {
  const cases = [
    ['@import url("base.css");', ['base.css'], []],
    ["@import 'base.css' screen;", ['base.css'], []],
    ['@import url(base.css);', ['base.css'], []],
    ['@IMPORT   url( "sub/Base.CSS" ) print;', ['base.css'], []],
    ['@import "base.css"', [], []], // no closing semicolon: no statement
    ['@import url(https://fonts.example/css?family=A);', [], ['https://fonts.example/css?family=A']],
    ['@import "nested.css"; @import "gone.css";', ['nested.css'], ['gone.css']],
  ];
  for (const [rule, imported, missing] of cases) {
    const result = await inline(`<style>${rule}\np{}</style><p>x</p>`,
      [['base.css', 'BASE{}'], ['nested.css', '@import "deep.css";\nNESTED{}'], ['deep.css', 'DEEP{}']]);
    const texts = { 'base.css': 'BASE{}', 'nested.css': '@import "deep.css";\nNESTED{}' };
    assert.equal(result.css, imported.map((n) => `\n${texts[n]}`).join('') + `\n${rule}\np{}`, rule);
    assert.deepEqual(result.missing, missing, rule);
  }
  // A linked sheet's own @import counts: it is a style element by then.
  const linked = await inline('<link rel="stylesheet" href="main.css"><p>x</p>',
    [['main.css', '@import "base.css";\nMAIN{}'], ['base.css', 'BASE{}']]);
  assert.equal(linked.css, '\nBASE{}\n@import "base.css";\nMAIN{}');
});

test('images and media are matched by file name whatever their folders, case or escapes', async () => {
  const refs = [
    ['img', 'src', 'img/a.png', 'data:image/png;base64(3)'],
    ['img', 'src', '../assets/A.PNG', 'data:image/png;base64(3)'],
    ['img', 'src', 'assets/img/logo.png', 'data:image/png;base64(4)'], // Logo.PNG in the batch
    ['img', 'src', 'pics\\b.gif?x=1#top', 'data:image/gif;base64(2)'],
    ['img', 'src', '%E5%9B%BE%20%E7%89%87.jpg', 'data:image/jpeg;base64(5)'],
    ['img', 'src', 'bad%E0%A4%A.png', 'data:image/png;base64(1)'], // malformed escapes: matched as written
    ['img', 'src', 'notype.webp', 'data:image/webp;base64(6)'], // no type from the system: taken from the name
    ['img', 'src', 'https://example.com/a.png', 'https://example.com/a.png'],
    ['img', 'src', '//cdn.example/a.png', '//cdn.example/a.png'],
    ['img', 'src', 'DATA:image/png;base64,AAAA', 'DATA:image/png;base64,AAAA'],
    ['img', 'src', 'blob:http://x/1', 'blob:http://x/1'],
    ['img', 'src', '#a.png', '#a.png'],
    ['img', 'src', 'notes.md', 'placeholder'], // a file, but not an image
    ['img', 'src', 'javascript:alert(1)', 'placeholder'],
    ['source', 'src', 'clip.mp4', 'data:video/mp4;base64(7)'],
    ['source', 'src', 'page.html', 'page.html'], // not media: listed, left as written
    ['video', 'poster', 'p.jpg', 'data:image/jpeg;base64(8)'],
  ];
  const html = refs.map(([tag, attr, ref]) => `<${tag} ${attr}="${ref.replace(/"/g, '&quot;')}">${tag === 'video' ? '</video>' : ''}`).join('') +
    '<video src="clip.mp4" poster="p.jpg"></video><video src="clip.mp4"></video><img srcset="a.png 2x"><img src="a.png" srcset="a.png 2x" style="background:url(a.png)">';
  const result = await file.app.page.evaluate(async (h) => {
    const r = await window.inline(h, [['a.png', 'abc', 'image/png'], ['Logo.PNG', 'logo', 'image/png'], ['b.gif', 'gi', 'image/gif'],
      ['图 片.jpg', 'photo', 'image/jpeg'], ['bad%E0%A4%A.png', 'b', 'image/png'], ['notype.webp', 'webp..', ''],
      ['notes.md', '# n', 'text/markdown'], ['clip.mp4', 'mp4mp4m', 'video/mp4'], ['p.jpg', 'poster..', 'image/jpeg'],
      ['page.html', '<p>', 'text/html']]);
    const holder = document.createElement('template');
    holder.innerHTML = r.body;
    const els = [...holder.content.querySelectorAll('img, source, video')];
    return {
      missing: r.missing,
      addresses: els.map((el) => window.addressOf(el.getAttribute(el.hasAttribute('src') ? 'src' : 'poster'))),
      videos: els.filter((el) => el.localName === 'video').map((el) => [window.addressOf(el.getAttribute('src')), window.addressOf(el.getAttribute('poster'))]),
      tail: els.slice(-2).map((el) => [el.getAttribute('srcset'), el.getAttribute('style')]),
    };
  }, html);
  assert.deepEqual(result.addresses.slice(0, refs.length), refs.map((r) => r[3]));
  assert.deepEqual(result.videos.slice(1), [
    ['data:video/mp4;base64(7)', 'p.jpg'], // the source is handled, the poster stays
    ['clip.mp4', null], // a video without a poster is not among the media looked at
  ]);
  assert.deepEqual(result.tail, [['a.png 2x', null], ['a.png 2x', 'background:url(a.png)']], 'srcset and url() are not rewritten');
  assert.deepEqual(result.missing, ['notes.md', 'javascript:alert(1)', 'page.html']);
});

test('a missing image is replaced by the placeholder each time and listed once', async () => {
  const result = await file.app.page.evaluate(async () => {
    const r = await window.inline('<img src="img/gone.png" style="width:20px" width="20" alt="a"><p><img src="img/gone.png"></p><img src="gone.png"><img src="x.png">', []);
    const holder = document.createElement('template');
    holder.innerHTML = r.body;
    return {
      missing: r.missing,
      imgs: [...holder.content.querySelectorAll('img')].map((img) => ({
        src: window.addressOf(img.getAttribute('src')),
        marker: img.getAttribute('data-zorv-missing'),
        title: img.getAttribute('title'),
        style: img.getAttribute('style'),
        placeholderFor: img.getAttribute('src') === HTMLEditor.missingImgPlaceholder(img.getAttribute('data-zorv-missing')),
      })),
    };
  });
  assert.deepEqual(result.missing, ['img/gone.png', 'gone.png', 'x.png']);
  for (const [i, ref] of ['img/gone.png', 'img/gone.png', 'gone.png', 'x.png'].entries()) {
    assert.deepEqual(result.imgs[i], { src: 'placeholder', marker: ref, title: ref, style: MISSING_STYLE, placeholderFor: true });
  }
});

test('size limits: 2 MiB per image and 6 MiB per page, both inclusive, every reference counted', async () => {
  const cases = [
    {
      what: 'one image at and one byte over the single limit',
      files: [['exact.png', 2 * MIB], ['over.png', 2 * MIB + 1]],
      refs: ['exact.png', 'over.png'],
      inlined: [true, false], missing: ['over.png（文件过大，未内联）'],
    },
    {
      what: 'the page total reached exactly, then a larger refused and a smaller later one inlined',
      files: [['a.png', 2 * MIB], ['b.png', 2 * MIB], ['c.png', 2 * MIB - 10], ['d.png', 11], ['e.png', 10], ['f.png', 1]],
      refs: ['a.png', 'b.png', 'c.png', 'd.png', 'e.png', 'f.png'],
      inlined: [true, true, true, false, true, false], missing: ['d.png（文件过大，未内联）', 'f.png（文件过大，未内联）'],
    },
    {
      what: 'the same file named four times counts four times',
      files: [['same.png', 2 * MIB]],
      refs: ['same.png', 'img/same.png', 'SAME.png', 'same.png'],
      inlined: [true, true, true, false], missing: ['same.png（文件过大，未内联）'],
    },
  ];
  for (const c of cases) {
    const got = await file.app.page.evaluate(async ({ files, refs }) => {
      const r = await window.inline(refs.map((ref) => `<img src="${ref}">`).join(''),
        files.map(([name, size]) => [name, size, 'image/png']));
      const holder = document.createElement('template');
      holder.innerHTML = r.body;
      const imgs = [...holder.content.querySelectorAll('img')];
      return {
        inlined: imgs.map((img) => img.getAttribute('src').startsWith('data:image/png;base64,')),
        kept: imgs.filter((img) => !img.getAttribute('src').startsWith('data:')).map((img) => [img.getAttribute('src'), img.hasAttribute('data-zorv-missing')]),
        missing: r.missing,
      };
    }, c);
    assert.deepEqual(got.inlined, c.inlined, c.what);
    assert.deepEqual(got.missing, c.missing, c.what);
    assert.ok(got.kept.every(([, marked]) => !marked), `${c.what}: an oversized image keeps its path, no placeholder`);
  }
});

test('the placeholder: a well-formed image of the missing path, cut at 90 characters', async () => {
  const paths = [
    'img/logo.png',
    `${'a'.repeat(85)}&b&c<d>e.png`, // an ampersand near the cut
    'x'.repeat(89) + '😀' + 'tail', // a pair of code units across the cut
    '<script>alert(1)</script>"\'.png',
    'ctl\u0001\u0008\u000b\ufffe\ud800.png',
    '',
  ];
  const shown = await file.app.page.evaluate(async (list) => Promise.all(list.map(async (path) => {
    const url = HTMLEditor.missingImgPlaceholder(path);
    const prefix = 'data:image/svg+xml;charset=utf-8,';
    const encoded = url.slice(prefix.length);
    const svg = decodeURIComponent(encoded);
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    const img = new Image();
    img.src = url;
    await img.decode().catch(() => {});
    const rect = doc.querySelector('rect');
    const texts = [...doc.querySelectorAll('text')];
    return {
      prefix: url.startsWith(prefix),
      onlyEscapes: /^[A-Za-z0-9\-_.!~*'()%]*$/.test(encoded),
      wellFormed: !doc.querySelector('parsererror') && doc.documentElement.localName === 'svg',
      drawn: [img.naturalWidth, img.naturalHeight],
      frame: ['width', 'height', 'viewBox'].map((a) => doc.documentElement.getAttribute(a)),
      rect: ['x', 'y', 'width', 'height', 'rx', 'fill', 'stroke', 'stroke-dasharray'].map((a) => rect.getAttribute(a)),
      texts: texts.map((t) => [t.textContent, t.getAttribute('x'), t.getAttribute('y'), t.getAttribute('text-anchor'),
        t.getAttribute('font-family'), t.getAttribute('font-size'), t.getAttribute('fill')]),
    };
  })), paths);
  const expectedPath = [
    'img/logo.png',
    `${'a'.repeat(85)}&b&c<`,
    'x'.repeat(89) + '😀',
    '<script>alert(1)</script>"\'.png',
    'ctl.png',
    '',
  ];
  shown.forEach((s, i) => {
    assert.deepEqual(s, {
      prefix: true, onlyEscapes: true, wellFormed: true, drawn: [300, 110],
      frame: ['300', '110', '0 0 300 110'],
      rect: ['1', '1', '298', '108', '10', '#F5F7FB', '#C9D2E0', '6 5'],
      texts: [
        ['图片未能载入', '150', '46', 'middle', 'PingFang SC,sans-serif', '14', '#8A94A6'],
        [expectedPath[i], '150', '69', 'middle', 'Menlo,monospace', '10', '#AEB6C2'],
      ],
    }, JSON.stringify(paths[i]));
  });
});

test('stripping: what could run goes, throughout the page and inside templates; what is only seen stays', async () => {
  const html = `<html><head><base href="http://evil.example/"><script>alert(1)</script><style>p{}</style></head>
    <body onload="alert(1)"><script src="a.js"></script><noscript><p>ns</p></noscript><iframe src="x.html"></iframe>
    <object data="a.swf"></object><embed src="a.swf"><svg><script>alert(2)</script><a href="javascript:alert(3)"><text>s</text></a></svg>
    <p ONCLICK="a()" onMouseOver="b()" class="keep" data-on="kept" title="on top">text</p>
    <a href=" javascript:alert(4)">j</a><a href="data:text/html,<script>alert(5)</script>">d</a><a href="https://ok.example/">ok</a>
    <img src="data:text/html;base64,PHNjcmlwdD5hbGVydCg2KTwvc2NyaXB0Pg==" alt="x"><img src="data:image/png;base64,AAAA">
    <img srcset="ok.png 1x, data:text/html,x 2x"><form action="javascript:alert(7)"><button formaction="javascript:alert(8)">b</button></form>
    <template><img src="x" onerror="alert(9)"><script>alert(10)</script><a href="javascript:alert(11)">t</a></template></body></html>`;
  const result = await inline(html, []);
  assert.equal(result.body.replace(/\s+</g, '<').trim(),
    '<svg><a><text>s</text></a></svg>' +
    '<p class="keep" data-on="kept" title="on top">text</p>' +
    '<a>j</a><a>d</a><a href="https://ok.example/">ok</a>' +
    '<img alt="x"><img src="data:image/png;base64,AAAA">' +
    '<img><form><button>b</button></form>' +
    '<template><img src="x"><a>t</a></template>');
  assert.equal(result.css, '\np{}');
});

test('a linked sheet cannot end its style element and smuggle markup into the body', async () => {
  const result = await inline('<p>a</p><link rel="stylesheet" href="evil.css"><p>b</p>',
    [['evil.css', 'p{color:red}</STYLE><script>alert(1)</script><img src=x onerror=alert(2)>']]);
  const reparsed = await file.app.page.evaluate((body) => {
    const holder = document.createElement('template');
    holder.innerHTML = body;
    return [...holder.content.children].map((el) => el.localName);
  }, result.body);
  assert.deepEqual(reparsed, ['p', 'style', 'p']);
  assert.ok(!/<\/style/i.test(result.css), 'the style text holds no closing tag');
  assert.deepEqual(file.app.problems(), []);
});
