// The message outputs and the engine interface's life.
#include "host/EngineInterface.h"

#include <cstdio>

EngineInterface* globalEngine = nullptr;

ShowDebugMessage::ShowDebugMessage(const char* outputName) : outputName_(outputName ? outputName : "") {}

ShowDebugMessage::~ShowDebugMessage() = default;

void ShowDebugMessage::operator()(const char* text) { Record(text, nullptr, false); }

void ShowDebugMessage::operator()(const char* message, const char* detail) { Record(message, detail, true); }

void ShowDebugMessage::Record(const char* message, const char* detail, bool hasDetail) {
    const char* shownMessage = message ? message : "(null)";
    const char* shownDetail = hasDetail ? (detail ? detail : "(null)") : "";
    if (echo_) {
        if (hasDetail)
            std::fprintf(stderr, "%s: %s: %s\n", outputName_, shownMessage, shownDetail);
        else
            std::fprintf(stderr, "%s: %s\n", outputName_, shownMessage);
    }
    if (shown_.size() >= kMaxRecorded) shown_.erase(shown_.begin(), shown_.begin() + (shown_.size() - kMaxRecorded + 1));
    shown_.push_back(Shown{shownMessage, shownDetail, hasDetail});
}

EngineInterface::EngineInterface() = default;

EngineInterface::~EngineInterface() = default;
