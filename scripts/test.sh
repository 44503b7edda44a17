#!/usr/bin/env bash
# Builds what is missing, then runs every test: the shell's core (CTest and
# GoogleTest), the page in Chromium, and the real program under Xvfb.
#   scripts/test.sh                 everything, as CI runs it
#   scripts/test.sh --quick [PATH…] an edit loop: a sample of the attack
#                                   corpus, and only the test files named
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

targets=(tests/page/ tests/e2e/)
if [[ "${1:-}" == "--quick" ]]; then
  shift
  export ZORVANE_QUICK=1
  (($#)) && targets=("$@")
fi
"$root/scripts/setup.sh" --for-tests || exit 1

failed=0
echo "== shell core (ctest)"
ctest --test-dir build --output-on-failure -j2 || failed=1

echo "== page and program (node --test)"
# GTK and WebKit start quietly and quickly without a session bus or the
# accessibility bridge; the program's own tests start a private bus where they need one.
DBUS_SESSION_BUS_ADDRESS=disabled: GTK_A11Y=none NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test --test-reporter=spec "${targets[@]}" || failed=1

exit "$failed"
