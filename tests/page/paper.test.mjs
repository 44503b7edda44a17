// The document paper: computed styles of a rendered document on the sheet,
// on screen and in print, inside the application and in a bare page that
// loads only the paper sheet (as a standalone export does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile } from '../support/page.mjs';

// A document exercising the rules checked below. Rendered by the engine in
// the application page, then shown in the paper through an inert parse.
const DOC = `# First heading

Some text with a [link](https://example.org) and \`code\`.

## Second heading

- one
  - two
    - three
      - four

1. a
   1. b

- [ ] open
- [x] done
- [ ] parent
  - [x] ticked child
  - [ ] open child

> ## Quote heading
>
> > inner quote

> plain quote

| # Cell heading | b |
|---|---|
| averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongword | x |

\`\`\`JS
const veryLongLine = "${'x'.repeat(300)}";
\`\`\`

\`\`\`
no language
\`\`\`

<h3>Heading without id</h3>

Last paragraph.`;

const NOT_SCRIPT = '/* nothing runs */';

let html;  // DOC rendered by the engine
// `app`: the application page, editors stood down so the paper is ours;
// `bare`: a page with only the paper sheet, served from the app's origin,
// so that the sheet's rules can be read.
const file = pagesForFile({
  app: { stubs: { 'assets/js/md.js': NOT_SCRIPT, 'assets/js/html.js': NOT_SCRIPT } },
  bare: { goto: false },
}, async ({ env, app, bare }) => {
  html = await app.page.evaluate((src) => MdEngine.render(src), DOC);
  const bareUrl = `${env.server.origin}/bare-paper.html`;
  await bare.page.route(bareUrl, (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: '<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="assets/css/paper.css">' +
      '</head><body><div id="paper" class="doc-paper"></div></body></html>',
  }));
  await bare.page.goto(bareUrl);
});

// Puts markup into an element the way a careful preview would: parsed in an
// inert document, stripped of anything that runs, then moved in.
async function show(page, selector, markup) {
  await page.evaluate(([sel, m]) => {
    const doc = new DOMParser().parseFromString(m, 'text/html');
    doc.querySelectorAll('script, iframe, object, embed').forEach((n) => n.remove());
    doc.querySelectorAll('*').forEach((n) => {
      for (const a of [...n.attributes]) if (/^on/i.test(a.name)) n.removeAttribute(a.name);
    });
    document.querySelector(sel).replaceChildren(...[...doc.body.childNodes].map((n) => document.adoptNode(n)));
  }, [selector, markup]);
}

// Reads the styles that matter from the paper at `selector`.
function readPaper(page, selector) {
  return page.evaluate((sel) => {
    const paper = document.querySelector(sel);
    const cs = (el, pseudo) => getComputedStyle(el, pseudo);
    const q = (s) => paper.querySelector(s);
    const qa = (s) => [...paper.querySelectorAll(s)];
    const item = (text) => qa('li.task-list-item').find((li) => li.querySelector('label')?.textContent.trim() === text);
    const px = (v) => Math.round(parseFloat(v) * 100) / 100;
    const lists = qa('ul').filter((u) => !u.classList.contains('contains-task-list'));
    const quotes = qa('blockquote');
    const pres = qa('pre');
    const table = q('table');
    const paperBox = paper.getBoundingClientRect();
    const pad = parseFloat(cs(paper).paddingRight);
    return {
      box: {
        background: cs(paper).backgroundColor,
        maxWidth: cs(paper).maxWidth,
        padding: cs(paper).padding,
        radius: cs(paper).borderRadius,
        shadow: cs(paper).boxShadow,
        fontSize: cs(paper).fontSize,
        lineHeight: cs(paper).lineHeight,
        color: cs(paper).color,
        letterSpacing: px(cs(paper).letterSpacing),
        overflowWrap: cs(paper).overflowWrap,
        fontFamilyInherited: cs(paper).fontFamily === cs(paper.parentElement).fontFamily,
      },
      edges: {
        firstTop: cs(paper.firstElementChild).marginTop,
        lastBottom: cs(paper.lastElementChild).marginBottom,
        quoteHeadingTop: cs(quotes[0].firstElementChild).marginTop,
        quoteParagraphTop: cs(quotes[2].firstElementChild).marginTop,
        cellHeadingTop: cs(q('td, th').firstElementChild || q('th')).marginTop,
        laterH2Top: px(cs(q('h2:not(:first-child)')).marginTop),
      },
      markers: lists.slice(0, 4).map((u) => cs(u).listStyleType),
      nestedOl: [cs(qa('ol')[0]).listStyleType, cs(qa('ol')[1]).listStyleType],
      markerColor: cs(q('li'), '::marker').color,
      tasks: ['open', 'done', 'parent', 'ticked child', 'open child'].map((t) => {
        const li = item(t);
        const style = cs(li);
        return [t, style.listStyleType, style.color, style.textDecorationLine];
      }),
      box15: (() => { const b = q('li.task-list-item input').getBoundingClientRect(); return [b.width, b.height]; })(),
      quotes: [quotes[0], quotes[1]].map((b) => [cs(b).borderLeftColor, cs(b).backgroundColor, cs(b).borderLeftWidth]),
      label: [cs(pres[0], '::before'), cs(pres[1], '::before')].map((s) =>
        [s.content, s.position, s.top, s.right, s.fontSize, s.color, s.display]),
      preBackground: cs(pres[0]).backgroundColor,
      longLineScrolls: pres[0].scrollWidth > pres[0].clientWidth + 50,
      codeWhiteSpace: cs(pres[0].querySelector('code')).whiteSpace,
      tableInside: table.getBoundingClientRect().right <= paperBox.right - pad + 0.5,
      scrollMargins: [cs(q('h1[id]')).scrollMarginTop, cs(q('h3:not([id])')).scrollMarginTop],
    };
  }, selector);
}

