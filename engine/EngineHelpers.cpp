// SmartChannel, channelInternal and FilePathFind.
#include "host/EngineHelpers.h"

#include "engine/EngineInternal.h"
#include "host/OrvChannel.h"

ChannelInternal channelInternal;

SmartChannel::SmartChannel() = default;

SmartChannel::~SmartChannel() = default;

bool SmartChannel::SetChannel(Orv_Channel* channel) {
    channel_ = engine_internal::IsChannelLive(channel) ? channel : nullptr;
    return channel_ != nullptr;
}

Orv_Channel* SmartChannel::GetChannel() const {
    return engine_internal::IsChannelLive(channel_) ? channel_ : nullptr;
}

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
