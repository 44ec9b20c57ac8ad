#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build of the tests that start threads; then builds the release preset and
# runs every benchmark once at a small size (bench/run.sh --quick). Exits
# non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-packages.sh --tests

jobs=$(nproc)
status=0

# Sanitizer findings stop the test that raised them, with whole stacks. The
# ThreadSanitizer run uses no suppressions: a race is a failure. The fuzz
# targets replay their corpora (tests/fuzz/corpus) as ctest entries in the
# default and sanitize builds; tests/fuzz/run.sh does the fuzzing itself.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
if ((${#sources[@]})); then
  clang-format --dry-run --Werror "${sources[@]}" || status=1
fi

for preset in default sanitize tsan; do
  echo "== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done

# The benchmarks' build is a preset of its own, with warnings as errors: it
# is built here so that it cannot rot unseen. Only that each benchmark runs
# and prints its figures is checked, not the figures.
echo "== release build and every benchmark once: bench/run.sh --quick"
bash bench/run.sh --quick || status=1

# The README's commands as a user types them, in a quick form: ./run.sh
# builds the app preset and runs the command line. (The install and package
# commands run in the install_test ctest entry above.)
echo "== ./run.sh --cli --version"
./run.sh --cli --version || status=1

exit $status
