// SmartChannel, channelInternal and FilePathFind.
#include "host/EngineHelpers.h"

#include <mutex>

#include "engine/EngineInternal.h"
#include "engine/LiveChannels.h"
#include "host/OrvChannel.h"

ChannelInternal channelInternal;

SmartChannel::SmartChannel() = default;

SmartChannel::~SmartChannel() = default;

bool SmartChannel::SetChannel(Orv_Channel* channel) {
    handle_ = ChannelHandle{};
    if (!channel) return false;
    engine_internal::LiveChannels& live = engine_internal::LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.Contains(channel)) handle_ = channel->GetChannelHandle();  // read only while surely alive
    return handle_.serial != 0;
}

bool SmartChannel::SetChannel(ChannelHandle handle) {
    handle_ = engine_internal::LiveChannels::Get().Resolve(handle) ? handle : ChannelHandle{};
    return handle_.serial != 0;
}

Orv_Channel* SmartChannel::GetChannel() const { return engine_internal::LiveChannels::Get().Resolve(handle_); }

Orv_Channel* ChannelInternal::GetInternalChild(Orv_Channel* channel, int index) {
    return channel ? channel->GetInternalChild(index) : nullptr;
}

void ChannelInternal::SetRequestedPublicChannelNr(Orv_Channel* child, int nr) {
    if (child) child->SetRequestedPublicChannelNr(nr);
}

FilePathFind::FilePathFind() = default;

FilePathFind::~FilePathFind() = default;

void FilePathFind::SetSourcePath(const char* path) { source_ = path ? path : ""; }

const char* FilePathFind::GetCorrectFilePath(const char* path) {
    result_ = path ? path : "";
    if (result_.empty() || result_[0] == '/') return result_.c_str();
    const size_t slash = source_.rfind('/');
    if (slash != std::string::npos) result_.insert(0, source_, 0, slash + 1);
    return result_.c_str();
}
