#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs a campaign: every target (or
# those named) for SECONDS seconds each, two at a time, at the lowest priority.
#
#   tests/fuzz/run_campaign.sh [target...]       e.g. tests/fuzz/run_campaign.sh zip_archive
#
# Environment: SECONDS_PER_TARGET (600), PARALLEL (2), LOG_DIR (build-fuzz/fuzz-logs).
# Scratch files go to /dev/shm when there is one.
# New inputs collect in build-fuzz/fuzz-corpus/<target>/ (never committed), crashes in
# build-fuzz/fuzz-artifacts/<target>/; the seeds in tests/fuzz/corpus/<target>/ are only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
seconds=${SECONDS_PER_TARGET:-600}
parallel=${PARALLEL:-2}
log_dir=${LOG_DIR:-$build/fuzz-logs}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(ls "$root/tests/fuzz/corpus")
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANELORA_FUZZ=ON >/dev/null
nice -n 19 cmake --build "$build" --target "${targets[@]/%/_fuzz}"

mkdir -p "$log_dir"
# Undefined behaviour counts as a finding: the libraries are built with recoverable checks.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The harnesses' scratch files in memory: on disk, the layout store's syncs alone allow a few
# runs a second.
if [ -d /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
run_one() {
    local target=$1
    local dictionary=()
    case "$target" in
    client_command | stored_layout) dictionary=(-dict="$root/tests/fuzz/dictionaries/json.dict") ;;
    esac
    mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-artifacts/$target"
    nice -n 19 "$build/bin/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 "${dictionary[@]}" \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target/" \
        "$build/fuzz-corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log_dir/$target.log" 2>&1 &&
        echo "$target: done" || echo "$target: FINDING (see $log_dir/$target.log)"
}
export -f run_one
export build root seconds log_dir
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
