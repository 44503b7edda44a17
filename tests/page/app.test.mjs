// App: views, the hand-over between editors, start-up, the site link and the
// support modal. The editors are stand-ins served in place of their files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pagesForFile } from '../support/page.mjs';
import { waitFor } from '../support/wait.mjs';

const SITE = 'https://www.qelnor.example/';

// Stand-in editors that record what the frame asks of them.
const MD_STANDIN = `
window.editorLog = window.editorLog || [];
window.MD = {
  init() { editorLog.push(['MD.init', !!(window.App && App.toMdEditor && App.toHtmlEditor && App.openUrl)]); },
  loadExternal(...args) { editorLog.push(['MD.loadExternal', ...args]); },
};`;
const HTML_STANDIN = `
window.editorLog = window.editorLog || [];
window.HTMLEditor = {
  init() { editorLog.push(['HTMLEditor.init']); },
  loadDoc(...args) { editorLog.push(['HTMLEditor.loadDoc', ...args]); },
};`;
const MD_THROWS = `window.MD = { init() { throw new Error('md init failed'); }, loadExternal() {} };`;
const STANDINS = { 'assets/js/md.js': MD_STANDIN, 'assets/js/html.js': HTML_STANDIN };

// Records window.open and focus() calls, passing them through.
function spies() {
  window.openCalls = [];
  const open = window.open;
  window.open = function (...args) { window.openCalls.push(args); return open.apply(this, args); };
  window.focusCalls = [];
  const focus = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function (...args) {
    window.focusCalls.push([this.className, args[0]]);
    return focus.apply(this, args);
  };
  window.addEventListener('keydown', (e) => { window.lastKey = [e.key, e.defaultPrevented]; });
}

// A stand-in native bridge whose open_url answer the test picks.
function bridge() {
  window.bridgeCalls = [];
  window.openUrlMode = 'resolve';
  window.ZorvaneBridge = {
    invoke(command, args) {
      window.bridgeCalls.push([command, args]);
      if (window.openUrlMode === 'throw') throw new Error('no channel');
      return window.openUrlMode === 'reject' ? Promise.reject('Operation not supported') : Promise.resolve(null);
    },
  };
}

// `main`: stand-in editors, plain browser.
const file = pagesForFile({ main: { stubs: STANDINS, init: [spies] } }, ({ main }) =>
  main.context.route(`${SITE}**`, (route) => route.fulfill({ contentType: 'text/html', body: '<p>site</p>' })));

const state = (page) => page.evaluate(() => ({
  visible: ['view-md', 'view-html'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
  active: [...document.querySelectorAll('.tab.active')].map((t) => t.id),
}));

test('start-up: Markdown workbench first, then the HTML editor, with App ready', async () => {
  const { page } = file.main;
  assert.deepEqual(await page.evaluate(() => editorLog), [['MD.init', true], ['HTMLEditor.init']]);
  assert.deepEqual(await state(page), { visible: ['view-md'], active: ['tab-md'] });
  assert.deepEqual(file.main.problems(), []);
});

test('the tabs switch views', async () => {
  const { page } = file.main;
  await page.click('#tab-html');
  assert.deepEqual(await state(page), { visible: ['view-html'], active: ['tab-html'] });
  await page.click('#tab-html');
  assert.deepEqual(await state(page), { visible: ['view-html'], active: ['tab-html'] });
  await page.click('#tab-md');
  assert.deepEqual(await state(page), { visible: ['view-md'], active: ['tab-md'] });
});

test('the hand-over calls the other editor with default titles and shows its view', async () => {
  const { page } = file.main;
  const cases = [
    ['toHtmlEditor', [null, null], ['HTMLEditor.loadDoc', '未命名网页', ''], 'html'],
    ['toMdEditor', ['', ''], ['MD.loadExternal', '未命名文档', ''], 'md'],
    ['toHtmlEditor', ['', '<p>正文</p>'], ['HTMLEditor.loadDoc', '未命名网页', '<p>正文</p>'], 'html'],
    ['toMdEditor', [undefined, undefined], ['MD.loadExternal', '未命名文档', ''], 'md'],
    ['toHtmlEditor', ['周报', '<h1>周报</h1>'], ['HTMLEditor.loadDoc', '周报', '<h1>周报</h1>'], 'html'],
    ['toMdEditor', ['来自 HTML', '# 标题\n'], ['MD.loadExternal', '来自 HTML', '# 标题\n'], 'md'],
  ];
  for (const [op, args, call, view] of cases) {
    const result = await page.evaluate(([o, a]) => {
      const before = editorLog.length;
      const returned = App[o](...a);
      return { returned: returned === undefined, calls: editorLog.slice(before) };
    }, [op, args]);
    assert.deepEqual(result, { returned: true, calls: [call] }, `${op}(${JSON.stringify(args)})`);
    assert.deepEqual(await state(page), { visible: [`view-${view}`], active: [`tab-${view}`] }, op);
  }
});

test('a missing or failing editor leaves a working frame and the other editor running', async () => {
  const cases = [
    ['Markdown workbench missing', { 'assets/js/md.js': '', 'assets/js/html.js': HTML_STANDIN }, []],
    ['both editors missing', { 'assets/js/md.js': '', 'assets/js/html.js': '' }, []],
    ['Markdown workbench fails to start', { 'assets/js/md.js': MD_THROWS, 'assets/js/html.js': HTML_STANDIN },
      ['md init failed']],
  ];
  const apps = await Promise.all(cases.map(([, stubs]) => file.env.open({ stubs })));
  for (const [i, [what, stubs, errors]] of cases.entries()) {
    const app = apps[i];
    const { page } = app;
    const log = await page.evaluate(() => window.editorLog || []);
    const expectHtml = stubs['assets/js/html.js'] ? [['HTMLEditor.init']] : [];
    assert.deepEqual(log, expectHtml, what);
    await page.click('#tab-html');
    await page.evaluate(() => App.toMdEditor('a', 'b'));
    assert.deepEqual(await state(page), { visible: ['view-md'], active: ['tab-md'] }, what);
    assert.deepEqual(app.problems(), errors, what);
    await app.close();
  }
});

test('the support modal opens from its button and closes by ×, backdrop and Escape', async () => {
  const { page } = file.main;
  const shown = () => page.$eval('#support-root', (n) => !n.classList.contains('hidden'));
  const open = async () => {
    await page.evaluate(() => { window.focusCalls = []; });
    await page.click('#btn-support');
    assert.equal(await shown(), true);
  };

  await open();
  const focus = await page.evaluate(() => ({ active: document.activeElement.className, calls: window.focusCalls }));
  assert.deepEqual(focus, {
    active: 'modal-card support-card',
    calls: [['modal-card support-card', { preventScroll: true }]],
  }, 'the card takes the focus without scrolling; the close button does not');
  assert.equal(await page.$eval('.modal-card', (n) => getComputedStyle(n).outlineStyle), 'none');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'support-close', 'Tab reaches the close button');

  await page.click('#support-close');
  assert.equal(await shown(), false, '×');

  await open();
  await page.mouse.click(8, 400);
  assert.equal(await shown(), false, 'backdrop');

  await open();
  await page.locator('.support-card').click();
  assert.equal(await shown(), true, 'a press on the card keeps it open');
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false, 'Escape');
  assert.deepEqual(await page.evaluate(() => window.lastKey), ['Escape', false], 'Escape is not cancelled');

  // Escape with the modal hidden changes nothing.
  await page.keyboard.press('Escape');
  assert.equal(await shown(), false);
  assert.deepEqual(await state(page), { visible: ['view-md'], active: ['tab-md'] });
});

