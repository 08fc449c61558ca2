// Kel_FloatChannel, the value channels, and the value library's entry points.
// The library also carries the tick source (TickSourceChannel.cpp).
#include "host/KelFloatChannel.h"

#include <cstring>
#include <new>
#include <type_traits>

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
    LoadValue(loader, kValueTag, floatValue);
    oldFloatValue = floatValue;
    LoadValue(loader, kDefaultTag, defaultFloatValue);
    uint8_t setting = defaultFloatSetting ? 1 : 0;
    LoadValue(loader, kDefaultSettingTag, setting);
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
