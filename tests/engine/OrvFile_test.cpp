// The tagged file format: round trips, nesting, and damaged data that must
// never be read past its end.
#include "host/OrvFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/RegularFile.h"
#include "tests/support/TempFolder.h"

namespace {

std::vector<uint8_t> Bytes(const OrvFileSaver& saver) {
    return std::vector<uint8_t>(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
}

void Block(OrvFileSaver& saver, const char* tag, const std::string& text) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(text.size());
    saver.SaveDataToFile(text.data(), text.size());
}

std::string Current(OrvFileLoader& loader) {
    const uint8_t* data = loader.GetCurrentTagData();
    return std::string(reinterpret_cast<const char*>(data), data ? size_t(loader.GetCurrentTagSize()) : 0);
}

class OrvFileTest : public ::testing::Test {
protected:
    // A file of three blocks: "AAAA" "one", "BBBB" nesting "CCCC" "two" and
    // "DDDD" "three", then "AAAA" "four".
    std::vector<uint8_t> Sample() {
        OrvFileSaver saver;
        saver.OpenMemory();
        Block(saver, "AAAA", "one");
        saver.BeginBlock("BBBB");
        Block(saver, "CCCC", "two");
        Block(saver, "DDDD", "three");
        saver.EndBlock();
        Block(saver, "AAAA", "four");
        return Bytes(saver);
    }

    // Heap copy of exactly the bytes, so that ASan sees any read past them.
    void Load(OrvFileLoader& loader, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(loader.SetBuffer(bytes.data(), bytes.size(), true));
    }
};

TEST_F(OrvFileTest, BlockLayoutIsTagSizeLittleEndianThenBytes) {
    OrvFileSaver saver;
    ASSERT_TRUE(saver.OpenMemory());
    const uint8_t payload[3] = {7, 8, 9};
    EXPECT_TRUE(saver.SaveTag("LUSL"));
    EXPECT_TRUE(saver.SaveBlockSize(0x0102030405060708ull));
    EXPECT_TRUE(saver.SaveDataToFile(payload, 3));
    const std::vector<uint8_t> expected = {'L', 'U', 'S', 'L', 8, 7, 6, 5, 4, 3, 2, 1, 7, 8, 9};
    EXPECT_EQ(Bytes(saver), expected);
}

TEST_F(OrvFileTest, NestedBlockSizeCoversItsContent) {
    OrvFileSaver saver;
    saver.OpenMemory();
    ASSERT_TRUE(saver.BeginBlock("OUTR"));
    Block(saver, "INNR", "xy");
    ASSERT_TRUE(saver.EndBlock());
    EXPECT_FALSE(saver.EndBlock()) << "no block is open any more";
    const std::vector<uint8_t> bytes = Bytes(saver);
    ASSERT_EQ(bytes.size(), 12u + 14u);
    EXPECT_EQ(bytes[4], 14);
    for (int i = 5; i < 12; ++i) EXPECT_EQ(bytes[size_t(i)], 0);
}

TEST_F(OrvFileTest, SavingBeforeOpeningFails) {
    OrvFileSaver saver;
    EXPECT_FALSE(saver.SaveTag("AAAA"));
    EXPECT_FALSE(saver.SaveBlockSize(1));
    EXPECT_FALSE(saver.SaveDataToFile("x", 1));
    EXPECT_EQ(saver.GetBufferSize(), 0u);
}

TEST_F(OrvFileTest, BlocksAreFoundInWrittenOrderUntilRewind) {
    OrvFileLoader loader;
    Load(loader, Sample());
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(Current(loader), "one");
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(Current(loader), "four");
    EXPECT_FALSE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(loader.GetCurrentTagSize(), 0u);
    EXPECT_EQ(loader.GetCurrentTagData(), nullptr);
    EXPECT_FALSE(loader.GetInfoIfTag("BBBB")) << "passed already";
    loader.Rewind();
    EXPECT_TRUE(loader.GetInfoIfTag("BBBB"));
}

TEST_F(OrvFileTest, AMissingTagLeavesThePositionWhereItWas) {
    OrvFileLoader loader;
    Load(loader, Sample());
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_FALSE(loader.GetInfoIfTag("ZZZZ"));
    ASSERT_TRUE(loader.GetInfoIfTag("BBBB")) << "the failed search did not move past BBBB";
}

TEST_F(OrvFileTest, InnerBlocksAreOnlyFoundAfterEnterBlock) {
    OrvFileLoader loader;
    Load(loader, Sample());
    EXPECT_FALSE(loader.GetInfoIfTag("CCCC"));
    ASSERT_TRUE(loader.GetInfoIfTag("BBBB"));
    ASSERT_TRUE(loader.EnterBlock());
    EXPECT_FALSE(loader.GetInfoIfTag("AAAA")) << "the range is the block's data";
    ASSERT_TRUE(loader.GetInfoIfTag("DDDD"));
    EXPECT_EQ(Current(loader), "three");
    loader.Rewind();
    ASSERT_TRUE(loader.GetInfoIfTag("CCCC"));
    EXPECT_EQ(Current(loader), "two");
    ASSERT_TRUE(loader.LeaveBlock());
    EXPECT_FALSE(loader.LeaveBlock()) << "already at the outermost range";
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(Current(loader), "four") << "LeaveBlock goes on just past the block";
}

TEST_F(OrvFileTest, EnterBlockNeedsACurrentBlock) {
    OrvFileLoader loader;
    Load(loader, Sample());
    EXPECT_FALSE(loader.EnterBlock());
    EXPECT_FALSE(loader.GetInfoIfTag("NONE"));
    EXPECT_FALSE(loader.EnterBlock());
}

TEST_F(OrvFileTest, ForEachBlockVisitsTheCurrentRange) {
    OrvFileLoader loader;
    Load(loader, Sample());
    std::vector<std::string> seen;
    loader.ForEachBlock([&](const char* tag, uint64_t size, const uint8_t*) {
        seen.push_back(std::string(tag) + ":" + std::to_string(size));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"AAAA:3", "BBBB:32", "AAAA:4"}));
}

