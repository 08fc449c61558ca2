// The tick source: a value channel whose value is the engine's tick clock
// (engine/TickClock.h): the milliseconds since the engine started, or the
// host's simulated time. It lives in the value library because it derives from
// Kel_FloatChannel; the library offers it to the engine as its extra type 0
// ("GetExtraType"/"InitExtraType", looked for by Orv_Engine::LoadPluginLibrary).
#include <cstring>
#include <new>

#include "engine/Engine.h"
#include "engine/TickClock.h"
#include "host/KelFloatChannel.h"

namespace {

ChannelType TickSourceRecord() {
    return ChannelType("Tick Source", guids::TickSourceType, guids::ValueFamily);
}

class Kel_TickSource : public Kel_FloatChannel {
public:
    Kel_TickSource() {
        SetChannelTypeRecord(TickSourceRecord());
        SetChannelName("Tick Source");
    }

    float GetFloat() override {
        auto* engine = dynamic_cast<Orv_Engine*>(GetEngineInterface());
        SetFloat(engine ? static_cast<float>(TickMilliseconds(engine)) : 0.0f);
        return floatValue;
    }
};

}  // namespace

extern "C" {

const ChannelType* GetExtraType(int index) {
    static ChannelType type;
    if (index != 0) return nullptr;
    type = TickSourceRecord();
    return &type;
}

Orv_Channel* InitExtraType(int index) { return index == 0 ? new (std::nothrow) Kel_TickSource() : nullptr; }

}  // extern "C"
