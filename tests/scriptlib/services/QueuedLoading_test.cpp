// The DQ functions of the `k` table driving the engine's queued loader, with
// frames delivered by the engine.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/QueuedLoader.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/scriptlib/services/LoadingTestSupport.h"

using namespace loading_test;

namespace {

class QueuedLoadingTest : public LoadingHostTest {
protected:
    void SetUp() override {
        LoadingHostTest::SetUp();
        loader = dynamic_cast<Kel_QueuedLoader*>(engine.GetUniqueChannelOfType(guids::QueuedLoaderType, 0));
        ASSERT_NE(loader, nullptr);
    }

    // Frames until nothing is pending (at most `limit`); gives how many ran.
    int RunFrames(int limit = 100) {
        int frames = 0;
        while (loader->GetPendingCount() > 0 && frames < limit) engine.DeliverFrameEvent(uint64_t(frames++));
        return frames;
    }

    Kel_QueuedLoader* loader = nullptr;
};

TEST_F(QueuedLoadingTest, ScriptWatchesProgressRiseFrameByFrame) {
    const auto fileSize = std::filesystem::file_size(folder.File("level.grp"));
    ASSERT_GT(fileSize, 64u);
    loader->SetStepBytes(size_t(fileSize / 8));
    Kel_Lua* watcher = AddScriptChannel(engine, host, "Watcher",
                                        "function CallChannel() k.LoadChannelGroupDQ('level.grp', 'Level', 0, 'level') end\n"
                                        "function GetValue() return k.GetDQProgress('level') end");
    ASSERT_NE(watcher, nullptr);
    watcher->CallChannel();
    EXPECT_FALSE(watcher->GetErrorShown()) << watcher->GetError();

    std::vector<float> seen{watcher->GetFloat()};
    for (int frame = 0; frame < 50 && seen.back() < 1.0f; ++frame) {
        EXPECT_EQ(engine.GetChannelGroupByName("Level", 0), nullptr);
        engine.DeliverFrameEvent(uint64_t(frame));
        seen.push_back(watcher->GetFloat());
    }
    ASSERT_EQ(seen.front(), 0.0f);
    ASSERT_EQ(seen.back(), 1.0f);
    EXPECT_GE(seen.size(), 9u);  // about eight steps for the file
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "frame " << i;

    Orv_ChannelGroup* level = engine.GetChannelGroupByName("Level", 0);
    ASSERT_NE(level, nullptr);
    EXPECT_FLOAT_EQ(ValueOf(level, "Speed"), 2.5f);
    auto* inner = dynamic_cast<Kel_Lua*>(level->FindChannelByName("Inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_FLOAT_EQ(inner->GetFloat(), 11.0f);
    // The new group's channels resolve their paths against the file it came from.
    EXPECT_STREQ(level->GetChannelGroupFileName(), folder.File("level.grp").c_str());
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(QueuedLoadingTest, OnlyChannelsThatUsedTheLoaderDriveIt) {
    Kel_Lua* idle = AddScriptChannel(engine, host, "Idle", "function GetValue() return 0 end");
    ASSERT_NE(idle, nullptr);
    const std::vector<uint8_t> data = PatternBytes(100);
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), data));
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);
    loader->QueueFile(folder.File("data.bin").c_str(), buffer, nullptr, 2);

    // Neither script channel has called a DQ function yet.
    for (int frame = 0; frame < 3; ++frame) engine.DeliverFrameEvent(0);
    EXPECT_EQ(loader->GetPendingCount(), 1);
    EXPECT_EQ(RunChunk(idle, "return k.GetDQProgress()"), "0");
    EXPECT_EQ(RunFrames(), 1);
    EXPECT_EQ(BufferContent(buffer), data);
}

TEST_F(QueuedLoadingTest, FileLoadsReachTheirChannels) {
    const std::vector<uint8_t> data = PatternBytes(5000);
    const std::vector<uint8_t> image = PatternBytes(3000, 40);
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), data));
    ASSERT_TRUE(WriteBytes(folder.File("image.tex"), image));
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    auto* texture = dynamic_cast<Kel_TextureChannel*>(AddChannel(engine, host, engine_types::TextureType, "Texture"));
    Kel_FloatChannel* value = AddValueChannel(engine, host, "Value", 4.0f);
    ASSERT_TRUE(buffer && texture && value);
    loader->SetStepBytes(1000);

    struct Case {
        const char* call;
        Orv_Channel* target;
    };
    const Case cases[] = {
        {"k.LoadBufferDQ('data.bin', channel.GetChild(0), 'buffer')", buffer},
        {"k.LoadTextureDQ('image.tex', channel.GetChild(0), 'texture')", texture},
        // Queued all the same, without a family test.
        {"k.LoadBufferDQ('data.bin', channel.GetChild(0), 'value')", value},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(script->SetChildChannel(0, c.target));
        EXPECT_EQ(RunChunk(script, std::string("return ") + c.call), "") << c.call;
    }
    EXPECT_EQ(RunChunk(script, "return k.GetDQProgress('buffer'), k.GetDQProgress('value'), k.GetDQProgress('none')"),
              "0,0,1");
    EXPECT_EQ(loader->GetPendingCount(), 3);
    RunFrames();
    EXPECT_EQ(BufferContent(buffer), data);
    EXPECT_EQ(TextureContent(texture), image);
    EXPECT_FLOAT_EQ(value->GetFloat(), 4.0f);
    EXPECT_EQ(RunChunk(script, "return k.GetDQProgress('buffer'), k.GetDQProgress()"), "1,1");
}

