#!/bin/sh
# The wine prefix that the Windows tests share, named by WINEPREFIX:
#   wine_prefix.sh start   makes it (or brings it up to date) and keeps its
#                          server running, so that each test's program starts
#                          in about a second instead of wine's first-start ten
#   wine_prefix.sh stop    stops its server and every program still in it
# Nothing of it needs a display.
set -eu
unset DISPLAY
case ${1:-} in
start)
    log=$(mktemp)
    # No .NET or browser engine to offer: a test machine has neither.
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
    # wineboot returns while the prefix's own programs are still setting it
    # up; a program started then gets no window. Once they are done, the
    # server goes on for the tests, in the background and away from the
    # test's output, which CTest would otherwise wait on.
    wineserver --wait
    wineserver --persistent </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver --kill
    wineserver --wait
    # The server's socket folder, named after the prefix's device and inode,
    # stays behind in the temporary folder; so does its parent once empty.
    server=$(stat -c '%d %i' "$WINEPREFIX" | { read -r device inode; printf 'server-%x-%x' "$device" "$inode"; })
    for folder in "${TMPDIR:-/tmp}"/wine-* "${TMPDIR:-/tmp}"/.wine-"$(id -u)"; do
        [ -d "$folder/$server" ] || continue
        rm -rf "${folder:?}/$server"
        rmdir "$folder" 2>/dev/null || true
    done
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
