#!/usr/bin/env bash
# Runs a test command of a sanitizer build: REPORT_DIR CMD...
# Every process the command starts, however deep, writes its sanitizer reports into REPORT_DIR
# instead of its standard error. Any report there fails the test, even one from a child whose exit
# status or output the test never looks at (the renderer, the screensaver file, a probe).
set -uo pipefail
dir=$1
shift
source=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$dir"
mkdir -p "$dir"
# Some tests run a program as another user (as a screensaver daemon would): its reports go here too.
chmod 1777 "$dir"

# Each report is named report.<program>.<pid>.
common="log_path=$dir/report:log_exe_name=1:print_suppressions=0"
# The programs' crash path maps the alternate signal stack it needs only where a thread has none,
# and the runtime's own is a fraction of that size.
# The runtime's watch on dynamic TLS guesses a block's bounds from the 16 bytes before it: for a
# block that malloc placed 16 bytes into a page, those are the allocator's own chunk header, and
# the leak checker then scans from a bogus address and dies ("Tracer caught signal 11"). Unwatched,
# the blocks are heap chunks the checker reaches through each thread's TLS all the same.
export ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:use_sigaltstack=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$source/tests/support/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:print_suppressions=0${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# GCC's undefined-behaviour runtime ignores log_path; the hook in each program writes here.
export FELLBROOK_UBSAN_LOG="$dir/report"
export TSAN_OPTIONS="$common:halt_on_error=0:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

"$@"
rc=$?

# A report is an error, a leak, undefined behaviour or a leak check that could not finish; the
# runtimes' notes alone are not.
failed=0
shopt -s nullglob
for report in "$dir"/report.*; do
  if grep -qE '^(SUMMARY: |==[0-9]+==ERROR: |WARNING: ThreadSanitizer: )|runtime error: |LeakSanitizer has encountered a fatal error' "$report"; then
    failed=1
    echo "---- sanitizer report $report" >&2
  else
    echo "---- sanitizer notes $report" >&2
  fi
  cat "$report" >&2
done
if [ "$failed" -ne 0 ]; then
  echo "sanitizer reports in $dir: the test fails" >&2
  [ "$rc" -ne 0 ] || rc=1
fi
exit "$rc"
