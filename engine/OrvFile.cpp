// The tagged file format: OrvFileSaver writes blocks (tag, 64-bit size,
// bytes) into memory and, on CloseFile, to a file; OrvFileLoader finds them
// again without ever reading past the data or the block it has entered.
#include "host/OrvFile.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/FaultInjection.h"
#include "engine/RegularFile.h"
#include "engine/TaggedBlocks.h"

namespace {

// A tag as its four bytes: a shorter text is padded with zero bytes, a
// longer one gives its first four characters.
bool TagBytes(const char* tag, uint8_t (&out)[4]) {
    if (!tag) return false;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        if (!ended && tag[i] == '\0') ended = true;
        out[i] = ended ? 0 : uint8_t(tag[i]);
    }
    return true;
}

// Copies a block's bytes; the sizes of single values without a call.
void CopyBytes(void* destination, const uint8_t* source, size_t n) {
    switch (n) {
        case 1: std::memcpy(destination, source, 1); break;
        case 2: std::memcpy(destination, source, 2); break;
        case 4: std::memcpy(destination, source, 4); break;
        case 8: std::memcpy(destination, source, 8); break;
        default: std::memcpy(destination, source, n); break;
    }
}

void PutU64(uint8_t* at, uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- saver

OrvFileSaver::OrvFileSaver() = default;

OrvFileSaver::~OrvFileSaver() {
    if (open_ && toFile_) CloseFile();
}

bool OrvFileSaver::OpenMemory() {
    data_.clear();
    openBlocks_.clear();
    path_.clear();
    toFile_ = false;
    open_ = true;
    return true;
}

bool OrvFileSaver::OpenFile(const char* path) {
    if (!path || !*path) return false;
    data_.clear();
    openBlocks_.clear();
    path_ = path;
    toFile_ = true;
    open_ = true;
    return true;
}

bool OrvFileSaver::CloseFile() {
    if (!open_ || !toFile_) return false;
    // Blocks still open are closed, so that their sizes are right.
    while (!openBlocks_.empty()) EndBlock();
    open_ = false;
    toFile_ = false;
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) return false;
    bool ok = data_.empty() || std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool OrvFileSaver::SaveTag(const char* tag) {
    uint8_t bytes[4];
    if (!open_ || !TagBytes(tag, bytes)) return false;
    data_.insert(data_.end(), bytes, bytes + 4);
    return true;
}

bool OrvFileSaver::SaveBlockSize(uint64_t size) {
    if (!open_) return false;
    uint8_t bytes[8];
    PutU64(bytes, size);
    data_.insert(data_.end(), bytes, bytes + 8);
    return true;
}

bool OrvFileSaver::SaveDataToFile(const void* bytes, uint64_t count) {
    if (!open_) return false;
    if (count == 0) return true;
    if (!bytes || count > data_.max_size() - data_.size()) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const uint8_t* own = data_.data();
    if (own && p >= own && p < own + data_.size()) {
        // Bytes of our own buffer: inserting would move them while copying.
        std::vector<uint8_t> copy(p, p + count);
        data_.insert(data_.end(), copy.begin(), copy.end());
    } else {
        data_.insert(data_.end(), p, p + count);
    }
    return true;
}

bool OrvFileSaver::BeginBlock(const char* tag) {
    if (!SaveTag(tag)) return false;
    openBlocks_.push_back(data_.size());
    return SaveBlockSize(0);
}

bool OrvFileSaver::EndBlock() {
    if (!open_ || openBlocks_.empty()) return false;
    size_t at = openBlocks_.back();
    openBlocks_.pop_back();
    PutU64(data_.data() + at, uint64_t(data_.size() - at - 8));
    return true;
}

const uint8_t* OrvFileSaver::GetBuffer() const { return data_.data(); }

uint64_t OrvFileSaver::GetBufferSize() const { return data_.size(); }

// ---------------------------------------------------------------- loader

OrvFileLoader::OrvFileLoader() = default;

OrvFileLoader::~OrvFileLoader() = default;

void OrvFileLoader::Reset(const uint8_t* data, uint64_t size) {
    data_ = data;
    size_ = size;
    // Mostly a loader used again for the next data: its one range is kept.
    if (ranges_.size() == 1) {
        ranges_.front() = Range{0, size, 0};
    } else {
        ranges_.clear();
        ranges_.push_back(Range{0, size, 0});
    }
    hasCurrent_ = false;
    currentBegin_ = 0;
    currentSize_ = 0;
}

bool OrvFileLoader::LoadFile(const char* path) {
    if (engine_faults::Fails(engine_faults::Point::LoadFile)) return false;
    owned_.reset();
    Reset(nullptr, 0);
    ranges_.clear();
    // Only a regular file, and no more than it held when opened: a device,
    // a FIFO, a folder or a file over 2 GiB fails without being read.
    engine_internal::FileBytes bytes;
    if (!engine_internal::ReadRegularFile(path, bytes)) return false;
    owned_ = std::move(bytes.data);
    Reset(owned_.get(), bytes.size);
    return true;
}

bool OrvFileLoader::SetBuffer(const uint8_t* bytes, uint64_t size, bool copy) {
    owned_.reset();
    if (!bytes && size > 0) {
        Reset(nullptr, 0);
        ranges_.clear();
        return false;
    }
    if (copy && size > 0) {
        owned_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(size));
        std::memcpy(owned_.get(), bytes, size_t(size));
        bytes = owned_.get();
    }
    // Nothing is kept of no bytes: the loader's data is then none.
    Reset(copy ? owned_.get() : bytes, size);
    return true;
}