TEST_F(OrvFileTest, CopyTagDataCopiesTheBlockOrAtMostTheCapacity) {
    OrvFileLoader loader;
    Load(loader, Sample());
    char out[8];
    EXPECT_FALSE(loader.CopyTagDataToPointer(out)) << "no current block";
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    std::memset(out, '#', sizeof out);
    EXPECT_TRUE(loader.CopyTagDataToPointer(out));
    EXPECT_EQ(std::string(out, 4), "one#");
    std::memset(out, '#', sizeof out);
    EXPECT_TRUE(loader.CopyTagDataToPointer(out, 2));
    EXPECT_EQ(std::string(out, 4), "on##");
}

TEST_F(OrvFileTest, CopyTagDataIfSizeCopiesOnlyABlockOfThatSize) {
    OrvFileLoader loader;
    Load(loader, Sample());
    char out[4];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(loader.CopyTagDataIfSize("AAAA", out, 4)) << "\"one\" is 3 bytes";
    EXPECT_EQ(std::string(out, 4), "####");
    EXPECT_TRUE(loader.CopyTagDataIfSize("AAAA", out, 4)) << "the block passed over is not found again";
    EXPECT_EQ(std::string(out, 4), "four");
    EXPECT_FALSE(loader.CopyTagDataIfSize("AAAA", out, 4));
    EXPECT_EQ(loader.GetCurrentTagSize(), 0u);
    loader.Rewind();
    EXPECT_TRUE(loader.CopyTagDataIfSize("AAAA", out, 3));
    EXPECT_EQ(std::string(out, 4), "oner");
}

TEST_F(OrvFileTest, ShortAndLongTagsUseFourBytes) {
    OrvFileSaver saver;
    saver.OpenMemory();
    Block(saver, "AB", "short");
    Block(saver, "LONGER", "long");
    const std::vector<uint8_t> bytes = Bytes(saver);
    EXPECT_EQ(std::memcmp(bytes.data(), "AB\0\0", 4), 0);
    OrvFileLoader loader;
    Load(loader, bytes);
    ASSERT_TRUE(loader.GetInfoIfTag("AB"));
    EXPECT_EQ(Current(loader), "short");
    ASSERT_TRUE(loader.GetInfoIfTag("LONG"));
    EXPECT_EQ(Current(loader), "long");
    EXPECT_FALSE(loader.GetInfoIfTag(nullptr));
    EXPECT_FALSE(saver.SaveTag(nullptr));
}

// Every cut of the sample: what is found lies wholly inside the cut bytes.
TEST_F(OrvFileTest, TruncatedDataNeverYieldsABlockPastItsEnd) {
    const std::vector<uint8_t> whole = Sample();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        OrvFileLoader loader;
        ASSERT_TRUE(loader.SetBuffer(part.data(), part.size(), true));
        const bool first = loader.GetInfoIfTag("AAAA");
        EXPECT_EQ(first, cut >= 15);
        if (first) {
            EXPECT_EQ(Current(loader), "one");
        }
        if (loader.GetInfoIfTag("BBBB")) {
            EXPECT_GE(cut, 15u + 12 + 32);
            ASSERT_TRUE(loader.EnterBlock());
            EXPECT_TRUE(loader.GetInfoIfTag("DDDD"));
            loader.LeaveBlock();
        }
        const bool last = loader.GetInfoIfTag("AAAA");
        EXPECT_FALSE(last) << "the last block ends at the very end";
        std::vector<uint8_t> sink(64);
        loader.CopyTagDataToPointer(sink.data(), sink.size());
    }
}

