#!/usr/bin/env bash
# Sets up a fresh machine, builds the modules the demo management script
# (examples/manage.py) imports and runs it against the fake appliance on
# loopback. The demo has its own build directory, build-demo/, without the
# C++ tests and the test-only modules; only the modules of the level it runs
# (--level, 12_3 by default) are built there. Setup and build write to
# build-demo/demo-build.log, shown only when they fail.
set -euo pipefail
prog=$0
cd "$(dirname "$0")/.."

# The command line is read first by manage.py's own parser, with the system's
# python3 and none of the built modules: -h/--help prints the usage at once,
# under this script's name, and a wrong command line stops here, before any
# setup or build. Otherwise the parser writes the level to run at to fd 3.
read_level() {
  PYTHONPATH=examples python3 -c '
import os, sys, manage
os.write(3, manage.parse_args(sys.argv[2:], prog=sys.argv[1]).level.encode())' "$prog" "$@"
}
{ level=$(read_level "$@" 3>&1 >&4); } 4>&1
[ -n "$level" ] || exit 0  # the usage was asked for and printed

dir=build-demo
mkdir -p "$dir"
log=$dir/demo-build.log

# The database module of the level and the I/O module every database
# connection uses; the live module of the level where the level has one, and
# the I/O module of the level where it has one to carry the live module's
# messages. manage.py runs the live steps when both are there and otherwise
# says which is missing. Each brings the modules it imports.
build_demo() {
  export PATH="$PWD/.venv/bin:$PATH"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCX_BUILD_TESTS=OFF \
      -DCX_BUILD_TEST_MODULE=OFF -DPython3_EXECUTABLE="$PWD/.venv/bin/python"
  fi
  local known wanted=("CXDBv$level" CXv12_3 "CXdv$level" "CXv$level") targets=()
  known=$(ninja -C "$dir" -t targets all)
  for t in "${wanted[@]}"; do
    if grep -q "^$t: " <<<"$known" && [[ " ${targets[*]} " != *" $t "* ]]; then
      targets+=("$t")
    fi
  done
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
}

echo "demo: setting up and building (log: $log)"
if ! { scripts/setup.sh && build_demo; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: setup or build failed (log above: $log)" >&2
  exit 1
fi
# exec: the demo takes this script's place, so that the shell's job is the demo itself (Ctrl-Z,
# fg and bg act on it, and its status is the script's).
PYTHONPATH="$PWD/$dir/python:$PWD/tests:$PWD/examples" exec .venv/bin/python examples/manage.py "$@"
