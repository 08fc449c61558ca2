// k.LoadChannelGroup, k.RemoveChannelGroup, k.LoadTexture and k.LoadBuffer
// against the stand-in engine with the real plug-in loaded.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/scriptlib/services/LoadingTestSupport.h"

using namespace loading_test;

namespace {

class ImmediateLoadingTest : public LoadingHostTest {
protected:
    // Links the channel to the script channel's child link 0.
    void LinkChild(Orv_Channel* channel) { ASSERT_TRUE(script->SetChildChannel(0, channel)); }
};

TEST_F(ImmediateLoadingTest, LoadsGroupFileOnceIntoNewGroup) {
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup('level.grp', 'Level', 3)"), "");
    Orv_ChannelGroup* level = engine.GetChannelGroupByName("Level", 3);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->GetPoolName(), "Level");
    EXPECT_EQ(level->GetChannelCount(), 3);
    EXPECT_FLOAT_EQ(ValueOf(level, "Speed"), 2.5f);
    EXPECT_FLOAT_EQ(ValueOf(level, "Height"), 7.0f);
    auto* inner = dynamic_cast<Kel_Lua*>(level->FindChannelByName("Inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_FLOAT_EQ(inner->GetFloat(), 11.0f);

    // The same pool name and number again: found, nothing loaded a second time.
    const int groupsBefore = engine.GetChannelGroupCount();
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup('level.grp', 'Level', 3)"), "");
    EXPECT_EQ(engine.GetChannelGroupCount(), groupsBefore);
    EXPECT_EQ(engine.GetChannelGroupByName("Level", 3), level);
    EXPECT_EQ(level->GetChannelCount(), 3);
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(ImmediateLoadingTest, PoolNumberArgument) {
    struct Case {
        const char* argument;  // Lua text of argument 3, empty for none
        int poolNr;            // the pool number the new group has
    };
    const Case cases[] = {
        {"", 0}, {"0", 0}, {"3", 3}, {"-2", -2}, {"'3'", 3}, {"2.9", 2}, {"-2.9", -2},
        {"{}", 0}, {"true", 0}, {"nil", 0}, {"'three'", 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::string pool = "Pool" + std::to_string(index++);
        const std::string call = std::string("return k.LoadChannelGroup('level.grp', '") + pool + "'" +
                                 (*c.argument ? std::string(", ") + c.argument : std::string()) + ")";
        EXPECT_EQ(RunChunk(script, call), "");
        Orv_ChannelGroup* made = engine.GetChannelGroupByName(pool.c_str(), c.poolNr);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetPoolNr(), c.poolNr);
        EXPECT_EQ(made->GetChannelCount(), 3);
    }
}

TEST_F(ImmediateLoadingTest, LeftOutPoolNumberLooksUpPoolNumberZero) {
    Orv_ChannelGroup* taken = engine.CreateChannelGroup("Taken", true, 0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup('level.grp', 'Taken')"), "");
    EXPECT_EQ(taken->GetChannelCount(), 0);
    EXPECT_EQ(engine.GetHighestPoolNr("Taken"), 0);
}

TEST_F(ImmediateLoadingTest, TextArgumentsOtherThanStringsOrNumbersDoNothing) {
    ASSERT_TRUE(WriteGroupFile(engine, folder.File("12"), {{"Speed", 12.0f}}, "Inner", "x = 1"));
    const int groupsBefore = engine.GetChannelGroupCount();
    const char* nothing[] = {
        "k.LoadChannelGroup({}, 'Lenient')",     "k.LoadChannelGroup(true, 'Lenient')",
        "k.LoadChannelGroup(nil, 'Lenient')",    "k.LoadChannelGroup()",
        "k.LoadChannelGroup('level.grp', {})",   "k.LoadChannelGroup('level.grp', false)",
        "k.LoadChannelGroup('level.grp', nil, 4)", "k.LoadChannelGroup('level.grp')",
    };
    for (const char* call : nothing) {
        SCOPED_TRACE(call);
        EXPECT_EQ(RunChunk(script, std::string("return ") + call), "");
        EXPECT_EQ(engine.GetChannelGroupCount(), groupsBefore);
    }
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());

    // Numbers are taken in their text form, as path and as pool name.
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup(12, 'Numbered')"), "");
    EXPECT_FLOAT_EQ(ValueOf(engine.GetChannelGroupByName("Numbered", 0), "Speed"), 12.0f);
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup('level.grp', 7)"), "");
    EXPECT_NE(engine.GetChannelGroupByName("7", 0), nullptr);
}

TEST_F(ImmediateLoadingTest, FailedLoadShowsGivenPathAndRemovesGroup) {
    ASSERT_TRUE(WriteBytes(folder.File("garbage.grp"), PatternBytes(100)));
    for (const char* path : {"missing.grp", "garbage.grp"}) {
        SCOPED_TRACE(path);
        engine.loadErrorMessage.ClearShown();
        const std::string call = std::string("return k.LoadChannelGroup('") + path + "', 'Broken', 5)";
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(RunChunk(script, call), "");
            EXPECT_EQ(engine.GetChannelGroupByName("Broken", 5), nullptr);
        }
        // The path as the script wrote it, not the resolved one; tried again each call.
        const std::vector<std::pair<std::string, std::string>> expected(2, {"Channel group failed to load", path});
        EXPECT_EQ(Shown(engine.loadErrorMessage), expected);
        EXPECT_LT(engine.GetHighestPoolNr("Broken"), 0);
    }
}

TEST_F(ImmediateLoadingTest, RemoveChannelGroupByPoolNumber) {
    struct Case {
        const char* arguments;     // after the pool name
        std::vector<int> remains;  // pool numbers of "Wave" left
    };
    const Case cases[] = {
        {"", {-1}},          {", -1", {-1}},          {", 2", {-1, 0, 1, 4}}, {", '2'", {-1, 0, 1, 4}},
        {", 3", {-1, 0, 1, 2, 4}}, {", -7", {-1, 0, 1, 2, 4}}, {", {}", {-1}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string pool = "Wave" + std::to_string(index++);
        for (int nr : {-1, 0, 1, 2, 4}) ASSERT_NE(engine.CreateChannelGroup(pool.c_str(), true, nr), nullptr);
        Orv_ChannelGroup* other = engine.CreateChannelGroup((pool + "x").c_str(), true, 1);
        EXPECT_EQ(RunChunk(script, "return k.RemoveChannelGroup('" + pool + "'" + c.arguments + ")"), "");
        std::vector<int> remains;
        for (int nr = -8; nr <= 8; ++nr)
            if (engine.GetChannelGroupByName(pool.c_str(), nr)) remains.push_back(nr);
        EXPECT_EQ(remains, c.remains);
        EXPECT_EQ(engine.GetChannelGroupByName((pool + "x").c_str(), 1), other);
    }
    // No pool name: nothing removed; the script's own group is never asked for.
    const int groupsBefore = engine.GetChannelGroupCount();
    for (const char* call : {"k.RemoveChannelGroup()", "k.RemoveChannelGroup({}, 0)", "k.RemoveChannelGroup(nil, 1)"})
        EXPECT_EQ(RunChunk(script, std::string("return ") + call), "") << call;
    EXPECT_EQ(engine.GetChannelGroupCount(), groupsBefore);
    EXPECT_NE(engine.GetChannelGroupByName("Wave0", -1), nullptr);
}

// Pool numbers up to the largest signed 32-bit number: every one from 0 up is
// removed, and the call returns (a count up to the highest would never end).
TEST_F(ImmediateLoadingTest, RemoveEveryPoolNumberUpToTheLargest) {
    int index = 0;
    for (const char* arguments : {"", ", -1"}) {
        SCOPED_TRACE(arguments);
        const std::string pool = "Far" + std::to_string(index++);
        const std::vector<int> numbers = {-3, 0, 5, 2147483646, 2147483647};
        for (int nr : numbers) ASSERT_NE(engine.CreateChannelGroup(pool.c_str(), true, nr), nullptr);
        Orv_ChannelGroup* other = engine.CreateChannelGroup((pool + "x").c_str(), true, 5);
        EXPECT_EQ(RunChunk(script, "return k.RemoveChannelGroup('" + pool + "'" + arguments + ")"), "");
        std::vector<int> remains;
        for (int nr : numbers)
            if (engine.GetChannelGroupByName(pool.c_str(), nr)) remains.push_back(nr);
        EXPECT_EQ(remains, std::vector<int>{-3});
        EXPECT_EQ(engine.GetChannelGroupByName((pool + "x").c_str(), 5), other);
    }
}

TEST_F(ImmediateLoadingTest, LoadBufferFillsOrEmptiesOnlyBufferChannels) {
    const std::vector<uint8_t> data = PatternBytes(3000);
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), data));
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);
    Kel_FloatChannel* value = AddValueChannel(engine, host, "Value", 4.0f);
    ASSERT_NE(value, nullptr);

    LinkChild(buffer);
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer('data.bin', channel.GetChild(0))"), "");
    EXPECT_EQ(BufferContent(buffer), data);
    // A file that cannot be read empties a buffer channel.
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer('missing.bin', channel.GetChild(0))"), "");
    EXPECT_TRUE(BufferContent(buffer).empty());

    // Another kind of channel reads the file and stays as it is.
    LinkChild(value);
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer('data.bin', channel.GetChild(0))"), "");
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer('missing.bin', channel.GetChild(0))"), "");
    EXPECT_FLOAT_EQ(value->GetFloat(), 4.0f);
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(ImmediateLoadingTest, LoadTextureReachesOnlyTextureChannels) {
    const std::vector<uint8_t> image = PatternBytes(512, 9);
    ASSERT_TRUE(WriteBytes(folder.File("image.tex"), image));
    auto* texture = dynamic_cast<Kel_TextureChannel*>(AddChannel(engine, host, engine_types::TextureType, "Texture"));
    ASSERT_NE(texture, nullptr);
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);

    LinkChild(texture);
    // The third argument is accepted whatever it is.
    EXPECT_EQ(RunChunk(script, "return k.LoadTexture('image.tex', channel.GetChild(0), {})"), "");
    EXPECT_EQ(TextureContent(texture), image);
    EXPECT_EQ(RunChunk(script, "return k.LoadTexture('missing.tex', channel.GetChild(0))"), "");
    EXPECT_TRUE(TextureContent(texture).empty());
    EXPECT_EQ(Shown(engine.loadErrorMessage),
              (std::vector<std::pair<std::string, std::string>>{{"Texture failed to load", folder.File("missing.tex")}}));

    // A buffer channel is not a texture channel: no load, so no message either.
    engine.loadErrorMessage.ClearShown();
    buffer->SetBufferData("abc", 3);
    LinkChild(buffer);
    EXPECT_EQ(RunChunk(script, "return k.LoadTexture('missing.tex', channel.GetChild(0))"), "");
    EXPECT_EQ(RunChunk(script, "return k.LoadTexture('image.tex', channel.GetChild(0))"), "");
    EXPECT_EQ(BufferContent(buffer), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(ImmediateLoadingTest, ChannelArgumentMustBeChannelObject) {
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"k.LoadTexture('image.tex', 5)", "bad argument #2 to 'LoadTexture' (Tessark.channel expected, got number)"},
        {"k.LoadTexture(nil, 5)", "bad argument #2 to 'LoadTexture' (Tessark.channel expected, got number)"},
        {"k.LoadBuffer(nil, 5)", "bad argument #2 to 'LoadBuffer' (Tessark.channel expected, got number)"},
        {"k.LoadBuffer('data.bin')", "bad argument #2 to 'LoadBuffer' (Tessark.channel expected, got no value)"},
        {"k.LoadBuffer('data.bin', {})", "bad argument #2 to 'LoadBuffer' (Tessark.channel expected, got table)"},
    };
    // The standard argument error, placed at the calling line.
    for (const Case& c : cases) EXPECT_EQ(RunChunk(script, c.call), std::string("error: test:1: ") + c.error) << c.call;
}

