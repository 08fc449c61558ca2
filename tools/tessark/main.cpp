// tessark: the command-line host. Runs scenes of channels with their
// scripts, checks scripts, and writes and shows channel group files.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}
#if __has_include(<luajit.h>)
#include <luajit.h>
#endif

#include "host/Guid.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"

namespace {

// Shown on stdout when asked for, but on stderr with the usage exit code when no command is given.
// The list is plain text, so a new command needs a line here as well as a test in FindCommand.
const char* const kHelp =
    "Usage: tessark COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  run SCENE     build a scene and run it frame by frame, printing the\n"
    "                script channels' values\n"
    "  check SCRIPT  start one script and print its value or its error\n"
    "  save SCENE -o FILE\n"
    "                write a group of a scene as a channel group file\n"
    "  dump FILE     print the tagged blocks of a saved file as a tree\n"
    "  dap [--port N] debug a scene's scripts from an editor (Debug Adapter Protocol)\n"
    "  help COMMAND  tell more about a command (as 'COMMAND --help')\n"
    "\n"
    "Options: --help, -h this text; --version the plug-in and the Lua it runs.\n";

using Command = int (*)(const std::vector<std::string>&);

// Names must match exactly, case included; null means no such command. The help and version words
// are not found here, because Dispatch handles them itself.
Command FindCommand(const std::string& name) {
    if (name == "run") return tessark::CommandRun;
    if (name == "check") return tessark::CommandCheck;
    if (name == "save") return tessark::CommandSave;
    if (name == "dump") return tessark::CommandDump;
    if (name == "dap") return tessark::CommandDap;
    return nullptr;
}

int UnknownCommand(const std::string& name) {
    std::fprintf(stderr, "tessark: unknown command '%s'\nTry 'tessark --help'.\n", name.c_str());
    return tessark::kExitUsage;
}

// The Lua the tool and its plug-in are built with.
const char* LuaName() {
#ifdef LUAJIT_VERSION
    // The macro is a string literal, so the compiler joins it to the text that follows.
    return LUAJIT_VERSION " (the Lua 5.1 language)";
#else
    return LUA_RELEASE;
#endif
}

int Version(const std::vector<std::string>& args) {
    std::string plugins;
    // The last folder given wins, and a final "--plugins" with no value is ignored. The 10 is the
    // length of "--plugins=", so "--plugins=/x" gives "/x".
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--plugins" && i + 1 < args.size()) plugins = args[i + 1];
        else if (args[i].rfind("--plugins=", 0) == 0) plugins = args[i].substr(10);
    std::printf("tessark, the command-line host of the \"Lua Script\" channel\n");
    std::printf("Lua: %s\n", LuaName());
    tessark::Host host;
    std::string reason;
    if (!host.LoadPlugins(plugins, &reason)) {
        std::printf("plug-in: none loaded (%s)\n", reason.c_str());
        return tessark::kExitFailed;
    }
    const ChannelType* type = host.Engine().FindType(guids::LuaScriptType);
    // The path is put together here from the folder and the type's text. A temporary string from
    // DefaultPluginFolder lasts until printf returns, so its c_str must not be kept in a variable
    // beforehand.
    std::printf("plug-in: \"%s\", type %s, from %s/%s.so\n", type->typeName, guids::LuaScriptTypeText,
                plugins.empty() ? tessark::DefaultPluginFolder().c_str() : plugins.c_str(), guids::LuaScriptTypeText);
    return tessark::kExitOk;
}

int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return tessark::kExitUsage;
    }
    const std::string command = argv[1];
    // The argc check above keeps this range valid: with argc 2 it is empty, and "tessark run a"
    // gives just "a".
    const std::vector<std::string> args(argv + 2, argv + argc);
    // A bare "help" ends here, so args[0] exists in the "help" branch below.
    if (command == "--help" || command == "-h" || (command == "help" && args.empty())) {
        std::fputs(kHelp, stdout);
        return tessark::kExitOk;
    }
    if (command == "--version") return Version(args);
    if (command == "help") {
        const Command found = FindCommand(args[0]);
        // "help run" becomes "run --help", so each command explains itself; further words are
        // dropped.
        return found ? found({"--help"}) : UnknownCommand(args[0]);
    }
    if (const Command found = FindCommand(command)) return found(args);
    return UnknownCommand(command);
}

}  // namespace

int main(int argc, char** argv) {
    // Only bad_alloc is caught; other exceptions still end the program.
    try {
        return Dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out in the tool itself (a script's state has its own
        // answer): a message and a failure, not an abort.
        std::fputs("tessark: out of memory\n", stderr);
        return tessark::kExitFailed;
    }
}
