// The engine's fixed-layout records: ChannelType (132 bytes), ChildCreation
// (272) and PublicCallInfo (704). Their layouts are read by the host byte by
// byte, so sizes and offsets are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Guid.h"

// Describes a channel type. The constructor (engine library) gives the
// defaults; a plug-in then sets the name, the type GUID and the family GUID.
struct ChannelType {
    char typeName[80];     // zero-terminated
    GUID typeGuid;         // the type itself
    GUID familyGuid;       // the base type it belongs to
    uint8_t engineA[8];    // engine fields
    int32_t engineField;   // 32-bit engine field (plug-ins set 0)
    uint8_t engineB[8];    // engine fields

    ChannelType();
    // The defaults, then a name (cut to fit, always terminated) and the two GUIDs.
    ChannelType(const char* name, const GUID& type, const GUID& family);
};
static_assert(sizeof(ChannelType) == 132);
static_assert(alignof(ChannelType) == 4);
static_assert(offsetof(ChannelType, typeName) == 0);
static_assert(offsetof(ChannelType, typeGuid) == 80);
static_assert(offsetof(ChannelType, familyGuid) == 96);
static_assert(offsetof(ChannelType, engineA) == 112);
static_assert(offsetof(ChannelType, engineField) == 120);
static_assert(offsetof(ChannelType, engineB) == 124);

class Orv_Channel;

// The entry points a plug-in library exports with C linkage, as the engine
// calls them. A library's definitions must have exactly these types: a call
// through a function pointer of any other type is undefined.
using GetTypeEntry = ChannelType* (*)();
using InitDLLEntry = Orv_Channel* (*)();

// Describes one child link of a channel. Handed by value to
// Orv_Channel::SetChildCreateType.
struct ChildCreation {
    ChannelType acceptedType;   // both GUIDs the wildcard by default
    int32_t engineField1;       // -1
    bool flagA;                 // false
    bool flagB;                 // false
    char name[102];             // zero-terminated, empty by default
    GUID guid;                  // all zero
    uint64_t engineField64;     // 0
    int32_t engineField2;       // 1
    // 4 bytes of alignment follow.

    ChildCreation();
};
static_assert(sizeof(ChildCreation) == 272);
static_assert(offsetof(ChildCreation, acceptedType) == 0);
static_assert(offsetof(ChildCreation, engineField1) == 132);
static_assert(offsetof(ChildCreation, flagA) == 136);
static_assert(offsetof(ChildCreation, flagB) == 137);
static_assert(offsetof(ChildCreation, name) == 138);
static_assert(offsetof(ChildCreation, guid) == 240);
static_assert(offsetof(ChildCreation, engineField64) == 256);
static_assert(offsetof(ChildCreation, engineField2) == 264);

// A request for a public channel of a group (Orv_ChannelGroup::GetPublicChannel).
struct PublicCallInfo {
    char channelName[80];   // "No Name"
    char poolName[80];      // "No Pool"
    char path[260];         // empty
    int32_t poolNr;         // 0
    bool flag;              // true
    int32_t engineField;    // 0
    ChildCreation creation; // the record's defaults

    PublicCallInfo();

    // Copies text into one of the two 80-byte fields: at most 78 characters,
    // always zero-terminated. None leaves the field empty.
    static void CopyName(char (&field)[80], const char* text);
};
static_assert(sizeof(PublicCallInfo) == 704);
static_assert(offsetof(PublicCallInfo, channelName) == 0);
static_assert(offsetof(PublicCallInfo, poolName) == 80);
static_assert(offsetof(PublicCallInfo, path) == 160);
static_assert(offsetof(PublicCallInfo, poolNr) == 420);
static_assert(offsetof(PublicCallInfo, flag) == 424);
static_assert(offsetof(PublicCallInfo, engineField) == 428);
static_assert(offsetof(PublicCallInfo, creation) == 432);
