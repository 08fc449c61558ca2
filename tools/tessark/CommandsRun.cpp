// tessark run: builds a scene and drives it frame by frame, as a host's
// main loop does, printing the script channels' values.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

const char* const kRunHelp =
    "Usage: tessark run SCENE [options]\n"
    "\n"
    "Builds the scene and runs it frame by frame. Each frame delivers event 0\n"
    "(with the frame number) to the channels that asked for events, asks every\n"
    "script channel for its value, and calls the channels given with --call or\n"
    "marked 'call = true' in the scene. The values are printed as a table: one\n"
    "row a frame, one column a script channel (group/name). Messages of the\n"
    "engine's message outputs go to stderr, each after the name of its output.\n"
    "\n"
    "Options:\n"
    "  --frames N      run N frames (default 1; 0 builds the scene only)\n"
    "  --call NAME     call this channel every frame (group/name, or name when\n"
    "                  it is unique); may be given more than once\n"
    "  --quiet         print no value table\n"
    "  --profile       print, per script channel, the number of value requests\n"
    "                  and calls and their mean and longest time\n"
    "  --save-project FILE\n"
    "                  after the last frame, write the engine as the scripts\n"
    "                  left it (every group, the array tables) to FILE, for\n"
    "                  'tessark dump'\n"
    "  --plugins DIR   load the plug-ins from DIR (default: ../lib/tessark next\n"
    "                  to the executable)\n"
    "  --help          show this text\n"
    "\n"
    "A value request that fails is reported once per channel, on stderr.\n"
    "\n"
    "Exit status: 0 success, 1 a script did not start, a value request failed\n"
    "or a script error was shown, 2 a mistake in the command line or the scene.\n";

struct Timing {
    long calls = 0;
    double totalUs = 0;
    double maxUs = 0;

    void Add(double us) {
        ++calls;
        totalUs += us;
        maxUs = std::max(maxUs, us);
    }
};

struct Column {
    size_t channel;   // position in the scene's channels
    size_t width;
    Timing value;
    Timing call;
    bool valueFailed = false;  // reported once per channel
};

// A failed value request gives 0 and leaves its reason as the channel's
// error text, which no success clears: a 0 whose text changed is a failure.
bool ValueRequestFailed(Kel_Lua* lua, float value, const std::string& textBefore) {
    if (value != 0.0f) return false;
    const char* after = lua->GetError();
    return after && textBefore != after;
}

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The progress of the queued loader on a terminal, on one line that is
// cleared before anything else is printed.
class ProgressLine {
public:
    explicit ProgressLine(Orv_Engine& engine) : engine_(engine), enabled_(isatty(STDERR_FILENO) == 1) {}

    void Show() {
        if (!enabled_) return;
        auto* loader = dynamic_cast<Kel_DynamicLuaLoading*>(engine_.GetUniqueChannelOfType(guids::QueuedLoaderType, 0));
        if (!loader) return;
        const float progress = loader->GetQueueProgress(nullptr);
        if (!(progress < 1.0f)) return;
        std::fprintf(stderr, "\rloading %3d%%", int(std::clamp(progress, 0.0f, 1.0f) * 100.0f));
        std::fflush(stderr);
        shown_ = true;
    }

    void Clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

private:
    Orv_Engine& engine_;
    bool enabled_;
    bool shown_ = false;
};

void PrintCell(const std::string& text, size_t width, bool last) {
    std::fputs(text.c_str(), stdout);
    if (!last)
        for (size_t n = text.size(); n < width + 2; ++n) std::fputc(' ', stdout);
}

std::string FormatValue(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", double(value));
    return text;
}

std::string FormatTime(const Timing& t, bool mean) {
    if (t.calls == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mean ? t.totalUs / double(t.calls) : t.maxUs);
    return text;
}

void PrintProfile(const BuiltScene& scene, const std::vector<Column>& columns) {
    const std::vector<std::string> header = {"channel", "values", "mean us", "max us", "calls", "mean us", "max us"};
    std::vector<std::vector<std::string>> rows;
    for (const Column& c : columns)
        rows.push_back({scene.channels[c.channel].label, std::to_string(c.value.calls), FormatTime(c.value, true),
                        FormatTime(c.value, false), std::to_string(c.call.calls), FormatTime(c.call, true),
                        FormatTime(c.call, false)});
    std::vector<size_t> widths;
    for (const std::string& h : header) widths.push_back(h.size());
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    auto print = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size(); ++i) PrintCell(row[i], widths[i], i + 1 == row.size());
        std::fputc('\n', stdout);
    };
    print(header);
    for (const auto& row : rows) print(row);
}

}  // namespace

