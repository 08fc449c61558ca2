// A frame at scale: the host asks every one of N script channels for its
// value, each channel its own state as the plug-in makes them, and the cost
// per channel at N = 100,000 is compared with the same at N = 100. Beside it
// the same pair for a bare host (N bare states with the same chunk, each
// asked with lua_getfield + lua_pcall + lua_tonumber): what the machine's
// caches and page tables alone cost when the states outgrow them.
//
// The states are made once per side, outside any timing, and freed before
// the next figure. The large count is --channels (default 100,000), lowered
// to what the memory available holds (a figure run on a machine of a few
// GB); the count used is in the report's context.

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/BareLua.h"
#include "bench/Fixtures.h"
#include "bench/Harness.h"
#include "scriptlib/core/LuaBackend.h"

namespace bench {
namespace {

const char* kFrameScript =
    "local n = 0\n"
    "function GetValue() n = n + 1 return n end\n";

constexpr int kSmallCount = 100;
// What one state of either side may hold, with room to spare (a script
// channel under LuaJIT holds about 58 KB).
constexpr int64_t kBytesPerStateAllowed = 96 * 1024;

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t AvailableBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[128];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
    std::fclose(f);
    return int64_t(kb) * 1024;
}

// The large count this run can hold: --channels, or fewer (in thousands)
// when the memory available would not hold that many states.
int LargeCount() {
    int count = FrameChannelCount();
    if (const int64_t available = AvailableBytes(); available > 0) {
        const int64_t fits = available / 10 * 8 / kBytesPerStateAllowed / 1000 * 1000;
        if (fits < count) {
            if (fits < 1000) throw std::runtime_error("not enough memory for 1,000 states");
            std::printf("    (the frame figures use %lld channels: the memory available holds no more)\n",
                        static_cast<long long>(fits));
            count = int(fits);
        }
    }
    Context()["frame figures: channels"] = std::to_string(count) + " against " + std::to_string(kSmallCount);
    return count;
}

// A sampler of frames over `count` items, nanoseconds per item.
template <class Request>
Sampler Frames(std::shared_ptr<void> fixture, int count, Request request) {
    return OpTimer([fixture, request](int64_t n) {
        float sum = 0;
        for (int64_t i = 0; i < n; ++i) sum += request();
        KeepValue(sum);
    }, double(count));
}

// N script channels in a group of their own.
struct ScriptFrame {
    ScriptFrame(Orv_Engine& engine, int count, const char* groupName) {
        EngineScope scope(engine);
        Orv_ChannelGroup* group = engine.CreateChannelGroup(groupName, true, 1);
        channels.reserve(size_t(count));
        for (int i = 0; i < count; ++i) channels.push_back(AddScriptChannel(engine, group, kFrameScript));
    }
    float Frame() const {
        float sum = 0;
        for (Kel_Lua* lua : channels) sum += lua->GetFloat();
        return sum;
    }
    std::vector<Kel_Lua*> channels;
};

struct ScriptFrames {
    std::unique_ptr<Orv_Engine> engine = NewEngine();
    std::unique_ptr<ScriptFrame> small, large;
};

Sides ScriptFrameSides() {
    const int count = LargeCount();
    auto w = std::make_shared<ScriptFrames>();
    w->small = std::make_unique<ScriptFrame>(*w->engine, kSmallCount, "Small");
    w->large = std::make_unique<ScriptFrame>(*w->engine, count, "Large");
    EngineScope scope(*w->engine);
    // Every channel's first request gives 1 on both sides.
    CheckSame(w->large->Frame() / count, w->small->Frame() / kSmallCount, "the first frame");
    auto frames = [w](const ScriptFrame* frame, int n) {
        return Frames(w, n, [w, frame] {
            EngineScope scope(*w->engine);
            return frame->Frame();
        });
    };
    return {frames(w->large.get(), count), frames(w->small.get(), kSmallCount)};
}

// N bare states: the standard libraries, the library's tables and
// metatables made with the bare C API, the chunk run.
struct BareFrame {
    explicit BareFrame(int count) {
        states.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            lua_State* L = luaL_newstate();
            if (!L) throw std::runtime_error("no memory for a bare state");
            states.push_back(L);
            luaL_openlibs(L);
            OpenBareLibraryShape(L);
            if (luaL_loadbuffer(L, kFrameScript, std::strlen(kFrameScript), "frame") != 0 || lua_pcall(L, 0, 0, 0) != 0)
                throw std::runtime_error("bare start failed");
        }
    }
    ~BareFrame() {
        for (lua_State* L : states) lua_close(L);
    }
    BareFrame(const BareFrame&) = delete;
    BareFrame& operator=(const BareFrame&) = delete;
    float Frame() const {
        float sum = 0;
        for (lua_State* L : states) sum += BareGetValue(L);
        return sum;
    }
    std::vector<lua_State*> states;
};

struct BareFrames {
    std::unique_ptr<BareFrame> small, large;
};

Sides BareFrameSides() {
    const int count = LargeCount();
    auto w = std::make_shared<BareFrames>();
    w->small = std::make_unique<BareFrame>(kSmallCount);
    w->large = std::make_unique<BareFrame>(count);
    CheckSame(w->large->Frame() / count, w->small->Frame() / kSmallCount, "the first frame");
    auto frames = [w](const BareFrame* frame, int n) { return Frames(w, n, [frame] { return frame->Frame(); }); };
    return {frames(w->large.get(), count), frames(w->small.get(), kSmallCount)};
}

BENCH_COMPARISON({"frame at scale: value requests per script channel, 100,000 / 100",
                  "GetFloat of every channel, 100,000 script channels (--channels), per channel",
                  "the same frame of 100 script channels, per channel", Unit::Nanoseconds, 2.0, 0,
                  ScriptFrameSides, 60});

BENCH_COMPARISON({"frame at scale: bare host, per state, 100,000 / 100",
                  "lua_getfield(GetValue) + lua_pcall + lua_tonumber of every state, 100,000 bare states, per state",
                  "the same frame of 100 bare states, per state", Unit::Nanoseconds, 0, 0, BareFrameSides, 61});

}  // namespace
}  // namespace bench
