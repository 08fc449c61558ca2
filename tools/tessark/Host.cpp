// The engine of the command-line host and its plug-ins.
#include "tools/tessark/Host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/Guid.h"

namespace tessark {

namespace {

// The folder of the running executable, or "" when it cannot be read.
std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    const std::string exe(path);
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// The limit of one entry into a script, as the plug-in reads it: a plain
// decimal number of seconds, 0 for none, the default for anything else.
double EntryTimeLimitSeconds() {
    constexpr double kDefault = 10.0;
    const char* text = std::getenv("TESSARK_LUA_TIME_LIMIT");
    if (!text || !*text) return kDefault;
    const char* end = text + std::strlen(text);
    double seconds = 0;
    const auto [stop, error] = std::from_chars(text, end, seconds, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds < 0) return kDefault;
    return seconds;
}

// Ends the process with a failure and the message that `format` makes of
// `seconds` on stderr, what the tool had written flushed first. The thread that runs the scripts may be inside
// stdout (a finaliser that prints): flushed only when it can be taken at
// once. Writes only to a bounded buffer, from any thread.
[[noreturn]] void EndWithMessage(const char* format, double seconds) {
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    char message[200];
    const int n = std::snprintf(message, sizeof message, format, seconds);
    if (n > 0) (void)!write(STDERR_FILENO, message, std::min(size_t(n), sizeof message - 1));
    _exit(1);
}

// A timed run that went on far past its stop: work that no hook reaches.
void EndOverrunningRun(double limitSeconds) {
    EndWithMessage("tessark: a script ran on long past its time limit (%g s) where no stop reaches it "
                   "(a __gc finaliser that does not end, or one long library call)\n",
                   limitSeconds);
}

// Lua runs a state's __gc finalisers when it closes, with hooks off, so the
// script guards cannot stop one that loops. While the states close, this
// waits for them for the time limit; past it the process ends with a
// message and a failure, what the tool had written flushed first.
class BoundedClose {
public:
    explicit BoundedClose(double seconds) : seconds_(std::min(seconds, 1e9)) {
        if (seconds_ > 0) watcher_ = std::thread([this] { Watch(); });
    }
    ~BoundedClose() {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    BoundedClose(const BoundedClose&) = delete;
    BoundedClose& operator=(const BoundedClose&) = delete;

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::duration<double>(seconds_), [this] { return closed_; })) return;
        EndWithMessage("tessark: closing the script states took longer than the time limit (%g s): "
                       "a __gc finaliser does not end\n",
                       seconds_);
    }

    const double seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
    std::thread watcher_;
};

}  // namespace

std::string DefaultPluginFolder() {
    const std::string folder = ExecutableFolder();
    return folder.empty() ? "../lib/tessark" : folder + "/../lib/tessark";
}

std::string ShareFolder() {
    const std::string folder = ExecutableFolder();
    return std::filesystem::path(folder.empty() ? "../share/tessark" : folder + "/../share/tessark")
        .lexically_normal()
        .string();
}

Host::Host() : engine_(std::make_unique<Orv_Engine>()) {
    // The limit the plug-in takes when it is loaded (a value it would not
    // take, or 0, is none).
    const char* limit = std::getenv("TESSARK_LUA_MEMORY_LIMIT");
    char* end = nullptr;
    if (limit && *limit >= '0' && *limit <= '9' && std::strtod(limit, &end) > 0 && *end == '\0') memoryLimit_ = limit;
}

Host::~Host() {
    if (setOverrunHook_) setOverrunHook_(nullptr);
    // What the tool printed is out before any script's finaliser runs.
    std::fflush(stdout);
    std::fflush(stderr);
    BoundedClose bound(EntryTimeLimitSeconds());
    engine_.reset();
}

bool Host::LoadPlugins(const std::string& folder, std::string* error) {
    const std::string where = folder.empty() ? DefaultPluginFolder() : folder;
    std::string reason;
    engine_->LoadPluginFolder(where, &reason);
    if (engine_->FindType(guids::LuaScriptType)) {
        // A run that no stop reaches ends the tool instead of hanging it
        // (a plug-in without the hook runs on).
        const std::string file = where + "/" + guids::LuaScriptTypeText + ".so";
        if (void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            setOverrunHook_ = reinterpret_cast<SetOverrunHook>(dlsym(library, "SetScriptOverrunHook"));
            if (setOverrunHook_) setOverrunHook_(EndOverrunningRun);
            dlclose(library);  // the engine keeps it loaded
        }
        return true;
    }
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

// A path in a text starts the text or follows a space, a quote or a bracket.
bool StartsAPath(const std::string& text, size_t at) {
    return at == 0 || std::strchr(" \t\n'\"(<[", text[at - 1]) != nullptr;
}

// Whether a message of the output is one of the errors.
bool IsErrorMessage(const Orv_Engine& engine, const ShowDebugMessage* output, const ShowDebugMessage::Shown& shown) {
    if (output == &engine.scriptErrorMessage || output == &engine.loadErrorMessage) return true;
    return output == &engine.generalMessage && shown.message == "cannot run configuration file: ";
}

}  // namespace

std::string Host::Shown(const std::string& text, const std::string* chunk, const ScriptOrigin* origin) const {
    std::string shown = positions_.Rewrite(text, chunk, origin);
    // Modules are found along absolute paths (the scene's folder first):
    // shown, like the scripts, relative to the current folder.
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string() + "/";
    if (!error && here.size() > 1)
        for (size_t at = shown.find(here); at != std::string::npos; at = shown.find(here, at)) {
            if (StartsAPath(shown, at) && at + here.size() < shown.size() && shown[at + here.size()] != '/')
                shown.erase(at, here.size());
            else
                at += here.size();
        }
    // Lua says no more than "not enough memory"; when a limit is set, that
    // limit is the likely cause.
    static const std::string kNoMemory = "not enough memory";
    if (!memoryLimit_.empty() && shown.size() >= kNoMemory.size() &&
        shown.compare(shown.size() - kNoMemory.size(), kNoMemory.size(), kNoMemory) == 0)
        shown += " (memory limit " + memoryLimit_ + " MiB)";
    return shown;
}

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
                if (showing_ == MessageShowing::None ||
                    (showing_ == MessageShowing::Errors && !IsErrorMessage(*engine_, output, shown)))
                    continue;
                const std::string message = Shown(shown.message, chunk, origin);
                if (shown.hasDetail)
                    std::fprintf(stderr, "%s: %s%s%s\n", output->GetOutputName(), message.c_str(),
                                 DetailSeparator(message), Shown(shown.detail, chunk, origin).c_str());
                else
                    std::fprintf(stderr, "%s: %s\n", output->GetOutputName(), message.c_str());
            }
        output->ClearShown();
    }
}

}  // namespace tessark
