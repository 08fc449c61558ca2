// The engine's look-ups and builds at two sizes, each small size the floor of
// its large one (paired in BenchmarkPairs.cpp): finding a channel by name; the
// live-channel check; building a group one channel at a time; a frame of
// group churn after 50,000 such frames beside one after none. The script
// library's look-ups and loading are in ScriptLookups_bench.cpp.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/Harness.h"
#include "engine/Engine.h"
#include "host/EngineHelpers.h"
#include "host/KelFloatChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

namespace {

// An engine with the value library, the group "Owner" holding a script
// channel, and `groups` further groups "G0".."G<n-1>" made in shuffled
// order, each with one public value channel "P".
struct LookupFixture {
    Orv_Engine engine;
    Kel_Lua* lua = nullptr;

    explicit LookupFixture(int groups) {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        Orv_ChannelGroup* owner = engine.CreateChannelGroup("Owner", true, 0);
        auto channel = std::unique_ptr<Orv_Channel>(InitDLL());
        lua = static_cast<Kel_Lua*>(channel.get());
        owner->AddChannel(std::move(channel));
        std::vector<int> order(static_cast<size_t>(groups));
        for (int i = 0; i < groups; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int i : order) {
            Orv_ChannelGroup* group = engine.CreateChannelGroup(("G" + std::to_string(i)).c_str(), true, 0);
            AddValues(group, 1, "P", true);
        }
    }

    // Adds `n` value channels named <prefix><i> (just <prefix> for one).
    void AddValues(Orv_ChannelGroup* group, int n, const std::string& prefix, bool isPublic) {
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<Orv_Channel> value = engine.MakeChannel(guids::ValueFamily);
            value->SetChannelName((n == 1 ? prefix : prefix + std::to_string(i)).c_str());
            if (isPublic) value->SetChannelInterfaceType(1);
            group->AddChannel(std::move(value));
        }
        group->CheckPublicChannels();
    }

    // The group "Big" of `n` value channels "C0".."C<n-1>".
    Orv_ChannelGroup* BigGroup(int n) {
        Orv_ChannelGroup* big = engine.CreateChannelGroup("Big", true, 0);
        AddValues(big, n, "C", false);
        return big;
    }
};

// The engine's own finder of a channel by name in a group of `n`.
void BM_FindChannelByName(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    Orv_ChannelGroup* big = f.BigGroup(n);
    const std::string last = "c" + std::to_string(n - 1);
    for (auto _ : state) benchmark::DoNotOptimize(big->FindChannelByName(last.c_str()));
}
BENCHMARK(BM_FindChannelByName)->Arg(10)->Arg(10000);

// The live-channel check a library call makes, with `n` channels alive.
void BM_SmartChannel(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    Orv_ChannelGroup* big = f.BigGroup(n);
    Orv_Channel* last = big->GetChannel(n - 1);
    for (auto _ : state) {
        SmartChannel smart;
        smart.SetChannel(last);
        benchmark::DoNotOptimize(smart.GetChannel());
    }
}
BENCHMARK(BM_SmartChannel)->Arg(10)->Arg(10000);

// The same check through the channel's handle, as a caller that has just
// taken the channel from its group makes it.
void BM_SmartChannel_Handle(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    Orv_ChannelGroup* big = f.BigGroup(n);
    Orv_Channel* last = big->GetChannel(n - 1);
    for (auto _ : state) {
        SmartChannel smart;
        smart.SetChannel(last->GetChannelHandle());
        benchmark::DoNotOptimize(smart.GetChannel());
    }
}
BENCHMARK(BM_SmartChannel_Handle)->Arg(10)->Arg(10000);

// Building a group of `n` channels: made by type, named, added, half made
// public; the time per channel is the figure ("per_channel").
void BM_SceneBuild(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    for (auto _ : state) {
        Orv_ChannelGroup* group = f.engine.CreateChannelGroup("Scene", true, 0);
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<Orv_Channel> made(f.engine.CreateChannelOfType(guids::ValueFamily, 0, 0));
            made->SetChannelName(("Channel " + std::to_string(i)).c_str());
            if (i % 2) made->SetChannelInterfaceType(1);
            Orv_Channel* raw = made.get();
            group->AddChannel(std::move(made));
            benchmark::DoNotOptimize(group->FindChannelByName(raw->GetChannelName()));
        }
        group->CheckPublicChannels();
        state.PauseTiming();
        f.engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
        f.engine.CollectRemovedGroups();
        state.ResumeTiming();
    }
    state.counters["per_channel"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SceneBuild)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Resident memory of the process in KiB.
double ResidentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A frame of churn: a script loads a small group ten times (pool numbers 1
// to 10) and removes them all, then the frame ends. Timed after
// `state.range(0)` such frames; the figure at 50,000 against the one at 0
// shows whether removed groups leave anything behind ("rss_growth_kib" is
// the memory the warm-up frames added).
void BM_GroupChurn(benchmark::State& state) {
    LookupFixture f(0);
    char path[] = "/tmp/tessark_bench_churn_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    {
        Orv_ChannelGroup* small = f.engine.CreateChannelGroup("Saved", true, 0);
        f.AddValues(small, 5, "V", false);
        small->SaveChannelGroupToFile(path);
        f.engine.RemoveChannelGroupByIndex(small->GetGroupIndex());
        f.engine.CollectRemovedGroups();
    }
    const std::string file = path;
    const std::string script = "function CallChannel()\n"
                               "  for i = 1, 10 do k.LoadChannelGroup('" + file + "', 'Churn', i) end\n"
                               "  k.RemoveChannelGroup('Churn', -1)\n"
                               "end";
    if (!f.lua->SetScript(script.c_str())) state.SkipWithError(f.lua->GetError());
    auto frame = [&] {
        f.lua->CallChannel();
        f.engine.DeliverFrameEvent(0);
    };
    for (int i = 0; i < 1000; ++i) frame();
    // Each frame's ten loads make ten groups, with indices never used before.
    if (f.engine.GetChannelGroupCount() < 10000) state.SkipWithError("the loads made no groups");
    const double before = ResidentKiB();
    for (int64_t i = 0; i < state.range(0); ++i) frame();
    state.counters["rss_growth_kib"] = ResidentKiB() - before;
    for (auto _ : state) frame();
    state.counters["groups_bound"] = double(f.engine.GetChannelGroupCount());
    unlink(path);
}
// A fixed count of timed frames: each call of the case makes its 50,000
// frames of churn again, which a search for the count would repeat.
BENCHMARK(BM_GroupChurn)->Arg(0)->Arg(50000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCH_PAIR_BENCHMARKS("engine: a churn frame after 50,000 (ten loads, one remove)", "BM_GroupChurn/50000",
                      "BM_GroupChurn/0", 1.5);
