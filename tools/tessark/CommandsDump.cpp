// tessark dump: prints the tagged blocks of a saved file as a tree.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/OrvFile.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

const char* const kDumpHelp =
    "Usage: tessark dump FILE\n"
    "\n"
    "Prints the tagged blocks of a saved file (a channel group file, a project)\n"
    "as a tree: each block's tag and size; a block whose data is itself a\n"
    "sequence of blocks is shown with its blocks below it. The blocks of a\n"
    "script channel show their values: \"LUSL\" the script length, \"LUSC\" the\n"
    "script text, \"LUWS\" the four window integers. A file that is cut short or\n"
    "damaged is shown as far as it is whole, with the byte where it stops.\n"
    "\n"
    "Exit status: 0 the file is whole, 1 it stops inside a block, 2 a mistake\n"
    "in the command line, a file that cannot be read or one that is not a\n"
    "saved file.\n";

constexpr uint64_t kHeader = 12;   // tag and size

struct Block {
    char tag[5];
    uint64_t size;
    const uint8_t* data;
};

uint64_t ReadSize(const uint8_t* at) {
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size |= uint64_t(at[4 + i]) << (8 * i);
    return size;
}

bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

std::string Escaped(const uint8_t* bytes, uint64_t count) {
    std::string out;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (Printable(c)) {
                    out += char(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out;
}

int32_t Int32At(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(at[i]) << (8 * i);
    return int32_t(v);
}

// Blocks whose data is never a sequence of blocks, whatever its bytes.
bool IsLeafTag(const char* tag) {
    for (const char* leaf : {"LUSL", "LUSC", "LUWS", "TYPE", "NAME", "ITYP", "CLNM", "LINK", "CGRP"})
        if (std::memcmp(tag, leaf, 4) == 0) return true;
    return false;
}

// Blocks whose data the engine writes as a sequence of blocks: shown as
// such also when a block inside does not fit, which shows the damage.
bool IsContainerTag(const char* tag) {
    for (const char* container :
         {"CHNL", "DATA", "ORVC", "ATAB", "ATBL", "ACOL", "ACEL", "ACCH", "PGRP", "PDAT", "PUNQ"})
        if (std::memcmp(tag, container, 4) == 0) return true;
    return false;
}

// Whether the bytes are one or more whole blocks with printable tags,
// ending exactly at their end.
bool IsBlockSequence(const uint8_t* data, uint64_t size) {
    if (size < kHeader) return false;
    uint64_t pos = 0;
    while (pos < size) {
        if (size - pos < kHeader) return false;
        for (int i = 0; i < 4; ++i)
            if (!Printable(data[pos + uint64_t(i)])) return false;
        const uint64_t blockSize = ReadSize(data + pos);
        if (blockSize > size - pos - kHeader) return false;
        pos += kHeader + blockSize;
    }
    return true;
}

std::string Value(const Block& block) {
    const char* tag = block.tag;
    if (std::strcmp(tag, "LUSL") == 0)
        return block.size == 4 ? "length " + std::to_string(Int32At(block.data)) : "(a length has 4 bytes)";
    if (std::strcmp(tag, "LUWS") == 0) {
        if (block.size != 16) return "(a window record has 16 bytes)";
        std::string out = "window";
        for (int i = 0; i < 4; ++i) out += " " + std::to_string(Int32At(block.data + 4 * i));
        return out;
    }
    if (std::strcmp(tag, "LUSC") == 0) {
        const bool terminated = block.size > 0 && block.data[block.size - 1] == 0;
        const uint64_t n = terminated ? block.size - 1 : block.size;
        return "text \"" + Escaped(block.data, n) + "\"" + (terminated ? "" : " (no terminating zero)");
    }
    // Other blocks: a short look at the bytes, as text when they are text.
    if (block.size == 0) return "";
    bool text = true;
    for (uint64_t i = 0; i < block.size; ++i) text = text && Printable(block.data[i]);
    const uint64_t shown = block.size < 32 ? block.size : 32;
    std::string out;
    if (text) {
        out = "\"" + Escaped(block.data, shown) + "\"";
    } else {
        for (uint64_t i = 0; i < (shown < 16 ? shown : 16); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", block.data[i]);
            out += (i ? " " : "") + std::string(hex);
        }
    }
    if (shown < block.size || (!text && block.size > 16)) out += " ...";
    return out;
}

class Dumper {
public:
    Dumper(OrvFileLoader& loader, const uint8_t* base) : loader_(loader), base_(base) {}

    // Prints the blocks of the loader's current range, which runs over
    // [begin, begin + size) of the file. False when the range stops inside a block.
    bool DumpRange(const uint8_t* begin, uint64_t size, int depth) {
        std::vector<Block> blocks;
        loader_.ForEachBlock([&](const char* tag, uint64_t blockSize, const uint8_t* data) {
            Block b{};
            std::memcpy(b.tag, tag, 4);
            b.size = blockSize;
            b.data = data;
            blocks.push_back(b);
        });
        loader_.Rewind();
        bool whole = true;
        for (const Block& block : blocks) {
            // Each block is the next one with its tag: this makes it current
            // (a tag holding a zero byte cannot be asked for: such a block
            // is never entered).
            const bool current = loader_.GetInfoIfTag(block.tag) && loader_.GetCurrentTagData() == block.data;
            const bool nested = current && !IsLeafTag(block.tag) &&
                                (IsContainerTag(block.tag) || IsBlockSequence(block.data, block.size));
            const std::string value = nested ? "" : Value(block);
            std::printf("%*s%s %llu%s%s\n", depth * 2, "", Escaped(reinterpret_cast<const uint8_t*>(block.tag), 4).c_str(),
                        static_cast<unsigned long long>(block.size), value.empty() ? "" : "  ", value.c_str());
            if (nested && loader_.EnterBlock()) {
                whole = DumpRange(block.data, block.size, depth + 1) && whole;
                loader_.LeaveBlock();
            }
        }
        const uint8_t* end = blocks.empty() ? begin : blocks.back().data + blocks.back().size;
        const uint64_t left = size - uint64_t(end - begin);
        if (left == 0) return whole;
        const unsigned long long at = static_cast<unsigned long long>(end - base_);
        if (left < kHeader)
            std::printf("%*s(the data stops at byte %llu: %llu bytes there, too few for a block header)\n", depth * 2, "",
                        at, static_cast<unsigned long long>(left));
        else
            std::printf("%*s(the data stops at byte %llu: block %s announces %llu bytes, %llu are there)\n", depth * 2, "",
                        at, ("\"" + Escaped(end, 4) + "\"").c_str(), static_cast<unsigned long long>(ReadSize(end)),
                        static_cast<unsigned long long>(left - kHeader));
        return false;
    }

private:
    OrvFileLoader& loader_;
    const uint8_t* base_;
};

}  // namespace

int CommandDump(const std::vector<std::string>& args) {
    ArgReader reader("dump", args);
    std::string path, value;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kDumpHelp, stdout);
            return kExitOk;
        }
        if (!reader.Operand(&value)) break;
        if (!path.empty()) reader.SetError("more than one file: '" + path + "' and '" + value + "'");
        path = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (path.empty()) return reader.Usage("no file given");

    std::string reason;
    const std::optional<std::string> text = ReadWholeFile(path, &reason, kMaxDataFileBytes);
    if (!text) {
        std::fprintf(stderr, "tessark dump: cannot read '%s': %s\n", path.c_str(), reason.c_str());
        return kExitUsage;
    }
    const std::vector<uint8_t> bytes(text->begin(), text->end());
    if (bytes.empty()) {
        std::printf("(the file is empty)\n");
        return kExitOk;
    }
    // A file that does not start as a group file or a project is something
    // else: its first bytes would read as a block of absurd size.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "CGRP", 4) != 0 && std::memcmp(bytes.data(), "TPRJ", 4) != 0) {
        std::fprintf(stderr,
                     "tessark dump: '%s' is not a saved file: it starts with \"%s\", not with a channel group "
                     "file's \"CGRP\" or a project's \"TPRJ\"\n",
                     path.c_str(), Escaped(bytes.data(), 4).c_str());
        return kExitUsage;
    }
    OrvFileLoader loader;
    loader.SetBuffer(bytes.data(), bytes.size(), false);
    Dumper dumper(loader, bytes.data());
    return dumper.DumpRange(bytes.data(), bytes.size(), 0) ? kExitOk : kExitFailed;
}

}  // namespace tessark
