// The engine's look-ups and builds at two sizes, each small size the floor of
// its large one (paired in BenchmarkPairs.cpp): finding a channel by name; the
// live-channel check; building a group one channel at a time. The script
// library's look-ups and loading are in ScriptLookups_bench.cpp.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
};

// The engine's own finder of a channel by name in a group of `n`.
void BM_FindChannelByName(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    Orv_ChannelGroup* big = f.engine.CreateChannelGroup("Big", true, 0);
    f.AddValues(big, n, "C", false);
    const std::string last = "c" + std::to_string(n - 1);
    for (auto _ : state) benchmark::DoNotOptimize(big->FindChannelByName(last.c_str()));
}
BENCHMARK(BM_FindChannelByName)->Arg(10)->Arg(10000);

// The live-channel check a library call makes, with `n` channels alive.
void BM_SmartChannel(benchmark::State& state) {
    const int n = int(state.range(0));
    LookupFixture f(0);
    Orv_ChannelGroup* big = f.engine.CreateChannelGroup("Big", true, 0);
    f.AddValues(big, n, "C", false);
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
    Orv_ChannelGroup* big = f.engine.CreateChannelGroup("Big", true, 0);
    f.AddValues(big, n, "C", false);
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

}  // namespace
