#!/usr/bin/env bash
# Sets up a fresh machine, builds the modules and runs the demo management
# script (examples/manage.py) against the fake appliance on loopback.
# Setup and build write to build/demo-build.log, shown only when they fail.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/demo-build.log
echo "demo: setting up and building (log: $log)"
if ! { scripts/setup.sh && scripts/build.sh; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: setup or build failed (log above: $log)" >&2
  exit 1
fi
PYTHONPATH="$PWD/build/python:$PWD/tests:$PWD/examples" .venv/bin/python examples/manage.py "$@"
