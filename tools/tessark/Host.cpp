// The engine of the command-line host and its plug-ins.
#include "tools/tessark/Host.h"

#include <unistd.h>

#include <climits>

#include "host/Guid.h"

namespace tessark {

std::string DefaultPluginFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "../lib/tessark";
    path[n] = '\0';
    std::string exe(path);
    const size_t slash = exe.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    return folder + "/../lib/tessark";
}

Host::Host() : engine_(std::make_unique<Orv_Engine>()) {}

Host::~Host() = default;

bool Host::LoadPlugins(const std::string& folder, std::string* error) {
    const std::string where = folder.empty() ? DefaultPluginFolder() : folder;
    std::string reason;
    engine_->LoadPluginFolder(where, &reason);
    if (engine_->FindType(guids::LuaScriptType)) return true;
    *error = "no \"Lua Script\" plug-in (" + std::string(guids::LuaScriptTypeText) + ".so) in " + where;
    if (!reason.empty()) *error += ": " + reason;
    return false;
}

void Host::TakeMessages() {
    if (!engine_->scriptErrorMessage.GetShown().empty()) scriptErrorShown_ = true;
    for (const ShowDebugMessage::Shown& shown : engine_->generalMessage.GetShown())
        if (shown.message == "cannot run configuration file: ") scriptErrorShown_ = true;
    engine_->generalMessage.ClearShown();
    engine_->testMessage.ClearShown();
    engine_->loadErrorMessage.ClearShown();
    engine_->scriptErrorMessage.ClearShown();
}

}  // namespace tessark
