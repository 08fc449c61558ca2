// The sorting cases of ArraySort_bench.cpp (Google Benchmark cases:
// BM_SortTable/<column>/<rows>, column 0 numbers, 1 texts) shown as figures
// beside their floors.
#include "bench/Harness.h"

BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a number column", "BM_SortTable/0/1000000", "BM_Floor_SortTable/0/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a text column", "BM_SortTable/1/1000000", "BM_Floor_SortTable/1/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a number column", "BM_SortTable/0/100000", "BM_Floor_SortTable/0/100000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a text column", "BM_SortTable/1/100000", "BM_Floor_SortTable/1/100000", 0);
