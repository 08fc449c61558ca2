// A way into the frame loop of `tessark run` for a command that drives a
// scene the same way and needs to act between frames (the debugger).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessark {

class Host;
struct BuiltScene;

struct RunHooks {
    // Before each frame, with the running scene (none while a scene that
    // was changed waits for its next change); false ends the run. With the
    // hooks, time is simulated also under --watch: the hook paces the frames.
    std::function<bool(Host* host, BuiltScene* scene)> beforeFrame;
    // Under --watch, before each frame's changed files are set anew.
    std::function<void()> beforeChanges;
};

// `tessark run` with its arguments, and the hooks.
int RunSceneWithHooks(const std::vector<std::string>& args, const RunHooks& hooks);

}  // namespace tessark
