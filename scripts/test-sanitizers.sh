#!/usr/bin/env bash
# The C++ suite under the sanitizers, each in a build folder of its own with
# the C++ alone (BV_CXX_ONLY: no front end, no package):
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, every C++ suite
#   build-tsan  ThreadSanitizer, the stream, share stream, sync, download,
#               store, ipc, logging and notify suites
# Any finding ends the test process, so the test fails. Run by scripts/test.sh
# after the main suite; extra arguments go to both ctest runs.
# BV_SANITIZERS_BUILD_ONLY=1 builds the folders without running anything
# (scripts/test.sh does so while the main suite runs).
#   scripts/test-sanitizers.sh [asan|tsan]... [ctest options]   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp="$root/tests/sanitizers"
jobs=$(nproc)
# The run names come first; everything from the first option on goes to ctest.
runs=()
extra=()
for arg in "$@"; do
  if [ ${#extra[@]} -eq 0 ] && [[ $arg != -* ]]; then runs+=("$arg"); else extra+=("$arg"); fi
done
if [ ${#runs[@]} -eq 0 ]; then runs=(asan tsan); fi

# Warnings are the main build's business (BV_WERROR there): under the
# sanitizers GCC's flow warnings misfire inside libstdc++ (std::regex gives a
# maybe-uninitialized that the plain build does not), so they stay warnings.
# -O1 -g1: the sanitizers' own advice (fast enough code, stack traces that
# name the frames and lines) at less than half the compile time of -O2 -g.
# Unity builds (up to 16 sources of a target compiled as one) parse the
# shared headers once per batch instead of once per file; the main build
# stays one file at a time, so a missing include still fails there. Names
# private to a source file must therefore be unique within its target.
configure_and_build() {  # folder sanitizers targets...
  local dir=$1 sanitize=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_CXX_ONLY=ON -DBV_WERROR=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
    -DBV_CHECK_TIDY=OFF -DBV_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@"
}
build_only=${BV_SANITIZERS_BUILD_ONLY:-0}

# The suites of the generic test folders carry their folder's name as label;
# db_keyring (the key vault against a real gnome-keyring, no window) too.
# Left to build/, for reasons outside our code:
#   window_gtk, desktop_dbus, db_webkit  drive GTK or WebKitGTK under Xvfb;
#     GTK and WebKit are not instrumented and these builds hold no front end
#     (window_gtk shares the window label, so xvfb is excluded by label)
#   program_e2e, update_e2e  run the whole program against the development
#     service, which these builds (BV_CXX_ONLY) do not build
#   packaging  checks the .deb, which only the main build makes
#   layering  configures CMake projects; nothing of ours runs in it
#   fuzz  builds its own clang project with its own sanitizers
asan_labels='^(app|core|db|db_keyring|download|ipc|logging|notify|share_sse|sse|sync|tray|updater|window)$'
tsan_labels='^(sse|share_sse|sync|download|db|ipc|logging|notify)$'
# One thread each and minutes of SQLCipher work under ThreadSanitizer (past
# their limit): they look for no race, and the asan run keeps them.
tsan_skip='^(SearchTest\.HugeQueriesAnswerWithoutCrashing|SameAsPlainTest\..*)$'

for run in "${runs[@]}"; do
  case $run in
    asan)
      configure_and_build "$root/build-asan" address,undefined \
        bv_test_app bv_test_core bv_test_db bv_test_download bv_test_ipc bv_test_logging bv_test_notify \
        bv_test_share_sse bv_test_sse bv_test_sync bv_test_tray bv_test_updater bv_test_window bv_test_db_keyring
      [ "$build_only" = 0 ] || continue
      (cd "$root/build-asan" &&
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
        LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --output-on-failure -j "$jobs" --timeout 900 -L "$asan_labels" -LE '^xvfb$' "${extra[@]}")
      ;;
    tsan)
      configure_and_build "$root/build-tsan" thread \
        bv_test_sse bv_test_share_sse bv_test_sync bv_test_download bv_test_db bv_test_ipc bv_test_logging \
        bv_test_notify
      [ "$build_only" = 0 ] || continue
      # GCC 12's ThreadSanitizer cannot map its shadow memory when the kernel
      # randomises mappings with more than 28 bits; run without randomisation there.
      tsan_run=()
      if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
        tsan_run=(setarch "$(uname -m)" -R)
      fi
      (cd "$root/build-tsan" &&
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        "${tsan_run[@]}" ctest --output-on-failure -j "$jobs" --timeout 900 -L "$tsan_labels" -LE '^xvfb$' -E "$tsan_skip" "${extra[@]}")
      ;;
    *) echo "test-sanitizers: unknown run '$run' (asan or tsan)" >&2; exit 2 ;;
  esac
done
