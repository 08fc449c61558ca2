// The engine of the command-line host and its plug-ins.
#include "tools/tessark/Host.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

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

namespace {

// A message that already ends in ": " or ":" runs straight on into its
// detail, as the engine shows it.
const char* DetailSeparator(const std::string& message) {
    if (message.empty() || message.back() == ' ') return "";
    if (message.back() == ':') return " ";
    return ": ";
}

}  // namespace

void Host::TakeMessages(const std::string* chunk, const ScriptOrigin* origin, const std::string* omitDetail) {
    if (!engine_->scriptErrorMessage.GetShown().empty()) scriptErrorShown_ = true;
    for (const ShowDebugMessage::Shown& shown : engine_->generalMessage.GetShown())
        if (shown.message == "cannot run configuration file: ") scriptErrorShown_ = true;
    for (ShowDebugMessage* output : {&engine_->generalMessage, &engine_->testMessage, &engine_->loadErrorMessage,
                                     &engine_->scriptErrorMessage}) {
        if (output->GetShown().empty()) continue;
        if (echo_)
            for (const ShowDebugMessage::Shown& shown : output->GetShown()) {
                if (omitDetail && shown.hasDetail && shown.detail == *omitDetail) continue;
                const std::string message = positions_.Rewrite(shown.message, chunk, origin);
                if (shown.hasDetail)
                    std::fprintf(stderr, "%s: %s%s%s\n", output->GetOutputName(), message.c_str(),
                                 DetailSeparator(message), positions_.Rewrite(shown.detail, chunk, origin).c_str());
                else
                    std::fprintf(stderr, "%s: %s\n", output->GetOutputName(), message.c_str());
            }
        output->ClearShown();
    }
}

}  // namespace tessark
