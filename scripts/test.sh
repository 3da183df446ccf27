#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The window tests start their own Xvfb,
# the peers (sshd, FTP, keyring) are started by the tests themselves on loopback. Each phase's
# time is printed as it ends, and all of them once more before ctest, whose summary stays the
# run's last line.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
phase() {
  local name="$1" started=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-11s %5d s' "$name" $((SECONDS - started)))")
  echo "phase: ${timings[-1]}"
}
page_tests() {
  (cd ui && npm test)
}

# The test build turns warnings into errors, and runs the fuzz step (every parser of outside input
# fuzzed for a fixed input count under ASan and UBSan, in build-fuzz) as a test of the suite, at
# the lowest priority beside the tests that wait on their peers.
# It is a whole build every time on a fresh machine, so every target compiles as one unity unit
# (cmake/unity_build.cmake).
export CMAKE_ARGS="-DHARBREK_WERROR=ON -DHARBREK_FUZZ_IN_CTEST=ON -DHARBREK_UNITY_BATCH_SIZE=0 ${CMAKE_ARGS:-}"
phase install bash scripts/install-deps.sh
phase page-build bash scripts/build.sh harbrek_page_build
phase build bash scripts/build.sh
phase page-tests page_tests
printf 'phase: %s\n' "${timings[@]}"
echo "phase: ctest starts after $SECONDS s"
cd build
# The run's whole output, every failed test's output in full, is kept beside the window tests' logs
# (test-logs/e2e_*/), one file per run. Most tests wait on their peers (servers, timeouts, the
# window), so four run per core, at most eight at once; a window test takes two of these slots
# (tests/e2e/CMakeLists.txt).
ctest_jobs=$(($(nproc) * 4))
if [ "$ctest_jobs" -gt 8 ]; then ctest_jobs=8; fi
mkdir -p test-logs
ctest_log="test-logs/ctest-$(date -u +%Y-%m-%dT%H-%M-%SZ)-$$.log"
echo "ctest: its output is kept in build/$ctest_log"
ctest --output-on-failure --output-log "$ctest_log" --parallel "$ctest_jobs" --timeout 600
