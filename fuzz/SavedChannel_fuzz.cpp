// Feeds arbitrary bytes to the readers of saved data: a script channel's
// LoadChannel and a channel group's LoadChannelGroup. Neither may crash or
// read past the data.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Engine.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"
#include "plugin/Kel_Lua.h"

static Orv_Engine& Engine() {
    static Orv_Engine* engine = [] {
        auto* e = new Orv_Engine();  // lives for the whole fuzzing run
        e->LoadPluginFolder(TESSARK_PLUGIN_DIR);
        return e;
    }();
    return *engine;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Orv_Engine& engine = Engine();
    {
        std::unique_ptr<Orv_Channel> channel(InitDLL());
        OrvFileLoader loader;
        loader.SetBuffer(data, size, false);
        Orv_ChannelGroup context;
        channel->LoadChannel(loader, &context);
    }
    {
        OrvFileLoader loader;
        loader.SetBuffer(data, size, false);
        Orv_ChannelGroup group;
        group.LoadChannelGroup(loader);
    }
    engine.CollectRemovedGroups();
    return 0;
}
