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
#include "plugin/PluginVersion.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"

namespace {

// The help of the tool, from the command table: each command with its
// operands, and its summary wrapped beside them.
std::string HelpText() {
    constexpr size_t kIndent = 16, kWidth = 78;
    std::string text = "Usage: tessark COMMAND [ARGS]\n\nCommands:\n";
    const auto wrapped = [&](std::string head, const std::string& summary) {
        std::string line = "  " + head;
        if (line.size() + 1 > kIndent) {
            text += line + "\n";
            line.clear();
        }
        size_t from = 0;
        while (from < summary.size()) {
            line.resize(kIndent, ' ');
            size_t end = summary.size();
            if (end - from > kWidth - kIndent) {
                end = summary.rfind(' ', from + (kWidth - kIndent));
                if (end == std::string::npos || end <= from) end = summary.find(' ', from);
                if (end == std::string::npos) end = summary.size();
            }
            line += summary.substr(from, end - from);
            text += line + "\n";
            line.clear();
            from = end + 1;
        }
    };
    for (const tessark::CommandInfo& command : tessark::CommandTable())
        wrapped(std::string(command.name) + " " + command.operands, command.summary);
    wrapped("help COMMAND", "tell more about a command (as 'COMMAND --help')");
    text += "\nOptions: --help, -h this text; --version the plug-in and the Lua it runs.\n";
    return text;
}

int UnknownCommand(const std::string& name) {
    std::fprintf(stderr, "tessark: unknown command '%s'\nTry 'tessark --help'.\n", name.c_str());
    return tessark::kExitUsage;
}

// The Lua the tool and its plug-in are built with.
const char* LuaName() {
#ifdef LUAJIT_VERSION
    return LUAJIT_VERSION " (the Lua 5.1 language)";
#else
    return LUA_RELEASE;
#endif
}

const char* const kVersionHelp =
    "Usage: tessark --version [--plugins DIR]\n"
    "\n"
    "Names the Lua the tool runs and the \"Lua Script\" plug-in it loads (from\n"
    "DIR, or ../lib/tessark next to the executable), with its type GUID.\n";

int Version(const std::vector<std::string>& args) {
    tessark::ArgReader reader("--version", args);
    std::string plugins;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kVersionHelp, stdout);
            return tessark::kExitOk;
        }
        if (reader.Option("--plugins", &plugins)) continue;
        std::string operand;
        if (!reader.Failed() && reader.Operand(&operand)) reader.SetError("unexpected argument '" + operand + "'");
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    std::printf("tessark %s, the command-line host of the \"Lua Script\" channel\n", TESSARK_LUA_VERSION);
    std::printf("Lua: %s\n", LuaName());
    tessark::Host host;
    std::string reason;
    if (!host.LoadPlugins(plugins, &reason)) {
        std::printf("plug-in: none loaded (%s)\n", reason.c_str());
        return tessark::kExitFailed;
    }
    const ChannelType* type = host.Engine().FindType(guids::LuaScriptType);
    std::printf("plug-in: \"%s\", type %s, from %s/%s.so\n", type->typeName, guids::LuaScriptTypeText,
                plugins.empty() ? tessark::DefaultPluginFolder().c_str() : plugins.c_str(), guids::LuaScriptTypeText);
    return tessark::kExitOk;
}

int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(HelpText().c_str(), stderr);
        return tessark::kExitUsage;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || (command == "help" && args.empty())) {
        std::fputs(HelpText().c_str(), stdout);
        return tessark::kExitOk;
    }
    if (command == "--version") return Version(args);
    if (command == "help") {
        const tessark::CommandInfo* found = tessark::FindCommand(args[0]);
        return found ? found->run({"--help"}) : UnknownCommand(args[0]);
    }
    if (const tessark::CommandInfo* found = tessark::FindCommand(command)) return found->run(args);
    return UnknownCommand(command);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory ran out in the tool itself (a script's state has its own
        // answer): a message and a failure, not an abort.
        std::fputs("tessark: out of memory\n", stderr);
        return tessark::kExitFailed;
    }
}
