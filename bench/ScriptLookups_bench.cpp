// Look-ups a script makes, at 10,000 against 10 (groups, or public channels
// in a group): flat look-ups give a ratio near 1. And loading a group file of
// 10,000 value channels through k.LoadChannelGroup against the engine's own
// load of the same file called from C++, and beside it the raw read of the
// file's bytes.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/Fixtures.h"
#include "bench/Harness.h"
#include "host/KelFloatChannel.h"
#include "host/OrvFile.h"

namespace bench {
namespace {

constexpr int kLookupsPerRequest = 100;

// `count` names of one pattern, numbered in a shuffled order.
std::vector<std::string> ShuffledNames(const char* prefix, int count, uint32_t seed) {
    std::vector<std::string> names;
    for (int n : ShuffledIndices(count, seed)) names.push_back(prefix + std::to_string(n));
    return names;
}

// A GetValue that runs `lookup` 100 times and counts what it found.
std::string LookupScript(const std::string& lookup) {
    return "function GetValue()\n"
           "  local found = 0\n"
           "  for i = 1, " + std::to_string(kLookupsPerRequest) + " do\n"
           "    if " + lookup + " then found = found + 1 end\n"
           "  end\n"
           "  return found\n"
           "end\n";
}

// An engine of `groups` groups with shuffled pool names, each holding a
// public value channel "Out", and a script channel in the first group; the
// last group made has the pool name `lastPool`. With `publicChannels`, the
// first group also holds that many public value channels with shuffled
// names, the last made named `lastChannel`.
struct LookupWorld {
    LookupWorld(int groups, int publicChannels) : engine(NewEngine()) {
        EngineScope scope(*engine);
        const std::vector<std::string> pools = ShuffledNames("Pool", groups, 5);
        std::vector<Orv_ChannelGroup*> made;
        for (const std::string& pool : pools) {
            Orv_ChannelGroup* group = engine->CreateChannelGroup(pool.c_str(), true, 0);
            if (!group) throw std::runtime_error("cannot make group " + pool);
            AddPublicValue(group, "Out");
            group->CheckPublicChannels();
            made.push_back(group);
        }
        home = made.front();
        lastPool = pools.back();
        for (const std::string& name : ShuffledNames("Channel", publicChannels, 7)) {
            AddPublicValue(home, name.c_str());
            lastChannel = name;
        }
        home->CheckPublicChannels();
        lua = AddScriptChannel(*engine, home, nullptr);
    }

    void AddPublicValue(Orv_ChannelGroup* group, const char* name) {
        std::unique_ptr<Orv_Channel> channel = engine->MakeChannel(guids::ValueFamily);
        if (!channel) throw std::runtime_error("no value channel type");
        channel->SetChannelName(name);
        channel->SetChannelInterfaceType(1);
        group->AddChannel(std::move(channel));
    }

    void Start(const std::string& script) {
        EngineScope scope(*engine);
        if (!lua->SetScript(script.c_str())) throw std::runtime_error(std::string("script: ") + lua->GetError());
        if (lua->GetFloat() != float(kLookupsPerRequest))
            throw std::runtime_error("the look-up finds nothing: " + script + " " + lua->GetError());
    }

    OpTimer Requests() {
        return OpTimer([this](int64_t n) {
            EngineScope scope(*engine);
            float sum = 0;
            for (int64_t i = 0; i < n; ++i) sum += lua->GetFloat();
            KeepValue(sum);
        }, kLookupsPerRequest);
    }

