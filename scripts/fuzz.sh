#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz) for a bounded time, from its seed corpus and the
# inputs that once crashed it. scripts/fuzz.sh [SECONDS_EACH] [BUILD_DIR]
# A crash, hang, leak or sanitizer report fails the run; the input that caused it is
# left in BUILD_DIR/fuzz-findings/: keep it as tests/fuzz/regressions/TARGET/NAME so the
# normal suite replays it, then mend the fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=${2:-$root/build-fuzz}
bash "$root/scripts/sanitizer-tree.sh" "$dir"
findings="$dir/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ZVLOG_LEVEL=off
status=0
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    target=$(basename "$source" .cpp)
    work=$(mktemp -d)
    seeds=("$root/tests/fuzz/corpus/$target")
    [ -d "$root/tests/fuzz/regressions/$target" ] && seeds+=("$root/tests/fuzz/regressions/$target")
    log="$findings/$target.log"
    echo "fuzzing $target for ${seconds} s"
    # The engines print diagnostics for every refused call: they go to the log, which is
    # shown only when the run fails.
    if "$dir/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
        -artifact_prefix="$findings/$target-" -print_final_stats=1 "$work" "${seeds[@]}" >"$log" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | sed "s/^/  /" || true
    else
        status=1
        echo "$target FAILED; the end of its log ($log):"
        tail -n 80 "$log"
        ls "$findings" | grep -v '\.log$' | sed "s|^|  finding: $findings/|" || true
    fi
    rm -rf "$work"
done
exit $status