TEST_F(OrvFileTest, OversizedBlockSizesEndTheWalk) {
    struct Case {
        const char* what;
        uint64_t size;
    };
    const Case cases[] = {
        {"one byte more than the rest of the data", 3 + 12 + 5 + 1},
        {"all bits set", ~0ull},
        {"wraps when added to the position", ~0ull - 5},
        {"just past 32 bits", (1ull << 32) + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvFileSaver saver;
        saver.OpenMemory();
        saver.SaveTag("BAD!");
        saver.SaveBlockSize(c.size);
        saver.SaveDataToFile("abc", 3);
        Block(saver, "GOOD", "after");
        OrvFileLoader loader;
        Load(loader, Bytes(saver));
        EXPECT_FALSE(loader.GetInfoIfTag("BAD!"));
        EXPECT_FALSE(loader.GetInfoIfTag("GOOD")) << "blocks behind a damaged one are not there";
    }
}

TEST_F(OrvFileTest, AnInnerBlockMayNotRunPastItsEnclosingBlock) {
    OrvFileSaver saver;
    saver.OpenMemory();
    saver.BeginBlock("OUTR");
    saver.SaveTag("INNR");
    saver.SaveBlockSize(10);  // claims 10, holds 2 inside OUTR
    saver.SaveDataToFile("xy", 2);
    saver.EndBlock();
    Block(saver, "TAIL", "12345678");  // enough bytes after OUTR to satisfy the claim
    OrvFileLoader loader;
    Load(loader, Bytes(saver));
    ASSERT_TRUE(loader.GetInfoIfTag("OUTR"));
    ASSERT_TRUE(loader.EnterBlock());
    EXPECT_FALSE(loader.GetInfoIfTag("INNR"));
    loader.LeaveBlock();
    EXPECT_TRUE(loader.GetInfoIfTag("TAIL"));
}

TEST_F(OrvFileTest, BufferSourcesAndTheirOwnership) {
    std::vector<uint8_t> bytes = Sample();
    OrvFileLoader copying;
    ASSERT_TRUE(copying.SetBuffer(bytes.data(), bytes.size(), true));
    EXPECT_NE(copying.GetBuffer(), bytes.data());
    OrvFileLoader borrowing;
    ASSERT_TRUE(borrowing.SetBuffer(bytes.data(), bytes.size(), false));
    EXPECT_EQ(borrowing.GetBuffer(), bytes.data());
    EXPECT_EQ(borrowing.GetBufferSize(), int32_t(bytes.size()));
    bytes.assign(bytes.size(), 0);  // the copy is unaffected
    EXPECT_TRUE(copying.GetInfoIfTag("AAAA"));
    EXPECT_FALSE(borrowing.GetInfoIfTag("AAAA"));

    OrvFileLoader none;
    EXPECT_FALSE(none.SetBuffer(nullptr, 5, true));
    EXPECT_TRUE(none.SetBuffer(nullptr, 0, true));
    EXPECT_FALSE(none.GetInfoIfTag("AAAA"));
    EXPECT_EQ(none.GetBufferSize(), 0);
}

TEST_F(OrvFileTest, RemainingDataIsWhatLiesAfterTheReadPosition) {
    OrvFileLoader loader;
    Load(loader, Sample());
    uint64_t size = 0;
    EXPECT_EQ(loader.GetRemainingData(&size), loader.GetBuffer());
    EXPECT_EQ(size, uint64_t(loader.GetBufferSize()));
    ASSERT_TRUE(loader.GetInfoIfTag("BBBB"));
    const uint8_t* rest = loader.GetRemainingData(&size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(std::memcmp(rest, "AAAA", 4), 0);
    ASSERT_TRUE(loader.GetInfoIfTag("AAAA"));
    EXPECT_EQ(loader.GetRemainingData(&size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(OrvFileTest, FileRoundTrip) {
    const std::string path = ::testing::TempDir() + "orvfile_roundtrip.bin";
    {
        OrvFileSaver saver;
        ASSERT_TRUE(saver.OpenFile(path.c_str()));
        Block(saver, "AAAA", "one");
        saver.BeginBlock("BBBB");
        Block(saver, "CCCC", "two");
        saver.EndBlock();
        ASSERT_TRUE(saver.CloseFile());
    }
    OrvFileLoader loader;
    ASSERT_TRUE(loader.LoadFile(path.c_str()));
    EXPECT_EQ(loader.GetBufferSize(), 15 + 12 + 15);
    ASSERT_TRUE(loader.GetInfoIfTag("BBBB"));
    ASSERT_TRUE(loader.EnterBlock());
    ASSERT_TRUE(loader.GetInfoIfTag("CCCC"));
    EXPECT_EQ(Current(loader), "two");
    std::remove(path.c_str());
}

// A file of `size` bytes that takes no disk space (no byte is written).
bool MakeSparseFile(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && ok;
}

// Only a regular file is read, and only one the host's 32-bit sizes can
// hold: everything else fails at once, without a byte read (a FIFO without a
// writer would otherwise hold the caller for ever, /dev/zero would never end).
TEST_F(OrvFileTest, OnlyRegularFilesBelow2GiBAreRead) {
    test_support::TempFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const off_t kTwoGiB = off_t(1) << 31;
    ASSERT_TRUE(MakeSparseFile(folder.File("two-gib"), kTwoGiB));
    ASSERT_TRUE(MakeSparseFile(folder.File("five-gb"), off_t(5) * 1000 * 1000 * 1000));
    ASSERT_TRUE(MakeSparseFile(folder.File("one-mib"), off_t(1) << 20));

    struct Case {
        std::string path;
        bool read;
    };
    const Case cases[] = {
        {"/dev/zero", false},
        {"/dev/null", false},
        {fifo, false},
        {folder.Path(), false},
        {folder.File("two-gib"), false},
        {folder.File("five-gb"), false},
        {folder.File("missing"), false},
        {"", false},
        {folder.File("one-mib"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OrvFileLoader loader;
        ASSERT_TRUE(loader.SetBuffer(reinterpret_cast<const uint8_t*>("old"), 3, true));
        EXPECT_EQ(loader.LoadFile(c.path.c_str()), c.read);
        EXPECT_EQ(loader.GetBufferSize(), c.read ? 1 << 20 : 0);
        EXPECT_EQ(loader.GetBuffer() != nullptr, c.read) << "a failed load leaves nothing behind";
        EXPECT_FALSE(loader.GetInfoIfTag("old"));
    }
    EXPECT_FALSE(OrvFileLoader().LoadFile(nullptr));
}

TEST_F(OrvFileTest, TheDestructorWritesAnOpenFile) {
    const std::string path = ::testing::TempDir() + "orvfile_destructor.bin";
    {
        OrvFileSaver saver;
        ASSERT_TRUE(saver.OpenFile(path.c_str()));
        saver.BeginBlock("OPEN");
        Block(saver, "INNR", "x");
        // Neither EndBlock nor CloseFile: both happen on destruction.
    }
    OrvFileLoader loader;
    ASSERT_TRUE(loader.LoadFile(path.c_str()));
    ASSERT_TRUE(loader.GetInfoIfTag("OPEN"));
    EXPECT_EQ(loader.GetCurrentTagSize(), 13u);
    std::remove(path.c_str());
}

TEST_F(OrvFileTest, UnreadableAndUnwritableFiles) {
    OrvFileLoader loader;
    EXPECT_FALSE(loader.LoadFile("/nonexistent-dir/none.bin"));
    EXPECT_FALSE(loader.LoadFile(nullptr));
    EXPECT_FALSE(loader.GetInfoIfTag("AAAA"));
    OrvFileSaver saver;
    EXPECT_FALSE(saver.OpenFile(nullptr));
    ASSERT_TRUE(saver.OpenFile("/nonexistent-dir/out.bin"));
    EXPECT_FALSE(saver.CloseFile());
    EXPECT_FALSE(OrvFileSaver().CloseFile()) << "nothing opened";
}

TEST_F(OrvFileTest, SavingBytesOfTheSaversOwnBuffer) {
    OrvFileSaver saver;
    saver.OpenMemory();
    std::string big(1000, 'q');
    Block(saver, "BIGG", big);
    // The saver's own bytes, while appending may move them.
    EXPECT_TRUE(saver.SaveDataToFile(saver.GetBuffer(), saver.GetBufferSize()));
    const std::vector<uint8_t> bytes = Bytes(saver);
    ASSERT_EQ(bytes.size(), 2 * 1012u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1012, bytes.begin() + 1012));
}

// Queued loads keep their open files in a vector that may move them.
TEST_F(OrvFileTest, AMovedFileReadsOnFromWhereItWas) {
    const std::string path = testing::TempDir() + "orvfile-moved.bin";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("abcdef", f);
        std::fclose(f);
    }
    engine_internal::RegularFile first;
    ASSERT_TRUE(first.Open(path.c_str()));
    char bytes[4] = {};
    ASSERT_EQ(first.Read(bytes, 2), 2);
    engine_internal::RegularFile moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_EQ(moved.Size(), 6u);
    ASSERT_EQ(moved.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "cdef");
    EXPECT_EQ(moved.Read(bytes, 4), 0);
    std::remove(path.c_str());
}

}  // namespace
