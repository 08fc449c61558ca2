// Reading the line records of a compiled chunk (see DapCodeLines.h). Lua
// 5.1 and LuaJIT dump their functions differently; each form is read here
// as far as the line records need, every size checked against the dump.
#include "tools/tessark/DapCodeLines.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}
#if __has_include(<luajit.h>)
#include <luajit.h>
#endif

namespace tessark {

namespace {

// Finds the lines of a Lua chunk that hold code by compiling it, dumping the bytecode into a
// string and walking that dump. CodeLinesOf drives this: CollectDump gathers the bytes, and
// ReadLines, in the form for the Lua library built against, moves a DumpReader over them and puts
// each line record into a set. DumpReader is a cursor that refuses reads past the end, and a
// refused read makes ReadLines give up on the whole dump. It keeps a reference to the string,
// which must outlive it.
class DumpReader {
public:
    explicit DumpReader(const std::string& dump) : data_(dump), at_(0) {}
    bool Bytes(size_t n, const char** out = nullptr) {
        // Compared with what is left, not as `at_ + n`, which a huge `n` could overflow. With 10
        // bytes and the cursor at 8, a request for 3 is refused and the cursor stays. This relies
        // on `at_` never being past the end.
        if (n > data_.size() - at_) return false;
        if (out) *out = data_.data() + at_;
        at_ += n;
        return true;
    }
    bool Byte(uint8_t* out) {
        const char* p = nullptr;
        if (!Bytes(1, &p)) return false;
        *out = uint8_t(*p);
        return true;
    }
    template <typename T>
    bool Plain(T* out) {
        const char* p = nullptr;
        if (!Bytes(sizeof(T), &p)) return false;
        // Copied, because a value in the dump may lie at an unaligned address. Size and byte order
        // are this machine's, which fits a dump made in the same process.
        std::memcpy(out, p, sizeof(T));
        return true;
    }
    // Seven bits per byte, lowest first, with the high bit set while more follow: 0xAC 0x02 gives
    // 44 + (2 << 7) = 300. After ten bytes without an end the number is refused.
    bool Uleb(uint64_t* out) {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b = 0;
            if (!Byte(&b)) return false;
            value |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                *out = value;
                return true;
            }
        }
        return false;
    }
    size_t At() const { return at_; }
    // Does no check of its own: the caller must pass a position within the dump.
    void Seek(size_t at) { at_ = at; }
    size_t Size() const { return data_.size(); }

private:
    const std::string& data_;
    size_t at_;
};

#ifdef LUAJIT_VERSION

// LuaJIT: a header, then each function as a length and a body whose line
// records sit at the start of its debug part, at the body's end.
bool ReadLines(DumpReader& r, std::set<int>* lines) {
    const char* magic = nullptr;
    uint8_t version = 0;
    uint64_t flags = 0;
    if (!r.Bytes(3, &magic) || std::memcmp(magic, "\x1bLJ", 3) != 0 || !r.Byte(&version) || !r.Uleb(&flags))
        return false;
    constexpr uint64_t kStripped = 2;
    // A stripped dump carries no line records, and its functions lack the debug size read below.
    if (flags & kStripped) return false;
    uint64_t nameLength = 0;
    if (!r.Uleb(&nameLength) || !r.Bytes(size_t(nameLength))) return false;
    for (;;) {
        uint64_t length = 0;
        if (!r.Uleb(&length)) return false;
        // A zero length marks the end of the functions; this is the only successful way out.
        if (length == 0) return true;
        const size_t bodyStart = r.At();
        if (length > r.Size() - bodyStart) return false;
        const size_t bodyEnd = bodyStart + size_t(length);
        uint8_t protoFlags = 0, params = 0, frame = 0, upvalues = 0;
        uint64_t constantsGc = 0, constantsNum = 0, instructions = 0, debugSize = 0, firstLine = 0, lineCount = 0;
        if (!r.Byte(&protoFlags) || !r.Byte(&params) || !r.Byte(&frame) || !r.Byte(&upvalues) || !r.Uleb(&constantsGc) ||
            !r.Uleb(&constantsNum) || !r.Uleb(&instructions) || !r.Uleb(&debugSize))
            return false;
        if (debugSize > 0) {
            if (!r.Uleb(&firstLine) || !r.Uleb(&lineCount)) return false;
            // Offsets take the fewest bytes that can hold the function's line count: 300 lines
            // need 2 bytes each.
            const size_t width = lineCount < 256 ? 1 : lineCount < 65536 ? 2 : 4;
            // Divided rather than multiplied, so that a huge instruction count cannot overflow and
            // pass the check.
            if (debugSize > bodyEnd - r.At() || instructions > debugSize / width) return false;
            // Counting back from the body's end skips the instructions and constants without
            // decoding them: a body ending at 200 with a debug size of 40 has its line records at
            // 160.
            r.Seek(bodyEnd - size_t(debugSize));
            for (uint64_t i = 0; i < instructions; ++i) {
                uint32_t relative = 0;
                const char* p = nullptr;
                if (!r.Bytes(width, &p)) return false;
                std::memcpy(&relative, p, width);  // little-endian, as LuaJIT writes it here
                lines->insert(int(firstLine + relative));
            }
        }
        // Passes over the rest of the debug part, so the next length is read from the right place.
        r.Seek(bodyEnd);
    }
}