int CommandRun(const std::vector<std::string>& args) {
    ArgReader reader("run", args);
    std::string scenePath, plugins, value, projectPath;
    std::vector<std::string> callNames;
    long frames = 1;
    bool quiet = false, profile = false;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help")) {
            std::fputs(kRunHelp, stdout);
            return kExitOk;
        }
        if (reader.Flag("--quiet")) quiet = true;
        else if (reader.Flag("--profile")) profile = true;
        else if (reader.Option("--frames", &value)) {
            if (!ParseInt(value, 0, 1L << 40, &frames)) reader.SetError("--frames: '" + value + "' is not a number of frames");
        } else if (reader.Option("--call", &value)) callNames.push_back(value);
        else if (reader.Option("--plugins", &plugins)) {
        } else if (reader.Option("--save-project", &projectPath)) {
            if (projectPath.empty()) reader.SetError("--save-project: no file given");
        } else if (!reader.Failed()) {
            if (!reader.Operand(&value)) break;
            if (!scenePath.empty()) reader.SetError("more than one scene: '" + scenePath + "' and '" + value + "'");
            scenePath = value;
        }
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (scenePath.empty()) return reader.Usage("no scene given");

    SceneDescription described;
    if (int status = ReadScene(scenePath, &described); status != kExitOk) return status;
    const std::vector<SceneChannel> listed = ListSceneChannels(described);
    std::set<size_t> called;
    for (const std::string& name : callNames) {
        std::string reason;
        const int at = FindSceneChannel(listed, name, &reason);
        if (at < 0) return reader.Usage("--call: " + reason);
        called.insert(size_t(at));
    }
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].callEachFrame) called.insert(i);

    Host host;
    BuiltScene scene;
    bool startFailed = false;
    if (int status = StartEchoedScene(host, plugins, described, &scene, &startFailed); status != kExitOk) return status;
    Orv_Engine& engine = host.Engine();

    std::vector<Column> columns;
    for (size_t i = 0; i < scene.channels.size(); ++i)
        if (scene.channels[i].kind == ChannelKind::Lua)
            columns.push_back(Column{i, std::max<size_t>(scene.channels[i].label.size(), 8), {}, {}});
    auto columnOf = [&](size_t channel) -> Column* {
        for (Column& c : columns)
            if (c.channel == channel) return &c;
        return nullptr;
    };

    if (!quiet && frames > 0) {
        PrintCell("frame", 5, columns.empty());
        for (size_t i = 0; i < columns.size(); ++i)
            PrintCell(scene.channels[columns[i].channel].label, columns[i].width, i + 1 == columns.size());
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    ProgressLine progress(engine);
    for (long frame = 1; frame <= frames; ++frame) {
        progress.Clear();
        engine.DeliverFrameEvent(uint64_t(frame));
        std::vector<std::string> values;
        for (Column& c : columns) {
            Orv_Channel* channel = scene.Resolve(engine, scene.channels[c.channel]);
            if (!channel || channel->GetChannelType().typeGuid != guids::LuaScriptType) {
                values.push_back("-");
                continue;
            }
            auto* lua = static_cast<Kel_Lua*>(channel);
            const char* before = lua->GetError();
            const std::string textBefore = before ? before : "";
            const auto start = std::chrono::steady_clock::now();
            const float v = lua->GetFloat();
            c.value.Add(MicrosecondsSince(start));
            values.push_back(FormatValue(v));
            if (!c.valueFailed && scene.channels[c.channel].started && ValueRequestFailed(lua, v, textBefore)) {
                c.valueFailed = true;
                progress.Clear();
                std::fprintf(stderr, "tessark: %s: GetValue failed: %s\n", scene.channels[c.channel].label.c_str(),
                             lua->GetError());
            }
        }
        for (size_t i : called) {
            Orv_Channel* channel = scene.Resolve(engine, scene.channels[i]);
            if (!channel) continue;
            const auto start = std::chrono::steady_clock::now();
            channel->CallChannel();
            if (Column* c = columnOf(i)) c->call.Add(MicrosecondsSince(start));
        }
        if (!quiet) {
            PrintCell(std::to_string(frame), 5, columns.empty());
            for (size_t i = 0; i < columns.size(); ++i) PrintCell(values[i], columns[i].width, i + 1 == columns.size());
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        host.TakeMessages();
        progress.Show();
    }
    progress.Clear();

    if (profile) {
        if (!quiet && frames > 0) std::fputc('\n', stdout);
        PrintProfile(scene, columns);
    }
    // The engine as the scripts left it: every group (those the scripts
    // loaded too) and the array tables, for `tessark dump`.
    bool saveFailed = false;
    if (!projectPath.empty() && !engine.SaveProject(projectPath.c_str())) {
        std::fprintf(stderr, "tessark: cannot write the project to '%s'\n", projectPath.c_str());
        saveFailed = true;
    }
    const bool valueFailed = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.valueFailed; });
    return startFailed || valueFailed || saveFailed || host.ScriptErrorShown() ? kExitFailed : kExitOk;
}

}  // namespace tessark
