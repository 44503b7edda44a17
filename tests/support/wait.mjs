// Waiting in tests: for the event or the state a test needs, never for a
// guessed time. The checks run here, outside any page, so that a page whose
// fake clock is paused does not stall them.

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` (which may answer a promise) until it answers something
// truthy, and answers that. Past `timeoutMs` it fails naming `what`, the
// thing awaited. Polls quickly at first, then every tenth of a second.
export async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (let gap = 5; ; gap = Math.min(gap * 2, 100)) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await pause(gap);
  }
}

// The one bounded wait: the time something that must not happen is given to
// happen all the same (a late handler, a write before its delay, a second
// window) before the test looks. Every caller says what it gives the time to.
export const holdsFor = (ms) => pause(ms);
