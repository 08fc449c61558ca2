// The sorting cases of ArraySort_bench.cpp (Google Benchmark cases) shown as
// figures beside their floors.
#include "bench/Harness.h"

BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a number column", "BM_SortNumbers/1000000",
                      "BM_Floor_SortPlainNumbers/1000000", 2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a text column", "BM_SortTexts/1000000", "BM_Floor_SortPlainTexts/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a number column", "BM_SortNumbers/100000",
                      "BM_Floor_SortPlainNumbers/100000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a text column", "BM_SortTexts/100000", "BM_Floor_SortPlainTexts/100000", 0);