function assertScreen(r, where) {
  assert.deepEqual(r.box, {
    background: 'rgb(255, 255, 255)',
    maxWidth: '820px',
    padding: '46px 54px 58px',
    radius: '3px',
    shadow: 'rgba(16, 24, 40, 0.06) 0px 1px 4px 0px, rgba(16, 24, 40, 0.12) 0px 12px 32px -8px',
    fontSize: '16px',
    lineHeight: '29.6px',
    color: 'rgb(36, 41, 47)',
    letterSpacing: 0.19,
    overflowWrap: 'anywhere',
    fontFamilyInherited: true,
  }, `${where}: the sheet`);
  assert.deepEqual(r.edges, {
    firstTop: '0px',
    lastBottom: '0px',
    quoteHeadingTop: '0px',
    quoteParagraphTop: '12px',
    cellHeadingTop: '0px',
    laterH2Top: 39.74, // 1.8em of 1.38em of 16px
  }, `${where}: edges`);
  assert.deepEqual(r.markers, ['disc', 'circle', 'square', 'square'], `${where}: bullet markers by level`);
  assert.deepEqual(r.nestedOl, ['decimal', 'lower-alpha'], `${where}: numbered in numbered`);
  assert.equal(r.markerColor, 'rgb(107, 114, 128)', `${where}: marker colour`);
  const normal = 'rgb(36, 41, 47)';
  const ticked = 'rgb(156, 163, 175)';
  assert.deepEqual(r.tasks, [
    ['open', 'none', normal, 'none'],
    ['done', 'none', ticked, 'line-through'],
    ['parent', 'none', normal, 'none'],
    ['ticked child', 'none', ticked, 'line-through'],
    ['open child', 'none', normal, 'none'],
  ], `${where}: task items`);
  assert.deepEqual(r.box15, [15, 15], `${where}: checkbox size`);
  assert.deepEqual(r.quotes, [
    ['rgb(29, 78, 216)', 'rgb(245, 248, 255)', '3px'],
    ['rgb(166, 192, 248)', 'rgb(250, 251, 255)', '3px'],
  ], `${where}: quote and inner quote`);
  assert.deepEqual(r.label[0], ['"JS"', 'absolute', '7px', '12px', '11px', 'rgb(156, 163, 175)', 'block'],
    `${where}: the language label`);
  assert.equal(r.label[1][0], 'none', `${where}: no label without data-lang`);
  assert.equal(r.preBackground, 'rgb(246, 248, 250)', `${where}: a coloured block keeps its grey`);
  assert.equal(r.longLineScrolls, true, `${where}: a long code line scrolls`);
  assert.equal(r.codeWhiteSpace, 'pre', `${where}: code does not wrap on screen`);
  assert.equal(r.tableInside, true, `${where}: a table with a long word stays on the paper`);
  assert.deepEqual(r.scrollMargins, ['20px', '16px'], `${where}: jump targets`);
}

test('the paper on screen, in the application and on its own', async () => {
  await file.app.page.evaluate(() => document.getElementById('md-split').classList.add('mode-preview'));
  await show(file.app.page, '#md-preview', html);
  await show(file.bare.page, '#paper', html);
  assertScreen(await readPaper(file.app.page, '#md-preview'), 'app');
  assertScreen(await readPaper(file.bare.page, '#paper'), 'bare');

  // In the application the sheet is centred on its canvas and at least as
  // tall as it.
  const placement = await file.app.page.evaluate(() => {
    const paper = document.getElementById('md-preview').getBoundingClientRect();
    const pane = document.getElementById('md-preview-pane');
    const inner = pane.getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(pane).paddingLeft);
    return {
      width: paper.width,
      left: Math.round(paper.left - inner.left - padding),
      right: Math.round(inner.right - padding - paper.right - (pane.offsetWidth - pane.clientWidth)),
    };
  });
  assert.equal(placement.width, 820);
  assert.ok(Math.abs(placement.left - placement.right) <= 1, JSON.stringify(placement));
});

