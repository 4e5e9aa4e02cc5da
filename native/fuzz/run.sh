#!/usr/bin/env bash
# `make fuzz`: builds the fuzz targets in build-fuzz (GCC coverage feeding
# libFuzzer, under the sanitizers) and runs each for FUZZ_SECONDS (300 by
# default), FUZZ_JOBS at a time, on a working corpus grown from the kept seeds
# in fixtures/fuzz/<name>/. Prints each target's executions and findings;
# a finding is kept in build-fuzz/findings/<name>/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-300}
jobs=${FUZZ_JOBS:-3}
root=$PWD
out=$root/build-fuzz

cmake -S . -B "$out" -G Ninja -DQPOS_FUZZ=ON -DQPOS_WITH_SHELL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$out.configure.log" 2>&1 || { tail -n 40 "$out.configure.log"; exit 1; }
ninja -C "$out" >"$out.build.log" 2>&1 || { tail -n 60 "$out.build.log"; exit 1; }

run_one() {  # target binary
  local bin=$1 name
  name=$(basename "$bin"); name=${name#fuzz_}
  local corpus=$out/corpus/$name findings=$out/findings/$name log=$out/logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # Leaks are not findings: the host keeps its singletons for the life of the process.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/fixtures/fuzz/$name" >"$log" 2>&1
  local execs found
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n1)
  found=$(find "$findings" -type f | wc -l)
  printf '%-18s %12s executions  %3s findings  %s corpus inputs\n' "$name" "${execs:-?}" "$found" "$(ls "$corpus" | wc -l)"
}
export -f run_one
export root out seconds

ls "$out"/fuzz/fuzz_* | xargs -P "$jobs" -I{} bash -c 'run_one {}'
total=$(find "$out/findings" -type f 2>/dev/null | wc -l)
echo "$total findings"
[ "$total" = 0 ]
