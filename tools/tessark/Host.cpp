// The engine of the command-line host and its plug-ins.
#include "tools/tessark/Host.h"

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
#include <mutex>
#include <thread>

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

namespace {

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
        // The closing thread may be inside stdout (a finaliser that prints):
        // flushed only when it can be taken at once.
        if (ftrylockfile(stdout) == 0) {
            fflush_unlocked(stdout);
            funlockfile(stdout);
        }
        char message[160];
        const int n = std::snprintf(message, sizeof message,
                                    "tessark: closing the script states took longer than the time limit (%g s): "
                                    "a __gc finaliser does not end\n",
                                    seconds_);
        if (n > 0) (void)!write(STDERR_FILENO, message, std::min(size_t(n), sizeof message - 1));
        _exit(1);
    }

    const double seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
    std::thread watcher_;
};

}  // namespace

Host::Host() : engine_(std::make_unique<Orv_Engine>()) {}

Host::~Host() {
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
