// What the scene commands share: opening a scene, the options of scripts'
// failures and guards, and reporting scripts that failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/HostedScene.h"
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

bool ReadShowingOption(ArgReader& reader, ScriptShowing* showing) {
    if (!reader.Flag("--no-traceback")) return false;
    showing->traceback = false;
    return true;
}

bool ReadMessagesOption(ArgReader& reader, MessageShowing* messages) {
    std::string value;
    if (!reader.Option("--messages", &value)) return false;
    if (value == "all") *messages = MessageShowing::All;
    else if (value == "errors") *messages = MessageShowing::Errors;
    else if (value == "none") *messages = MessageShowing::None;
    else reader.SetError("--messages: '" + value + "' is not all, errors or none");
    return true;
}

bool ReadGuardOption(ArgReader& reader, GuardOptions* guards) {
    std::string value;
    double number = 0;
    if (reader.Option("--time-limit", &value)) {
        if (!ParseDecimal(value, 0, 1e9, &number))
            reader.SetError("--time-limit: '" + value + "' is not a number of seconds (0 for none)");
        guards->timeLimit = value;
        return true;
    }
    if (reader.Option("--memory-limit", &value)) {
        if (!ParseDecimal(value, 0, 1e9, &number))
            reader.SetError("--memory-limit: '" + value + "' is not a number of MiB (0 for none)");
        guards->memoryLimit = value;
        return true;
    }
    if (reader.Option("--total-memory-limit", &value)) {
        if (!ParseDecimal(value, 0, 1e9, &number))
            reader.SetError("--total-memory-limit: '" + value + "' is not a number of MiB (0 for none)");
        guards->totalMemoryLimit = value;
        return true;
    }
    if (reader.Option("--load-limit", &value)) {
        if (!ParseDecimal(value, 0, 1e9, &number))
            reader.SetError("--load-limit: '" + value + "' is not a number of MiB (0 for none)");
        guards->loadLimit = value;
        return true;
    }
    return false;
}

namespace {

// Sets `variable` to the option's value, or, when neither gives one, to
// the machine's memory divided by `share` (MiB).
void SetLimitOrShare(const char* variable, const std::string& given, double share) {
    if (!given.empty()) {
        setenv(variable, given.c_str(), 1);
        return;
    }
    if (std::getenv(variable)) return;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        setenv(variable, std::to_string(double(pages) * double(pageSize) / share / 1048576.0).c_str(), 1);
}

}  // namespace

void ApplyGuards(const GuardOptions& guards) {
    if (!guards.timeLimit.empty()) setenv("TESSARK_LUA_TIME_LIMIT", guards.timeLimit.c_str(), 1);
    if (!guards.memoryLimit.empty()) setenv("TESSARK_LUA_MEMORY_LIMIT", guards.memoryLimit.c_str(), 1);
    // Safe defaults: all script states together get at most half the
    // machine's memory, the group files scripts load a quarter.
    SetLimitOrShare("TESSARK_LUA_TOTAL_MEMORY_LIMIT", guards.totalMemoryLimit, 2);
    SetLimitOrShare("TESSARK_LUA_LOAD_LIMIT", guards.loadLimit, 4);
}

int StartScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
               const std::function<void(const SceneChannel&)>& afterStart) {
    std::string failure;
    if (!StartHostedScene(host, plugins, described, scene, afterStart, &failure)) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

int StartEchoedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                     bool* startFailed, const ScriptShowing& showing,
                     const std::function<void(const SceneChannel&)>& afterStart) {
    // What each script's start showed, at its own positions.
    const int status = StartScene(host, plugins, described, scene, [&](const SceneChannel& started) {
        host.TakeMessages(&started.name, &started.origin);
        if (afterStart) afterStart(started);
    });
    if (status != kExitOk) return status;
    host.TakeMessages();
    *startFailed = ReportStartFailures(host, *scene, showing);
    return kExitOk;
}

bool ReportStartFailures(Host& host, const BuiltScene& scene, const ScriptShowing& showing) {
    bool failed = false;
    for (const SceneChannel& channel : scene.channels) {
        if (channel.kind != ChannelKind::Lua || channel.started) continue;
        failed = true;
        ReportStartFailure(host, channel, showing);
    }
    return failed;
}

void ReportStartFailure(Host& host, const SceneChannel& channel, const ScriptShowing& showing) {
    host.NoteScriptError();
    if (!channel.startReported || !host.EchoesScriptErrors())
        std::fprintf(stderr, "%s\n", StartFailureText(host, channel).c_str());
    if (!channel.startTraceback.empty() && showing.traceback)
        std::fprintf(stderr, "%s\n", StartTracebackText(host, channel).c_str());
}

void ShowScriptFailure(Host& host, const SceneChannel& channel, const char* what, Kel_Lua* script,
                       const ScriptShowing& showing) {
    std::fprintf(stderr, "%s\n", ScriptFailureText(host, channel, what, *script).c_str());
    ShowTraceback(host, channel, script, showing);
    host.NoteScriptError();
}

void ShowTraceback(Host& host, const SceneChannel& channel, Kel_Lua* script, const ScriptShowing& showing) {
    if (!showing.traceback) return;
    const std::string traceback = TracebackText(host, channel, *script);
    if (!traceback.empty()) std::fprintf(stderr, "%s\n", traceback.c_str());
}

std::string WriteFailureReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return std::string(": ") + std::strerror(EISDIR);
        if (access(path.c_str(), W_OK) != 0) return std::string(": ") + std::strerror(errno);
        return "";
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0) return std::string(": ") + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return std::string(": ") + std::strerror(ENOTDIR);
    if (access(folder.c_str(), W_OK) != 0) return std::string(": ") + std::strerror(errno);
    return "";
}

}  // namespace tessark