TEST_F(QueuedLoadingTest, LenientArgumentsQueueNothingOrPassNone) {
    ASSERT_NE(engine.CreateChannelGroup("Existing", true, 2), nullptr);
    const char* nothing[] = {
        "k.LoadChannelGroupDQ('level.grp', 'Existing', 2, 'e')",  // that group exists already
        "k.LoadChannelGroupDQ({}, 'Level')", "k.LoadChannelGroupDQ('level.grp', true)",
        "k.LoadChannelGroupDQ(nil, 'Level')", "k.LoadChannelGroupDQ('level.grp')",
    };
    for (const char* call : nothing) {
        EXPECT_EQ(RunChunk(script, std::string("return ") + call), "") << call;
        EXPECT_EQ(loader->GetPendingCount(), 0) << call;
    }
    // No entry name, or one that is not text: queued as none.
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroupDQ('level.grp', 'Level')"), "");
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroupDQ('level.grp', 'Level', '4', {})"), "");
    EXPECT_EQ(loader->GetPendingCount(), 2);
    EXPECT_EQ(RunChunk(script, "k.RemoveDQ('Level') return k.GetDQProgress()"), "0");
    EXPECT_EQ(RunChunk(script, "return k.RemoveDQ()"), "");
    EXPECT_EQ(loader->GetPendingCount(), 0);

    // Pool number left out: 0, as the script gave it.
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroupDQ('level.grp', 'Level', nil, 'l')"), "");
    RunFrames();
    EXPECT_NE(engine.GetChannelGroupByName("Level", 0), nullptr);
    // LuaJIT's tail call of a C function leaves no caller to name it or place it.
    EXPECT_EQ(RunChunk(script, "return k.LoadTextureDQ('x', 5)"),
              kLuaJit ? "error: bad argument #2 to '?' (Tessark.channel expected, got number)"
                      : "error: test:1: bad argument #2 to 'LoadTextureDQ' (Tessark.channel expected, got number)");
    EXPECT_EQ(RunChunk(script, "return k.LoadBufferDQ()"),
              kLuaJit ? "error: bad argument #2 to '?' (Tessark.channel expected, got no value)"
                      : "error: test:1: bad argument #2 to 'LoadBufferDQ' (Tessark.channel expected, got no value)");
}

TEST_F(QueuedLoadingTest, CancellingByNameAndEntirely) {
    const std::vector<uint8_t> data = PatternBytes(4000);
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), data));
    std::vector<Kel_BufferChannel*> buffers;
    for (const char* name : {"A", "B", "Unnamed"}) {
        buffers.push_back(dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, name)));
        ASSERT_NE(buffers.back(), nullptr);
    }
    loader->SetStepBytes(1000);
    const char* entryNames[] = {"'a'", "'b'", "nil"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(script->SetChildChannel(0, buffers[size_t(i)]));
        EXPECT_EQ(RunChunk(script, std::string("return k.LoadBufferDQ('data.bin', channel.GetChild(0), ") +
                                       entryNames[i] + ")"),
                  "");
    }
    engine.DeliverFrameEvent(0);  // a is part-read
    EXPECT_EQ(RunChunk(script, "return k.GetDQProgress('a')"), "0.25");
    EXPECT_EQ(RunChunk(script, "return k.RemoveDQ('a')"), "");
    EXPECT_EQ(RunChunk(script, "return k.GetDQProgress('a'), k.GetDQProgress('b')"), "1,0");
    EXPECT_EQ(RunChunk(script, "return k.RemoveDQ()"), "");  // the entry queued without a name
    RunFrames();
    EXPECT_TRUE(BufferContent(buffers[0]).empty());
    EXPECT_EQ(BufferContent(buffers[1]), data);
    EXPECT_TRUE(BufferContent(buffers[2]).empty());

    ASSERT_TRUE(script->SetChildChannel(0, buffers[0]));
    EXPECT_EQ(RunChunk(script, "k.LoadBufferDQ('data.bin', channel.GetChild(0), 'a') "
                               "k.LoadChannelGroupDQ('level.grp', 'Level', 1) return k.RemoveEntireDQ()"),
              "");
    EXPECT_EQ(RunChunk(script, "return k.GetDQProgress()"), "1");
    EXPECT_EQ(RunFrames(), 0);
    EXPECT_TRUE(BufferContent(buffers[0]).empty());
    EXPECT_EQ(engine.GetChannelGroupByName("Level", 1), nullptr);
}

