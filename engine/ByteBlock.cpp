// Tagged blocks of raw bytes in saved channel data.

#include "engine/ByteBlock.h"

#include <limits>

#include "host/OrvFile.h"

bool SaveBlock(OrvFileSaver& saver, const char* tag, const void* bytes, uint64_t size) {
    return saver.SaveTag(tag) && saver.SaveBlockSize(size) && (size == 0 || saver.SaveDataToFile(bytes, size));
}

void SaveByteBlock(OrvFileSaver& saver, const char* tag, const std::vector<uint8_t>& bytes) {
    SaveBlock(saver, tag, bytes.data(), bytes.size());
}

bool LoadByteBlock(OrvFileLoader& loader, const char* tag, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!loader.GetInfoIfTag(tag)) return true;
    // The loader has checked that the block lies within its data.
    const uint64_t size = loader.GetCurrentTagSize();
    if (size > uint64_t(std::numeric_limits<int32_t>::max())) return false;
    bytes.resize(size);
    if (size > 0 && !loader.CopyTagDataToPointer(bytes.data(), size)) {
        bytes.clear();
        return false;
    }
    return true;
}
