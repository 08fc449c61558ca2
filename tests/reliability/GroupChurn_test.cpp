// A scene under churn: on every frame its scripts are set anew (each gets a
// fresh Lua state), load channel groups at once and through the queued
// loader, remove them again, and work on the array tables. After 1,000
// frames the engine, Lua and the heap must hold what they held after the
// first 100: nothing may pile up per frame.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "tests/support/AddChannel.h"
#include "tests/support/TempFolder.h"

extern "C" {
#include <lua.h>
}

#if defined(__SANITIZE_ADDRESS__)
#define TESSARK_OWN_ALLOCATOR 1  // the sanitizer's allocator: the C library's counts say nothing
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARK_OWN_ALLOCATOR 1
#endif
#endif

namespace {

// Loads "Level" pools 0 and 1 when they are not there and removes every
// "Level" group when they are, so each pair of frames makes and destroys
// two groups (and the script channel in each).
constexpr const char* kLoader = R"LUA(
function CallChannel()
  local speed = channel.GetPublicFromGroup("Level", "Speed")
  if speed then
    total = speed:GetValue() + #string.rep("x", 1000)
    k.RemoveChannelGroup("Level")
  else
    k.LoadChannelGroup("level.grp", "Level", 0)
    k.LoadChannelGroup("level.grp", "Level", 1)
  end
end
function GetValue() return 1 end
)LUA";

// The same through the queued loader, and a file's bytes into a buffer.
constexpr const char* kQueuer = R"LUA(
function CallChannel()
  if channel.GetPublicFromGroup("Queued", "Speed") then
    k.RemoveChannelGroup("Queued")
    k.RemoveDQ("q")
  else
    k.LoadChannelGroupDQ("level.grp", "Queued", 0, "q")
  end
  k.GetDQProgress("q")
  k.LoadBuffer("level.grp", channel.GetChild(0))
end
function GetValue() return 1 end
)LUA";

// Cells written, sorted and swapped; objects made and dropped.
constexpr const char* kTables = R"LUA(
function CallChannel()
  local t = k.GetTable("T")
  local points, names = t:GetColumn("Points"), t:GetColumn("Name")
  for row = 0, 7 do
    points:SetContent(row, (row * 7) % 5)
    names:SetContent(row, string.rep("n", row + 1))
  end
  t:SortAscending(points)
  t:GetRow(1):SwapContent(t:GetRow(6))
  t:GetRow(2):Copy(t:GetRow(3))
end
function GetValue() return 1 end
)LUA";

struct Sample {
    int groupBound;     // the engine's bound of group indices
    int groups;         // groups registered
    int channels;       // channels in them
    size_t messages;    // messages the outputs hold
    int64_t luaBytes;   // Lua's own count over every script state, after a full collection
    int64_t heapBytes;  // the C library's heap in use (malloc'd and mmapped)
    int64_t rssBytes;   // the process's resident memory (LuaJIT maps its own)
};

std::ostream& operator<<(std::ostream& os, const Sample& s) {
    return os << "groups bound " << s.groupBound << ", groups " << s.groups << ", channels " << s.channels
              << ", messages " << s.messages << ", Lua " << s.luaBytes << " B, heap " << s.heapBytes << " B, resident "
              << s.rssBytes << " B";
}

