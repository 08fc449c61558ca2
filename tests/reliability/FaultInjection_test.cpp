// The script library when the engine runs out of objects: each engine
// operation that can give none (or false) is made to fail from its Nth call
// on, and scripts must get what a missing object gives: no results, no
// change, and the library's own errors only where a missing object has one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/FaultInjection.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "tests/support/AddChannel.h"
#include "tests/support/TempFolder.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using engine_faults::Point;

// Turns a script's results into one text: numbers as %.9g, strings as they
// are, booleans and nil by name, objects as "object"; joined by commas. A
// call that gives no values adds nothing at the end of a list, so "" is a
// function that returned nothing.
constexpr const char* kShow = R"LUA(
local function show(...)
  local out = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if type(v) == "userdata" then out[i] = "object"
    elseif type(v) == "number" then out[i] = string.format("%.9g", v)
    else out[i] = tostring(v) end
  end
  return table.concat(out, ",")
end
)LUA";

// An engine with the plug-ins, a temporary folder holding the group file
// "level.grp" (a public value channel "Speed") and "data.bin" (5 bytes),
// the table "T" (Points: number 3, 1, 2; Name: text b, a, c) and the group
// "Scene" (its file in that folder) with the script channel under test and
// its links: 0 value channel (1.5), 1 text channel ("hello"), 2 buffer
// channel ("abc").
class FaultHost : public ::testing::Test {
public:  // the cases' checks of afterwards read it
    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        ASSERT_FALSE(folder.Path().empty());
        ASSERT_TRUE(test_support::WriteBytes(folder.File("data.bin"), {1, 2, 3, 4, 5}));
        {
            Orv_ChannelGroup level;
            Kel_FloatChannel* speed = AddValue(&level, "Speed", 3.0f);
            speed->SetChannelInterfaceType(1);
            ASSERT_TRUE(level.SaveChannelGroupToFile(folder.File("level.grp").c_str()));
        }
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(tables, nullptr);
        EngineArrayTable* t = tables->AddTable("T");
        points = tables->AddColumn(t, "Points", guids::NumberColumn);
        names = tables->AddColumn(t, "Name", guids::TextColumn);
        const float numbers[] = {3, 1, 2};
        const char* texts[] = {"b", "a", "c"};
        for (int row = 0; row < 3; ++row) {
            points->CreateCell(row);
            points->GetCell(row)->SetCellData(&numbers[row], sizeof(float));
            names->CreateCell(row);
            names->GetCell(row)->SetCellData(texts[row], 2);
        }