TEST_F(ImmediateLoadingTest, ChannelObjectWithoutChannelDoesNothing) {
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), PatternBytes(10)));
    Orv_Channel* buffer = AddChannel(engine, host, engine_types::BufferType, "Buffer");
    ASSERT_NE(buffer, nullptr);
    LinkChild(buffer);
    ASSERT_EQ(RunChunk(script, "target = channel.GetChild(0) return type(target)"), "userdata");
    ASSERT_TRUE(script->SetChildChannel(0, nullptr));
    host->DeleteChannel(buffer->GetChannelIDIndexNr());
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer('data.bin', target)"), "");
    EXPECT_EQ(RunChunk(script, "return k.LoadTexture('data.bin', target)"), "");
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(ImmediateLoadingTest, MainChunkOfFirstRunDoesNothing) {
    Orv_Channel* buffer = AddChannel(engine, host, engine_types::BufferType, "Buffer");
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(engine.CreateChannelGroup("Doomed", true, 0), nullptr);
    auto* early = AddScriptChannel(engine, host, "Early",
                                   "counts = {\n"
                                   "  select('#', k.LoadChannelGroup('level.grp', 'Early', 1)),\n"
                                   "  select('#', k.RemoveChannelGroup('Doomed')),\n"
                                   "  select('#', k.LoadTexture('level.grp', 5)),\n"
                                   "  select('#', k.LoadBuffer('level.grp', 'not a channel')),\n"
                                   "}\n");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(early->GetLuaState(), nullptr) << early->GetError();
    EXPECT_EQ(RunChunk(early, "return table.concat(counts, ',')"), "0,0,0,0");
    EXPECT_EQ(engine.GetChannelGroupByName("Early", 1), nullptr);
    EXPECT_NE(engine.GetChannelGroupByName("Doomed", 0), nullptr);
}

