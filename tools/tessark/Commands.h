// The commands of the command-line host and what they share. Each command
// takes the arguments after its name and gives the exit status: 0 success,
// 1 a script failed (or a file could not be written or read whole), 2 a
// mistake in the command line or the scene.
#pragma once

#include <string>
#include <vector>

namespace tessark {

class Host;
struct SceneDescription;
struct BuiltScene;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int CommandRun(const std::vector<std::string>& args);
int CommandCheck(const std::vector<std::string>& args);
int CommandSave(const std::vector<std::string>& args);
int CommandDump(const std::vector<std::string>& args);

// Reads a scene file; then loads the plug-ins and builds the scene. Each
// prints what went wrong ("file:line:column: message") on stderr and gives
// kExitOk or kExitUsage.
int ReadScene(const std::string& path, SceneDescription* described);
int StartScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene);
// StartScene as a running host does it: the message outputs echoed to
// stderr, what the start showed taken, and the scripts that did not start
// reported (ReportStartFailures' answer in `startFailed`).
int StartEchoedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                     bool* startFailed);

// Prints, for each script of the scene that did not start and whose failure
// no message output has shown, why; true when any script did not start.
bool ReportStartFailures(const BuiltScene& scene);

}  // namespace tessark
