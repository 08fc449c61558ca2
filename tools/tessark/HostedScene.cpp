// Building a scene in a host, and the texts of scripts' failures.
#include "tools/tessark/HostedScene.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "plugin/Kel_Lua.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"
#include "tools/tessark/ScriptPositions.h"

namespace tessark {

namespace {

// `require` looks next to the scene first, whatever the current folder:
// each Lua state reads LUA_PATH when its package library opens, so the
// path is set before the scripts start. What was there before (or, with
// none, Lua's default: ";;") follows.
void PutSceneFolderFirstOnLuaPath(const std::string& folder) {
    static const std::string given = [] {
        const char* path = std::getenv("LUA_PATH");
        return path ? std::string(path) : std::string(";;");
    }();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) absolute = folder;
    // Relative to the current folder when under it, as the tool shows
    // paths: Lua cuts long file names short in its messages.
    const std::string at = ShownPath(absolute.lexically_normal().string());
    const std::string first = (at.empty() || at.back() != '/') ? at + "/" : at;
    setenv("LUA_PATH", (first + "?.lua;" + first + "?/init.lua;" + given).c_str(), 1);
}

}  // namespace

bool StartHostedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                      const std::function<void(const SceneChannel&)>& afterStart, std::string* failure) {
    PutSceneFolderFirstOnLuaPath(described.folder);
    host.EchoMessages(true);
    for (const SceneChannel& channel : ListSceneChannels(described))
        if (channel.kind == ChannelKind::Lua) host.Positions().Add(channel.name, channel.origin.file, channel.origin.firstLine);
    std::string reason;
    if (!host.LoadPlugins(plugins, &reason)) {
        *failure = "tessark: " + reason;
        return false;
    }
    SceneError error;
    std::optional<BuiltScene> built = BuildScene(host.Engine(), described, &error, afterStart);
    if (!built) {
        host.TakeMessages();
        *failure = error.Text();
        return false;
    }
    *scene = std::move(*built);
    return true;
}

std::string StartFailureText(Host& host, const SceneChannel& channel) {
    return "tessark: " + channel.label + ": the script did not start: " +
           host.Shown(channel.startError, &channel.name, &channel.origin);
}

std::string StartTracebackText(Host& host, const SceneChannel& channel) {
    return host.Shown(channel.startTraceback, &channel.name, &channel.origin);
}

std::string ScriptFailureText(Host& host, const SceneChannel& channel, const char* what, Kel_Lua& script) {
    const char* error = script.GetError();
    return "tessark: " + channel.label + ": " + what + ": " +
           host.Shown(error ? error : "", &channel.name, &channel.origin);
}

std::string TracebackText(Host& host, const SceneChannel& channel, Kel_Lua& script) {
    return host.Shown(ErrorTracebackOf(script), &channel.name, &channel.origin);
}

}  // namespace tessark
