// Sorting an array table of 10^5 and 10^6 rows by a number column, and by a
// text column, through Kel_Lua::SortArrayTable as a host calls it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>
#include <memory>
#include <random>
#include <string>

#include "engine/ArrayTables.h"
#include "engine/Engine.h"
#include "plugin/Kel_Lua.h"

namespace {

// A table "Bench" with a number column, a text column and a second number
// column that moves with the rows.
struct SortBench {
    explicit SortBench(int rows) {
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        EngineArrayTable* table = tables->AddTable("Bench");
        numbers = tables->AddColumn(table, "Numbers", guids::NumberColumn);
        texts = tables->AddColumn(table, "Texts", guids::TextColumn);
        ids = tables->AddColumn(table, "Ids", guids::NumberColumn);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> any(-1e6f, 1e6f);
        char text[16];
        for (int row = 0; row < rows; ++row) {
            const float number = any(random);
            const float id = float(row);
            numbers->CreateCell(row);
            numbers->GetCell(row)->SetCellData(&number, 4);
            ids->CreateCell(row);
            ids->GetCell(row)->SetCellData(&id, 4);
            const int length = std::snprintf(text, sizeof text, "k%08x", unsigned(random()));
            texts->CreateCell(row);
            texts->GetCell(row)->SetCellData(text, length + 1);
        }
        script.reset(static_cast<Kel_Lua*>(InitDLL()));
    }

    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    EngineArrayColumn *numbers = nullptr, *texts = nullptr, *ids = nullptr;
    std::unique_ptr<Kel_Lua> script;
};

// Alternates the two directions so every run sorts rows that are not in order.
void BM_SortNumbers(benchmark::State& state) {
    SortBench bench(int(state.range(0)));
    int mode = 0;
    for (auto _ : state) {
        bench.script->SortArrayTable(mode, 0, 0);
        mode ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortNumbers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SortTexts(benchmark::State& state) {
    SortBench bench(int(state.range(0)));
    int mode = 0;
    for (auto _ : state) {
        bench.script->SortArrayTable(mode, 0, 1);
        mode ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortTexts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Floors: the same work on plain arrays, with no table around it. Sort row
// numbers by their values (alternating directions), then move the three
// columns' values to the new order, as the table does with its cells.
template <class Value, class MakeValue>
void SortPlainColumns(benchmark::State& state, MakeValue make) {
    const int rows = int(state.range(0));
    std::mt19937 random(3);
    std::vector<Value> keys(static_cast<size_t>(rows));
    std::vector<float> other(static_cast<size_t>(rows)), ids(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        keys[size_t(row)] = make(random);
        ids[size_t(row)] = float(row);
    }
    std::vector<int> order(static_cast<size_t>(rows));
    std::vector<Value> keysOut(static_cast<size_t>(rows));
    std::vector<float> otherOut(static_cast<size_t>(rows)), idsOut(static_cast<size_t>(rows));
    bool greaterFirst = true;
    for (auto _ : state) {
        std::iota(order.begin(), order.end(), 0);
        if (greaterFirst)
            std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] > keys[size_t(b)]; });
        else
            std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
        for (int row = 0; row < rows; ++row) {
            const size_t from = size_t(order[size_t(row)]);
            keysOut[size_t(row)] = keys[from];
            otherOut[size_t(row)] = other[from];
            idsOut[size_t(row)] = ids[from];
        }
        keys.swap(keysOut);
        other.swap(otherOut);
        ids.swap(idsOut);
        greaterFirst = !greaterFirst;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Floor_SortPlainNumbers(benchmark::State& state) {
    std::uniform_real_distribution<float> any(-1e6f, 1e6f);
    SortPlainColumns<float>(state, [&](std::mt19937& random) { return any(random); });
}
BENCHMARK(BM_Floor_SortPlainNumbers)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Floor_SortPlainTexts(benchmark::State& state) {
    SortPlainColumns<std::string>(state, [](std::mt19937& random) {
        char text[16];
        std::snprintf(text, sizeof text, "k%08x", unsigned(random()));
        return std::string(text);
    });
}
BENCHMARK(BM_Floor_SortPlainTexts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
