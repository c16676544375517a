# Stages of a long run that print one line each when they pass and all they
# said when they fail. Sourced, not run.
#
#   stage_logs FOLDER              where the stages keep what they print
#   stage NAME COMMAND...          runs COMMAND, its output into NAME's log;
#                                  prints "NAME: done (N s)", or "NAME:
#                                  failed" and the log; returns its status
#   stage_tests NAME COMMAND...    the same for a CTest run: prints "NAME:
#                                  N tests passed (N s)", or each failed
#                                  test's output and CTest's summary
#   stage_skipped NAME WHY         says that NAME did not run, and why

stage_logs() {
    stage_log_folder=$1
    mkdir -p "$stage_log_folder"
}

stage_log_of() {
    printf '%s/%s.log' "$stage_log_folder" "$(printf '%s' "$1" | tr -c 'A-Za-z0-9-' '-')"
}

stage() { # NAME COMMAND...
    local name=$1 log start status
    shift
    log=$(stage_log_of "$name")
    start=$SECONDS
    if "$@" >"$log" 2>&1; then
        echo "$name: done ($((SECONDS - start)) s)"
        return 0
    else
        status=$?
    fi
    echo "$name: failed (status $status); its output follows" >&2
    cat "$log" >&2
    return "$status"
}

stage_tests() { # NAME COMMAND...
    local name=$1 log start status passed
    shift
    log=$(stage_log_of "$name")
    start=$SECONDS
    if "$@" >"$log" 2>&1; then
        passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$log")
        echo "$name: ${passed:-all} tests passed ($((SECONDS - start)) s)"
        return 0
    else
        status=$?
    fi
    echo "$name: failed; the failed tests' output follows" >&2
    # CTest's own lines for the tests that passed say nothing more.
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log" >&2
    return "$status"
}

stage_skipped() { # NAME WHY
    echo "$1: skipped, $2" >&2
}