    std::unique_ptr<Orv_Engine> engine;
    Orv_ChannelGroup* home = nullptr;
    Kel_Lua* lua = nullptr;
    std::string lastPool, lastChannel;
};

// Both worlds, the large one made last and destroyed first (engines nest).
struct LookupWorlds {
    LookupWorlds(int groupsSmall, int groupsLarge, int publicSmall, int publicLarge)
        : small(groupsSmall, publicSmall), large(groupsLarge, publicLarge) {}
    LookupWorld small;
    LookupWorld large;
};

using ScriptFor = std::string (*)(const LookupWorld&);

Sides LookupSides(int groupsSmall, int groupsLarge, int publicSmall, int publicLarge, ScriptFor script) {
    auto worlds = std::make_shared<LookupWorlds>(groupsSmall, groupsLarge, publicSmall, publicLarge);
    worlds->small.Start(script(worlds->small));
    worlds->large.Start(script(worlds->large));
    OpTimer large = worlds->large.Requests();
    OpTimer small = worlds->small.Requests();
    return {[worlds, large]() mutable { return large(); }, [worlds, small]() mutable { return small(); }};
}

BENCH_COMPARISON({"channelGroup.GetGroup, last of 10,000 groups", "the last group made, among 10,000",
                  "the same among 10 groups", Unit::Nanoseconds, 2.0, 0, [] {
                      return LookupSides(10, 10000, 0, 0, [](const LookupWorld& w) {
                          return LookupScript("channelGroup.GetGroup(\"" + w.lastPool + "\")");
                      });
                  }, 70});

BENCH_COMPARISON({"channel.GetPublicFromGroup, 10,000 groups", "the last group's public channel, 10,000 groups",
                  "the same with 10 groups", Unit::Nanoseconds, 2.0, 0, [] {
                      return LookupSides(10, 10000, 0, 0, [](const LookupWorld& w) {
                          return LookupScript("channel.GetPublicFromGroup(\"" + w.lastPool + "\", \"Out\")");
                      });
                  }, 72});

BENCH_COMPARISON({"public channel by name, 10,000 in a group", "GetPublicFromGroup, the last of 10,000 public channels",
                  "the same among 10", Unit::Nanoseconds, 2.0, 0, [] {
                      return LookupSides(1, 1, 10, 10000, [](const LookupWorld& w) {
                          return LookupScript("channel.GetPublicFromGroup(\"" + w.lastPool + "\", \"" + w.lastChannel +
                                              "\")");
                      });
                  }, 74});

// A group file of `count` value channels with shuffled names, in a folder
// removed with the fixture.
struct GroupFile {
    explicit GroupFile(int count) {
        char pattern[] = "/tmp/tessark-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        path = folder + "/values.grp";
        std::unique_ptr<Orv_Engine> engine = NewEngine();
        EngineScope scope(*engine);
        Orv_ChannelGroup* group = engine->CreateChannelGroup("Values", true, 1);
        float v = 0.25f;
        for (const std::string& name : ShuffledNames("Value", count, 9)) {
            std::unique_ptr<Orv_Channel> channel = engine->MakeChannel(guids::ValueFamily);
            channel->SetChannelName(name.c_str());
            dynamic_cast<Kel_FloatChannel&>(*channel).SetFloat(v += 0.5f);
            group->AddChannel(std::move(channel));
        }
        if (!group->SaveChannelGroupToFile(path.c_str())) throw std::runtime_error("cannot write " + path);
    }
    ~GroupFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder, path;
};

// One timed load of the file into the group "Loaded" (pool 1) by `load`,
// then the group removed again, untimed; gives nanoseconds.
template <class Load>
double TimedLoad(Orv_Engine& engine, int channels, Load load) {
    EngineScope scope(engine);
    const int64_t start = NowNs();
    load();
    const int64_t elapsed = NowNs() - start;
    Orv_ChannelGroup* loaded = engine.GetChannelGroupByName("Loaded", 1);
    if (!loaded || loaded->GetChannelCount() != channels) throw std::runtime_error("the group did not load");
    engine.RemoveChannelGroupByIndex(loaded->GetGroupIndex());
    engine.CollectRemovedGroups();
    return double(elapsed);
}

// The median of nine loads.
template <class Load>
double MedianLoad(Load loadOnce) {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) times.push_back(loadOnce());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

constexpr int kLoadedChannels = 10000;

struct LoadWorld {
    GroupFile file{kLoadedChannels};
    std::unique_ptr<Orv_Engine> engine = NewEngine();
    Kel_Lua* lua = nullptr;

    LoadWorld() {
        EngineScope scope(*engine);
        const std::string script =
            "function GetValue() k.LoadChannelGroup(\"" + file.path + "\", \"Loaded\", 1) return 1 end";
        lua = AddScriptChannel(*engine, engine->CreateChannelGroup("Home", true, 1), script.c_str());
    }
    double ScriptLoad() {
        return TimedLoad(*engine, kLoadedChannels, [this] {
            if (lua->GetFloat() != 1.0f) throw std::runtime_error(std::string("GetValue: ") + lua->GetError());
        });
    }
    // What k.LoadChannelGroup asks of the engine, called from C++: the group
    // made, the file loaded into it, its public channels brought up to date.
    double EngineLoad() {
        return TimedLoad(*engine, kLoadedChannels, [this] {
            Orv_ChannelGroup* group = engine->CreateChannelGroup("Loaded", true, 1);
            if (!group || !group->LoadChannelGroupFromFile(file.path.c_str(), false))
                throw std::runtime_error("the engine did not load the file");
            group->CheckPublicChannels();
        });
    }
};

BENCH_COMPARISON({"k.LoadChannelGroup of 10,000 value channels", "k.LoadChannelGroup in GetValue (removal not timed)",
                  "the engine's own read of the file's bytes (OrvFileLoader::LoadFile)", Unit::Milliseconds, 0, 0,
                  [] {
                      auto w = std::make_shared<LoadWorld>();
                      w->ScriptLoad();
                      OpTimer floor([w](int64_t n) {
                          for (int64_t i = 0; i < n; ++i) {
                              OrvFileLoader loader;
                              if (!loader.LoadFile(w->file.path.c_str())) throw std::runtime_error("cannot read the file");
                          }
                      });
                      return Sides{[w] { return MedianLoad([w] { return w->ScriptLoad(); }); }, floor};
                  }, 80});

BENCH_COMPARISON({"k.LoadChannelGroup / the engine's own load", "k.LoadChannelGroup in GetValue (removal not timed)",
                  "the same file loaded by the engine called from C++ (CreateChannelGroup, LoadChannelGroupFromFile, "
                  "CheckPublicChannels)",
                  Unit::Milliseconds, 1.05, 0,
                  [] {
                      auto w = std::make_shared<LoadWorld>();
                      w->ScriptLoad();
                      w->EngineLoad();
                      return Sides{[w] { return MedianLoad([w] { return w->ScriptLoad(); }); },
                                   [w] { return MedianLoad([w] { return w->EngineLoad(); }); }};
                  }, 81});

}  // namespace
}  // namespace bench
