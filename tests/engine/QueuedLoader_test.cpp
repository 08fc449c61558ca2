// The engine's queued loader driven directly: bounded steps, progress by
// entry name, cancelling, failures, and targets that go away.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/QueuedLoader.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "tests/support/TempFolder.h"

namespace {

using test_support::PatternBytes;
using test_support::WriteBytes;

std::vector<uint8_t> Content(Kel_BufferChannel* buffer) {
    const uint8_t* data = buffer->GetBufferData();
    if (!data || buffer->GetBufferSize() <= 0) return {};
    return std::vector<uint8_t>(data, data + buffer->GetBufferSize());
}

class QueuedLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        // Value channels come from their own library.
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        loader = dynamic_cast<Kel_QueuedLoader*>(engine.GetUniqueChannelOfType(guids::QueuedLoaderType, 0));
        ASSERT_NE(loader, nullptr);
        targets = engine.CreateChannelGroup("Targets", true, 0);
        ASSERT_NE(targets, nullptr);
    }

    Kel_BufferChannel* AddBuffer(const char* name) {
        std::unique_ptr<Orv_Channel> made = engine.MakeChannel(engine_types::BufferType);
        auto* buffer = dynamic_cast<Kel_BufferChannel*>(made.get());
        if (!buffer) return nullptr;
        made->SetChannelName(name);
        targets->AddChannel(std::move(made));
        return buffer;
    }

    // A group file of value channels, written by the engine's saver; one of
    // them public.
    std::string WriteLevel(const char* name, float speed) {
        Orv_ChannelGroup group;
        for (const char* channelName : {"Speed", "Public"}) {
            std::unique_ptr<Orv_Channel> made = engine.MakeChannel(engine_types::ValueType);
            auto* value = dynamic_cast<Kel_FloatChannel*>(made.get());
            if (!value) return "";
            value->SetChannelName(channelName);
            value->SetFloat(speed);
            if (std::strcmp(channelName, "Public") == 0) value->SetChannelInterfaceType(1);
            group.AddChannel(std::move(made));
        }
        const std::string path = folder.File(name);
        return group.SaveChannelGroupToFile(path.c_str()) ? path : "";
    }

    int Steps(int limit = 1000) {
        int steps = 0;
        while (loader->GetPendingCount() > 0 && steps < limit) {
            loader->HandleEvent(0, 0);
            ++steps;
        }
        return steps;
    }

    test_support::TempFolder folder;
    Orv_Engine engine;
    Kel_QueuedLoader* loader = nullptr;
    Orv_ChannelGroup* targets = nullptr;
};

TEST_F(QueuedLoaderTest, OneLoaderPerEngineWithItsType) {
    EXPECT_EQ(engine.GetUniqueChannelOfType(guids::QueuedLoaderType, 0), loader);
    const ChannelType type = loader->GetChannelType();
    EXPECT_EQ(type.typeGuid, guids::QueuedLoaderType);
    EXPECT_EQ(loader->GetQueueProgress(nullptr), 1.0f);
    EXPECT_EQ(loader->GetQueueProgress("anything"), 1.0f);
}

TEST_F(QueuedLoaderTest, LargeFileTakesBoundedStepsAndProgressRises) {
    const std::vector<uint8_t> data = PatternBytes(10000);
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), data));
    Kel_BufferChannel* buffer = AddBuffer("Buffer");
    ASSERT_NE(buffer, nullptr);
    loader->SetStepBytes(1000);
    loader->QueueFile(folder.File("data.bin").c_str(), buffer, "data", 2);
    EXPECT_EQ(loader->GetQueueProgress("data"), 0.0f);

    loader->HandleEvent(1, 0);  // only event 0 does work
    EXPECT_EQ(loader->GetQueueProgress("data"), 0.0f);
    for (int step = 1; step <= 10; ++step) {
        EXPECT_TRUE(Content(buffer).empty()) << step;  // filled only once complete
        loader->HandleEvent(0, uint64_t(step));
        EXPECT_FLOAT_EQ(loader->GetQueueProgress("data"), float(step) / 10.0f) << step;
    }
    EXPECT_EQ(loader->GetPendingCount(), 0);
    EXPECT_EQ(Content(buffer), data);
    EXPECT_EQ(loader->GetQueueProgress(nullptr), 1.0f);
}

