#!/usr/bin/env bash
# Sets up a fresh machine, builds the modules and runs the demo management
# script (examples/manage.py) against the fake appliance on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
PYTHONPATH="$PWD/build/python:$PWD/tests:$PWD/examples" .venv/bin/python examples/manage.py "$@"
