// Saving and loading a script channel: the blocks it writes after the
// common channel data, and what it takes from well-formed, odd and broken
// saved data.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "host/OrvFile.h"
#include "plugin/Kel_Lua.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Block {
    std::string tag;
    Bytes bytes;
    bool operator==(const Block&) const = default;
};
void PrintTo(const Block& b, std::ostream* os) {
    *os << b.tag << "[" << b.bytes.size() << "]";
    for (uint8_t byte : b.bytes) *os << ' ' << int(byte);
}

Bytes Int32Bytes(int32_t v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}
Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes TerminatedText(const std::string& text) {
    Bytes out = TextBytes(text);
    out.push_back(0);
    return out;
}
Bytes WindowBytes(LuaWindowPos pos) {
    Bytes out(16);
    std::memcpy(out.data(), &pos, 16);
    return out;
}
const Bytes kNewWindow(16, 0xFF);

Bytes Save(Kel_Lua& channel, bool* result = nullptr) {
    OrvFileSaver saver;
    saver.OpenMemory();
    const bool saved = channel.SaveChannel(saver);
    if (result) *result = saved;
    return Bytes(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
}

// What the engine's own part of SaveChannel writes for this channel.
Bytes SaveCommonPart(Kel_Lua& channel) {
    OrvFileSaver saver;
    saver.OpenMemory();
    channel.Orv_Channel::SaveChannel(saver);
    return Bytes(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
}

std::vector<Block> TopLevelBlocks(const Bytes& data) {
    OrvFileLoader loader;
    loader.SetBuffer(data.data(), data.size(), true);
    std::vector<Block> blocks;
    loader.ForEachBlock([&](const char* tag, uint64_t size, const uint8_t* bytes) {
        blocks.push_back({tag, Bytes(bytes, bytes + size)});
    });
    return blocks;
}

bool Load(Kel_Lua& channel, const Bytes& data) {
    OrvFileLoader loader;
    // Not copied: reading past the end of `data` is then seen by the sanitizers.
    loader.SetBuffer(data.data(), data.size(), false);
    return channel.LoadChannel(loader, nullptr);
}

constexpr const char* kFiveScript = "function GetValue() return 5 end";
constexpr const char* kGoodScript = "function GetValue() return 1 end";

class ScriptPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override { engine.LoadPluginFolder(TESSARK_PLUGIN_DIR); }

    // The common data of a fresh channel, then the given blocks.
    Bytes Craft(const std::vector<Block>& blocks) {
        std::unique_ptr<Kel_Lua> fresh = NewScriptChannel();
        OrvFileSaver saver;
        saver.OpenMemory();
        fresh->Orv_Channel::SaveChannel(saver);
        for (const Block& b : blocks) {
            saver.SaveTag(b.tag.c_str());
            saver.SaveBlockSize(b.bytes.size());
            saver.SaveDataToFile(b.bytes.data(), b.bytes.size());
        }
        return Bytes(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
    }

    Orv_Engine engine;
};

// --- saving ---

struct SaveCase {
    const char* name;
    const char* script;  // none: SetScript is not called
    LuaWindowPos window;
    std::vector<Block> expected;
};

const std::string kEightBit = "-- caf\xe9\r\nfunction GetValue()\treturn 1 end\r\n";

const SaveCase kSaveCases[] = {
    {"new channel", nullptr, {-1, -1, -1, -1}, {{"LUWS", kNewWindow}}},
    {"one character", "x", {-1, -1, -1, -1},
     {{"LUSL", Int32Bytes(1)}, {"LUSC", TerminatedText("x")}, {"LUWS", kNewWindow}}},
    {"empty script", "", {-1, -1, -1, -1}, {{"LUSL", Int32Bytes(0)}, {"LUWS", kNewWindow}}},
    {"8-bit text and CR LF kept as they are", kEightBit.c_str(), {-1, -1, -1, -1},
     {{"LUSL", Int32Bytes(int32_t(kEightBit.size()))}, {"LUSC", TerminatedText(kEightBit)}, {"LUWS", kNewWindow}}},
    {"window record", kGoodScript, {1, -2, 0x01020304, INT32_MIN},
     {{"LUSL", Int32Bytes(32)},
      {"LUSC", TerminatedText(kGoodScript)},
      {"LUWS", Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0, 0, 0, 0x80}}}},
};

TEST_F(ScriptPersistenceTest, SavesCommonDataThenItsBlocks) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
        if (c.script) channel->SetScript(c.script);
        channel->SetWindowSize(c.window);

        bool result = false;
        const Bytes data = Save(*channel, &result);
        EXPECT_TRUE(result);
        std::vector<Block> blocks = TopLevelBlocks(data);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(TopLevelBlocks(SaveCommonPart(*channel)), std::vector<Block>{blocks.front()});
        blocks.erase(blocks.begin());
        EXPECT_EQ(blocks, c.expected);
    }
}

TEST_F(ScriptPersistenceTest, ScriptThatFailsToStartIsSavedAsWritten) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    EXPECT_FALSE(channel->SetScript("x = = 1"));
    const std::vector<Block> blocks = TopLevelBlocks(Save(*channel));
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[2], (Block{"LUSC", TerminatedText("x = = 1")}));
}