test('Escape closes both an in-page dialog and the support modal below it', async () => {
  const { page } = file.main;
  await page.click('#btn-support');
  const answer = page.evaluate(() => UI.alert('保存失败：磁盘已满'));
  await page.waitForSelector('.ui-overlay');
  const onTop = await page.evaluate(() => !!document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.ui-box'));
  assert.equal(onTop, true, 'the dialog shows above the modal');
  await page.keyboard.press('Escape');
  assert.equal(await answer, false);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('support-root').classList.contains('hidden'),
    document.querySelectorAll('.ui-overlay').length,
  ]), [true, 0]);
});

test('the site link opens a new tab in a plain browser and leaves the page where it is', async () => {
  const { page } = file.main;
  const href = await page.$eval('#site-link', (a) => a.getAttribute('href'));
  assert.equal(href, SITE);
  await page.evaluate(() => { window.openCalls = []; });
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#site-link')]);
  await popup.waitForLoadState();
  assert.equal(popup.url(), SITE);
  assert.equal(page.url(), file.main.page.url());
  assert.match(page.url(), /\/index\.html$/);
  assert.deepEqual(await page.evaluate(() => window.openCalls), [[SITE, '_blank', 'noopener']]);
  assert.equal(await page.evaluate(() => typeof App.openUrl), 'function');
  await popup.close();
});

test('with the native bridge the site goes to open_url, and to a new tab when that fails', async () => {
  const app = await file.env.open({ stubs: STANDINS, init: [bridge, spies] });
  const { page } = app;
  await app.context.route(`${SITE}**`, (route) => route.fulfill({ contentType: 'text/html', body: '<p>site</p>' }));
  const popups = [];
  page.on('popup', (p) => popups.push(p));

  for (const [mode, opened] of [['resolve', []], ['reject', [[SITE, '_blank', 'noopener']]],
    ['throw', [[SITE, '_blank', 'noopener']]]]) {
    await page.evaluate((m) => { window.openUrlMode = m; window.bridgeCalls = []; window.openCalls = []; }, mode);
    await page.click('#site-link');
    // A refusal's fallback opens its tab once the rejection has settled.
    await waitFor(() => page.evaluate((n) => window.openCalls.length >= n, opened.length), `the ${mode} fallback`);
    const seen = await page.evaluate(() => ({ bridge: window.bridgeCalls, opened: window.openCalls }));
    assert.deepEqual(seen, { bridge: [['open_url', { url: SITE }]], opened }, mode);
  }
  await waitFor(() => popups.length >= 2, 'both new tabs');
  assert.equal(popups.length, 2, 'one new tab per fallback');
  assert.match(page.url(), /\/index\.html$/);
  assert.deepEqual(app.problems(), []);
  await app.close();
});
