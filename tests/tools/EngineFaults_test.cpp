// The command-line host over an engine that fails: every example scene is
// run with each engine operation that can give none made to fail from its
// Nth call on (TESSARK_ENGINE_FAULTS). Whatever fails, the tool ends with
// an exit status and a message, or runs on; it is never ended by a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FaultInjection.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool exited = false;
    int status = -1;      // the exit status, or the signal
    std::string err;
};

// Runs the tool in `folder` with TESSARK_ENGINE_FAULTS set to `faults`;
// stdout is dropped, stderr kept.
Outcome RunWithFaults(const fs::path& folder, const std::string& faults, const std::vector<std::string>& args) {
    const fs::path errPath = fs::temp_directory_path() / ("tessark-faults-" + std::to_string(getpid()) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TESSARK_ENGINE_FAULTS=", 22) != 0) env.emplace_back(*e);
    env.push_back("TESSARK_ENGINE_FAULTS=" + faults);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {TESSARK_TOOL};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome outcome;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TESSARK_TOOL, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.err = std::string("cannot start the tool: ") + std::strerror(spawned);
        return outcome;
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    outcome.exited = WIFEXITED(raw);
    outcome.status = outcome.exited ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
    std::ifstream in(errPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.err = text.str();
    fs::remove(errPath);
    return outcome;
}

// From which call on a point fails: the first calls (building the scene)
// one by one, then further and further into the frames.
constexpr long kFromCall[] = {1, 2, 3, 4, 5, 8, 13, 21, 34, 55, 89, 144};
// Under valgrind (make memcheck traces the tool too) each run takes about a
// second: two of the builder's calls there, the whole table in the other builds.
constexpr long kFromCallUnderValgrind[] = {1, 3};

std::vector<fs::path> ExampleScenes() {
    std::vector<fs::path> scenes;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(TESSARK_SOURCE_DIR) / "examples"))
        if (fs::exists(entry.path() / "scene.toml")) scenes.push_back(entry.path());
    std::sort(scenes.begin(), scenes.end());
    return scenes;
}

TEST(EngineFaults, EveryExampleEndsWithAMessageOrRunsOn) {
    const std::vector<fs::path> scenes = ExampleScenes();
    ASSERT_GE(scenes.size(), 5u);
    const bool underValgrind = std::getenv("TESSARK_UNDER_VALGRIND") != nullptr;
    const std::vector<long> fromCall =
        underValgrind ? std::vector<long>(std::begin(kFromCallUnderValgrind), std::end(kFromCallUnderValgrind))
                      : std::vector<long>(std::begin(kFromCall), std::end(kFromCall));
    for (const fs::path& scene : scenes)
        for (int p = 0; p < int(engine_faults::Point::Count); ++p)
            for (long n : fromCall) {
                const std::string faults =
                    std::string(engine_faults::PointName(static_cast<engine_faults::Point>(p))) + ":" + std::to_string(n);
                const Outcome o = RunWithFaults(scene, faults, {"run", "scene.toml", "--frames", "8", "--quiet"});
                SCOPED_TRACE(scene.filename().string() + " with " + faults + ", stderr:\n" + o.err);
                ASSERT_TRUE(o.exited) << "ended by signal " << o.status << " (" << strsignal(o.status) << ")";
                EXPECT_LE(o.status, 2);
                // A failure says what failed.
                if (o.status != 0) {
                    EXPECT_FALSE(o.err.empty());
                }
            }
}

}  // namespace