class GroupChurn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        {
            Orv_ChannelGroup level;
            auto* speed = Add<Kel_FloatChannel>(&level, engine_types::ValueType, "Speed");
            speed->SetFloat(3.0f);
            speed->SetChannelInterfaceType(1);
            auto* inner = Add<Kel_Lua>(&level, guids::LuaScriptType, "Inner");
            ASSERT_TRUE(inner->SetScript("data = {} for i = 1, 100 do data[i] = i end\n"
                                         "function GetValue() return #data end\n"));
            ASSERT_TRUE(level.SaveChannelGroupToFile(folder.File("level.grp").c_str()));
        }
        auto* tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(tables, nullptr);
        EngineArrayTable* t = tables->AddTable("T");
        tables->AddColumn(t, "Points", guids::NumberColumn);
        tables->AddColumn(t, "Name", guids::TextColumn);

        scene = engine.CreateChannelGroup("Scene", true, 0);
        ASSERT_NE(scene, nullptr);
        scene->SetChannelGroupFileName(folder.File("scene.grp").c_str());
        buffer = Add<Kel_BufferChannel>(scene, engine_types::BufferType, "Buffer");
        for (const char* source : {kLoader, kQueuer, kTables}) {
            auto* script = static_cast<Kel_Lua*>(InitDLL());
            ASSERT_NE(script, nullptr);
            scene->AddChannel(std::unique_ptr<Orv_Channel>(script));
            script->OneTimeInitialize();
            script->SetChildCreationCount(1);
            ASSERT_TRUE(script->SetChildChannel(0, buffer));
            scripts.push_back({script, source});
        }
    }

    template <class T>
    T* Add(Orv_ChannelGroup* group, const GUID& type, const char* name) {
        return test_support::AddChannel<T>(engine, group, type, name);
    }

    // One frame as a host runs it: the scripts set anew, called and asked
    // for their values, then the frame event.
    void Frame(int frame) {
        for (const auto& [script, source] : scripts) {
            ASSERT_TRUE(script->SetScript(source)) << script->GetError();
            script->CallChannel();
            ASSERT_FALSE(script->GetErrorShown()) << script->GetError();
            ASSERT_EQ(script->GetFloat(), 1.0f) << script->GetError();
        }
        engine.DeliverFrameEvent(uint64_t(frame));
    }

    Sample Measure() {
        Sample s{engine.GetChannelGroupCount(), 0, 0, 0, 0, 0, 0};
        for (Orv_ChannelGroup* group : engine.GetChannelGroups()) {
            ++s.groups;
            for (int i = 0; i < group->GetChannelCount(); ++i) {
                Orv_Channel* channel = group->GetChannel(i);
                if (!channel) continue;
                ++s.channels;
                auto* script = dynamic_cast<Kel_Lua*>(channel);
                if (lua_State* L = script ? script->GetLuaState() : nullptr) {
                    lua_gc(L, LUA_GCCOLLECT, 0);
                    s.luaBytes += int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
                }
            }
        }
        for (const ShowDebugMessage* output : {&engine.generalMessage, &engine.testMessage, &engine.loadErrorMessage,
                                               &engine.scriptErrorMessage})
            s.messages += output->GetShown().size();
        const struct mallinfo2 heap = mallinfo2();
        s.heapBytes = int64_t(heap.uordblks + heap.hblkhd);
        long pages = 0, resident = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(statm);
        }
        s.rssBytes = int64_t(resident) * sysconf(_SC_PAGESIZE);
        return s;
    }

    test_support::TempFolder folder;
    Orv_Engine engine;
    Orv_ChannelGroup* scene = nullptr;
    Kel_BufferChannel* buffer = nullptr;
    std::vector<std::pair<Kel_Lua*, const char*>> scripts;
};

TEST_F(GroupChurn, ThousandFramesEndWhereTheFirstHundredLeftOff) {
    // Lua's count may differ by what a collection leaves of its own
    // bookkeeping. The heap in use includes the C library's per-thread
    // cache of freed blocks (up to 7 of each size below about 1 KiB, which
    // the C library counts as in use): it fills over the first several
    // hundred frames, about 130 KiB here, and stays; without it the heap
    // grows by under 5 KiB in 900 frames. A leaked Lua state (some 20 KiB)
    // or group per frame exceeds the tolerance many times over.
    constexpr int64_t kLuaTolerance = 1024;
    [[maybe_unused]] constexpr int64_t kHeapTolerance = 256 * 1024;
    // Resident memory also holds what LuaJIT maps for its states, outside
    // the C library's heap, and pages the heap keeps after frees. A state
    // whose memory is never given back (100 KiB or more) a frame exceeds it
    // by far.
    [[maybe_unused]] constexpr int64_t kResidentTolerance = 4 << 20;

    // Frames 100 and 1000 both load: the groups are there when measured.
    for (int frame = 0; frame <= 100; ++frame) ASSERT_NO_FATAL_FAILURE(Frame(frame));
    const Sample early = Measure();
    for (int frame = 101; frame <= 1000; ++frame) ASSERT_NO_FATAL_FAILURE(Frame(frame));
    const Sample late = Measure();

    SCOPED_TRACE(::testing::Message() << "after 100 frames: " << early << "\nafter 1000 frames: " << late);
    // Group indices are never reused, so their bound grows by design (the
    // engine keeps a pointer per 256 of them); the groups themselves go.
    EXPECT_EQ(late.groups, early.groups);
    EXPECT_EQ(late.channels, early.channels);
    EXPECT_EQ(late.messages, early.messages);
    EXPECT_EQ(early.groups, 4);  // the scene, "Level" 0 and 1, "Queued"
    EXPECT_GT(late.groupBound, early.groupBound);
    EXPECT_LE(std::abs(late.luaBytes - early.luaBytes), kLuaTolerance);
#ifndef TESSARK_OWN_ALLOCATOR
    EXPECT_LE(late.heapBytes - early.heapBytes, kHeapTolerance);
    // Under valgrind resident memory holds its queue of freed blocks.
    if (!std::getenv("TESSARK_UNDER_VALGRIND")) EXPECT_LE(late.rssBytes - early.rssBytes, kResidentTolerance);
#endif
}

}  // namespace
