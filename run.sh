#!/usr/bin/env bash
# The project's commands: demo, deps, build, test, fuzz, bench, soak, screenshots.
set -euo pipefail
cd "$(dirname "$0")"
# ccache keys on paths below here, so clones and work trees share one cache.
export CCACHE_BASEDIR=$PWD
# Debug information names the folder of the first build that compiled a file; CI clones differ.
export CCACHE_NOHASHDIR=1

JOBS=$(nproc)
# Test programs that exercise threads; they also run under ThreadSanitizer.
THREADED_TESTS=(platform_tests inet_tests servers_tests ftp_tests engine_tests ui_tests qtui_tests app_tests)
PACKAGES=(
    cmake ninja-build g++ pkg-config
    clang libclang-rt-14-dev lld
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev nlohmann-json3-dev
    libssl-dev openssl libkrb5-dev gss-ntlmssp libcurl4-openssl-dev
    apache2 curl nginx-light python3-pyftpdlib tinyproxy vsftpd
    locales ccache
    gzip pigz zopfli libdeflate-tools wget2 desktop-file-utils python3-doc
    qt6-base-dev xvfb xauth
    libcli11-dev libexpat1-dev
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The peers the race in bench/ measures qnget against; only ./run.sh bench needs them.
BENCH_PACKAGES=(aria2 axel time)

deps() { # [packages...], the project's own by default
    local wanted=("$@") missing=()
    [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

configure() { # dir, extra cmake arguments...
    local dir=$1; shift
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

build() {
    configure build/release -DCMAKE_BUILD_TYPE=Release -DQN_TESTS=OFF
    cmake --build build/release -j "$JOBS"
}

run_tests() { # dir, ctest arguments...
    local dir=$1; shift
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@"
}

test_all() {
    deps
    configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=address,undefined
    cmake --build build/asan -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_tests build/asan
    # The test programs of threaded code run once more under ThreadSanitizer.
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=thread
    cmake --build build/tsan -j "$JOBS" --target "${THREADED_TESTS[@]}"
    for program in "${THREADED_TESTS[@]}"; do
        echo "== $program under ThreadSanitizer"
        QN_SOURCE_DIR=$PWD \
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan_qt.supp \
            "$(find build/tsan/tests -type f -name "$program" | head -n 1)" --gtest_brief=1
    done
}

fuzz() { # [target] [seconds per target]
    deps
    local only=${1:-} seconds=${2:-60}
    mkdir -p build
    (   # several fuzz runs may share the build folder; one builds at a time
        flock 9
        CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TESTS=OFF \
            -DQN_LIBFUZZER=ON -DQN_SANITIZE=address,undefined
        cmake --build build/fuzz -j "$JOBS" ${only:+--target "fuzz_$only"}
    ) 9>build/fuzz.lock
    for bin in build/fuzz/fuzz/fuzz_*; do
        local name=${bin##*/fuzz_}
        [ -n "$only" ] && [ "$only" != "$name" ] && continue
        local work=build/fuzz/corpus/$name
        mkdir -p "$work"
        echo "== $name, $seconds s"
        "$bin" -max_total_time="$seconds" -print_final_stats=1 "$work" "fuzz/corpus/$name"
    done
}

bench() {
    deps
    deps "${BENCH_PACKAGES[@]}"
    configure build/bench -DCMAKE_BUILD_TYPE=Release -DQN_TESTS=OFF -DQN_BENCH=ON
    cmake --build build/bench -j "$JOBS"
    for bin in build/bench/bench/bench_*; do
        [ -x "$bin" ] && "$bin"
    done
}

soak() { # [runs]: the downloads' fault matrix and stop-and-resume runs, longer than in the tests
    deps
    configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=address,undefined
    cmake --build build/asan -j "$JOBS" --target engine_tests
    QN_FAULT_RUNS="${1:-2000}" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        build/asan/tests/engine/engine_tests --gtest_filter='DownloadFaultsTest.Random*:DownloadFaultsTest.Stops*'
}

demo() { # qnget downloads the demo server's files in segments; their SHA-256 decide PASS or FAIL
    local qnget=build/release/cli/qnget server=build/release/demo/qndemo-server
    local rate=$((2 * 1024 * 1024)) connections=4
    if [ ! -x "$qnget" ]; then
        echo "FAIL: $qnget was not built" >&2
        return 1
    fi
    local work
    work=$(mktemp -d "${TMPDIR:-/tmp}/qn-demo-downloads-XXXXXX")
    # The server runs as long as its standard input is open: this shell holds the other end, so
    # however the demo ends, even killed, the server goes with it.
    coproc DEMO_SERVER { exec "$server" --rate "$rate"; }
    local server_pid=$DEMO_SERVER_PID from_server=${DEMO_SERVER[0]} to_server=${DEMO_SERVER[1]}
    # shellcheck disable=SC2064 # the values are fixed now
    trap "{ exec $to_server>&-; } 2>/dev/null; wait $server_pid 2>/dev/null; rm -rf '$work'" EXIT

    local line kind url size base='' sums='' ready=0 total=0 urls=()
    while read -r -u "$from_server" kind line; do
        case $kind in
            base) base=$line ;;
            sums) sums=$line ;;
            file) read -r url size _ <<<"$line"; urls+=("$url"); total=$((total + size)) ;;
            ready) ready=1; break ;;
        esac
    done
    if [ "$ready" != 1 ]; then
        echo "FAIL: the demo server did not start" >&2
        return 1
    fi
    echo "== Demo server at $base: ${#urls[@]} files, $((total / 1024 / 1024)) MiB in all," \
        "$((rate / 1024 / 1024)) MiB/s per connection"
    # The server is on this machine: a proxy of the environment has no business in between.
    unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
    if ! curl -sSf -o "$work/SHA256SUMS" "$sums"; then
        echo "FAIL: the server's SHA-256 list could not be fetched" >&2
        return 1
    fi
    echo "== qnget -x $connections: $connections connections per file, into $work"
    local started=$EPOCHREALTIME status=0
    "$qnget" -x "$connections" -d "$work" "${urls[@]}" || status=$?
    local seconds
    seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    echo "== SHA-256 of the downloaded files against the server's list"
    local checks matched
    checks=$(cd "$work" && sha256sum -c SHA256SUMS 2>&1) || true
    echo "$checks"
    matched=$(grep -c ': OK$' <<<"$checks" || true)
    if [ "$status" -eq 0 ] && [ "$matched" -eq "${#urls[@]}" ]; then
        echo "PASS: ${#urls[@]} of ${#urls[@]} files downloaded in $seconds s, each identical to the server's"
        return 0
    fi
    echo "FAIL: qnget exited with $status; $matched of ${#urls[@]} files identical to the server's" >&2
    return 1
}

screenshots() { # [folder]: the sample window's pages during a demo download, as PNG, under Xvfb
    deps
    local folder=${1:-docs/screenshots}
    configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=address,undefined
    cmake --build build/asan -j "$JOBS" --target app_tests
    mkdir -p "$folder"
    # (leak checks off: the X platform's D-Bus library keeps memory to the end)
    ASAN_OPTIONS=detect_leaks=0 QN_SCREENSHOT_DIR=$(realpath "$folder") QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" \
        build/asan/tests/app/app_tests --gtest_filter=SampleWindowTest.Screenshots
    ls -1 "$folder"/*.png
}

case "${1:-}" in
    deps) deps ;;
    build) deps; build ;;
    test) test_all ;;
    fuzz) shift; fuzz "$@" ;;
    bench) bench ;;
    soak) shift; soak "$@" ;;
    demo) deps; build; demo ;;
    screenshots) shift; screenshots "$@" ;;
    *) echo "usage: $0 demo|deps|build|test|fuzz [target] [seconds]|bench|soak [runs]|screenshots [folder]" >&2; exit 2 ;;
esac
