# The picture libraries' Debian packages, as tools/decoders/picture-formats.cmake
# states them beside the decoders, a picture_libraries(...) line each.
# Sourced, not run.
#
#   picture_libraries KEYWORD   prints the words after KEYWORD (DEBIAN,
#                               RUNTIME, TESTS, WINDOWS, PKG_CONFIG) on
#                               every line, a word a line

picture_libraries() { # KEYWORD
    local table
    table="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/decoders/picture-formats.cmake"
    [[ -r $table ]] || { echo "picture_libraries: no $table" >&2; return 1; }
    sed -n 's/^picture_libraries(\(.*\))[[:space:]]*$/\1/p' "$table" |
        awk -v want="$1" '{ taking = 0; for (i = 2; i <= NF; i++) if ($i ~ /^[A-Z_]+$/) taking = ($i == want); else if (taking) print $i }'
}
