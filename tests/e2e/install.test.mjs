// The program as the desktop meets it once installed: the files an install
// lays down, the menu entry and store listing that desktop tools accept, and
// a Debian package built from the same rules.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ROOT } from '../support/program.mjs';

const BUILD = join(ROOT, 'build');
const APP_ID = 'com.qelnor.zorvane';
const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', ...options });

const EXPECTED = [
  'usr/bin/zorvane',
  `usr/share/applications/${APP_ID}.desktop`,
  `usr/share/metainfo/${APP_ID}.metainfo.xml`,
  `usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
  `usr/share/icons/hicolor/32x32/apps/${APP_ID}.png`,
  `usr/share/icons/hicolor/128x128/apps/${APP_ID}.png`,
  `usr/share/icons/hicolor/256x256/apps/${APP_ID}.png`,
];

function filesUnder(folder) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else found.push(relative(folder, path));
    }
  };
  walk(folder);
  return found.sort();
}

const projectVersion = () =>
  readFileSync(join(ROOT, 'shell', 'CMakeLists.txt'), 'utf8').match(/project\(zorvane VERSION (\S+)/)[1];

describe('a staged install', () => {
  let stage;
  before(() => {
    stage = mkdtempSync(join(tmpdir(), 'zorvane-stage-'));
    run('cmake', ['--install', BUILD, '--prefix', '/usr'], { env: { ...process.env, DESTDIR: stage } });
  });
  after(() => rmSync(stage, { recursive: true, force: true }));

  test('lays down the program, its menu entry, icons and store listing, and nothing else', () => {
    assert.deepEqual(filesUnder(stage), [...EXPECTED].sort());
    assert.ok(statSync(join(stage, 'usr/bin/zorvane')).mode & 0o111, 'the program is executable');
  });

  test('the menu entry opens files of the document types and validates', () => {
    const entry = join(stage, `usr/share/applications/${APP_ID}.desktop`);
    run('desktop-file-validate', [entry]);
    const text = readFileSync(entry, 'utf8');
    for (const line of ['Exec=zorvane %F', `Icon=${APP_ID}`,
      'MimeType=text/markdown;text/x-markdown;text/html;text/plain;']) {
      assert.ok(text.split('\n').includes(line), `${line} in the desktop entry`);
    }
  });

  test('the store listing validates and carries the project version', () => {
    const listing = join(stage, `usr/share/metainfo/${APP_ID}.metainfo.xml`);
    run('appstreamcli', ['validate', '--no-net', '--pedantic', listing]);
    const text = readFileSync(listing, 'utf8');
    assert.match(text, new RegExp(`<id>${APP_ID}</id>`));
    assert.match(text, new RegExp(`<launchable type="desktop-id">${APP_ID}.desktop</launchable>`));
    assert.match(text, new RegExp(`<release version="${projectVersion().replaceAll('.', '\\.')}"`));
  });
});

describe('the Debian package', () => {
  let out;
  let deb;
  before(() => {
    out = mkdtempSync(join(tmpdir(), 'zorvane-deb-'));
    run('cpack', ['-G', 'DEB', '-B', out, '--config', join(BUILD, 'CPackConfig.cmake')], { cwd: BUILD });
    deb = readdirSync(out).find((name) => name.endsWith('.deb'));
  });
  after(() => rmSync(out, { recursive: true, force: true }));

  test('is named after the version and holds the installed files', () => {
    assert.match(deb, new RegExp(`^zorvane_${projectVersion().replaceAll('.', '\\.')}_[a-z0-9]+\\.deb$`));
    const listed = run('dpkg-deb', ['-c', join(out, deb)]).split('\n')
      .map((line) => line.split(/\s+/).slice(5).join(' ').replace(/^\.\//, ''))
      .filter((path) => path && !path.endsWith('/'));
    assert.deepEqual(listed.sort(), [...EXPECTED].sort());
  });

  test('depends on the libraries the binary links, found from the binary itself', () => {
    const depends = run('dpkg-deb', ['-f', join(out, deb), 'Depends']);
    for (const library of ['libwebkitgtk-6.0-4', 'libgtk-4-1', 'libc6', 'libqpdf29', 'libharfbuzz-subset0']) {
      assert.match(depends, new RegExp(`(^|, )${library.replaceAll('.', '\\.')}( |,|$)`), `${library} in ${depends}`);
    }
    assert.match(run('dpkg-deb', ['-f', join(out, deb), 'Recommends']), /fonts-noto-cjk/);
  });

  test('apt can install it from the system archives, every dependency met', () => {
    // A simulation: it resolves what `apt install ./zorvane_….deb` would,
    // without touching the system.
    const plan = run('apt-get', ['install', '--simulate', '--no-install-recommends', join(out, deb)]);
    assert.match(plan, /^Inst zorvane /m);
    assert.doesNotMatch(plan, /unmet dependencies|Broken/);
  });
});
