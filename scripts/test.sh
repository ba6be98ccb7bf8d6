#!/usr/bin/env bash
# Installs what the project needs, then builds and runs every test: a normal
# build, a build under AddressSanitizer and UndefinedBehaviorSanitizer (leak
# checks on), the tests that trace on several threads under ThreadSanitizer,
# and a bounded run of every libFuzzer target.
#   --quick      only the normal build
#   FUZZ_SECONDS seconds per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

./scripts/setup.sh

# At most two parallel jobs: the machine is shared.
jobs=$(nproc)
if ((jobs > 2)); then jobs=2; fi
export CTEST_OUTPUT_ON_FAILURE=1

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --timeout 600

((quick)) && exit 0

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_SANITIZE=ON \
  -DZOL_BENCH=OFF
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan -j "$jobs" --timeout 1200

echo "== thread sanitizer: the tests that trace on several threads"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_TSAN=ON -DZOL_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target raytrace_tests render_tests render
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j "$jobs" --timeout 1200 --no-tests=error \
  -R '^(RayIntersector|RayCaster|CastProgram|RayLight|RayMaterialRenderer|RayColor|RayTextureRenderer|RayTracer|MeshWalk|MeshBuild|Shapes|Render|ImageIO)\.'

echo "== fuzz targets"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs"
# Each target starts from its seed corpus (fuzz/corpus/NAME/) and uses its
# dictionary (fuzz/dict/NAME.dict) when there is one. A crashing input is kept
# in build-fuzz/artifacts/ for reproduction.
mkdir -p build-fuzz/artifacts
for f in build-fuzz/bin/fuzz_*; do
  [[ -x "$f" ]] || continue
  name=$(basename "$f")
  corpus_seed="fuzz/corpus/${name#fuzz_}"
  dict="fuzz/dict/${name#fuzz_}.dict"
  work=$(mktemp -d)
  log=$(mktemp)
  [[ -d "$corpus_seed" ]] && cp -r "$corpus_seed"/. "$work"/
  extra=()
  [[ -f "$dict" ]] && extra+=("-dict=$dict")
  echo "-- $name (${FUZZ_SECONDS:-60} s)"
  rc=0
  "$f" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "${extra[@]}" "$work" \
    >"$log" 2>&1 || rc=$?
  if ((rc != 0)); then
    tail -n 80 "$log"
    rm -rf "$work" "$log"
    echo "$name failed"
    exit 1
  fi
  grep -E '^(Done|stat::)' "$log" || tail -n 12 "$log"
  rm -rf "$work" "$log"
done
echo "All tests passed."
