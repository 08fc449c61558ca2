// The watch of `run --watch`: the watched files that changed, in whatever
// way editors save, and no others; a queue that ran over says so.
#include "tools/tessark/FileWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tessark-watch-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "sub");
        std::string reason;
        ASSERT_TRUE(watch_.Ready(&reason)) << reason;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    fs::path folder_;
    tessark::FileWatch watch_;
};

TEST_F(FileWatchTest, TellsTheWatchedFilesThatChangedAsGiven) {
    Write(folder_ / "a.lua", "1");
    Write(folder_ / "sub/b.lua", "1");
    watch_.WatchOnly({(folder_ / "a.lua").string(), (folder_ / "sub/../sub/b.lua").string()});
    bool overflowed = true;
    EXPECT_TRUE(watch_.TakeChanges(&overflowed).empty());
    EXPECT_FALSE(overflowed);

    Write(folder_ / "a.lua", "2");                 // saved in place
    Write(folder_ / "other.lua", "2");             // not watched
    Write(folder_ / "sub/b.lua.new", "2");         // saved beside and renamed over
    fs::rename(folder_ / "sub/b.lua.new", folder_ / "sub/b.lua");
    const std::vector<std::string> changed = watch_.TakeChanges(&overflowed);
    EXPECT_EQ(changed, (std::vector<std::string>{(folder_ / "a.lua").string(), (folder_ / "sub/../sub/b.lua").string()}));
    EXPECT_FALSE(overflowed);
    EXPECT_TRUE(watch_.TakeChanges().empty());

    // Watching others forgets these.
    watch_.WatchOnly({(folder_ / "other.lua").string()});
    Write(folder_ / "a.lua", "3");
    EXPECT_TRUE(watch_.TakeChanges().empty());
}

// A watch that grows (a script loaded another file) keeps what had changed
// before: a save that came just then is not lost.
TEST_F(FileWatchTest, ChangesBeforeTheWatchGrowsAreKept) {
    const std::string a = (folder_ / "a.lua").string(), b = (folder_ / "b.lua").string();
    watch_.WatchOnly({a});
    Write(a, "2");
    watch_.WatchOnly({a, b, (folder_ / "sub/c.lua").string()});
    EXPECT_EQ(watch_.TakeChanges(), std::vector<std::string>{a});
    Write(b, "2");
    EXPECT_EQ(watch_.TakeChanges(), std::vector<std::string>{b});
}

// More changes than inotify keeps before they are read: the caller learns
// that some may be lost.
TEST_F(FileWatchTest, AQueueThatRanOverIsTold) {
    long most = 16384;
    if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(limit, "%ld", &most) != 1) most = 16384;
        std::fclose(limit);
    }
    if (most > 200000) GTEST_SKIP() << "inotify keeps " << most << " changes";
    watch_.WatchOnly({(folder_ / "a.lua").string()});
    // Two names in turn: inotify folds a change into the one before it when
    // they are alike.
    const std::string names[] = {(folder_ / "noise-a").string(), (folder_ / "noise-b").string()};
    for (long i = 0; i <= most; ++i)
        if (FILE* file = std::fopen(names[i % 2].c_str(), "w")) std::fclose(file);
    bool overflowed = false;
    watch_.TakeChanges(&overflowed);
    EXPECT_TRUE(overflowed);
}

}  // namespace
