// The Google Benchmark cases shown as figures beside their floors: the sorts
// of ArraySort_bench.cpp (BM_SortTable/<column>/<rows>, column 0 numbers,
// 1 texts) and the engine's own look-ups and builds of
// EngineLookups_bench.cpp (the large size beside the small one).
#include "bench/Harness.h"

BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a number column", "BM_SortTable/0/1000000", "BM_Floor_SortTable/0/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 rows by a text column", "BM_SortTable/1/1000000", "BM_Floor_SortTable/1/1000000",
                      2.0);
// The stricter floor: std::sort of the sort column's values alone.
BENCH_PAIR_BENCHMARKS("sort 10^6 by number, bare std::sort", "BM_SortTable/0/1000000", "BM_Floor_SortValues/0/1000000",
                      2.0);
BENCH_PAIR_BENCHMARKS("sort 10^6 by text, bare std::sort", "BM_SortTable/1/1000000", "BM_Floor_SortValues/1/1000000",
                      2.0);
// Texts beside an index sort of the same keys (std::sort of the row numbers
// by their texts, nothing else moved).
BENCH_PAIR_BENCHMARKS("sort 10^6 by text, index sort of the keys", "BM_SortTable/1/1000000",
                      "BM_Floor_IndexSort/1/1000000", 2.0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a number column", "BM_SortTable/0/100000", "BM_Floor_SortTable/0/100000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 rows by a text column", "BM_SortTable/1/100000", "BM_Floor_SortTable/1/100000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 by number, bare std::sort", "BM_SortTable/0/100000", "BM_Floor_SortValues/0/100000", 0);
BENCH_PAIR_BENCHMARKS("sort 10^5 by text, bare std::sort", "BM_SortTable/1/100000", "BM_Floor_SortValues/1/100000", 0);

BENCH_PAIR_BENCHMARKS("engine: channel by name, 10,000 in a group", "BM_FindChannelByName/10000",
                      "BM_FindChannelByName/10", 0);
BENCH_PAIR_BENCHMARKS("engine: live-channel check, 10,000 channels", "BM_SmartChannel/10000", "BM_SmartChannel/10", 0);
BENCH_PAIR_BENCHMARKS("engine: live-channel check by handle, 10,000", "BM_SmartChannel_Handle/10000",
                      "BM_SmartChannel_Handle/10", 0);
BENCH_PAIR_BENCHMARKS("engine: group build per channel, 20,000", "BM_SceneBuild/20000", "BM_SceneBuild/1000", 0,
                      20000, 1000);
