#!/usr/bin/env bash
# Runs the full benchmarks on both backends (make bench, make bench
# LUA=luajit) and writes their figures into bench/README.md, between the
# "last full run" markers: the two backends side by side, then each run's
# whole table. Both runs take about five minutes together.
set -euo pipefail
cd "$(dirname "$0")/.."

make bench BENCH_ARGS="--markdown build/bench.md"
make bench LUA=luajit BENCH_ARGS="--markdown build-luajit/bench.md"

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
  echo "### Lua 5.1 (\`make bench\`)"
  echo
  cat build/bench.md
  echo
  echo "### LuaJIT (\`make bench LUA=luajit\`)"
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