test('an empty preview is a blank sheet; the placeholder is the HTML editor\'s alone', async () => {
  const page = file.app.page;
  await page.evaluate(() => {
    document.getElementById('md-preview').replaceChildren();
    document.getElementById('view-html').classList.remove('hidden');
    document.getElementById('html-editor').replaceChildren();
  });
  const result = await page.evaluate(() => {
    const pane = document.getElementById('md-preview-pane');
    const paper = document.getElementById('md-preview');
    const editor = document.getElementById('html-editor');
    return {
      previewBefore: getComputedStyle(paper, '::before').content,
      fillsPane: paper.getBoundingClientRect().height >= pane.clientHeight - 2 * parseFloat(getComputedStyle(pane).paddingTop) - 1,
      editorBefore: [getComputedStyle(editor, '::before').content, getComputedStyle(editor, '::before').color,
        getComputedStyle(editor, '::before').pointerEvents],
      placeholder: editor.getAttribute('data-placeholder'),
      outline: getComputedStyle(editor).outlineStyle,
    };
  });
  await page.evaluate(() => document.getElementById('view-html').classList.add('hidden'));
  assert.equal(result.previewBefore, 'none');
  assert.equal(result.fillsPane, true, 'the sheet is as tall as its canvas');
  assert.deepEqual(result.editorBefore, [JSON.stringify(result.placeholder), 'rgb(169, 176, 187)', 'none']);
  assert.equal(result.outline, 'none');
});

test('on paper the sheet flattens and code wraps', async () => {
  await show(file.bare.page, '#paper', html);
  await file.bare.page.emulateMedia({ media: 'print' });
  try {
    const r = await file.bare.page.evaluate(() => {
      const paper = document.getElementById('paper');
      const cs = (el, pseudo) => getComputedStyle(el, pseudo);
      const q = (s) => paper.querySelector(s);
      const pre = q('pre[data-lang]');
      const link = q('p a');
      return {
        box: ['maxWidth', 'margin', 'padding', 'borderRadius', 'boxShadow', 'minHeight', 'fontSize', 'lineHeight', 'color']
          .map((k) => cs(paper)[k]),
        heading: [cs(q('h1')).breakAfter, cs(q('h1')).breakInside],
        paragraph: [cs(q('p')).orphans, cs(q('p')).widows],
        splittable: ['pre', 'blockquote', 'table', 'ul', 'ol', 'li'].map((s) => cs(q(s)).breakInside),
        pre: [cs(pre).whiteSpace, cs(pre).wordBreak, cs(pre).backgroundColor, cs(pre).printColorAdjust,
          cs(pre.querySelector('code')).whiteSpace],
        wraps: pre.scrollWidth <= pre.clientWidth + 1,
        exact: ['th', 'blockquote', 'code', 'pre'].map((s) => cs(q(s)).printColorAdjust),
        link: [cs(link).color, cs(link).borderBottomStyle, cs(link).backgroundColor],
        label: cs(pre, '::before').display,
        important: (() => {
          const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith('/paper.css'));
          const media = [...sheet.cssRules].find((rule) => rule.media && rule.media.mediaText === 'print');
          const rule = [...media.cssRules].find((x) => x.selectorText === '.doc-paper');
          return ['max-width', 'margin-top', 'padding-left', 'border-top-left-radius', 'box-shadow', 'min-height']
            .map((p) => rule.style.getPropertyPriority(p));
        })(),
      };
    });
    assert.deepEqual(r, {
      box: ['none', '0px', '0px', '0px', 'none', '0px', '14px', '23.8px', 'rgb(0, 0, 0)'],
      heading: ['avoid', 'avoid'],
      paragraph: ['2', '2'],
      splittable: ['auto', 'auto', 'auto', 'auto', 'auto', 'auto'],
      pre: ['pre-wrap', 'break-all', 'rgb(246, 248, 250)', 'exact', 'pre-wrap'],
      wraps: true,
      exact: ['exact', 'exact', 'exact', 'exact'],
      link: ['rgb(31, 41, 55)', 'none', 'rgba(0, 0, 0, 0)'],
      label: 'none',
      important: Array(6).fill('important'),
    });
  } finally {
    await file.bare.page.emulateMedia({ media: null });
  }
});

test('the sheet stands on its own and only styles the paper', async () => {
  const rules = await file.bare.page.evaluate(() => {
    const sheet = [...document.styleSheets].find((s) => s.href && s.href.endsWith('/paper.css'));
    const out = [];
    const walk = (list, media) => {
      for (const rule of list) {
        if (rule.cssRules && !rule.selectorText) walk(rule.cssRules, rule.media?.mediaText);
        else out.push({ media, selectors: rule.selectorText.split(',').map((s) => s.trim()), text: rule.cssText });
      }
    };
    walk(sheet.cssRules);
    return out;
  });
  assert.ok(rules.length > 50);
  const outside = rules.flatMap((r) => r.selectors).filter((s) => !/^(\.doc-paper|#html-editor)\b/.test(s));
  assert.deepEqual(outside, []);
  assert.deepEqual(rules.filter((r) => r.text.includes('var(')).map((r) => r.text), [], 'no custom properties');
  const families = rules.filter((r) => /font-family/.test(r.text)).flatMap((r) => r.selectors);
  assert.deepEqual(families.sort(), ['.doc-paper code', '.doc-paper kbd'], 'only code and keys get a font');
});
