#!/usr/bin/env bash
# Runs the full benchmarks three times on each backend, the backends taking
# turns, and writes their figures into bench/README.md, between the "last
# full run" markers: the two backends side by side, then each backend's
# whole table. A backend's three reports are combined into one
# (tessark_bench --combine): each figure's ratio is the median of the runs'
# ratios, its spread the lowest and highest round of any run. Each run has
# 5 rounds and 3 repetitions; all six take about twelve minutes, half of it
# the Google Benchmark cases (the sorts and the engine's cases).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
per_run=(--rounds 5 --repetitions 3)
declare -A folder=([lua5.1]=build [luajit]=build-luajit)

for run in $(seq 1 "$runs"); do
  for lua in lua5.1 luajit; do
    out="${folder[$lua]}/bench-run$run.json"
    if [ "$run" = 1 ]; then
      # Builds the backend first.
      make bench LUA="$lua" BENCH_ARGS="${per_run[*]} --json $out"
    else
      "${folder[$lua]}/bin/tessark_bench" "${per_run[@]}" --json "$out"
    fi
  done
done
for lua in lua5.1 luajit; do
  f="${folder[$lua]}"
  reports=()
  for run in $(seq 1 "$runs"); do reports+=("$f/bench-run$run.json"); done
  "$f/bin/tessark_bench" --combine "${reports[@]}" --json "$f/bench.json" --markdown "$f/bench.md" > /dev/null
done

# The figures users compare the backends by, in this order.
side_by_side=(
  "pure-Lua workload in GetValue"
  "value request"
  "ch:GetValue() in a Lua loop"
  "CallChannel"
  "script start"
  "resident memory per script channel"
  "Lua heap per script channel"
)
compare=$(build/bin/tessark_bench --compare build/bench.json build-luajit/bench.json)

section=$(mktemp)
trap 'rm -f "$section"' EXIT
{
  echo "<!-- last full run: begin -->"
  echo "Recorded $(date -u '+%Y-%m-%d %H:%M UTC') by \`bench/record-run.sh\` on $(nproc) cores of" \
       "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
       "load average $(cut -d' ' -f1-3 /proc/loadavg) when it ended."
  echo
  echo "### Lua 5.1 and LuaJIT side by side"
  echo
  echo "The last column is how many times the first backend's figure holds the second's:"
  echo "for times, how many times faster LuaJIT is."
  echo
  echo "$compare" | head -2
  for name in "${side_by_side[@]}"; do
    echo "$compare" | awk -F' [|] ' -v name="$name" '$1 == "| " name' || true
  done
  echo
  echo "### Lua 5.1 (\`make bench\`, $runs runs)"
  echo
  cat build/bench.md
  echo
  echo "### LuaJIT (\`make bench LUA=luajit\`, $runs runs)"
  echo
  cat build-luajit/bench.md
  echo "<!-- last full run: end -->"
} > "$section"

awk -v section="$section" '
  /<!-- last full run: begin -->/ { while ((getline line < section) > 0) print line; skip = 1; next }
  /<!-- last full run: end -->/ { skip = 0; next }
  !skip { print }
' bench/README.md > bench/README.md.new
mv bench/README.md.new bench/README.md
echo "bench/README.md: the figures of this run are in"
