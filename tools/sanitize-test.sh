#!/usr/bin/env bash
# Builds the four packages and the core self-test extension with
# AddressSanitizer + UndefinedBehaviorSanitizer into their own venv and build folders, then runs
# the whole test suite under them. The interpreter itself is not instrumented, so the runtimes are
# preloaded (libasan first, libstdc++ so that ASan's __cxa_throw interceptor finds the real one)
# and Python's own allocator is replaced by malloc so that ASan sees every block.
# Leak reports are limited to allocations made by project code: tools/lsan.supp suppresses what
# the interpreter, usd-core and the system libraries keep until exit.
#
# Usage: bash tools/sanitize-test.sh VENV [pytest arguments...]   (make test-sanitize)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
venv=${1:?usage: sanitize-test.sh VENV [pytest args]}
shift
vpy=$venv/bin/python

"$vpy" -m pip install --disable-pip-version-check -q --no-build-isolation --no-deps --force-reinstall \
    --config-settings=cmake.define.OV_SANITIZE=ON --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=install.strip=false "--config-settings=build-dir=build/asan/{wheel_tag}" .

"$venv/bin/cmake" -S tests/coretest -B build/coretest-asan -G Ninja -DPython_EXECUTABLE="$root/$vpy" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_MAKE_PROGRAM="$root/$venv/bin/ninja" -DOV_SANITIZE=ON
"$venv/bin/cmake" --build build/coretest-asan

asan=$(g++ -print-file-name=libasan.so)
cxx=$(g++ -print-file-name=libstdc++.so)
[ -f "$asan" ] && [ -f "$cxx" ] || { echo "sanitize: libasan or libstdc++ not found with g++ -print-file-name"; exit 1; }

log_dir=$root/build/asan/reports
rm -rf "$log_dir"; mkdir -p "$log_dir"

set +e
env LD_PRELOAD="$asan:$cxx" \
    PYTHONMALLOC=malloc \
    OV_CORETEST_DIR="$root/build/coretest-asan" \
    ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=0:malloc_context_size=8:fast_unwind_on_malloc=0:log_path=$log_dir/asan:print_suppressions=0" \
    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$log_dir/ubsan" \
    "$vpy" -m pytest tests -q -rsx -p no:cacheprovider "$@"
rc=$?
set -e

reports=$(ls "$log_dir" 2>/dev/null | wc -l)
if [ "$reports" -gt 0 ]; then
    echo "sanitize: $reports report file(s) in $log_dir:"
    for f in "$log_dir"/*; do echo "---- $f"; head -n 60 "$f"; done
    exit 1
fi
[ $rc -eq 0 ] || { echo "sanitize: the suite failed under the sanitizers (exit $rc)"; exit $rc; }
echo "sanitize: the suite passed under ASan+UBSan with no report"
