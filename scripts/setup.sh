#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh machine: Debian
# packages through apt-get and the pinned Python tools into .venv/.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(g++ clang libclang-rt-14-dev libgmp-dev libgtest-dev libbenchmark-dev libssl-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
if ! cmp -s requirements-dev.txt .venv/.requirements-installed 2>/dev/null; then
  .venv/bin/pip install -q --disable-pip-version-check -r requirements-dev.txt
  cp requirements-dev.txt .venv/.requirements-installed
fi
