// The commands of tessark, in the order the help lists them: the one place
// where a command is named, described and dispatched.
#include "tools/tessark/Commands.h"

namespace tessark {

namespace {

const CommandInfo kCommands[] = {
    {"run", "SCENE", "build a scene and run it frame by frame, printing the script channels' values", CommandRun},
    {"check", "SCRIPT", "start one script and print its value or its error", CommandCheck},
    {"save", "SCENE -o FILE", "write a group of a scene as a channel group file", CommandSave},
    {"dump", "FILE", "print the tagged blocks of a saved file as a tree", CommandDump},
    {"dap", "[--port N]", "debug a scene's scripts from an editor (Debug Adapter Protocol)", CommandDap},
    {"init", "DIR", "write a starter scene, a script and editor settings into DIR", CommandInit},
};

}  // namespace

std::span<const CommandInfo> CommandTable() { return kCommands; }

const CommandInfo* FindCommand(const std::string& name) {
    for (const CommandInfo& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace tessark
