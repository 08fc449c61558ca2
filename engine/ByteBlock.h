// One tagged block of raw bytes in a channel's saved data; the buffer and
// texture channels keep their content this way.
#pragma once

#include <cstdint>
#include <vector>

class OrvFileSaver;
class OrvFileLoader;

void SaveByteBlock(OrvFileSaver& saver, const char* tag, const std::vector<uint8_t>& bytes);

// Reads the next block with the tag into `bytes`. A missing block gives
// empty bytes and true; a block larger than a 32-bit size can count gives
// empty bytes and false.
bool LoadByteBlock(OrvFileLoader& loader, const char* tag, std::vector<uint8_t>& bytes);
