// An example host: opens the "Lua Script" plug-in the way an engine does
// (dlopen, GetType, InitDLL), makes a group with a value channel and a
// script channel, runs frames, shows what failures look like, sets the
// script guards, and saves and loads the group. docs/embedding.md explains
// each step. Usage: tessark-host-example [PLUGIN_FOLDER]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "host/Guid.h"
#include "host/KelFloatChannel.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"

#ifndef TESSARK_PLUGIN_DIR
#define TESSARK_PLUGIN_DIR "/usr/lib/tessark"
#endif

namespace {

// The plug-in's exports that this host uses. The guard functions have C++
// linkage: they are looked up by their mangled names.
struct LuaScriptPlugin {
    void* handle = nullptr;
    GetTypeEntry getType = nullptr;
    InitDLLEntry initDll = nullptr;
    const char* (*version)() = nullptr;
    ScriptGuardLimits (*getLimits)() = nullptr;
    void (*setLimits)(const ScriptGuardLimits&) = nullptr;
};

bool OpenPlugin(const std::string& path, LuaScriptPlugin& plugin) {
    plugin.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin.handle) {
        std::fprintf(stderr, "cannot open the plug-in: %s\n", dlerror());
        return false;
    }
    auto find = [&](const char* name) { return dlsym(plugin.handle, name); };
    plugin.getType = reinterpret_cast<GetTypeEntry>(find("GetType"));
    plugin.initDll = reinterpret_cast<InitDLLEntry>(find("InitDLL"));
    plugin.version = reinterpret_cast<const char* (*)()>(find("GetLuaScriptVersion"));
    plugin.getLimits = reinterpret_cast<ScriptGuardLimits (*)()>(find("_Z20GetScriptGuardLimitsv"));
    plugin.setLimits =
        reinterpret_cast<void (*)(const ScriptGuardLimits&)>(find("_Z20SetScriptGuardLimitsRK17ScriptGuardLimits"));
    if (plugin.getType && plugin.initDll && plugin.version && plugin.getLimits && plugin.setLimits) return true;
    std::fprintf(stderr, "%s lacks an entry point\n", path.c_str());
    return false;
}

// Makes a channel of a type as the engine's group loading does: into the
// group (which owns it), its dependencies made, then OneTimeInitialize.
Orv_Channel* AddChannel(Orv_Engine& engine, Orv_ChannelGroup& group, const GUID& type, const char* name) {
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(type);
    if (!made) return nullptr;
    Orv_Channel* channel = made.get();
    channel->SetChannelName(name);
    group.AddChannel(std::move(made));
    Orv_List dependencies;
    channel->DoDependencyInit(&dependencies);
    for (int i = 0; i < dependencies.GetCount(); ++i) engine.GetUniqueChannelOfType(dependencies.GetAt(i), 0);
    channel->OneTimeInitialize();
    return channel;
}

// What the engine's message outputs recorded since the last call.
void ShowMessages(Orv_Engine& engine) {
    for (ShowDebugMessage* output :
         {&engine.generalMessage, &engine.testMessage, &engine.loadErrorMessage, &engine.scriptErrorMessage}) {
        for (const ShowDebugMessage::Shown& shown : output->GetShown())
            std::printf("  %s output: %s%s%s\n", output->GetOutputName(), shown.message.c_str(),
                        shown.hasDetail ? " | " : "", shown.detail.c_str());
        output->ClearShown();
    }
}

// Sets a script, asks for the value and calls the channel once, and shows
// every text a host can read about the outcome.
void Try(Orv_Engine& engine, Kel_Lua& script, const char* what, const char* text) {
    std::printf("%s:\n", what);
    const bool started = script.SetScript(text);
    std::printf("  SetScript: %s\n", started ? "started" : "not started");
    if (!started) std::printf("  GetError: %s\n", script.GetError());
    const float value = script.GetFloat();
    std::printf("  GetFloat: %g, GetError: %s\n", value, script.GetError());
    if (*script.GetErrorTraceback()) std::printf("  traceback: %s\n", script.GetErrorTraceback());
    script.CallChannel();
    ShowMessages(engine);
}