// A path the library refuses fails as a missing file does: the loader's
// message, with the path, once the loader has come to it (at once for a path
// too long to hand over).
TEST_F(QueuedLoadingTest, RefusedPathsFailAsAMissingFileDoes) {
    auto* buffer = dynamic_cast<Kel_BufferChannel*>(AddChannel(engine, host, engine_types::BufferType, "Buffer"));
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(script->SetChildChannel(0, buffer));
    const std::string tooLong(400, 'p');
    const struct {
        const char* what;
        std::string given;
        std::string named;
    } cases[] = {
        {"a missing file", "missing.bin", folder.File("missing.bin")},
        {"a device", "/dev/zero", "/dev/zero"},
        {"a folder", folder.Path(), folder.Path()},
        {"too long as given", tooLong, tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.loadErrorMessage.ClearShown();
        SetGlobalString(script, "path", c.given);
        EXPECT_EQ(RunChunk(script, "return k.LoadBufferDQ(path, channel.GetChild(0), 'b')"), "");
        EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroupDQ(path, 'Refused', 0, 'g')"), "");
        RunFrames();
        EXPECT_EQ(Shown(engine.loadErrorMessage), (std::vector<std::pair<std::string, std::string>>{
                                                      {"Buffer failed to load", c.named},
                                                      {"Channel group failed to load", c.named},
                                                  }));
        EXPECT_EQ(engine.GetChannelGroupByName("Refused", 0), nullptr);
    }
}

TEST_F(QueuedLoadingTest, PathIsResolvedWhenQueued) {
    const std::string other = folder.Folder("other");
    ASSERT_TRUE(WriteGroupFile(engine, other + "/level.grp", {{"Speed", 99.0f}}, "Inner", "x = 1"));
    EXPECT_EQ(RunChunk(script, "return k.LoadChannelGroupDQ('level.grp', 'Level', 6)"), "");
    host->SetChannelGroupFileName((other + "/host.grp").c_str());
    RunFrames();
    EXPECT_FLOAT_EQ(ValueOf(engine.GetChannelGroupByName("Level", 6), "Speed"), 2.5f);
}

TEST_F(QueuedLoadingTest, WithoutLoaderNothingHappensAndTheEngineIsAskedAgain) {
    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, false);
    Kel_Lua* fresh = AddScriptChannel(engine, host, "Fresh", "function GetValue() return 0 end");
    ASSERT_NE(fresh, nullptr);
    Orv_Channel* buffer = AddChannel(engine, host, engine_types::BufferType, "Buffer");
    ASSERT_TRUE(fresh->SetChildChannel(0, buffer));
    const char* calls[] = {
        "k.GetDQProgress('x')", "k.GetDQProgress()", "k.LoadChannelGroupDQ('level.grp', 'Level', 0, 'x')",
        "k.LoadTextureDQ('level.grp', channel.GetChild(0))", "k.LoadBufferDQ('level.grp', channel.GetChild(0))",
        "k.RemoveDQ('x')", "k.RemoveEntireDQ()",
    };
    for (const char* call : calls) EXPECT_EQ(RunChunk(fresh, std::string("return ") + call), "") << call;
    EXPECT_EQ(fresh->GetDynamicQueueedLoader(), nullptr);

    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, true);
    EXPECT_EQ(RunChunk(fresh, "return k.GetDQProgress('x')"), "1");
    EXPECT_NE(fresh->GetDynamicQueueedLoader(), nullptr);
}

TEST_F(QueuedLoadingTest, MainChunkOfFirstRunDoesNothing) {
    auto* early = AddScriptChannel(engine, host, "Early",
                                   "counts = {\n"
                                   "  select('#', k.LoadChannelGroupDQ('level.grp', 'Early', 1, 'e')),\n"
                                   "  select('#', k.LoadTextureDQ('level.grp', 5, 'e')),\n"
                                   "  select('#', k.LoadBufferDQ('level.grp', nil, 'e')),\n"
                                   "  select('#', k.GetDQProgress('e')),\n"
                                   "  select('#', k.RemoveDQ('e')),\n"
                                   "  select('#', k.RemoveEntireDQ()),\n"
                                   "}\n");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(early->GetLuaState(), nullptr) << early->GetError();
    EXPECT_EQ(RunChunk(early, "return table.concat(counts, ',')"), "0,0,0,0,0,0");
    EXPECT_EQ(loader->GetPendingCount(), 0);
    EXPECT_EQ(RunFrames(), 0);
    EXPECT_EQ(engine.GetChannelGroupByName("Early", 1), nullptr);
}

}  // namespace
