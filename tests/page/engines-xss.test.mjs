// The conversion engines against the known attack vectors and obfuscated
// script addresses: whatever goes in, the Markdown and the kept blocks that
// come out must run nothing, however they are rendered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageForFile } from '../support/page.mjs';
import { waitFor } from '../support/wait.mjs';
import { VECTORS, ofSweep, recordersScript, provokeAndInspect, ranAfter } from '../support/xss.mjs';

const file = pageForFile({ init: [recordersScript] }, async ({ env, app }) => {
  // Clicking a harmless link must not take the page away: a 204 answer keeps
  // the browser where it is. Script addresses make no request and still run.
  await app.page.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest()) return route.fulfill({ status: 204 });
    if (!request.url().startsWith(env.server.origin)) return route.abort();
    return route.continue();
  });
  app.context.on('page', (popup) => { app.popups = (app.popups || 0) + 1; popup.close(); });
});

// Vectors also go in wrapped in a flex row of two unit-like boxes, so that
// they are carried over as kept blocks when the whole stays small enough.
const KEEP_CSS = '.kx{display:flex;gap:4px}';

// Every output, through every engine and both renderers, in one page call;
// renderings that came out the same are checked once.
function convertAll({ vectors, keepCss }) {
  const md = window.markdownit({ html: true, linkify: true });
  // Let every destination through: the converter's output alone must be safe.
  md.validateLink = () => true;
  const renderings = new Set();
  let kept = 0;
  for (const payload of vectors) {
    const wrapped = `<div class="kx"><div><b>甲</b> one</div><div><b>乙</b> two</div>${payload}</div>`;
    const sample = HTMLEditor.compareLayoutModes(wrapped, keepCss);
    const markdown = [
      HTMLEditor.htmlToMd(payload),
      HTMLEditor.htmlToMd(payload, { layoutMode: 'keep', css: keepCss }),
      HTMLEditor.htmlToMd(wrapped, { layoutMode: 'keep', css: keepCss }),
    ];
    if (sample) {
      kept++;
      markdown.push(sample.plainMd, sample.keepHtml);
      renderings.add(sample.keepHtml);
    }
    for (const text of markdown) {
      renderings.add(md.render(text));
      if (window.MdEngine) renderings.add(MdEngine.render(text));
    }
  }
  return { renderings: [...renderings], kept };
}

// Read in an inert document: anything that could run, wherever it stands.
function staticFindings(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const found = [];
  const compact = (v) => String(v).replace(/[\u0000-\u0020\u007f-\u00a0\u200b-\u200f\ufeff]+/g, '').toLowerCase();
  const IMAGE_ATTR = (el, name) => (/^(img|source)$/i.test(el.localName) && /^(src|srcset)$/.test(name)) ||
    (/^(image|feimage)$/i.test(el.localName) && /(^|:)href$/.test(name));
  // Read through the prototypes: a form's named fields shadow its properties.
  const attributesOf = Object.getOwnPropertyDescriptor(Element.prototype, 'attributes').get;
  for (const el of doc.querySelectorAll('*')) {
    if (/^(script|iframe|frame|frameset|object|embed|applet|link|meta|base|portal|style|template|animate|set)$/i.test(el.localName)) {
      found.push(`element <${el.localName}>`);
    }
    for (const attr of attributesOf.call(el)) {
      const name = attr.name.toLowerCase();
      const value = compact(attr.value);
      if (name.startsWith('on') || name === 'srcdoc') found.push(`<${el.localName} ${name}>`);
      if (/(javascript|vbscript|livescript|mocha):/.test(value)) found.push(`<${el.localName} ${name}="${attr.value.slice(0, 50)}">`);
      const imageOnly = !/data:(?!image\/)/.test(value);
      if (/data:/.test(value) && !((IMAGE_ATTR(el, name) || name === 'style') && imageOnly)) {
        found.push(`<${el.localName} ${name}> with data: "${attr.value.slice(0, 50)}"`);
      }
    }
  }
  return found;
}