#else

// Lua 5.1: a header, then the main function, whose constants hold the
// nested functions, each with its line records after them.
bool ReadString(DumpReader& r) {
    // The stored length counts the closing zero byte, and is 0 for an absent string, which has no
    // bytes after it.
    size_t length = 0;
    return r.Plain(&length) && r.Bytes(length);
}

bool ReadFunction(DumpReader& r, std::set<int>* lines, int depth) {
    // Bounds the recursion, and with it the C++ stack: the main function is depth 0.
    if (depth > 200) return false;
    int32_t lineDefined = 0, lastLine = 0, count = 0;
    // The four bytes are the upvalue count, parameter count, vararg flag and stack size.
    if (!ReadString(r) || !r.Plain(&lineDefined) || !r.Plain(&lastLine) || !r.Bytes(4)) return false;
    // The instructions.
    if (!r.Plain(&count) || count < 0 || !r.Bytes(size_t(count) * 4)) return false;
    // The constants, then the nested functions.
    if (!r.Plain(&count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t type = 0;
        if (!r.Byte(&type)) return false;
        switch (type) {
            case LUA_TNIL: break;
            case LUA_TBOOLEAN: if (!r.Bytes(1)) return false; break;
            case LUA_TNUMBER: if (!r.Bytes(sizeof(lua_Number))) return false; break;
            case LUA_TSTRING: if (!ReadString(r)) return false; break;
            // The size of an unknown constant is unknown too, so nothing after it could be
            // located.
            default: return false;
        }
    }
    if (!r.Plain(&count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadFunction(r, lines, depth + 1)) return false;
    // The line of each instruction.
    if (!r.Plain(&count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t line = 0;
        if (!r.Plain(&line)) return false;
        lines->insert(line);
    }
    // The locals' and upvalues' names.
    if (!r.Plain(&count) || count < 0) return false;
    // Names are of no use here but must be consumed: a nested function is followed directly by its
    // sibling or by its parent's line records. The 8 bytes are the two instruction positions
    // between which a local lives.
    for (int32_t i = 0; i < count; ++i)
        if (!ReadString(r) || !r.Bytes(8)) return false;
    if (!r.Plain(&count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadString(r)) return false;
    return true;
}

bool ReadLines(DumpReader& r, std::set<int>* lines) {
    // Signature, version, format, byte order, the sizes of four types and the number format. Only
    // the signature is compared.
    constexpr size_t kHeaderSize = 12;
    const char* header = nullptr;
    if (!r.Bytes(kHeaderSize, &header) || std::memcmp(header, LUA_SIGNATURE, 4) != 0) return false;
    return ReadFunction(r, lines, 0);
}

#endif

int CollectDump(lua_State*, const void* bytes, size_t size, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    // Zero tells lua_dump to go on; any other value would stop it.
    return 0;
}

struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

}  // namespace

std::optional<std::set<int>> CodeLinesOf(const std::string& text, const std::string& chunkName, std::string* error) {
    // No libraries are opened: the chunk is only compiled, so it needs no globals.
    std::unique_ptr<lua_State, StateCloser> state(luaL_newstate());
    lua_State* L = state.get();
    if (!L) {
        *error = "not enough memory";
        return std::nullopt;
    }
    // Loading and dumping raise no error here: both report by status.
    if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) != 0) {
        // The text belongs to the state, so it is copied into `error` before the return closes the
        // state.
        const char* message = lua_tostring(L, -1);
        *error = message ? message : "the chunk does not compile";
        return std::nullopt;
    }
    std::string dump;
    lua_dump(L, CollectDump, &dump);
    std::set<int> lines;
    DumpReader reader(dump);
    if (!ReadLines(reader, &lines)) {
        *error = "the compiled chunk's line records could not be read";
        return std::nullopt;
    }
    // Lines count from 1, and NextCodeLine gives 0 for "none", so 0 must not stay in the set.
    lines.erase(0);
    return lines;
}

int NextCodeLine(const std::set<int>& lines, int line) {
    const auto found = lines.lower_bound(line);
    return found == lines.end() ? 0 : *found;
}

}  // namespace tessark
