# What the build tests check of a zip that holds the programs in one folder
# with the licences of what they link beside them: sourced by
# web_build_test.sh and windows_build_test.sh, which define fail (it says
# what is wrong and marks the test failed) and set `zip`, the `folder`
# inside it, the `files` it holds besides licences/ and the `licences`, a
# file licences/NAME.txt each.

# The zip holds those files and nothing else (but its folders), none of
# them empty, and licences/README.txt names every licence's file.
check_zip_and_its_licences() {
    for licence in $licences; do
        files="$files licences/$licence.txt"
    done
    expected=$(printf '%s\n' "" $files licences/ | LC_ALL=C sort | sed "s|^|$folder/|")
    listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
    if [ "$listed" != "$expected" ]; then
        fail "$zip holds"
        printf '%s\ninstead of\n%s\n' "$listed" "$expected" >&2
    fi
    for file in $files; do
        size=$(unzip -p "$zip" "$folder/$file" 2>/dev/null | wc -c)
        [ "$size" -gt 0 ] || fail "the zip's $file is empty or missing"
    done
    readme=$(unzip -p "$zip" "$folder/licences/README.txt" 2>/dev/null || true)
    for licence in $licences; do
        case $readme in
        *" $licence.txt "*) ;;
        *) fail "licences/README.txt does not name $licence.txt" ;;
        esac
    done
}

# The zip's licences/FILE holds TEXT.
holds() { # FILE TEXT
    unzip -p "$zip" "$folder/licences/$1" 2>/dev/null | grep -qF "$2" || fail "the zip's licences/$1 lacks \"$2\""
}
