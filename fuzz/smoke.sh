#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time over its
# committed seeds (fuzz/corpus/<target>/). Fails on any finding: a crash, a
# sanitizer report, a leak, an input past the time or memory limit.
#   fuzz/smoke.sh <fuzz build folder> [seconds per target]
# New inputs go to a temporary folder, never into the committed seeds;
# findings are kept in <build>/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?fuzz build folder}
seconds=${2:-30}
findings="$build/fuzz-findings"
mkdir -p "$findings"
work=$(mktemp -d /tmp/tessark-fuzz-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT

targets=("$build"/bin/*_fuzz)
[ -x "${targets[0]}" ] || { echo "fuzz-smoke: no fuzz targets in $build/bin" >&2; exit 1; }
failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "fuzz-smoke: $name has no seeds in $seeds" >&2; failed+=("$name"); continue; }
  mkdir -p "$work/$name"
  echo "fuzz-smoke: $name, ${seconds} s over $(ls "$seeds" | wc -l) seeds"
  # -timeout: a hang of one input; the script library's own target stops
  # scripts itself well before it.
  if ! "$target" "$work/$name" "$seeds" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/$name-" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    echo "fuzz-smoke: $name found a fault; input kept in $findings/" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed "s/^/  /" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz-smoke: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: ${#targets[@]} targets, no findings"
