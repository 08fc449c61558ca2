// Tagged blocks of raw bytes in saved channel data: every engine module
// writes its leaf blocks this way; the buffer and texture channels keep
// their content in one.
#pragma once

#include <cstdint>
#include <vector>

class OrvFileSaver;
class OrvFileLoader;

// One block: the tag, the size, then the bytes. False when the saver is not
// open (or refuses the bytes).
bool SaveBlock(OrvFileSaver& saver, const char* tag, const void* bytes, uint64_t size);

void SaveByteBlock(OrvFileSaver& saver, const char* tag, const std::vector<uint8_t>& bytes);

// Reads the next block with the tag into `bytes`. A missing block gives
// empty bytes and true; a block larger than a 32-bit size can count gives
// empty bytes and false.
bool LoadByteBlock(OrvFileLoader& loader, const char* tag, std::vector<uint8_t>& bytes);
