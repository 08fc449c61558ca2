// A scene built in a host, as the tool's commands and the Lua module build
// it: the plug-ins loaded, `require` pointed at the scene's folder, the
// scripts' positions known; and the texts that tell of a script's failure,
// at the script's file and line.
#pragma once

#include <functional>
#include <string>

class Kel_Lua;

namespace tessark {

class Host;
struct SceneDescription;
struct BuiltScene;
struct SceneChannel;

// Loads the plug-ins (from `plugins`, or the default folder) and builds the
// scene; what the message outputs show is echoed at the scripts' positions
// when taken (`afterStart` is called after each script's start). False with
// what went wrong in `failure`: "tessark: <reason>", or the scene's mistake
// as "file:line:column: message".
bool StartHostedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                      const std::function<void(const SceneChannel&)>& afterStart, std::string* failure);

// "tessark: <label>: the script did not start: <error>" for a script that
// did not start.
std::string StartFailureText(Host& host, const SceneChannel& channel);
// The Lua traceback of the failed start, at the script's positions, or "".
std::string StartTracebackText(Host& host, const SceneChannel& channel);
// "tessark: <label>: <what>: <error>" for the script's last failing call.
std::string ScriptFailureText(Host& host, const SceneChannel& channel, const char* what, Kel_Lua& script);
// The Lua traceback of the script's last failing call, one frame a line at
// the script's positions, or "".
std::string TracebackText(Host& host, const SceneChannel& channel, Kel_Lua& script);

}  // namespace tessark
