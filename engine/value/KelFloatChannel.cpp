// Kel_FloatChannel, the value channels, and the value library's entry points.
// The library also carries the tick source (TickSourceChannel.cpp).
#include "host/KelFloatChannel.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "engine/TaggedBlocks.h"
#include "host/OrvFile.h"

namespace {

constexpr const char* kValueTag = "KFLV";
constexpr const char* kDefaultTag = "KFLD";
constexpr const char* kDefaultSettingTag = "KFLS";

// Made once: every value channel starts with a copy of it.
const ChannelType& ValueTypeRecord() {
    static const ChannelType record("Value", guids::ValueFamily, guids::ValueFamily);
    return record;
}

template <class T>
void SaveValue(OrvFileSaver& saver, const char* tag, const T& value) {
    saver.SaveTag(tag);
    saver.SaveBlockSize(sizeof value);
    saver.SaveDataToFile(&value, sizeof value);
}

// The next block with the tag; its bytes only when they are a whole value.
template <class T>
void LoadValue(OrvFileLoader& loader, const char* tag, T& value) {
    loader.CopyTagDataIfSize(tag, &value, sizeof value);
}

// The layout SaveChannel writes: the value, the default and its setting, each
// a whole value, as the next three blocks. They are read in one look, and the
// loader is left as the three searches leave it: the setting, the first
// block of its tag from here, found and current. False, with nothing read
// and the loader as it was, for any other layout.
bool LoadWrittenOrder(OrvFileLoader& loader, float& value, float& defaultValue, uint8_t& setting) {
    using engine_blocks::Block;
    using engine_blocks::BlockAt;
    constexpr uint32_t kValueWord = engine_blocks::TagWord(kValueTag);
    constexpr uint32_t kDefaultWord = engine_blocks::TagWord(kDefaultTag);
    constexpr uint32_t kSettingWord = engine_blocks::TagWord(kDefaultSettingTag);
    uint64_t size = 0;
    const uint8_t* bytes = loader.GetRemainingData(&size);
    Block v, d, s;
    if (!bytes || !BlockAt(bytes, 0, size, v) || v.tag != kValueWord || v.size != sizeof value ||
        !BlockAt(bytes, v.End(), size, d) || d.tag != kDefaultWord || d.size != sizeof defaultValue ||
        !BlockAt(bytes, d.End(), size, s) || s.tag != kSettingWord || s.size != sizeof setting ||
        !loader.GetInfoIfTag(kDefaultSettingTag))
        return false;
    std::memcpy(&value, bytes + v.begin, sizeof value);
    std::memcpy(&defaultValue, bytes + d.begin, sizeof defaultValue);
    std::memcpy(&setting, bytes + s.begin, sizeof setting);
    return true;
}

}  // namespace

Kel_FloatChannel::Kel_FloatChannel() { SetChannelTypeRecord(ValueTypeRecord()); }

Kel_FloatChannel::Kel_FloatChannel(const Kel_FloatChannel& other)
    : Orv_Channel(other),
      floatValue(other.floatValue),
      oldFloatValue(other.oldFloatValue),
      defaultFloatValue(other.defaultFloatValue),
      defaultFloatSetting(other.defaultFloatSetting) {}

Kel_FloatChannel& Kel_FloatChannel::operator=(const Kel_FloatChannel& other) {
    if (this == &other) return *this;
    Orv_Channel::operator=(other);
    floatValue = other.floatValue;
    oldFloatValue = other.oldFloatValue;
    defaultFloatValue = other.defaultFloatValue;
    defaultFloatSetting = other.defaultFloatSetting;
    return *this;
}

Kel_FloatChannel::~Kel_FloatChannel() = default;

bool Kel_FloatChannel::SaveChannel(OrvFileSaver& saver) {
    if (!Orv_Channel::SaveChannel(saver)) return false;
    SaveValue(saver, kValueTag, floatValue);
    SaveValue(saver, kDefaultTag, defaultFloatValue);
    const uint8_t setting = defaultFloatSetting ? 1 : 0;
    SaveValue(saver, kDefaultSettingTag, setting);
    return true;
}

bool Kel_FloatChannel::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) {
    if (!Orv_Channel::LoadChannel(loader, group)) return false;
    uint8_t setting = defaultFloatSetting ? 1 : 0;
    if (!LoadWrittenOrder(loader, floatValue, defaultFloatValue, setting)) {
        LoadValue(loader, kValueTag, floatValue);
        LoadValue(loader, kDefaultTag, defaultFloatValue);
        LoadValue(loader, kDefaultSettingTag, setting);
    }
    oldFloatValue = floatValue;
    defaultFloatSetting = setting != 0;
    return true;
}

ChannelFeedback* Kel_FloatChannel::GetFeedbackClass() { return nullptr; }

float Kel_FloatChannel::GetFloat() { return floatValue; }

float Kel_FloatChannel::GetOldFloat() { return oldFloatValue; }

void Kel_FloatChannel::SetFloat(float value) {
    oldFloatValue = floatValue;
    floatValue = value;
}

float Kel_FloatChannel::GetDefaultFloat() { return defaultFloatValue; }

void Kel_FloatChannel::SetDefaultFloat(float value) { defaultFloatValue = value; }

bool Kel_FloatChannel::GetDefaultFloatSetting() { return defaultFloatSetting; }

void Kel_FloatChannel::SetDefaultFloatSetting(bool setting) { defaultFloatSetting = setting; }

// ---------------------------------------------------------------- entry points

extern "C" {

ChannelType* GetType() {
    static ChannelType type;
    type = ValueTypeRecord();
    return &type;
}

Orv_Channel* InitDLL() { return new (std::nothrow) Kel_FloatChannel(); }

}  // extern "C"

static_assert(std::is_same_v<decltype(&GetType), GetTypeEntry>);
static_assert(std::is_same_v<decltype(&InitDLL), InitDLLEntry>);
