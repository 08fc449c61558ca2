// Feeds arbitrary bytes to the readers of saved data: a script channel's
// LoadChannel and a channel group's LoadChannelGroup. Neither may crash or
// read past the data.
//
// Saved script channels start their scripts. The fuzzer's script channels
// run without the libraries that reach the machine (io, os, package,
// debug, loading of files), so no input it makes can touch files or start
// programs; an endless script is stopped by libFuzzer's -timeout.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <lua.h>
}

#include "engine/Engine.h"
#include "fuzz/SandboxedScripts.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"
#include "plugin/Kel_Lua.h"

namespace {

class FuzzScriptChannel : public Kel_Lua {
public:
    int Luaopen_TessarkLIB(lua_State* L) override {
        Kel_Lua::Luaopen_TessarkLIB(L);
        fuzzing::HideMachineAccess(L);
        return 1;
    }
};

Orv_Engine& Engine() {
    static Orv_Engine* engine = [] {
        auto* e = new Orv_Engine();  // lives for the whole fuzzing run
        e->LoadPluginLibrary(std::string(TESSARK_PLUGIN_DIR) + "/BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so");
        e->RegisterType(*GetType(), [] { return static_cast<Orv_Channel*>(std::make_unique<FuzzScriptChannel>().release()); });
        return e;
    }();
    return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Orv_Engine& engine = Engine();
    {
        auto channel = std::make_unique<FuzzScriptChannel>();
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
