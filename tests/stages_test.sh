#!/usr/bin/env bash
# The test command's own output (scripts/lib/stages.sh): a stage that passes
# is one line, one that fails shows all it said, a test stage that fails
# shows the failed tests and not the passed ones, and a skipped stage says so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/lib/stages.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stage_logs "$scratch/logs"
failures=0
expect() { # WHAT EXPECTED OBSERVED
    [[ "$2" == "$3" ]] || { echo "FAIL: $1"$'\n'"expected:"$'\n'"$2"$'\n'"observed:"$'\n'"$3"; failures=$((failures + 1)); }
}

# How long a stage took depends on the machine's clock, not on the stage.
timeless() {
    sed -E 's/\([0-9]+ s\)$/(N s)/'
}

out=$(stage "Building" sh -c 'echo "[1/20] compiling a.cpp"; echo "[2/20] compiling b.cpp"' 2>&1 | timeless)
expect "a stage that passes is one line" "Building: done (N s)" "$out"

status=0
out=$(stage "Building" sh -c 'echo "[1/20] compiling a.cpp"; echo "a.cpp:3: error: oops" >&2; exit 3' 2>&1) || status=$?
expect "a stage that fails keeps its status" 3 "$status"
expect "a stage that fails shows all it said" "Building: failed (status 3); its output follows
[1/20] compiling a.cpp
a.cpp:3: error: oops" "$out"

ctest_passing() {
    printf '      Start  1: Picking.One\n 1/2 Test  #1: Picking.One ...   Passed    0.02 sec\n'
    printf '      Start  2: Picking.Two\n 2/2 Test  #2: Picking.Two ...   Passed    0.03 sec\n\n'
    printf '100%% tests passed, 0 tests failed out of 2\n'
}
out=$(stage_tests "Testing" ctest_passing 2>&1 | timeless)
expect "tests that pass are one line with their number" "Testing: 2 tests passed (N s)" "$out"

ctest_failing() {
    printf '      Start  1: Picking.One\n 1/2 Test  #1: Picking.One ...   Passed    0.02 sec\n'
    printf '      Start  2: Picking.Two\n 2/2 Test  #2: Picking.Two ...***Failed    0.03 sec\n'
    printf 'picking_test.cpp:40: Failure\n\n50%% tests passed, 1 tests failed out of 2\n'
    return 8
}
status=0
out=$(stage_tests "Testing" ctest_failing 2>&1) || status=$?
expect "tests that fail keep the status" 8 "$status"
expect "tests that fail show the failed ones alone" "Testing: failed; the failed tests' output follows
 2/2 Test  #2: Picking.Two ...***Failed    0.03 sec
picking_test.cpp:40: Failure

50% tests passed, 1 tests failed out of 2" "$out"

out=$(stage_skipped "The sanitizer build" "since the plain build's tests failed" 2>&1)
expect "a skipped stage is named" "The sanitizer build: skipped, since the plain build's tests failed" "$out"

[[ $failures -eq 0 ]] && echo "stage output checks passed" || exit 1