const uint8_t* OrvFileLoader::GetBuffer() const { return data_; }

int32_t OrvFileLoader::GetBufferSize() const {
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
    return int32_t(size_ > kMax ? kMax : size_);
}

bool OrvFileLoader::GetInfoIfTag(const char* tag) {
    hasCurrent_ = false;
    currentBegin_ = 0;
    currentSize_ = 0;
    if (ranges_.empty() || !tag) return false;
    const uint32_t want = engine_blocks::TagWord(tag);
    Range& r = ranges_.back();
    engine_blocks::Block found;  // a block's bytes start after its header: begin 0 is none
    engine_blocks::Walk(data_, r.position, r.end, [&](const engine_blocks::Block& block) {
        if (block.tag != want) return true;
        found = block;
        return false;
    });
    if (found.begin == 0) return false;
    hasCurrent_ = true;
    currentBegin_ = found.begin;
    currentSize_ = found.size;
    r.position = found.End();
    return true;
}

bool OrvFileLoader::CopyTagDataIfSize(const char* tag, void* destination, uint64_t size) {
    if (!GetInfoIfTag(tag) || currentSize_ != size) return false;
    if (size == 0) return true;
    if (!destination) return false;
    CopyBytes(destination, data_ + currentBegin_, size_t(size));
    return true;
}

uint64_t OrvFileLoader::GetCurrentTagSize() const { return hasCurrent_ ? currentSize_ : 0; }

bool OrvFileLoader::CopyTagDataToPointer(void* destination) {
    return CopyTagDataToPointer(destination, GetCurrentTagSize());
}

// True when there is a current block, also when `capacity` cut the copy.
bool OrvFileLoader::CopyTagDataToPointer(void* destination, uint64_t capacity) {
    if (!hasCurrent_) return false;
    const uint64_t n = currentSize_ < capacity ? currentSize_ : capacity;
    if (n == 0) return true;
    if (!destination) return false;
    CopyBytes(destination, data_ + currentBegin_, size_t(n));
    return true;
}

const uint8_t* OrvFileLoader::GetCurrentTagData() const {
    return hasCurrent_ && data_ ? data_ + currentBegin_ : nullptr;
}

bool OrvFileLoader::EnterBlock() {
    if (!hasCurrent_) return false;
    // Made in place, field by field: a range built aside and copied in whole
    // would be read back before its parts are stored.
    Range& entered = ranges_.emplace_back();
    entered.begin = currentBegin_;
    entered.end = currentBegin_ + currentSize_;
    entered.position = currentBegin_;
    hasCurrent_ = false;
    currentBegin_ = 0;
    currentSize_ = 0;
    return true;
}

bool OrvFileLoader::LeaveBlock() {
    if (ranges_.size() < 2) return false;
    const uint64_t blockEnd = ranges_.back().end;
    ranges_.pop_back();
    ranges_.back().position = blockEnd;
    hasCurrent_ = false;
    currentBegin_ = 0;
    currentSize_ = 0;
    return true;
}

void OrvFileLoader::Rewind() {
    hasCurrent_ = false;
    currentBegin_ = 0;
    currentSize_ = 0;
    if (!ranges_.empty()) ranges_.back().position = ranges_.back().begin;
}

const uint8_t* OrvFileLoader::GetRemainingData(uint64_t* size) const {
    uint64_t n = 0;
    const uint8_t* p = nullptr;
    if (data_ && !ranges_.empty()) {
        const Range& r = ranges_.back();
        n = r.end - r.position;
        if (n) p = data_ + r.position;
    }
    if (size) *size = n;
    return p;
}

bool OrvFileLoader::IsBlockSequence(const uint8_t* data, uint64_t size) {
    return engine_blocks::Walk(data, 0, size, [](const engine_blocks::Block&) { return true; }) == size;
}
