#!/bin/sh
# The web build in BUILD-FOLDER: its zip holds the page in one folder, with
# the licences of emscripten's runtime that the build links in, each file
# non-empty, named in the licences' README, and holding its notice.
set -eu
build=$1
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
. "$(dirname "$0")/zip_support.sh"
version=$(sed -n 's/^KALVORAN_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
zip="$build/kalvoran-$version-web.zip"
folder=kalvoran-$version-web
licences="emscripten musl libc++ libc++abi compiler-rt"
files="LICENSE damage.js editor.html index.html kalvoran-layout.js kalvoran-layout.wasm kalvoran.js kalvoran.wasm
       page.css page.js texture.dat licences/README.txt"
check_zip_and_its_licences
for licence in libc++ libc++abi compiler-rt; do
    holds $licence.txt 'under the Apache License v2.0 with LLVM Exceptions'
    holds $licence.txt 'As an exception,'
    holds $licence.txt 'TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION'
done
holds libc++.txt ' system/lib/libcxx/*'
holds libc++abi.txt ' system/lib/libcxxabi/*'
holds musl.txt 'musl as a whole is licensed under the following standard MIT license'
holds emscripten.txt 'The Emscripten Authors'
holds emscripten.txt 'Permission is hereby granted, free of charge,'
holds emscripten.txt 'University of Illinois/NCSA Open Source License'
exit $status