// A path the library refuses (too long for its buffer, a device, a folder,
// a file too large for a loader to count) fails as a missing file does, with
// nothing read: the group load shows its message with the given path, the
// texture load the texture channel's message with the resolved path (the
// given one when none fits), and a buffer channel is emptied. A path is
// refused, never cut: a cut path could name another file.
TEST_F(ImmediateLoadingTest, RefusedPathsFailAsAMissingFileDoes) {
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);
    auto* texture = dynamic_cast<Kel_TextureChannel*>(AddChannel(engine, host, engine_types::TextureType, "Texture"));
    ASSERT_NE(texture, nullptr);
    // The objects name positions, so each stays with its channel.
    LinkChild(buffer);
    EXPECT_EQ(RunChunk(script, "bufferObject = channel.GetChild(0)"), "");
    LinkChild(texture);
    EXPECT_EQ(RunChunk(script, "textureObject = channel.GetChild(0)"), "");
    // One byte past what a loader counts, made sparse so nothing is written.
    const std::string huge = folder.File("huge.bin");
    const int fd = open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{INT32_MAX} + 1), 0);
    close(fd);

    const std::string tooLong(400, 'p');
    const std::string resolvesLong = std::string(200, 'q') + "/" + std::string(98, 'r');
    ASSERT_EQ(resolvesLong.size(), 299u);  // fits as given, not once resolved
    const struct {
        const char* what;
        std::string given;
        std::string named;  // in the texture message
    } cases[] = {
        {"a missing file", "missing.bin", folder.File("missing.bin")},
        {"too long as given", tooLong, tooLong},
        {"too long once resolved", resolvesLong, folder.File(resolvesLong)},
        {"a device", "/dev/zero", "/dev/zero"},
        {"a folder", folder.Path(), folder.Path()},
        {"a file too large", huge, huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.loadErrorMessage.ClearShown();
        buffer->SetBufferData("keep", 4);
        SetGlobalString(script, "path", c.given);
        EXPECT_EQ(RunChunk(script, "return k.LoadBuffer(path, bufferObject)"), "");
        EXPECT_TRUE(BufferContent(buffer).empty());
        EXPECT_EQ(RunChunk(script, "return k.LoadTexture(path, textureObject)"), "");
        EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroup(path, 'Long')"), "");
        EXPECT_EQ(engine.GetChannelGroupByName("Long", 0), nullptr);
        EXPECT_EQ(Shown(engine.loadErrorMessage), (std::vector<std::pair<std::string, std::string>>{
                                                      {"Texture failed to load", c.named},
                                                      {"Channel group failed to load", c.given},
                                                  }));
    }

    // 250 bytes work.
    ASSERT_TRUE(WriteBytes(folder.File(tooLong.substr(0, 250)), PatternBytes(20)));
    SetGlobalString(script, "path", tooLong.substr(0, 250));
    EXPECT_EQ(RunChunk(script, "return k.LoadBuffer(path, bufferObject)"), "");
    EXPECT_EQ(BufferContent(buffer), PatternBytes(20));
}

