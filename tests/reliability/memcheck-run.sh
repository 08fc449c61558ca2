#!/usr/bin/env bash
# Runs one program under valgrind memcheck, with the programs it starts.
#   memcheck-run.sh <log folder> <name> <program> [arguments...]
# Fails (status 1, the reports on stderr) when valgrind reports any error or
# a definite or indirect leak in the program or in any program it started
# itself; otherwise gives the program's own status. Reports go to log files,
# not to the program's stderr, so tests that read a child's stderr still see
# only the child.
set -uo pipefail
logs=$1 name=$2
shift 2
rm -f "$logs/$name".*.log
# Programs of the system that tests start are not traced (their own leaks
# are not ours): the terminal wrapper, cmake and the SVG renderer. Only the
# C and C++ libraries' allocation functions are replaced: a test program that
# brings its own operator new and delete (the shortage test) keeps both, and they
# reach the C library's malloc and free, which valgrind checks.
# Tests that measure the process's resident memory learn that valgrind holds
# freed blocks back.
# Valgrind runs one thread at a time; fair scheduling lets the guard's
# watchdog thread run while a script spins on the main thread.
export TESSARK_UNDER_VALGRIND=1
valgrind --tool=memcheck --quiet --fair-sched=yes --error-exitcode=99 --soname-synonyms=somalloc=nouserintercepts \
  --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --suppressions="$(dirname "$0")/memcheck.supp" --num-callers=40 --trace-children=yes --trace-children-skip='*/script,*/cmake,*/ctest,*/rsvg-convert' \
  --child-silent-after-fork=yes --log-file="$logs/$name.%p.log" "$@"
status=$?
bad=0
for log in "$logs/$name".*.log; do
  [ -s "$log" ] || continue
  # With --quiet a log holds only reports.
  echo "memcheck: $log" >&2
  cat "$log" >&2
  bad=1
done
[ $bad -eq 0 ] || exit 1
exit $status
