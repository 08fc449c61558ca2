// The engine library's interface as channels see it. One per engine;
// reachable as globalEngine and from every channel (GetEngineInterface).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Guid.h"

class Orv_Channel;
class Orv_ChannelGroup;

// A channel found by its position, with the family GUID of its type record.
struct LiveChannelAt {
    Orv_Channel* channel = nullptr;  // none: no group, no channel there, or no longer alive
    GUID family{};                   // all zero for none
};

// One of the engine's message outputs. Shows one text, or a message with a
// detail. The stand-in engine records what it was shown (for tests and the
// command-line host) and can echo it to stderr.
class ShowDebugMessage {
public:
    struct Shown {
        std::string message;
        std::string detail;
        bool hasDetail;
    };

    explicit ShowDebugMessage(const char* outputName);
    ~ShowDebugMessage();
    ShowDebugMessage(const ShowDebugMessage&) = delete;
    ShowDebugMessage& operator=(const ShowDebugMessage&) = delete;

    // None is shown as "(null)".
    void operator()(const char* text);
    void operator()(const char* message, const char* detail);

    const char* GetOutputName() const { return outputName_; }
    const std::vector<Shown>& GetShown() const { return shown_; }
    void ClearShown() { shown_.clear(); }
    // Echo each message to stderr as "<output>: <message>[: <detail>]".
    void SetEcho(bool echo) { echo_ = echo; }
    // Recording keeps at most this many messages: when full, the older half
    // is dropped.
    static constexpr size_t kMaxRecorded = 10000;

private:
    void Record(const char* message, const char* detail, bool hasDetail);
    const char* outputName_;
    std::vector<Shown> shown_;
    bool echo_ = false;
};

class EngineInterface {
public:
    EngineInterface();
    EngineInterface(const EngineInterface&) = delete;
    EngineInterface& operator=(const EngineInterface&) = delete;

    // --- virtual operations, in the engine's order ---
    // A new empty group that the engine registers and owns, or none. With
    // useNumber false the engine picks the pool number (the lowest free from 0).
    virtual Orv_ChannelGroup* CreateChannelGroup(const char* poolName, bool useNumber, int poolNr) = 0;
    virtual Orv_ChannelGroup* GetChannelGroupByIndex(int index) = 0;
    // Pool names compare ASCII case-insensitively.
    virtual Orv_ChannelGroup* GetChannelGroupByName(const char* poolName, int poolNr) = 0;
    // Highest pool number in use for the name; below 0 if none.
    virtual int GetHighestPoolNr(const char* poolName) = 0;
    virtual void RemoveChannelGroupByIndex(int index) = 0;
    // Bound of the group indices (an index below it may hold none).
    virtual int GetChannelGroupCount() = 0;
    // A new channel of the type that the caller owns, or none.
    virtual Orv_Channel* CreateChannelOfType(const GUID& type, int a, int b) = 0;
    // The engine's one channel of the type (the engine owns it), or none.
    virtual Orv_Channel* GetUniqueChannelOfType(const GUID& type, int a) = 0;
    virtual void AddEventReceiver(Orv_Channel* channel, int event) = 0;
    virtual void RemoveEventReceiver(Orv_Channel* channel, int event) = 0;

    virtual ~EngineInterface();

    // --- additions after the engine's own order, with working defaults, so
    // that a host without them still serves every caller ---
    // The registered group of that pool name (ASCII case-insensitive) with
    // the lowest index, whatever its pool number; none if none. The default
    // walks the indices; the stand-in engine keeps an index.
    virtual Orv_ChannelGroup* GetFirstChannelGroupByName(const char* poolName);
    // The live channel at position `channelIndex` of the group at
    // `groupIndex`, and its family, in one call: what a script's channel
    // object stands for at every use. The default asks GetChannelGroupByIndex,
    // the group's GetChannel, a SmartChannel and GetChannelType; the stand-in
    // engine reads its own tables.
    virtual LiveChannelAt GetLiveChannelAt(int groupIndex, int channelIndex);

    // --- message outputs ---
    ShowDebugMessage generalMessage{"general"};
    ShowDebugMessage testMessage{"test"};
    ShowDebugMessage loadErrorMessage{"load error"};
    ShowDebugMessage scriptErrorMessage{"script error"};
};

// The engine of this process; set while an engine exists.
extern EngineInterface* globalEngine;