        scene = engine.CreateChannelGroup("Scene", true, 0);
        ASSERT_NE(scene, nullptr);
        scene->SetChannelGroupFileName(folder.File("scene.grp").c_str());
        value = AddValue(scene, "Value", 1.5f);
        text = Add<Kel_TextChannel>(scene, engine_types::TextType, "Text");
        text->SetTextNarrow("hello");
        buffer = Add<Kel_BufferChannel>(scene, engine_types::BufferType, "Buffer");
        buffer->SetBufferData("abc", 3);
    }

    void TearDown() override { engine_faults::Reset(); }

    template <class T>
    T* Add(Orv_ChannelGroup* group, const GUID& type, const char* name) {
        T* channel = test_support::AddChannel<T>(engine, group, type, name);
        EXPECT_NE(channel, nullptr) << name;
        return channel;
    }
    Kel_FloatChannel* AddValue(Orv_ChannelGroup* group, const char* name, float v) {
        auto* channel = Add<Kel_FloatChannel>(group, engine_types::ValueType, name);
        if (channel) channel->SetFloat(v);
        return channel;
    }

    // A new script channel in the scene with the three links, started with
    // a GetValue that stores show(body) in the global `result` and gives 1.
    Kel_Lua* MakeScript(const std::string& body) {
        auto* channel = static_cast<Kel_Lua*>(InitDLL());
        if (!channel) return nullptr;
        scene->AddChannel(std::unique_ptr<Orv_Channel>(channel));
        channel->OneTimeInitialize();
        channel->SetChildCreationCount(3);
        EXPECT_TRUE(channel->SetChildChannel(0, value));
        EXPECT_TRUE(channel->SetChildChannel(1, text));
        EXPECT_TRUE(channel->SetChildChannel(2, buffer));
        const std::string source = std::string(kShow) + "function GetValue()\n  result = show((function()\n" + body +
                                   "\n  end)())\n  return 1\nend\n";
        EXPECT_TRUE(channel->SetScript(source.c_str())) << channel->GetError();
        return channel;
    }

    // The channel's value request: `result`, or "error: " and the error
    // text. The Lua stack must be as it was.
    static std::string Evaluate(Kel_Lua* channel) {
        lua_State* L = channel->GetLuaState();
        if (!L) return std::string("not started: ") + channel->GetError();
        const int top = lua_gettop(L);
        const float got = channel->GetFloat();
        EXPECT_EQ(lua_gettop(L), top);
        if (got != 1.0f) return std::string("error: ") + channel->GetError();
        lua_getglobal(L, "result");
        const char* s = lua_tostring(L, -1);
        std::string out = s ? s : "<no result>";
        lua_pop(L, 1);
        return out;
    }

    // Every message shown on any output since the last call, as
    // "<output>: <message>[: <detail>]", joined by "; ".
    std::string TakeMessages() {
        std::string out;
        for (ShowDebugMessage* output : {&engine.generalMessage, &engine.testMessage, &engine.loadErrorMessage,
                                         &engine.scriptErrorMessage}) {
            for (const auto& shown : output->GetShown()) {
                if (!out.empty()) out += "; ";
                out += std::string(output->GetOutputName()) + ": " + shown.message;
                if (shown.hasDetail) out += ": " + shown.detail;
            }
            output->ClearShown();
        }
        return out;
    }

    std::string Cells() {
        std::string out;
        for (int row = 0; row < points->GetCellCount(); ++row) {
            ArrayCell* cell = points->GetCell(row);
            float v = 0;
            if (cell && cell->GetCellSize() == 4) std::memcpy(&v, cell->GetCellData(), 4);
            out += (row ? "," : "") + (cell ? std::to_string(int(v)) : std::string("-"));
        }
        out += "/";
        for (int row = 0; row < names->GetCellCount(); ++row) {
            ArrayCell* cell = names->GetCell(row);
            out += (row ? "," : "") + (cell ? std::string(static_cast<const char*>(cell->GetCellData())) : "-");
        }
        return out;
    }

    test_support::TempFolder folder;
    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    EngineArrayColumn* points = nullptr;
    EngineArrayColumn* names = nullptr;
    Orv_ChannelGroup* scene = nullptr;
    Kel_FloatChannel* value = nullptr;
    Kel_TextChannel* text = nullptr;
    Kel_BufferChannel* buffer = nullptr;
};

struct FaultCase {
    const char* name;
    Point point;
    long n;              // the point fails from its nth call on
    bool beforeChannel;  // armed before the script channel is made
    const char* body;    // Lua, its results shown
    const char* results;
    const char* messages;  // shown while the fault was armed
    // What the host sees afterwards (the fault disarmed); "" when not asked.
    std::function<std::string(FaultHost&)> afterwards;
    const char* expectedAfterwards;
};

// Shown by its name (the struct's padding would show as uninitialised bytes).
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultCases : public FaultHost, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCases, MissingObjectsGiveWhatTheLibraryDefines) {
    const FaultCase& c = GetParam();
    if (c.beforeChannel) engine_faults::FailFrom(c.point, c.n);
    Kel_Lua* channel = MakeScript(c.body);
    ASSERT_NE(channel, nullptr);
    TakeMessages();
    if (!c.beforeChannel) engine_faults::FailFrom(c.point, c.n);
    const std::string results = Evaluate(channel);
    const std::string messages = TakeMessages();
    engine_faults::Reset();
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(messages, c.messages);
    if (c.afterwards) {
        EXPECT_EQ(c.afterwards(*this), c.expectedAfterwards);
    }
}