class ScriptOverridingChannel : public Kel_Lua {
public:
    const char* GetScript() override { return "return 9"; }
    bool SetScript(const char* text) override {
        given.push_back(text ? text : "<none>");
        return Kel_Lua::SetScript(text);
    }
    std::vector<std::string> given;
};

TEST_F(ScriptPersistenceTest, SaveAndLoadGoThroughGetScriptAndSetScript) {
    ScriptOverridingChannel derived;
    const std::vector<Block> blocks = TopLevelBlocks(Save(derived));
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[1], (Block{"LUSL", Int32Bytes(8)}));
    EXPECT_EQ(blocks[2], (Block{"LUSC", TerminatedText("return 9")}));

    ScriptOverridingChannel loading;
    EXPECT_TRUE(Load(loading, Craft({{"LUSL", Int32Bytes(32)}, {"LUSC", TerminatedText(kFiveScript)}})));
    EXPECT_EQ(loading.given, std::vector<std::string>{kFiveScript});
}

// --- loading ---

TEST_F(ScriptPersistenceTest, RoundTripGivesTheSameChannel) {
    std::unique_ptr<Kel_Lua> original = NewScriptChannel();
    original->SetChannelName("Mixer");
    const std::string script = kEightBit + "n = 0\nfunction CallChannel() n = n + 1 error(n, 0) end\n";
    ASSERT_TRUE(original->SetScript(script.c_str()));
    original->SetWindowSize({10, 20, 300, 400});
    const Bytes data = Save(*original);

    std::unique_ptr<Kel_Lua> loaded = NewScriptChannel();
    ASSERT_TRUE(Load(*loaded, data));
    EXPECT_EQ(std::string(loaded->GetScript()), script);
    const LuaWindowPos pos = loaded->GetWindowSize();
    EXPECT_EQ(std::vector<int32_t>({pos.a, pos.b, pos.c, pos.d}), std::vector<int32_t>({10, 20, 300, 400}));
    ASSERT_NE(loaded->GetLuaState(), nullptr) << TextOrNone(loaded->GetError());
    EXPECT_EQ(loaded->GetFloat(), 1.0f);
    EXPECT_STREQ(loaded->GetChannelName(), "Mixer");
    EXPECT_EQ(Save(*loaded), data) << "saving the loaded channel gives the same bytes";
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

TEST_F(ScriptPersistenceTest, LoadedScriptWithSyntaxErrorIsKeptAndShownOnce) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    EXPECT_TRUE(Load(*channel, Craft({{"LUSL", Int32Bytes(7)}, {"LUSC", TerminatedText("x = = 1")}})));
    EXPECT_STREQ(channel->GetScript(), "x = = 1");
    EXPECT_EQ(channel->GetLuaState(), nullptr);
    const std::string error = "[string \"Lua Script\"]:1: unexpected symbol near '='";
    EXPECT_STREQ(channel->GetError(), error.c_str());
    EXPECT_EQ(ShownOn(engine.generalMessage),
              (std::vector<ShownMessage>{ShownMessage::WithDetail("cannot run configuration file: ", error)}));
}

TEST_F(ScriptPersistenceTest, NewChannelLoadingNoOwnBlocksKeepsItsDefaults) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    EXPECT_TRUE(Load(*channel, Craft({{"LUSL", Int32Bytes(32)}})));
    EXPECT_EQ(TextOrNone(channel->GetScript()), "");
    EXPECT_EQ(channel->GetLuaState(), nullptr);
    EXPECT_EQ(channel->GetWindowSize().a, -1);
    EXPECT_EQ(WindowBytes(channel->GetWindowSize()), kNewWindow);
}

TEST_F(ScriptPersistenceTest, FailedCommonLoadReadsNothingOwn) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    ASSERT_TRUE(channel->SetScript(kGoodScript));
    lua_State* state = channel->GetLuaState();
    Bytes data;  // the channel's own blocks without the common data before them
    for (const Block& b : {Block{"LUSL", Int32Bytes(32)}, Block{"LUSC", TerminatedText(kFiveScript)},
                           Block{"LUWS", WindowBytes({1, 2, 3, 4})}}) {
        const Bytes one = [&] {
            OrvFileSaver saver;
            saver.OpenMemory();
            saver.SaveTag(b.tag.c_str());
            saver.SaveBlockSize(b.bytes.size());
            saver.SaveDataToFile(b.bytes.data(), b.bytes.size());
            return Bytes(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
        }();
        data.insert(data.end(), one.begin(), one.end());
    }
    EXPECT_FALSE(Load(*channel, data));
    EXPECT_STREQ(channel->GetScript(), kGoodScript);
    EXPECT_EQ(channel->GetLuaState(), state);
    EXPECT_EQ(WindowBytes(channel->GetWindowSize()), kNewWindow);
}

