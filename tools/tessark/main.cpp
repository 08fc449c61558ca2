// tessark: the command-line host. Runs scenes of channels with their
// scripts, checks scripts, and writes and shows channel group files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tessark/Commands.h"

namespace {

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
    "\n"
    "'tessark COMMAND --help' tells more about each command.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return tessark::kExitUsage;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return tessark::kExitOk;
    }
    if (command == "run") return tessark::CommandRun(args);
    if (command == "check") return tessark::CommandCheck(args);
    if (command == "save") return tessark::CommandSave(args);
    if (command == "dump") return tessark::CommandDump(args);
    std::fprintf(stderr, "tessark: unknown command '%s'\nTry 'tessark --help'.\n", command.c_str());
    return tessark::kExitUsage;
}
