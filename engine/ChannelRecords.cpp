// Constructors of the engine's fixed-layout records.
#include "host/ChannelRecords.h"

#include <cstring>

ChannelType::ChannelType() {
    // Everything zero: an empty name, zero GUIDs and engine fields.
    std::memset(typeName, 0, sizeof typeName);
    typeGuid = GUID{};
    familyGuid = GUID{};
    std::memset(engineA, 0, sizeof engineA);
    engineField = 0;
    std::memset(engineB, 0, sizeof engineB);
}

ChannelType::ChannelType(const char* name, const GUID& type, const GUID& family) : ChannelType() {
    if (name) std::strncpy(typeName, name, sizeof typeName - 1);
    typeGuid = type;
    familyGuid = family;
}

ChildCreation::ChildCreation() : acceptedType() {
    // Zero the padding too, so that a record's bytes are always defined.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    acceptedType = ChannelType();
    acceptedType.typeGuid = guids::Wildcard;
    acceptedType.familyGuid = guids::Wildcard;
    engineField1 = -1;
    flagA = false;
    flagB = false;
    std::memset(name, 0, sizeof name);
    guid = GUID{};
    engineField64 = 0;
    engineField2 = 1;
}

PublicCallInfo::PublicCallInfo() : creation() {
    const ChildCreation defaults = creation;
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    creation = defaults;
    std::memset(channelName, 0, sizeof channelName);
    std::memset(poolName, 0, sizeof poolName);
    std::memset(path, 0, sizeof path);
    CopyName(channelName, "No Name");
    CopyName(poolName, "No Pool");
    poolNr = 0;
    flag = true;
    engineField = 0;
}

void PublicCallInfo::CopyName(char (&field)[80], const char* text) {
    constexpr size_t kMaxChars = 78;
    std::memset(field, 0, sizeof field);
    if (!text) return;
    size_t n = 0;
    while (n < kMaxChars && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
}
