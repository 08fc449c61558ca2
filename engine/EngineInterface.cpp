// The message outputs and the engine interface's life.
#include "host/EngineInterface.h"

#include <cstdio>
#include <cstring>

#include "engine/AsciiCase.h"
#include "host/EngineHelpers.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"

EngineInterface* globalEngine = nullptr;

ShowDebugMessage::ShowDebugMessage(const char* outputName) : outputName_(outputName ? outputName : "") {}

ShowDebugMessage::~ShowDebugMessage() = default;

namespace {

// A message that already ends in ": " or ":" runs straight on into its detail.
const char* DetailSeparator(const char* message) {
    const size_t length = std::strlen(message);
    if (length == 0) return "";
    if (message[length - 1] == ' ') return "";
    if (message[length - 1] == ':') return " ";
    return ": ";
}

}  // namespace

void ShowDebugMessage::operator()(const char* text) { Record(text, nullptr, false); }

void ShowDebugMessage::operator()(const char* message, const char* detail) { Record(message, detail, true); }

void ShowDebugMessage::Record(const char* message, const char* detail, bool hasDetail) {
    const char* shownMessage = message ? message : "(null)";
    const char* shownDetail = hasDetail ? (detail ? detail : "(null)") : "";
    if (echo_) {
        if (hasDetail)
            std::fprintf(stderr, "%s: %s%s%s\n", outputName_, shownMessage, DetailSeparator(shownMessage), shownDetail);
        else
            std::fprintf(stderr, "%s: %s\n", outputName_, shownMessage);
    }
    // A flooded output drops its older half at once, not one message a call.
    if (shown_.size() >= kMaxRecorded) shown_.erase(shown_.begin(), shown_.begin() + long(shown_.size() - kMaxRecorded / 2));
    shown_.push_back(Shown{shownMessage, shownDetail, hasDetail});
}

EngineInterface::EngineInterface() = default;

EngineInterface::~EngineInterface() = default;

LiveChannelAt EngineInterface::GetLiveChannelAt(int groupIndex, int channelIndex) {
    Orv_ChannelGroup* group = GetChannelGroupByIndex(groupIndex);
    Orv_Channel* channel = group ? group->GetChannel(channelIndex) : nullptr;
    if (!channel) return {};
    SmartChannel smart;
    if (!smart.SetChannel(channel->GetChannelHandle())) return {};
    return {channel, channel->GetChannelType().familyGuid};
}

Orv_ChannelGroup* EngineInterface::GetFirstChannelGroupByName(const char* poolName) {
    if (!poolName) return nullptr;
    for (int index = 0; index < GetChannelGroupCount(); ++index) {
        Orv_ChannelGroup* group = GetChannelGroupByIndex(index);
        if (group && engine_ascii::NamesEqual(group->GetPoolName(), poolName)) return group;
    }
    return nullptr;
}