std::string BufferSize(FaultHost& host) { return std::to_string(host.buffer->GetBufferSize()); }
std::string LoadedGroup(FaultHost& host) {
    return host.engine.GetChannelGroupByName("Loaded", 0) ? "loaded" : "none";
}
std::string ValueOfValue(FaultHost& host) { return std::to_string(host.value->GetFloat()); }
std::string TableCells(FaultHost& host) { return host.Cells(); }

const FaultCase kCases[] = {
    // --- channel and group look-ups by index ---
    {"ChannelOfAMissingGroup", Point::GetChannelGroupByIndex, 1, false,
     "local v = channel.GetChild(0)\n v:SetValue(9)\n v:SetText('x')\n"
     " return v ~= nil, pcall(v.GetValue, v)",
     "true,false,Error in GetValue() channel was NULL", "", ValueOfValue, "1.500000"},
    {"SecondLookUpMisses", Point::GetChannelGroupByIndex, 2, false,
     "local v, t = channel.GetChild(0), channel.GetChild(1)\n"
     " return v:GetValue(), select(2, pcall(t.GetText, t)), select(2, pcall(t.GetWText, t)),"
     " select(2, pcall(v.CallChannel, v))",
     "1.5,Error in GetText() channel was NULL,Error in GetText() channel was NULL,"
     "Error in CallChannel() channel was NULL",
     "", nullptr, ""},
    {"GroupsAreNotFound", Point::GetChannelGroupByName, 1, false,
     "return channelGroup.GetGroup('Scene'), k.GetTick() ~= nil", "nil,true",
     "general: Could not get group GetGroup in Lua Script", nullptr, ""},
    {"SameTypeInAMissingGroup", Point::GetChannelGroupByIndex, 3, false,
     // calls 1 and 2 find the group; 3 and on are the method's own look-ups
     "local g = channelGroup.GetGroup('Scene')\n local v = channel.GetChild(0)\n v:GetValue()\n"
     " return g ~= nil, g:GetChannelOfSameTypeInGroup(v)",
     "true", "", nullptr, ""},
    {"LoadIntoAMissingChannel", Point::GetChannelGroupByIndex, 1, false,
     "k.LoadBuffer('data.bin', channel.GetChild(2))\n k.LoadTexture('data.bin', channel.GetChild(2))\n"
     " k.LoadBufferDQ('data.bin', channel.GetChild(2), 'e')\n return k.GetDQProgress('e')",
     "1", "", BufferSize, "3"},

    // --- groups that cannot be made or loaded ---
    {"NoNewGroup", Point::CreateChannelGroup, 1, false,
     "k.LoadChannelGroup('level.grp', 'Loaded')\n return channel.GetPublicFromGroup('Loaded', 'Speed')", "",
     "", LoadedGroup, "none"},
    {"SecondNewGroupFails", Point::CreateChannelGroup, 2, false,
     "k.LoadChannelGroup('level.grp', 'Loaded')\n k.LoadChannelGroup('level.grp', 'Loaded', 1)\n"
     " return channel.GetPublicFromGroup('Loaded', 'Speed'):GetValue(), channelGroup.GetGroup('Loaded', 1)",
     "3", "general: Could not get group GetGroup in Lua Script", LoadedGroup, "loaded"},
    {"GroupFileDoesNotLoad", Point::LoadChannelGroupFromFile, 1, false,
     "k.LoadChannelGroup('level.grp', 'Loaded')\n return channel.GetPublicFromGroup('Loaded', 'Speed')", "",
     "load error: Channel group failed to load: level.grp", LoadedGroup, "none"},
    {"FileDoesNotRead", Point::LoadFile, 1, false,
     "k.LoadBuffer('data.bin', channel.GetChild(2))\n k.LoadChannelGroup('level.grp', 'Loaded')\n"
     " return channelGroup.GetGroup('Loaded') == nil",
     "true",
     "general: Could not get group GetGroup in Lua Script; load error: Channel group failed to load: level.grp",
     BufferSize, "0"},
    {"SecondFileDoesNotRead", Point::LoadFile, 2, false,
     "k.LoadBuffer('data.bin', channel.GetChild(2))\n k.LoadBuffer('data.bin', channel.GetChild(0))\n"
     " return 0",
     "0", "", BufferSize, "5"},

    // --- channels the engine cannot make ---
    {"NoTickSource", Point::CreateChannelOfType, 1, true, "return k.GetTick()", "0", "", nullptr, ""},
    {"NoArrayTablesNorLoader", Point::GetUniqueChannelOfType, 1, true,
     "k.LoadChannelGroupDQ('level.grp', 'Queued')\n k.RemoveDQ('x')\n k.RemoveEntireDQ()\n"
     " return k.GetTable('T'), k.GetDQProgress('x')",
     "nil", "", nullptr, ""},
    {"NoLoaderLater", Point::GetUniqueChannelOfType, 1, false,
     "k.LoadBufferDQ('data.bin', channel.GetChild(2), 'e')\n"
     " return k.GetTable('T') ~= nil, k.GetDQProgress('e')",
     "true", "", nullptr, ""},

    // --- array-table look-ups ---
    {"TableNotFound", Point::GetTableAt, 1, false, "return k.GetTable('T')", "", "", nullptr, ""},
    {"TableGoneAfterItWasFound", Point::GetTableAt, 3, false,
     "local t = k.GetTable('T')\n local r = t:GetRow(1)\n t:Clear()\n r:Delete()\n r:Erase()\n"
     " return t ~= nil, r ~= nil, t:GetRowCount(), t:GetColumn('Points'), t:GetRow(0)",
     "true,true,nil,nil", "", TableCells, "3,1,2/b,a,c"},
    {"ColumnNotFound", Point::GetColumnAt, 1, false,
     "local t = k.GetTable('T')\n t:GetRow(0):Erase()\n return t:GetColumn('Points'), t:GetRowCount()",
     "nil,3", "", TableCells, "3,1,2/b,a,c"},
    {"ColumnGoneAfterItWasFound", Point::GetColumnAt, 2, false,
     "local t = k.GetTable('T')\n local p = t:GetColumn('Points')\n t:SortDescending(p)\n p:Erase()\n"
     " p:SetContent(0, 8)\n p:Copy(p)\n p:SwapContent(p)\n"
     " return p ~= nil, p:GetContent(0), t:GetRow(0):GetContent(p)",
     "true,nil", "", TableCells, "3,1,2/b,a,c"},
    {"NoCells", Point::GetCell, 1, false,
     "local t = k.GetTable('T')\n local p, n = t:GetColumn('Points'), t:GetColumn('Name')\n"
     " n:SetContent(0, 'zz')\n p:SetContent(0, 8)\n t:GetRow(0):SwapContent(t:GetRow(2))\n"
     " n:Copy(t:GetColumn('Name'))\n t:GetRow(1):Copy(t:GetRow(2))\n"
     " return p:GetContent(1), n:GetContent(1), t:GetRow(1):GetContent(n)",
     "0,nil", "general: GetData", TableCells, "3,1,2/b,a,c"},
};

