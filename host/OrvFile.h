// The engine's tagged file format, to and from a file or memory.
//
// A file is a sequence of blocks. Each block is:
//   4 bytes   tag (four 8-bit characters, not terminated)
//   8 bytes   block size n, unsigned 64-bit little-endian
//   n bytes   the block's data
// Blocks may nest: a block's data may itself be a sequence of blocks.
//
// How OrvFileLoader::GetInfoIfTag finds a block: the loader keeps a read
// position and a current end (the end of the data, or of the block it has
// entered with EnterBlock). From the read position it walks block headers
// forward up to the current end; a header that does not fit, or a block whose
// size runs past the current end, ends the walk (that block and any after it
// are not there). When it meets a block with the tag, that block becomes the
// current block and the read position moves past it; so blocks are found in
// the order they were written, and a block already passed is not found again
// until Rewind. When no block with the tag is found the position does not
// move and the current block is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvFileSaver {
public:
    OrvFileSaver();
    ~OrvFileSaver();
    OrvFileSaver(const OrvFileSaver&) = delete;
    OrvFileSaver& operator=(const OrvFileSaver&) = delete;

    // Starts writing into memory (what GetBuffer gives).
    bool OpenMemory();
    // Starts writing to a file; the bytes reach it on CloseFile (or the destructor).
    bool OpenFile(const char* path);
    // Writes what was saved to the file opened with OpenFile. False when the
    // file could not be written.
    bool CloseFile();

    // The three steps of one block: the tag, the size, then the bytes.
    bool SaveTag(const char* tag);
    bool SaveBlockSize(uint64_t size);
    bool SaveDataToFile(const void* bytes, uint64_t count);

    // Nested blocks: BeginBlock writes the tag and a size that EndBlock fills in.
    bool BeginBlock(const char* tag);
    bool EndBlock();

    const uint8_t* GetBuffer() const;
    uint64_t GetBufferSize() const;

private:
    std::vector<uint8_t> data_;
    std::vector<size_t> openBlocks_;   // offsets of the size fields of open blocks
    std::string path_;
    bool toFile_ = false;
    bool open_ = false;
};

class OrvFileLoader {
public:
    OrvFileLoader();
    ~OrvFileLoader();
    OrvFileLoader(const OrvFileLoader&) = delete;
    OrvFileLoader& operator=(const OrvFileLoader&) = delete;

    // Reads a whole file into the loader's memory. False, without reading
    // it, when it is no regular file (a folder, a device, a FIFO) or holds
    // 2^31 bytes or more; false too when it cannot be read.
    bool LoadFile(const char* path);
    // Reads from the given bytes. With copy true the loader keeps its own copy;
    // with false the bytes must outlive the loader.
    bool SetBuffer(const uint8_t* bytes, uint64_t size, bool copy);

    const uint8_t* GetBuffer() const;
    int32_t GetBufferSize() const;   // clamped to the 32-bit range

    // Finds the next block with the tag (see the header comment) and makes it current.
    bool GetInfoIfTag(const char* tag);
    // Size of the current block; 0 when there is none.
    uint64_t GetCurrentTagSize() const;
    // Copies the current block's bytes. The destination must hold
    // GetCurrentTagSize() bytes; the bounded form copies at most `capacity`.
    bool CopyTagDataToPointer(void* destination);
    bool CopyTagDataToPointer(void* destination, uint64_t capacity);
    // The current block's bytes inside the loader's memory, or none.
    const uint8_t* GetCurrentTagData() const;
    // GetInfoIfTag, and when the block found holds exactly `size` bytes,
    // copies them to `destination`: true only then. A block of another size
    // is passed over and its bytes are not copied.
    bool CopyTagDataIfSize(const char* tag, void* destination, uint64_t size);

    // Nested blocks: EnterBlock makes the current block's data the range that
    // GetInfoIfTag walks; LeaveBlock goes back to the enclosing range, just
    // past the block.
    bool EnterBlock();
    bool LeaveBlock();
    // Back to the start of the current range.
    void Rewind();
    // The bytes from the read position to the end of the current range
    // (none when there are none); their number in `size`.
    const uint8_t* GetRemainingData(uint64_t* size) const;

    // Whether the bytes are a sequence of whole blocks ending exactly at the end.
    static bool IsBlockSequence(const uint8_t* data, uint64_t size);

    // Walks the blocks of the current range from its start: calls `visit` with
    // each block's tag, size and data. Stops at a block that does not fit.
    template <class F>
    void ForEachBlock(F&& visit) const;

private:
    struct Range {
        uint64_t begin;
        uint64_t end;
        uint64_t position;
    };
    void Reset(const uint8_t* data, uint64_t size);
    std::unique_ptr<uint8_t[]> owned_;  // bytes the loader keeps, when it keeps any
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    std::vector<Range> ranges_;
    bool hasCurrent_ = false;
    uint64_t currentBegin_ = 0;
    uint64_t currentSize_ = 0;
};

template <class F>
void OrvFileLoader::ForEachBlock(F&& visit) const {
    if (!data_ || ranges_.empty()) return;
    const Range& r = ranges_.back();
    uint64_t pos = r.begin;
    while (r.end - pos >= 12) {
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size |= uint64_t(data_[pos + 4 + i]) << (8 * i);
        if (size > r.end - pos - 12) break;
        char tag[5] = {char(data_[pos]), char(data_[pos + 1]), char(data_[pos + 2]), char(data_[pos + 3]), 0};
        visit(static_cast<const char*>(tag), size, data_ + pos + 12);
        pos += 12 + size;
    }
}