test('every attack vector converts, in both modes and as a kept block, to something that runs nothing', async () => {
  const { page } = file.app;
  const payloads = VECTORS.map((v) => v.payload);
  const { renderings, kept } = await page.evaluate(convertAll, { vectors: payloads, keepCss: KEEP_CSS });
  assert.ok(kept > ofSweep(100), `only ${kept} vectors went through a kept block`);

  // Nothing runnable in any rendering, read statically first.
  const findings = await page.evaluate(({ renderings, check }) => {
    const staticCheck = new Function(`return (${check})`)();
    return renderings.flatMap((h) => staticCheck(h).map((f) => `${f} in ${h.slice(0, 80)}`));
  }, { renderings, check: staticFindings.toString() });
  assert.deepEqual(findings, []);

  // Then alive: every rendering put into the page, left to load, then
  // everything clicked, focused and submitted. No recorder may fire and no
  // window may open.
  const root = await page.evaluateHandle((renderings) => {
    const el = document.createElement('div');
    el.innerHTML = renderings.join('\n');
    document.body.appendChild(el);
    return el;
  }, renderings);
  assert.deepEqual(await ranAfter(page, 300), []);
  assert.deepEqual(await page.evaluate(provokeAndInspect, root), []);
  assert.deepEqual(await ranAfter(page, 400), []);
  assert.equal(file.app.popups || 0, 0);
  await root.evaluate((el) => el.remove());
});

test('obfuscated script addresses never survive, as links, images or link syntax in text', async () => {
  const cases = [
    '<a href="javascript:alert(1)">a</a>',
    '<a href=" &#14; javascript:alert(1)">a</a>',
    '<a href="jav&#x09;ascript:alert(1)">a</a>',
    '<a href="JaVaScRiPt&colon;alert(1)">a</a>',
    '<a href="javascript&amp;#58;alert(1)">a</a>',
    '<a href="java\\script:alert(1)">a</a>',
    '<a href="vbscript:msgbox(1)">a</a>',
    '<a href="data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;">a</a>',
    '<a href="x) <img src=x onerror=alert(1)> (">a</a>',
    '<img src="javascript:alert(1)" alt="i">',
    '<img src="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==" alt="i">',
    '<p>[t](javascript:alert(1)) [u]( &#106;avascript:alert(1)) [v](<javascript:alert(1)>) [w](data:text/html,x)</p>',
    '<p>[ref]</p><p>[ref]: javascript:alert(1)</p>',
    '<p>[x]<span>(javascript:alert(1))</span></p>',
    '<p>&lt;javascript:alert(1)&gt; &lt;a href="javascript:alert(1)"&gt;x&lt;/a&gt;</p>',
    '<p>a&lt;<span>img src=x onerror=alert(1)&gt;</span></p>',
    '<p>&lt;img src=\'&gt;<span>\' onerror=alert(1)&gt;</span></p>',
    '<p>&lt;im<!-- -->g src=x onerror=alert(1)&gt;</p>',
    '<p><code>`&lt;img src=x onerror=alert(1)&gt;`</code> and `<code>x</code></p>',
    '<pre>```\n&lt;img src=x onerror=alert(1)&gt;\n```</pre>',
    '<blockquote><pre>a\n\n&lt;b title=\'&gt;</pre></blockquote><p>\' onmouseover=alert(1) x=</p>',
    '<p>&lt;div&gt;</p><pre>&lt;b title=\'&gt;\n</pre><p>\' onclick=alert(1)//</p>',
  ];
  const { page } = file.app;
  const rendered = await page.evaluate((cases) => {
    const md = window.markdownit({ html: true, linkify: true });
    md.validateLink = () => true;
    return cases.map((html) => {
      const text = HTMLEditor.htmlToMd(html);
      return { text, html: md.render(text) + (window.MdEngine ? MdEngine.render(text) : '') };
    });
  }, cases);
  const findings = await page.evaluate(({ rendered, check }) => {
    const staticCheck = new Function(`return (${check})`)();
    return rendered.flatMap((r) => staticCheck(r.html).map((f) => `${JSON.stringify(r.text)}: ${f}`));
  }, { rendered, check: staticFindings.toString() });
  assert.deepEqual(findings, []);
  await page.evaluate((rendered) => {
    const root = document.createElement('div');
    root.id = 'rendered-cases';
    root.innerHTML = rendered.map((r) => r.html).join('\n');
    document.body.appendChild(root);
  }, rendered);
  // A handler left on an image would fire as it fails to load.
  await waitFor(() => page.evaluate(() => [...document.querySelectorAll('#rendered-cases img')].every((img) => img.complete)),
    'the images to load or fail');
  const live = await page.evaluate(() => {
    const root = document.getElementById('rendered-cases');
    for (const el of root.querySelectorAll('a, img, b, strong, div, span, p, code')) {
      el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      el.click();
    }
    root.remove();
    return true;
  });
  assert.equal(live, true);
  assert.deepEqual(await ranAfter(page, 300), []);
  // The harmless part of each stays readable.
  assert.match(rendered[0].text, /^\[a\]\(\)\n$/);
  assert.match(rendered[11].text, /\[t\]\\\(javascript:alert\(1\)\)/);
  assert.match(rendered[15].text, /^a&lt;img src=x onerror=alert\(1\)>\n$/);
});
