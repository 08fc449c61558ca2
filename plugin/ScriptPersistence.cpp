// Saving and loading a script channel: the common channel data, then the
// blocks "LUSL" (script length), "LUSC" (script text and a zero byte) and
// "LUWS" (the editor's window record).

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "host/OrvFile.h"
#include "plugin/ChannelInternals.h"
#include "plugin/Kel_Lua.h"

namespace {

constexpr uint64_t kLengthBlockSize = sizeof(int32_t);
constexpr uint64_t kWindowBlockSize = sizeof(LuaWindowPos);
// The text buffer of a load holds the saved length plus this many bytes.
constexpr uint64_t kTextSlack = 10;

void SaveBlock(OrvFileSaver& saver, const char* tag, const void* bytes, uint64_t size) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(size);
    saver.SaveDataToFile(bytes, size);
}

// The current block of the loader as a zero-terminated text, taking at most
// `capacity` - 1 of its bytes. The buffer is no larger than the block needs,
// so a saved length that lies cannot make a large allocation.
std::unique_ptr<char[]> CopyTextBlock(OrvFileLoader& loader, uint64_t capacity) {
    const uint64_t blockSize = loader.GetCurrentTagSize();
    const uint64_t size = blockSize < capacity ? blockSize + 1 : capacity;
    auto text = std::make_unique_for_overwrite<char[]>(size);
    loader.CopyTagDataToPointer(text.get(), size - 1);
    text[size - 1] = '\0';
    return text;
}

}  // namespace

bool Kel_Lua::SaveChannel(OrvFileSaver& saver) {
    try {
        if (!Orv_Channel::SaveChannel(saver)) return false;
        // A channel that was never given a script saves none, although
        // GetScript gives it as "": a set empty script still saves its length.
        const char* script = GetScript();
        if (script && (*script != '\0' || scriptText.GetString())) {
            const int32_t length = static_cast<int32_t>(std::strlen(script));
            SaveBlock(saver, "LUSL", &length, kLengthBlockSize);
            if (length > 0) SaveBlock(saver, "LUSC", script, uint64_t(length) + 1);
        }
        SaveBlock(saver, "LUWS", &windowPos, kWindowBlockSize);
        return true;
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return false;
    }
}

bool Kel_Lua::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) {
    try {
        if (!Orv_Channel::LoadChannel(loader, group)) return false;
        // A block of the wrong size counts as missing.
        if (loader.GetInfoIfTag("LUSL") && loader.GetCurrentTagSize() == kLengthBlockSize) {
            int32_t length = 0;
            loader.CopyTagDataToPointer(&length, sizeof length);
            if (length > 0 && loader.GetInfoIfTag("LUSC")) {
                std::unique_ptr<char[]> text = CopyTextBlock(loader, uint64_t(length) + kTextSlack);
                SetScript(text.get());
            }
        }
        if (loader.GetInfoIfTag("LUWS") && loader.GetCurrentTagSize() == kWindowBlockSize) {
            LuaWindowPos pos{};
            loader.CopyTagDataToPointer(&pos, sizeof pos);
            windowPos = pos;
        }
        return true;
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return false;
    }
}