struct LoadCase {
    const char* name;
    std::vector<Block> blocks;
    const char* script;  // what the channel holds afterwards; none: the old script, untouched
    bool running;        // for a new script: whether it started
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const std::string kFiveWithJunk = std::string(kFiveScript) + std::string("\0junk", 5) + std::string(1, '\0');

const LoadCase kLoadCases[] = {
    {"well formed", {{"LUSL", Int32Bytes(32)}, {"LUSC", TerminatedText(kFiveScript)}}, kFiveScript, true},
    {"no blocks", {}, nullptr, false},
    {"length 0", {{"LUSL", Int32Bytes(0)}, {"LUSC", TerminatedText(kFiveScript)}}, nullptr, false},
    {"negative length", {{"LUSL", Int32Bytes(-5)}, {"LUSC", TerminatedText(kFiveScript)}}, nullptr, false},
    {"length without text", {{"LUSL", Int32Bytes(32)}}, nullptr, false},
    {"text without length", {{"LUSC", TerminatedText(kFiveScript)}}, nullptr, false},
    {"text before length", {{"LUSC", TerminatedText(kFiveScript)}, {"LUSL", Int32Bytes(32)}}, nullptr, false},
    {"length block too short", {{"LUSL", Bytes{32, 0, 0}}, {"LUSC", TerminatedText(kFiveScript)}}, nullptr, false},
    {"length block too long",
     {{"LUSL", Bytes{32, 0, 0, 0, 0, 0, 0, 0}}, {"LUSC", TerminatedText(kFiveScript)}},
     nullptr,
     false},
    {"text without terminator", {{"LUSL", Int32Bytes(32)}, {"LUSC", TextBytes(kFiveScript)}}, kFiveScript, true},
    {"text with bytes after a zero", {{"LUSL", Int32Bytes(32)}, {"LUSC", TextBytes(kFiveWithJunk)}}, kFiveScript,
     true},
    {"length smaller than the text: cut at length + 9",
     {{"LUSL", Int32Bytes(1)}, {"LUSC", TerminatedText(kFiveScript)}},
     "function G",
     false},
    {"length far above the text", {{"LUSL", Int32Bytes(INT32_MAX)}, {"LUSC", TextBytes(kFiveScript)}}, kFiveScript,
     true},
    {"empty text block", {{"LUSL", Int32Bytes(5)}, {"LUSC", Bytes{}}}, "", false},
};

class LoadCaseTest : public ScriptPersistenceTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCaseTest, TakesWhatTheBlocksHold) {
    const LoadCase& c = GetParam();
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    ASSERT_TRUE(channel->SetScript(kGoodScript));
    lua_State* oldState = channel->GetLuaState();

    EXPECT_TRUE(Load(*channel, Craft(c.blocks)));
    if (!c.script) {
        EXPECT_STREQ(channel->GetScript(), kGoodScript);
        EXPECT_EQ(channel->GetLuaState(), oldState);
        EXPECT_EQ(channel->GetFloat(), 1.0f);
    } else {
        EXPECT_STREQ(channel->GetScript(), c.script);
        EXPECT_EQ(channel->GetLuaState() != nullptr, c.running) << TextOrNone(channel->GetError());
        if (c.running) {
            EXPECT_EQ(channel->GetFloat(), 5.0f);
        }
    }
    EXPECT_EQ(WindowBytes(channel->GetWindowSize()), kNewWindow);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadCaseTest, ::testing::ValuesIn(kLoadCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

TEST_F(ScriptPersistenceTest, WindowBlockOfTheWrongSizeCountsAsMissing) {
    struct Case {
        Bytes bytes;
        Bytes window;
    };
    const Bytes four = WindowBytes({4, 3, 2, 1});
    Bytes longer = four;
    longer.push_back(9);
    const Case cases[] = {{four, four}, {Bytes(four.begin(), four.end() - 1), kNewWindow}, {longer, kNewWindow},
                          {Bytes{}, kNewWindow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
        EXPECT_TRUE(Load(*channel, Craft({{"LUWS", c.bytes}})));
        EXPECT_EQ(WindowBytes(channel->GetWindowSize()), c.window);
    }
}

TEST_F(ScriptPersistenceTest, TruncatedDataNeverGivesAPartialScript) {
    std::unique_ptr<Kel_Lua> original = NewScriptChannel();
    ASSERT_TRUE(original->SetScript(kFiveScript));
    original->SetWindowSize({1, 2, 3, 4});
    const Bytes data = Save(*original);
    const size_t commonSize = SaveCommonPart(*original).size();

    for (size_t size = 0; size < data.size(); ++size) {
        SCOPED_TRACE(size);
        const Bytes cut(data.begin(), data.begin() + long(size));
        std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
        EXPECT_EQ(Load(*channel, cut), size >= commonSize);
        if (*channel->GetScript() != '\0') {
            EXPECT_STREQ(channel->GetScript(), kFiveScript);
            EXPECT_NE(channel->GetLuaState(), nullptr);
        }
        const Bytes window = WindowBytes(channel->GetWindowSize());
        EXPECT_TRUE(window == kNewWindow || window == WindowBytes({1, 2, 3, 4}));
    }
}

}  // namespace