TEST_F(QueuedLoaderTest, ProgressByEntryName) {
    ASSERT_TRUE(WriteBytes(folder.File("two.bin"), PatternBytes(2000)));
    ASSERT_TRUE(WriteBytes(folder.File("four.bin"), PatternBytes(4000)));
    Kel_BufferChannel* buffer = AddBuffer("Buffer");
    ASSERT_NE(buffer, nullptr);
    loader->SetStepBytes(1000);
    loader->QueueFile(folder.File("two.bin").c_str(), buffer, "a", 2);
    loader->QueueFile(folder.File("four.bin").c_str(), buffer, "b", 2);
    loader->QueueFile(folder.File("two.bin").c_str(), buffer, nullptr, 2);

    struct Expected {
        float a, b, whole;
    };
    // Entries are worked on in queue order; a finished entry counts as 1
    // until nothing is pending.
    const Expected afterStep[] = {
        {0.5f, 0.0f, 0.5f / 3}, {1.0f, 0.0f, 1.0f / 3}, {1.0f, 0.25f, 1.25f / 3}, {1.0f, 0.5f, 1.5f / 3},
        {1.0f, 0.75f, 1.75f / 3}, {1.0f, 1.0f, 2.0f / 3}, {1.0f, 1.0f, 2.5f / 3}, {1.0f, 1.0f, 1.0f},
    };
    for (const Expected& e : afterStep) {
        loader->HandleEvent(0, 0);
        EXPECT_FLOAT_EQ(loader->GetQueueProgress("a"), e.a);
        EXPECT_FLOAT_EQ(loader->GetQueueProgress("b"), e.b);
        EXPECT_FLOAT_EQ(loader->GetQueueProgress(nullptr), e.whole);
        EXPECT_FLOAT_EQ(loader->GetQueueProgress("c"), 1.0f);
    }
    EXPECT_EQ(loader->GetPendingCount(), 0);
}

TEST_F(QueuedLoaderTest, KeepsItsOwnCopiesOfTexts) {
    const std::string level = WriteLevel("level.grp", 3.0f);
    ASSERT_FALSE(level.empty());
    char path[300] = {};
    char pool[32] = "Copied";
    char name[32] = "entry";
    std::snprintf(path, sizeof path, "%s", level.c_str());
    loader->QueueChannelGroup(path, pool, 2, name);
    std::memset(path, 'x', sizeof path - 1);
    std::strcpy(pool, "Other");
    std::strcpy(name, "other");
    EXPECT_EQ(loader->GetQueueProgress("entry"), 0.0f);
    EXPECT_EQ(loader->GetQueueProgress("other"), 1.0f);
    Steps();
    Orv_ChannelGroup* group = engine.GetChannelGroupByName("Copied", 2);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(engine.GetChannelGroupByName("Other", 2), nullptr);
}

TEST_F(QueuedLoaderTest, GroupEntryMakesGroupWithThePoolNumberGiven) {
    const std::string level = WriteLevel("level.grp", 4.5f);
    ASSERT_FALSE(level.empty());
    ASSERT_NE(engine.CreateChannelGroup("Level", true, 1), nullptr);
    for (int poolNr : {0, -3, 7}) {
        SCOPED_TRACE(poolNr);
        loader->QueueChannelGroup(level.c_str(), "Level", poolNr, nullptr);
        Steps();
        Orv_ChannelGroup* group = engine.GetChannelGroupByName("Level", poolNr);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetPoolNr(), poolNr);
        EXPECT_STREQ(group->GetChannelGroupFileName(), level.c_str());
        auto* speed = dynamic_cast<Kel_FloatChannel*>(group->FindChannelByName("Speed"));
        ASSERT_NE(speed, nullptr);
        EXPECT_FLOAT_EQ(speed->GetFloat(), 4.5f);
        // Public channels are up to date.
        ASSERT_EQ(group->GetPublicChannels().size(), 1u);
        EXPECT_STREQ(group->GetPublicChannels()[0]->GetChannelName(), "Public");
    }
    // A second queued load of a pool that exists by the time it finishes makes nothing.
    const int groups = engine.GetChannelGroupCount();
    loader->QueueChannelGroup(level.c_str(), "Level", 7, nullptr);
    Steps();
    EXPECT_EQ(engine.GetChannelGroupCount(), groups);
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
}

TEST_F(QueuedLoaderTest, UnreadableFilesAreReportedAndFinish) {
    ASSERT_TRUE(WriteBytes(folder.File("garbage.grp"), PatternBytes(300)));
    Kel_BufferChannel* buffer = AddBuffer("Buffer");
    ASSERT_NE(buffer, nullptr);
    buffer->SetBufferData("old", 3);
    std::unique_ptr<Orv_Channel> textureChannel = engine.MakeChannel(engine_types::TextureType);
    ASSERT_NE(textureChannel, nullptr);
    Orv_Channel* texture = textureChannel.get();
    targets->AddChannel(std::move(textureChannel));

    const std::string missing = folder.File("missing");
    const std::string garbage = folder.File("garbage.grp");
    // Neither is read: no FIFO's writer is waited for, no device read.
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = "/dev/zero";
    loader->QueueChannelGroup(missing.c_str(), "Gone", 0, "e");
    loader->QueueChannelGroup(garbage.c_str(), "Garbage", 0, "e");
    loader->QueueChannelGroup(fifo.c_str(), "Fifo", 0, "e");
    loader->QueueFile(missing.c_str(), texture, "e", 1);
    loader->QueueFile(zero.c_str(), texture, "e", 1);
    loader->QueueFile(missing.c_str(), buffer, "e", 2);
    loader->QueueFile(folder.Path().c_str(), buffer, "e", 2);
    EXPECT_LE(Steps(), 4);
    EXPECT_EQ(loader->GetQueueProgress("e"), 1.0f);

    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& s : engine.loadErrorMessage.GetShown()) shown.emplace_back(s.message, s.detail);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Channel group failed to load", missing},
        {"Channel group failed to load", garbage},
        {"Channel group failed to load", fifo},
        {"Texture failed to load", missing},
        {"Texture failed to load", zero},
        {"Buffer failed to load", missing},
        {"Buffer failed to load", folder.Path()},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(engine.GetChannelGroupByName("Gone", 0), nullptr);
    EXPECT_EQ(engine.GetChannelGroupByName("Garbage", 0), nullptr);
    // As with a load at once, a buffer whose file cannot be read is emptied.
    EXPECT_TRUE(Content(buffer).empty());
}

