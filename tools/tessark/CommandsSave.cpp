// tessark save: builds a scene and writes one of its groups as a channel
// group file, which scripts load with k.LoadChannelGroup or
// k.LoadChannelGroupDQ.
#include <cstdio>

#include "engine/Engine.h"
#include "engine/TickClock.h"
#include "host/OrvChannelGroup.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

const char* const kSaveHelp =
    "Usage: tessark save SCENE -o FILE [--group GROUP] [--plugins DIR]\n"
    "\n"
    "Builds the scene (its scripts start, as in a running host) and writes a\n"
    "group of it as a channel group file. Links between channels of the group\n"
    "are kept; links to other groups are not.\n"
    "\n"
    "Options:\n"
    "  -o FILE, --output FILE   the file to write\n"
    "  --group GROUP   the group to write, by its label (pool name, or\n"
    "                  pool:number); default the scene's first group\n"
    "  --plugins DIR   load the plug-ins from DIR\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 written, 1 written but a script did not start, or the file\n"
    "could not be written, 2 a mistake in the command line or the scene.\n";

}  // namespace

int CommandSave(const std::vector<std::string>& args) {
    ArgReader reader("save", args);
    std::string scenePath, output, groupLabel, plugins, value;
    bool groupGiven = false;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kSaveHelp, stdout);
            return kExitOk;
        }
        if (reader.Option("-o", &output) || reader.Option("--output", &output) || reader.Option("--plugins", &plugins))
            continue;
        if (reader.Option("--group", &groupLabel)) {
            groupGiven = true;
            continue;
        }
        if (reader.Failed() || !reader.Operand(&value)) break;
        if (!scenePath.empty()) reader.SetError("more than one scene: '" + scenePath + "' and '" + value + "'");
        scenePath = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (scenePath.empty()) return reader.Usage("no scene given");
    if (output.empty()) return reader.Usage("no output file given (-o FILE)");

    SceneDescription described;
    if (int status = ReadScene(scenePath, &described); status != kExitOk) return status;
    size_t groupNr = 0;
    if (groupGiven) {
        const int found = FindSceneGroup(described, groupLabel);
        if (found < 0) {
            std::string known;
            for (const GroupDescription& g : described.groups) known += (known.empty() ? "" : ", ") + g.Label();
            return reader.Usage("--group: no group '" + groupLabel + "' in the scene (it has " + known + ")");
        }
        groupNr = size_t(found);
    }

    // The scripts start as in a run, at tick 0.
    SetSimulatedTick(0);
    Host host;
    BuiltScene scene;
    bool startFailed = false;
    if (int status = StartEchoedScene(host, plugins, described, &scene, &startFailed, ScriptShowing{});
        status != kExitOk)
        return status;

    Orv_ChannelGroup* group = host.Engine().GetChannelGroupByIndex(scene.groups.at(groupNr).groupIndex);
    if (!group || !group->SaveChannelGroupToFile(output.c_str())) {
        std::fprintf(stderr, "tessark save: cannot write '%s'%s\n", output.c_str(), WriteFailureReason(output).c_str());
        return kExitFailed;
    }
    host.TakeMessages();
    return startFailed || host.ScriptErrorShown() ? kExitFailed : kExitOk;
}

}  // namespace tessark
