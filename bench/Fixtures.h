// What the benchmark files share: an engine with the plug-ins loaded, made
// the global engine while its channels are made and used, and script
// channels started in it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Engine.h"
#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

namespace bench {

// Makes `engine` the global engine for a scope: channels take their engine
// from it when they are made, and several engines live side by side here.
class EngineScope {
public:
    explicit EngineScope(Orv_Engine& engine) : previous_(globalEngine) { globalEngine = &engine; }
    ~EngineScope() { globalEngine = previous_; }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    EngineInterface* previous_;
};

// An engine with the value library and the plug-in loaded.
inline std::unique_ptr<Orv_Engine> NewEngine() {
    auto engine = std::make_unique<Orv_Engine>();
    if (engine->LoadPluginFolder(TESSARK_PLUGIN_DIR) < 1)
        throw std::runtime_error(std::string("no plug-ins in ") + TESSARK_PLUGIN_DIR);
    return engine;
}

// A script channel of the engine's type added to `group`, `script` started
// unless none; throws when the script does not start.
inline Kel_Lua* AddScriptChannel(Orv_Engine& engine, Orv_ChannelGroup* group, const char* script) {
    EngineScope scope(engine);
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::LuaScriptType);
    auto* lua = dynamic_cast<Kel_Lua*>(made.get());
    if (!lua) throw std::runtime_error("the engine makes no script channel");
    group->AddChannel(std::move(made));
    if (script && !lua->SetScript(script)) throw std::runtime_error(std::string("script did not start: ") + lua->GetError());
    return lua;
}

// Throws when the two sides of a comparison do not give the same result.
inline void CheckSame(double figure, double floor, const char* what) {
    if (figure != floor)
        throw std::runtime_error(std::string(what) + ": the two sides differ (" + std::to_string(figure) + " and " +
                                 std::to_string(floor) + ")");
}

}  // namespace bench