INSTANTIATE_TEST_SUITE_P(EveryPoint, FaultCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every point, failing from each of its first calls on, under a script that
// uses every library function: nothing may crash, every error a script sees
// must be one the library defines for a missing channel, and once the fault
// is gone the same channel works as before.
constexpr const char* kTour = R"LUA(
  local errors = {}
  local function try(f, ...)
    local ok, e = pcall(f, ...)
    if not ok then errors[#errors + 1] = tostring(e) end
    return e
  end
  local v, t, b = channel.GetChild(0), channel.GetChild(1), channel.GetChild(2)
  for _, c in ipairs({v, t, b}) do
    try(c.GetValue, c); try(c.SetValue, c, 2); try(c.GetText, c); try(c.SetText, c, "x")
    try(c.GetWText, c); try(c.SetWText, c, "y\0"); try(c.SetName, c, c == v and "Value" or "Text")
    try(c.SetPublic, c, 1); try(c.SetPublic, c, 0)
  end
  try(channel.GetPublic, 0, 0); try(channel.GetPublicFromGroup, "Scene", "Value")
  local g = try(channelGroup.GetGroup, "Scene")
  if g then try(g.GetChannelOfSameTypeInGroup, g, v) end
  try(k.GetTick); try(k.GetIsTransGamingOnMac)
  try(k.LoadChannelGroup, "level.grp", "Loaded"); try(k.RemoveChannelGroup, "Loaded")
  try(k.LoadChannelGroupDQ, "level.grp", "Queued", 0, "q"); try(k.GetDQProgress, "q")
  try(k.RemoveDQ, "q"); try(k.RemoveEntireDQ)
  try(k.LoadBuffer, "data.bin", b); try(k.LoadBufferDQ, "data.bin", b, "b")
  try(k.LoadTexture, "data.bin", b); try(k.LoadTextureDQ, "data.bin", b, "t")
  local tab = try(k.GetTable, "T")
  if tab then
    local p, n, r0, r2 = tab:GetColumn("Points"), tab:GetColumn("Name"), tab:GetRow(0), tab:GetRow(2)
    try(tab.GetRowCount, tab)
    if p and n then
      try(p.GetContent, p, 0); try(n.SetContent, n, 0, "b"); try(p.Copy, p, p); try(n.SwapContent, n, n)
      try(tab.SortAscending, tab, p); try(tab.SortDescending, tab, p)
      if r0 then try(r0.GetContent, r0, n); try(r0.SetContent, r0, p, 3) end
    end
    if r0 and r2 then try(r0.Copy, r0, r2); try(r0.SwapContent, r0, r2); try(r2.Erase, r2) end
  end
  return table.concat(errors, "|")
)LUA";

TEST_F(FaultHost, EveryPointFromEachOfItsFirstCalls) {
    // The tour also asks channels of the wrong kind, which has its errors.
    const std::set<std::string> defined = {
        "Error in GetValue() channel was NULL",
        "Error in GetText() channel was NULL",
        "Error in CallChannel() channel was NULL",
        "Error in GetValue() channel was not a value channel",
        "Error in SetValue() channel was not a value channel",
        "Error in GetText() channel was not a text channel",
    };
    Kel_Lua* reference = MakeScript(kTour);
    ASSERT_NE(reference, nullptr);
    const std::string baseline = Evaluate(reference);
    ASSERT_NE(baseline, "");  // the kind errors
    for (int p = 0; p < static_cast<int>(Point::Count); ++p) {
        const auto point = static_cast<Point>(p);
        for (long n = 1; n <= 40; ++n) {
            SCOPED_TRACE(std::string(engine_faults::PointName(point)) + " from call " + std::to_string(n));
            engine_faults::FailFrom(point, n);
            Kel_Lua* channel = MakeScript(kTour);
            ASSERT_NE(channel, nullptr);
            const std::string errors = Evaluate(channel);
            const long calls = engine_faults::CallCount(point);
            engine_faults::Reset();
            ASSERT_EQ(errors.rfind("error: ", 0), std::string::npos) << errors;
            size_t start = 0;
            while (start < errors.size()) {
                const size_t bar = std::min(errors.find('|', start), errors.size());
                EXPECT_TRUE(defined.count(errors.substr(start, bar - start))) << errors.substr(start, bar - start);
                start = bar + 1;
            }
            // Without the fault the same channel finds everything again
            // (an array-table channel missed at its making stays missed).
            const std::string again = Evaluate(channel);
            EXPECT_EQ(again, baseline);
            scene->DeleteChannel(channel->GetChannelIDIndexNr());
            engine.DeliverFrameEvent(0);
            if (calls < n) break;  // the tour makes fewer calls: later n change nothing
        }
    }
}

}  // namespace
