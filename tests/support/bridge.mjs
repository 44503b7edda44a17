// A stand-in for the shell's bridge, for page tests of the native paths.

/**
 * An init script that puts the stand-in in place of the shell's bridge.
 * `window.bridgePlan` maps a command to its answer: { resolve: value },
 * { reject: text }, { rejectError: message }, { hold: true } (pending until
 * `release(command, value)`), or { byPath: { path: answer } } for the file
 * commands. A command without a plan is refused. Every call is recorded in
 * `window.bridgeCalls`.
 */
export function nativeBridge() {
  window.bridgeCalls = [];
  window.bridgePlan = {};
  window.held = {};
  window.release = (command, value) => window.held[command](value);
  window.ZorvaneBridge = {
    invoke(command, args) {
      window.bridgeCalls.push([command, JSON.parse(JSON.stringify(args))]);
      let plan = window.bridgePlan[command];
      if (plan && plan.byPath) plan = plan.byPath[args.path];
      if (!plan) return Promise.reject(`no plan for ${command}`);
      if (plan.hold) return new Promise((resolve) => { window.held[command] = resolve; });
      if ('reject' in plan) return Promise.reject(plan.reject);
      if ('rejectError' in plan) return Promise.reject(new Error(plan.rejectError));
      return Promise.resolve(plan.resolve);
    },
  };
}

// Sets the answers for the next calls and forgets the calls so far.
export const plan = (page, commands) =>
  page.evaluate((p) => { window.bridgePlan = p; window.bridgeCalls = []; }, commands);

// The calls so far, as [command, args].
export const calls = (page) => page.evaluate(() => window.bridgeCalls);
