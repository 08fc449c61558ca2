// The sorting cases of ArraySort_bench.cpp (Google Benchmark cases) shown as
// figures beside their floors: std::sort of the sort column's bare values
// (the targets), and std::sort of the values followed by the three columns
// moved to the new order (the same work on plain arrays).
#include "bench/Harness.h"

BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a number column", "BM_SortTable/0/1000000",
                      "BM_Floor_SortValues/0/1000000", 2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a text column", "BM_SortTable/1/1000000", "BM_Floor_SortValues/1/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 by number, floor moves columns", "BM_SortTable/0/1000000",
                      "BM_Floor_SortTable/0/1000000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^6 by text, floor moves columns", "BM_SortTable/1/1000000",
                      "BM_Floor_SortTable/1/1000000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a number column", "BM_SortTable/0/100000", "BM_Floor_SortValues/0/100000",
                      0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a text column", "BM_SortTable/1/100000", "BM_Floor_SortValues/1/100000", 0);
