#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The window tests start their own Xvfb,
# the peers (sshd, FTP, keyring) are started by the tests themselves on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
# Every parser of outside input, fuzzed for a fixed input count under ASan and UBSan (build-fuzz).
bash scripts/fuzz.sh
cd build
# ctest's summary is the run's last line.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
