// A document's style in the real program: WebKit reads the scoped rules as
// Chromium does, so no attempt reaches the interface around the scope, and
// the rules still style the document inside it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ESCAPES, MARK, tryEscapes } from '../support/css-escapes.mjs';
import { programForSuite } from '../support/program.mjs';

describe('a document style in the real program', () => {
  const suite = programForSuite();

  test('stays inside its scope, whatever its selectors begin with', async () => {
    const results = await suite.app.run(`return (${tryEscapes})(arguments[0]);`, [ESCAPES, MARK]);
    assert.equal(results.length, ESCAPES.length);
    for (const { css, scoped, changed, reached } of results) {
      assert.deepEqual(changed, [], `${css}\n  scoped as ${scoped}`);
      assert.equal(reached, true, `${css} no longer styles the scope\n  scoped as ${scoped}`);
    }
  });
});
