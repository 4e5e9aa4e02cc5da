#!/usr/bin/env bash
# Page calls: one carrying a long array of objects inside its args, read as the
# carriers read it, beside the same text parsed plainly. QPOS_CALL_BENCH_KIB sets
# the sizes ("256 4096").
set -uo pipefail
cd "$(dirname "$0")/../.."
tests=${QPOS_TESTS:-$PWD/build/qpos-tests}
[ -x "$tests" ] || { echo "call: $tests is missing; build first"; exit 1; }
"$tests" --gtest_also_run_disabled_tests --gtest_filter='DISABLED_CallMessageBench.*' | grep '^page call'