const char* const kScript =
    "local calls = 0\n"
    "function GetValue()\n"
    "  local speed = channel.GetChild(0)\n"
    "  return speed:GetValue() * 2 + calls\n"
    "end\n"
    "function CallChannel() calls = calls + 1 end\n";

int Run(const std::string& folder, LuaScriptPlugin& plugin) {
    // The engine first: every channel finds it (globalEngine) when it is made.
    Orv_Engine engine;
    std::string error;
    // Value channels and the tick source that every script channel asks for.
    if (!engine.LoadPluginLibrary(folder + "/BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so", &error)) {
        std::fprintf(stderr, "cannot load the value channels: %s\n", error.c_str());
        return 1;
    }
    const ChannelType* type = plugin.getType();
    std::printf("plug-in %s, type \"%s\"\n", plugin.version(), type->typeName);
    const InitDLLEntry initDll = plugin.initDll;
    engine.RegisterType(*type, [initDll] { return initDll(); });

    Orv_ChannelGroup* group = engine.CreateChannelGroup("Main", false, 0);
    auto* speed = static_cast<Kel_FloatChannel*>(AddChannel(engine, *group, guids::ValueFamily, "speed"));
    auto* script = static_cast<Kel_Lua*>(AddChannel(engine, *group, type->typeGuid, "main"));
    if (!speed || !script) return 1;
    speed->SetFloat(1.5f);
    script->SetChildChannel(0, speed);  // channel.GetChild(0) in the script
    if (!script->SetScript(kScript)) {
        std::fprintf(stderr, "the script did not start: %s\n", script->GetError());
        return 1;
    }
    for (int frame = 1; frame <= 3; ++frame) {
        engine.DeliverFrameEvent(static_cast<uint64_t>(frame));
        const float value = script->GetFloat();
        script->CallChannel();
        std::printf("frame %d: main = %g\n", frame, value);
    }

    Try(engine, *script, "a script that does not compile", "function GetValue() return 1\n");
    Try(engine, *script, "a script without GetValue and CallChannel", "x = 1\n");
    Try(engine, *script, "a GetValue that fails", "function GetValue()\n  return nil + 1\nend\n");

    // The guards: states started from now on get these limits.
    const ScriptGuardLimits before = plugin.getLimits();
    std::printf("guard limits: %g s, %g MiB\n", before.timeLimitSeconds, before.memoryLimitMiB);
    plugin.setLimits({0.25, 4.0});
    Try(engine, *script, "a script past its limits",
        "function GetValue() while true do end end\n"
        "function CallChannel() local t = {} for i = 1, 1e8 do t[i] = i end end\n");
    plugin.setLimits(before);

    // Save the group to a file and load it into a new group.
    if (!script->SetScript(kScript)) return 1;
    char path[] = "/tmp/tessark-host-example-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    const bool saved = group->SaveChannelGroupToFile(path);
    Orv_ChannelGroup* copy = engine.CreateChannelGroup("Copy", false, 0);
    const bool loaded = saved && copy && copy->LoadChannelGroupFromFile(path, false);
    std::remove(path);
    std::printf("saved: %s, loaded: %s\n", saved ? "yes" : "no", loaded ? "yes" : "no");
    auto* again = loaded ? static_cast<Kel_Lua*>(copy->FindChannelByName("main")) : nullptr;
    if (!again) return 1;
    std::printf("loaded main: %g, script of %zu bytes\n", again->GetFloat(), std::string(again->GetScript()).size());
    ShowMessages(engine);
    return 0;  // the engine destroys the groups and their channels
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : TESSARK_PLUGIN_DIR;
    LuaScriptPlugin plugin;
    if (!OpenPlugin(folder + "/" + guids::LuaScriptTypeText + ".so", plugin)) return 1;
    const int status = Run(folder, plugin);
    // Only once no channel of the plug-in is left.
    dlclose(plugin.handle);
    return status;
}
