#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the npm packages of the
# page and of the test MCP servers. Safe to run again: apt-get only adds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build ccache mold g++ pkg-config xxd brotli
  libgtest-dev libgmock-dev libssh-dev libsodium-dev libssl-dev libsqlite3-dev
  nlohmann-json3-dev libasio-dev libspdlog-dev libfmt-dev libre2-dev libcurl4-openssl-dev
  libhpdf-dev libbrotli-dev uuid-dev libsecret-1-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libsoup-3.0-dev
  # program and test peers
  sqlite3 openssh-server openssh-client python3-pyftpdlib gnome-keyring libsecret-tools dbus
  dbus-x11 xvfb xauth x11-utils webkit2gtk-driver imagemagick poppler-utils qpdf minisign git rsync
  nginx curl iproute2 sudo
  # typed keys: the deploy window test's native folder chooser, the benchmark's reference terminals
  xdotool
  # the terminal window benchmark's references (bench/README.md): xterm, tmux inside it
  xterm tmux
  # coverage-guided fuzzing by hand (afl-g++; see README)
  afl++
  chromium
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine image may bring its own Node with npm; Debian's come only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
# The MCP servers the tests start (stdio and a Streamable-HTTP one on loopback), pinned by their lock.
if [ -f tests/support/mcp/package-lock.json ]; then
  (cd tests/support/mcp && npm ci --no-audit --no-fund)
fi
