// Sorting an array table of 10^5 and 10^6 rows by one column (0: numbers,
// 1: texts) through Kel_Lua::SortArrayTable as a host calls it, beside two
// floors: std::sort of the same values held in plain arrays, then the three
// columns moved to the new order, as the table moves its cells; and,
// stricter, std::sort of the sort column's values themselves, with no row
// order made and nothing else moved.
//
// Before every sort both sides put their rows in the same random order,
// outside the timing: a sort of rows that an earlier round left in order
// (or in reverse) would measure far less than a sort does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/ArrayTables.h"
#include "engine/Engine.h"
#include "plugin/Kel_Lua.h"

namespace {

constexpr int kSmallestFirst = 1;  // SortDescending's mode: the order of std::sort with <

// The values of the three columns, row by row: what both sides sort.
struct BenchRows {
    explicit BenchRows(int rows) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> any(-1e6f, 1e6f);
        char text[16];
        for (int row = 0; row < rows; ++row) {
            numbers.push_back(any(random));
            std::snprintf(text, sizeof text, "k%08x", unsigned(random()));
            texts.emplace_back(text);
            ids.push_back(float(row));
        }
    }
    std::vector<float> numbers;
    std::vector<std::string> texts;
    std::vector<float> ids;
};

// The order of round `round`: at position i, the row to move to row i.
// Seeded by the round, so both sides see the same orders in the same turn.
void Shuffle(std::vector<int32_t>& order, unsigned round) {
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(round);
    std::shuffle(order.begin(), order.end(), random);
}

// A table "Bench" with the columns Numbers, Texts and Ids (a number column
// that moves with the rows).
struct SortBench {
    explicit SortBench(const BenchRows& rows) {
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        EngineArrayTable* table = tables->AddTable("Bench");
        columns[0] = tables->AddColumn(table, "Numbers", guids::NumberColumn);
        columns[1] = tables->AddColumn(table, "Texts", guids::TextColumn);
        columns[2] = tables->AddColumn(table, "Ids", guids::NumberColumn);
        for (int row = 0; row < int(rows.ids.size()); ++row) {
            const std::string& text = rows.texts[size_t(row)];
            Put(columns[0], row, &rows.numbers[size_t(row)], 4);
            Put(columns[1], row, text.c_str(), int32_t(text.size() + 1));
            Put(columns[2], row, &rows.ids[size_t(row)], 4);
        }
        script.reset(static_cast<Kel_Lua*>(InitDLL()));
    }
    static void Put(EngineArrayColumn* column, int row, const void* bytes, int32_t size) {
        column->CreateCell(row);
        column->GetCell(row)->SetCellData(bytes, size);
    }

    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    EngineArrayColumn* columns[3] = {};
    std::unique_ptr<Kel_Lua> script;
};

// Each size runs a fixed number of sorts, so that a repetition makes its
// rows once: with a count to find, Google Benchmark calls a case again for
// each probe, making a million rows each time.
#define SORT_CASES(fn)                                                                                   \
    BENCHMARK(fn)->ArgsProduct({{0, 1}, {100000}})->Iterations(20)->Unit(benchmark::kMillisecond);      \
    BENCHMARK(fn)->ArgsProduct({{0, 1}, {1000000}})->Iterations(3)->Unit(benchmark::kMillisecond)

void BM_SortTable(benchmark::State& state) {
    const int sortColumn = int(state.range(0));
    const int rows = int(state.range(1));
    SortBench bench{BenchRows(rows)};
    std::vector<int32_t> order(static_cast<size_t>(rows));
    unsigned round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Shuffle(order, ++round);
        for (EngineArrayColumn* column : bench.columns) column->ReorderRows(order.data(), rows);
        state.ResumeTiming();
        bench.script->SortArrayTable(kSmallestFirst, 0, sortColumn);
    }
    state.SetLabel(sortColumn == 0 ? "number column" : "text column");
    state.SetItemsProcessed(state.iterations() * rows);
}
SORT_CASES(BM_SortTable);

// Moves every value to the row that `order` gives it, through `spare`.
template <class Value>
void Reorder(std::vector<Value>& values, std::vector<Value>& spare, const std::vector<int32_t>& order) {
    for (size_t row = 0; row < order.size(); ++row) spare[row] = std::move(values[size_t(order[row])]);
    values.swap(spare);
}

template <class Key>
void SortPlainRows(const std::vector<Key>& keys, std::vector<int32_t>& order) {
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
}

// The plain-array floors: the rows put in a fresh order outside the timing,
// then the row numbers sorted by the sort column with std::sort; with
// `moveRows` the three columns are then moved to the new order, as the
// table's sort leaves them, and without it nothing but the indices moves
// (the sort's own floor for texts: an index sort of the same keys).
void SortPlainArrays(benchmark::State& state, bool moveRows) {
    const int sortColumn = int(state.range(0));
    const int rows = int(state.range(1));
    BenchRows plain(rows);
    BenchRows spare(rows);
    std::vector<int32_t> shuffle(static_cast<size_t>(rows)), order(static_cast<size_t>(rows));
    unsigned round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Shuffle(shuffle, ++round);
        Reorder(plain.numbers, spare.numbers, shuffle);
        Reorder(plain.texts, spare.texts, shuffle);
        Reorder(plain.ids, spare.ids, shuffle);
        state.ResumeTiming();
        if (sortColumn == 0)
            SortPlainRows(plain.numbers, order);
        else
            SortPlainRows(plain.texts, order);
        if (moveRows) {
            Reorder(plain.numbers, spare.numbers, order);
            Reorder(plain.texts, spare.texts, order);
            Reorder(plain.ids, spare.ids, order);
        }
        benchmark::DoNotOptimize(order.data());
    }
    state.SetLabel(sortColumn == 0 ? "number column" : "text column");
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Floor_SortTable(benchmark::State& state) { SortPlainArrays(state, true); }
SORT_CASES(BM_Floor_SortTable);

void BM_Floor_IndexSort(benchmark::State& state) { SortPlainArrays(state, false); }
SORT_CASES(BM_Floor_IndexSort);

template <class Value>
void SortValuesInPlace(benchmark::State& state, std::vector<Value>& values) {
    std::vector<Value> spare(values.size());
    std::vector<int32_t> shuffle(values.size());
    unsigned round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Shuffle(shuffle, ++round);
        Reorder(values, spare, shuffle);
        state.ResumeTiming();
        std::sort(values.begin(), values.end());
    }
}

void BM_Floor_SortValues(benchmark::State& state) {
    const int sortColumn = int(state.range(0));
    const int rows = int(state.range(1));
    BenchRows plain(rows);
    if (sortColumn == 0)
        SortValuesInPlace(state, plain.numbers);
    else
        SortValuesInPlace(state, plain.texts);
    state.SetLabel(sortColumn == 0 ? "number column" : "text column");
    state.SetItemsProcessed(state.iterations() * rows);
}
SORT_CASES(BM_Floor_SortValues);

}  // namespace
