// What the Markdown workbench takes from the HTML side (the style scoper,
// the conversion of pages) loads before it, so it works whether or not the
// HTML editor itself is there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setUp } from '../support/page.mjs';

let env;
let app;
before(async () => {
  env = await setUp();
  app = await env.open({ stubs: { 'assets/js/html.js': '' } });
});
after(async () => { await env?.close(); });

test('without the HTML editor, document styles still style the paper and nothing around it', async () => {
  const r = await app.page.evaluate(async () => {
    MDText.replaceRange(0, MDText.length(),
      '# Styled\n\n<style>\nh1 { color: rgb(1, 2, 3) } .doc-list { display: none }\n</style>\n\ntext');
    await MD.whenRendered();
    const style = document.querySelector('#md-preview style');
    return {
      editorMissing: typeof HTMLEditor,
      sheet: style ? style.textContent.trim() : null,
      heading: getComputedStyle(document.querySelector('#md-preview h1')).color,
      list: getComputedStyle(document.querySelector('.doc-list')).display,
    };
  });
  assert.equal(r.editorMissing, 'undefined');
  assert.match(r.sheet, /^#md-preview h1 \{/);
  assert.equal(r.heading, 'rgb(1, 2, 3)');
  assert.notEqual(r.list, 'none');
  assert.deepEqual(app.problems(), []);
});

test('without the HTML editor, a page opened in the Markdown workbench is converted', async () => {
  const markdown = await app.page.evaluate(async () => {
    const page = '<html><body><h2>标题</h2><p>一段 <b>粗体</b></p></body></html>';
    await MD.openFiles([new File([page], 'page.html', { type: 'text/html' })]);
    return MDText.getText();
  });
  assert.equal(markdown, '## 标题\n\n一段 **粗体**\n');
  assert.deepEqual(app.problems(), []);
});
