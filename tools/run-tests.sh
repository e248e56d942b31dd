#!/usr/bin/env bash
# Runs every test under Wine with a persistent wineserver that is stopped afterwards.
# A test that fails is run once more (Wine under load has timing hiccups; a real fault fails
# twice), and every test that passed only on that second run is named at the end: a flaky
# test is a fault to fix, not noise to hide.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-build/win}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
source "$root/tools/wineserver-session.sh"
trap zel_stop_wineserver EXIT
zel_start_wineserver
cd "$build"

failed_log=Testing/Temporary/LastTestsFailed.log
failed_names() { [ -f "$failed_log" ] && sed 's/^[0-9]*://' "$failed_log" | sort; }

rm -f "$failed_log"
# shellcheck disable=SC2086
ctest -j8 --output-on-failure --timeout 300 ${CTEST_ARGS:-}
status=$?
[ $status -eq 0 ] && exit 0

first=$(failed_names)
if [ -z "$first" ]; then
  exit $status
fi
# The second run rewrites ctest's log: keep the first run's, which shows how a test failed.
cp -f Testing/Temporary/LastTest.log Testing/Temporary/LastTest-first-run.log 2>/dev/null
echo
echo "run-tests: running the $(echo "$first" | wc -l) failed test(s) once more"
ctest -j8 --output-on-failure --timeout 300 --rerun-failed
status=$?
second=""
[ $status -ne 0 ] && second=$(failed_names)

retried=$(comm -23 <(echo "$first") <(echo "$second" | sed '/^$/d'))
echo
if [ -n "$retried" ]; then
  echo "run-tests: passed only on their second run (flaky: fix them):"
  echo "$retried" | sed 's/^/  /'
fi
if [ -n "$second" ]; then
  echo "run-tests: failed twice:"
  echo "$second" | sed 's/^/  /'
fi
exit $status
