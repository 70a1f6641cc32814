#!/usr/bin/env bash
# install_test.sh CMAKE GENERATOR CXX BUILD_DIR CONSUMER_DIR CXXFLAGS
set -euo pipefail
cmake=$1 generator=$2 cxx=$3 build=$4 consumer=$5 flags=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/qn-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
# Headers keep their folders, as the includes name them.
for header in engine/multi_downloader.h platform/internet/internet_client.h demo/demo_server.h; do
    [ -f "$prefix/include/quillon/$header" ] || fail "include/quillon/$header is not installed"
done
[ -x "$prefix/bin/qndemo-server" ] || fail "bin/qndemo-server is not installed"
# The window comes with what a desktop needs to list it: its entry names the installed program
# and an icon that is there.
if [ -x "$prefix/bin/qnsample" ]; then
    entry=$prefix/share/applications/qnsample.desktop
    [ -f "$entry" ] || fail "share/applications/qnsample.desktop is not installed"
    grep -qx 'Exec=qnsample' "$entry" || fail "qnsample.desktop does not start qnsample"
    grep -qx 'Icon=qnsample' "$entry" || fail "qnsample.desktop names another icon"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/qnsample.svg" ] || fail "the qnsample icon is not installed"
    if command -v desktop-file-validate >/dev/null; then
        problems=$(desktop-file-validate "$entry" 2>&1) || fail "qnsample.desktop: $problems"
    fi
fi
# qnget brings its manual page; it must read without a warning.
if [ -x "$prefix/bin/qnget" ]; then
    page=$prefix/share/man/man1/qnget.1
    [ -f "$page" ] || fail "share/man/man1/qnget.1 is not installed"
    if command -v groff >/dev/null; then
        warnings=$(groff -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "qnget.1: $warnings"
    fi
fi
pc=$(find "$prefix" -name quillon.pc)
[ -n "$pc" ] || fail "quillon.pc is not installed"

launcher=() compile=("$cxx")
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    compile=(ccache "$cxx")
fi
"$cmake" -S "$consumer" -B "$work/cmake" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}" >/dev/null
"$cmake" --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer")
[ "$out" = "MaxStartedItems 5" ] || fail "the CMake-built consumer said: $out"

# shellcheck disable=SC2046,SC2086 # pkg-config's words are meant to split
"${compile[@]}" -std=c++20 $flags -o "$work/pc-consumer" "$consumer/main.cpp" \
    $(PKG_CONFIG_PATH="${pc%/*}" pkg-config --cflags --libs quillon)
out=$("$work/pc-consumer")
[ "$out" = "MaxStartedItems 5" ] || fail "the pkg-config-built consumer said: $out"
echo "installed package works with find_package(Quillon) and pkg-config"
