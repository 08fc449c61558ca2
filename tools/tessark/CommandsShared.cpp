// What the scene commands share: opening a scene and reporting scripts
// that did not start.
#include <cstdio>

#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

int ReadScene(const std::string& path, SceneDescription* described) {
    SceneError error;
    std::optional<SceneDescription> parsed = ParseScene(path, &error);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", error.Text().c_str());
        return kExitUsage;
    }
    *described = std::move(*parsed);
    return kExitOk;
}

int StartScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene) {
    std::string reason;
    if (!host.LoadPlugins(plugins, &reason)) {
        std::fprintf(stderr, "tessark: %s\n", reason.c_str());
        return kExitUsage;
    }
    SceneError error;
    std::optional<BuiltScene> built = BuildScene(host.Engine(), described, &error);
    if (!built) {
        std::fprintf(stderr, "%s\n", error.Text().c_str());
        return kExitUsage;
    }
    *scene = std::move(*built);
    return kExitOk;
}

int StartEchoedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                     bool* startFailed) {
    host.EchoMessages(true);
    if (int status = StartScene(host, plugins, described, scene); status != kExitOk) return status;
    host.TakeMessages();
    *startFailed = ReportStartFailures(*scene);
    return kExitOk;
}

bool ReportStartFailures(const BuiltScene& scene) {
    bool failed = false;
    for (const SceneChannel& channel : scene.channels) {
        if (channel.kind != ChannelKind::Lua || channel.started) continue;
        failed = true;
        if (!channel.startReported)
            std::fprintf(stderr, "tessark: %s: the script did not start: %s\n", channel.label.c_str(),
                         channel.startError.c_str());
    }
    return failed;
}

}  // namespace tessark