TEST_F(QueuedLoaderTest, DeletedTargetIsNotTouched) {
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), PatternBytes(3000)));
    Kel_BufferChannel* kept = AddBuffer("Kept");
    Kel_BufferChannel* doomed = AddBuffer("Doomed");
    ASSERT_TRUE(kept && doomed);
    loader->SetStepBytes(1000);
    loader->QueueFile(folder.File("data.bin").c_str(), doomed, "doomed", 2);
    loader->QueueFile(folder.File("data.bin").c_str(), kept, "kept", 2);
    loader->HandleEvent(0, 0);
    targets->DeleteChannel(doomed->GetChannelIDIndexNr());
    Steps();
    EXPECT_EQ(Content(kept), PatternBytes(3000));
    EXPECT_EQ(loader->GetQueueProgress("doomed"), 1.0f);
}

TEST_F(QueuedLoaderTest, ANewChannelInADeletedTargetsMemoryIsNotTheTarget) {
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), PatternBytes(3000)));
    // A file that loads fills its target; one that cannot be read empties it.
    for (const char* file : {"data.bin", "missing.bin"}) {
        SCOPED_TRACE(file);
        Kel_BufferChannel* doomed = AddBuffer("Doomed");
        ASSERT_NE(doomed, nullptr);
        loader->QueueFile(folder.File(file).c_str(), doomed, "doomed", 2);
        targets->DeleteChannel(doomed->GetChannelIDIndexNr());
        // The allocator commonly hands the freed block to the next channel of
        // the same size, so the newcomer often has the deleted one's address.
        Kel_BufferChannel* newcomer = AddBuffer("Newcomer");
        ASSERT_NE(newcomer, nullptr);
        newcomer->SetBufferData("mine", 4);
        Steps();
        EXPECT_EQ(Content(newcomer), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    }
}

TEST_F(QueuedLoaderTest, RemovingEntries) {
    ASSERT_TRUE(WriteBytes(folder.File("data.bin"), PatternBytes(2000)));
    loader->SetStepBytes(1000);
    struct Case {
        const char* what;
        void (*remove)(Kel_QueuedLoader&);
        std::vector<bool> loaded;  // for entries named "a", "b" and none
    };
    const Case cases[] = {
        {"by name, mid-load", [](Kel_QueuedLoader& l) { l.RemoveQueueEntry("a"); }, {false, true, true}},
        {"a name nothing has", [](Kel_QueuedLoader& l) { l.RemoveQueueEntry("zzz"); }, {true, true, true}},
        {"none: the unnamed entry", [](Kel_QueuedLoader& l) { l.RemoveQueueEntry(nullptr); }, {true, true, false}},
        {"the entire queue", [](Kel_QueuedLoader& l) { l.RemoveEntireQueue(); }, {false, false, false}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Kel_BufferChannel*> buffers;
        const char* names[] = {"a", "b", nullptr};
        for (const char* name : names) {
            buffers.push_back(AddBuffer(("Buffer" + std::to_string(round++)).c_str()));
            ASSERT_NE(buffers.back(), nullptr);
            loader->QueueFile(folder.File("data.bin").c_str(), buffers.back(), name, 2);
        }
        loader->HandleEvent(0, 0);  // "a" is half read
        c.remove(*loader);
        Steps();
        for (size_t i = 0; i < buffers.size(); ++i)
            EXPECT_EQ(!Content(buffers[i]).empty(), c.loaded[i]) << "entry " << i;
        EXPECT_EQ(loader->GetQueueProgress(nullptr), 1.0f);
    }
}

TEST_F(QueuedLoaderTest, RefusesWhatItCannotQueue) {
    Kel_BufferChannel* buffer = AddBuffer("Buffer");
    ASSERT_NE(buffer, nullptr);
    loader->QueueFile(nullptr, buffer, "x", 2);
    loader->QueueFile("data.bin", nullptr, "x", 2);
    loader->QueueFile("data.bin", buffer, "x", 3);
    loader->QueueChannelGroup(nullptr, "Pool", 0, "x");
    loader->QueueChannelGroup("level.grp", nullptr, 0, "x");
    EXPECT_EQ(loader->GetPendingCount(), 0);
    EXPECT_EQ(loader->GetQueueProgress("x"), 1.0f);
}

}  // namespace
