#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz and runs each for a fixed number of mutated inputs from its seed corpus (the same
# inputs every run). Fails on any crash or sanitizer report; the failing input is kept in
# build-fuzz/fuzz-artifacts and the target's output in build-fuzz/fuzz-logs.
#   HARBREK_FUZZ_COUNT  mutated inputs per target (default 3000)
#   HARBREK_FUZZ_JOBS   targets run at once (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
count="${HARBREK_FUZZ_COUNT:-3000}"
jobs="${HARBREK_FUZZ_JOBS:-2}"

# Light optimisation with line tables, as AddressSanitizer advises: a second build of only the
# parser libraries the targets link (tests/fuzz/CMakeLists.txt), whose inputs run seven times as
# fast as unoptimised; every assert is kept and the sanitizers' reports still name file and line.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DHARBREK_BUILD_FUZZ=ON -DHARBREK_FUZZ_SANITIZE=ON -DHARBREK_BUILD_TESTS=OFF -DHARBREK_BUILD_PAGE=OFF >/dev/null
build_started=$SECONDS
cmake --build build-fuzz --target harbrek_fuzz --parallel "$(nproc)"
echo "fuzz build: $((SECONDS - build_started)) s"

# Every target tests/fuzz declares must have been built: a run over fewer is not a pass.
declared=$(grep -c '^harbrek_fuzz_target(' tests/fuzz/CMakeLists.txt)
built=$(find build-fuzz/tests/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | wc -l)
if [ "$declared" -eq 0 ] || [ "$built" -lt "$declared" ]; then
  echo "fuzz: $built targets built, tests/fuzz/CMakeLists.txt declares $declared" >&2
  exit 1
fi

rm -rf build-fuzz/fuzz-artifacts build-fuzz/fuzz-logs
mkdir -p build-fuzz/fuzz-artifacts build-fuzz/fuzz-logs
export HARBREK_FUZZ_ARTIFACTS="$PWD/build-fuzz/fuzz-artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

started=$(date +%s)
failed=0
# One line per target: its name and "ok" or "FAILED".
find build-fuzz/tests/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort |
  xargs -P "$jobs" -I{} sh -c 'name=$(basename "$1"); if "$1" "$2" >"build-fuzz/fuzz-logs/$name.log" 2>&1; then echo "$name ok"; else echo "$name FAILED"; fi' _ {} "$count" \
  >build-fuzz/fuzz-logs/summary.txt
cat build-fuzz/fuzz-logs/summary.txt
while read -r name outcome; do
  if [ "$outcome" != ok ]; then
    failed=1
    echo "---- $name (last lines of build-fuzz/fuzz-logs/$name.log)"
    tail -n 40 "build-fuzz/fuzz-logs/$name.log"
  fi
done <build-fuzz/fuzz-logs/summary.txt
echo "fuzz: $(wc -l <build-fuzz/fuzz-logs/summary.txt) targets, $count inputs each, $(( $(date +%s) - started )) s"
exit "$failed"