TEST_F(ImmediateLoadingTest, ScriptChannelInNoGroupHasNothingToResolveAgainst) {
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), PatternBytes(10)));
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);
    buffer->SetBufferData("keep", 4);
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::LuaScriptType);
    auto* loose = dynamic_cast<Kel_Lua*>(made.get());
    ASSERT_NE(loose, nullptr);
    ASSERT_TRUE(loose->SetScript("x = 1"));
    ASSERT_TRUE(loose->SetChildChannel(0, buffer));
    // Absolute paths too: the calls do nothing at all.
    SetGlobalString(loose, "dir", folder.Path());
    EXPECT_EQ(RunChunk(loose, "return k.LoadBuffer(dir .. '/data.bin', channel.GetChild(0))"), "");
    EXPECT_EQ(RunChunk(loose, "return k.LoadChannelGroup(dir .. '/level.grp', 'Loose')"), "");
    EXPECT_EQ(BufferContent(buffer), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(engine.GetChannelGroupByName("Loose", 0), nullptr);
}

TEST_F(ImmediateLoadingTest, PathsResolveAgainstEachScriptsOwnGroupFile) {
    // Two folders, each with a host group file whose script loads "level.grp"
    // and its own level file.
    struct Side {
        const char* folder;
        const char* pool;
        float speed;
    };
    const Side sides[] = {{"a", "FromA", 1.0f}, {"b/deeper", "FromB", 2.0f}};
    std::vector<Orv_ChannelGroup*> hosts;
    for (const Side& side : sides) {
        const std::string dir = folder.Folder(side.folder);
        ASSERT_TRUE(WriteGroupFile(engine, dir + "/level.grp", {{"Speed", side.speed}}, "Inner", "x = 1"));
        const std::string script = std::string("function GetValue() k.LoadChannelGroup('level.grp', '") + side.pool +
                                   "') return 1 end";
        ASSERT_TRUE(WriteGroupFile(engine, dir + "/host.grp", {}, "Loader", script.c_str()));
        Orv_ChannelGroup* loaded = engine.CreateChannelGroup("Hosts", false, 0);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->LoadChannelGroupFromFile((dir + "/host.grp").c_str(), false));
        hosts.push_back(loaded);
    }
    for (Orv_ChannelGroup* loaded : hosts) {
        auto* loader = dynamic_cast<Kel_Lua*>(loaded->FindChannelByName("Loader"));
        ASSERT_NE(loader, nullptr);
        EXPECT_FLOAT_EQ(loader->GetFloat(), 1.0f) << loader->GetError();
    }
    EXPECT_FLOAT_EQ(ValueOf(engine.GetChannelGroupByName("FromA", 0), "Speed"), 1.0f);
    EXPECT_FLOAT_EQ(ValueOf(engine.GetChannelGroupByName("FromB", 0), "Speed"), 2.0f);
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

}  // namespace
