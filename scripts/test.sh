#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: C++ unit tests, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, a short
# fuzzing run of every fuzz target, and the Python tests. The setup is the
# first step of scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"
jobs=$(nproc)

echo "== build"
scripts/build.sh

echo "== C++ unit tests"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== C++ unit tests with sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCX_SANITIZE=ON -DCX_BUILD_PYTHON=ON \
  -DPython3_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build build-asan -j"$jobs"
# Death tests abort on purpose; they run in the plain build.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E 'DeathTest'

echo "== fuzzing (${CX_FUZZ_SECONDS:=20} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCX_BUILD_FUZZ=ON \
  -DCX_SANITIZE=ON -DCX_BUILD_PYTHON=OFF -DCX_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
# The targets run side by side, as many at a time as there are cores; each
# leaves its exit status in build-fuzz/<name>.rc.
targets=()
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  targets+=("$name")
  mkdir -p "build-fuzz/corpus/$name"
  source=${name#fuzz_}
  source=${source%_v[0-9]*}  # one target per level: fuzz_<source>_<level>
  seeds=()
  [ -d "fuzz/seeds/$source" ] && seeds=("fuzz/seeds/$source")
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  rm -f "build-fuzz/$name.rc"
  ( rc=0
    "$f" -max_total_time="$CX_FUZZ_SECONDS" -print_final_stats=0 "build-fuzz/corpus/$name" "${seeds[@]}" \
      2>"build-fuzz/$name.log" || rc=$?
    echo "$rc" >"build-fuzz/$name.rc" ) &
done
wait
fuzz_failed=0
for name in "${targets[@]}"; do
  if [ "$(cat "build-fuzz/$name.rc" 2>/dev/null)" = 0 ]; then
    echo "$name: $(grep -E '^#[0-9]+.*DONE' "build-fuzz/$name.log" | tail -n1)"
  else
    echo "$name failed:"; tail -n 40 "build-fuzz/$name.log"; fuzz_failed=1
  fi
done
((fuzz_failed == 0))

echo "== Python tests"
PYTHONPATH="$PWD/build/python:$PWD/tests" python -m pytest tests/python -q -p no:cacheprovider

echo "== Python tests on the modules built with sanitizers"
# The interpreter itself is not instrumented: the runtimes are preloaded and
# leak checking is left to the C++ run (the interpreter keeps memory at exit).
# PYTHONMALLOC=malloc puts the blocks the modules take from Python's allocator
# (a password's buffer, for one) on the checked heap as well. A report goes to
# a log file, since pytest's output capture would swallow it with the process;
# the logs are shown when the run fails.
report=$PWD/build-asan/python-sanitizer
rm -f "$report".*
LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:log_path="$report" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path="$report" \
  PYTHONPATH="$PWD/build-asan/python:$PWD/tests" python -m pytest tests/python -q -p no:cacheprovider || {
    rc=$?
    for f in "$report".*; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
    exit "$rc"
  }
