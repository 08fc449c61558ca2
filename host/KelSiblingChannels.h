// Sibling channel types of other plug-ins: text, buffer and texture
// channels, and the queued loader. The engine makes them through their types.
#pragma once

#include <cstdint>

#include "OrvChannel.h"

// Text channels, family {6E6FB247-4627-4FBE-8973-48344F23881E}. The channel
// keeps one text and gives it in both forms.
class Kel_TextChannel : public Orv_Channel {
public:
    ~Kel_TextChannel() override;
    // Zero-terminated 8-bit text, or none.
    virtual const char* GetTextNarrow() = 0;
    // Copies the text (none empties the channel).
    virtual void SetTextNarrow(const char* text) = 0;
    // Zero-terminated UTF-16 code units, or none.
    virtual const char16_t* GetTextWide() = 0;
    virtual void SetTextWide(const char16_t* text) = 0;
};

// Data buffer channels, family {E34823CE-646E-46FE-8B36-0B9483ABB6F5}.
class Kel_BufferChannel : public Orv_Channel {
public:
    ~Kel_BufferChannel() override;
    // Replaces the content with a copy of the bytes; (none, 0) empties it.
    virtual void SetBufferData(const void* bytes, int32_t size) = 0;
    virtual const uint8_t* GetBufferData() = 0;
    virtual int32_t GetBufferSize() = 0;
};

// Texture channels. There is no family GUID to test for them; callers tell
// them apart by their class (dynamic_cast).
class Kel_TextureChannel : public Orv_Channel {
public:
    ~Kel_TextureChannel() override;
    // Loads the texture file. A file that cannot be read leaves the channel
    // empty and says so on the engine's loadErrorMessage. True on success.
    virtual bool LoadTextureFile(const char* path) = 0;
    virtual const uint8_t* GetTextureData() = 0;
    virtual int32_t GetTextureSize() = 0;
};

// The engine's one queued loader, type {EACC7F74-0344-4C1F-9BC2-400EC0C7C499}.
// Copies every text it keeps; every entry name may be none.
class Kel_DynamicLuaLoading : public Orv_Channel {
public:
    ~Kel_DynamicLuaLoading() override;
    virtual void HandleEvent(int event, uint64_t data) = 0;
    virtual void QueueChannelGroup(const char* path, const char* poolName, int poolNr, const char* entryName) = 0;
    virtual void RemoveEntireQueue() = 0;
    virtual void RemoveQueueEntry(const char* entryName) = 0;
    // 0 to 1. An entry name that nothing queued has: 1. None: the progress
    // of the whole queue.
    virtual float GetQueueProgress(const char* entryName) = 0;
    // kind 1: a texture into a texture channel; kind 2: bytes into a buffer channel.
    virtual void QueueFile(const char* path, Orv_Channel* channel, const char* entryName, int kind) = 0;
};
