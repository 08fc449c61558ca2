// tessark run: builds a scene and drives it frame by frame, as a host's
// main loop does, printing the script channels' values.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <limits>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "engine/Engine.h"
#include "engine/TickClock.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/FileWatch.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/LoadedFiles.h"
#include "tools/tessark/RunHooks.h"
#include "tools/tessark/SceneLoader.h"
#include "tools/tessark/StatusArea.h"
#include "tools/tessark/ValueOutput.h"
#include "tools/tessark/ValuePlot.h"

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
    "Time is simulated: frame n starts at tick n * 1000 / fps milliseconds\n"
    "(k.GetTick()), so a scene gives the same values on every run.\n"
    "\n"
    "Options:\n"
    "  --frames N      run N frames (default 1; 0 builds the scene only)\n"
    "  --call NAME     call this channel every frame (group/name, or name when\n"
    "                  it is unique); may be given more than once\n"
    "  --fps N         frames per second of the simulated time (default 60)\n"
    "  --realtime      pace the frames at the fps and use the wall clock\n"
    "  --watch         run in real time until interrupted (Ctrl-C), or for\n"
    "                  --frames N; a changed script file, or a file a script\n"
    "                  loaded (require, dofile, loadfile), is set anew in every\n"
    "                  channel that runs or loaded it, a changed scene is built\n"
    "                  again; on a terminal, status lines at the bottom show\n"
    "                  each script channel's state and reloads\n"
    "  --format F      the value table as 'table' (default), 'csv' or 'json'\n"
    "                  (one object a line, the channels' labels as keys)\n"
    "  --output FILE, -o FILE\n"
    "                  write the value table (and the profile) to FILE\n"
    "                  instead of stdout\n"
    "  --quiet         print no value table: stdout is the scripts' alone\n"
    "  --plot FILE.svg draw every script channel's value over the frames as a\n"
    "                  chart (the least and greatest value of each pixel\n"
    "                  column, so any number of frames gives the same size);\n"
    "                  with --watch, over the last 60 seconds of frames (60 *\n"
    "                  fps, at most 36000), the file rewritten up to four\n"
    "                  times a second and once at the end\n"
    "  --plot-channels GROUP/NAME,...\n"
    "                  draw only these script channels\n"
    "  --messages all|errors|none\n"
    "                  which of the engine's messages to show on stderr\n"
    "                  (default all; errors: the script-error and load-error\n"
    "                  outputs and scripts that did not start)\n"
    "  --profile       print, per script channel, the number of value requests\n"
    "                  and calls and their mean and longest time\n"
    "  --time-limit SECONDS\n"
    "                  stop a script call that runs longer (default 10, 0 none)\n"
    "  --memory-limit MIB\n"
    "                  refuse a script state more memory (default 0: none)\n"
    "  --no-traceback  show a script's error without the Lua traceback\n"
    "  --save-project FILE\n"
    "                  after the last frame, write the engine as the scripts\n"
    "                  left it (every group, the array tables) to FILE, for\n"
    "                  'tessark dump'\n"
    "  --plugins DIR   load the plug-ins from DIR (default: ../lib/tessark next\n"
    "                  to the executable)\n"
    "  --help, -h      show this text\n"
    "\n"
    "A value request or a call that fails is reported once per channel, on\n"
    "stderr, at the script's file and line.\n"
    "\n"
    "Ctrl-C ends a run cleanly: the profile, the plot and the project are\n"
    "written for the frames that ran.\n"
    "\n"
    "Exit status: 0 success, 1 a script did not start, a value request or a\n"
    "call failed, a script error was shown or a file could not be written, 2 a\n"
    "mistake in the command line or the scene.\n";

struct RunOptions {
    std::string scenePath;
    std::string plugins;
    std::vector<std::string> callNames;
    long frames = 1;
    bool framesGiven = false;
    long fps = 60;
    bool watch = false;
    bool realtime = false;
    bool quiet = false;
    bool profile = false;
    ValueFormat format = ValueFormat::Table;
    std::string outputPath;
    std::string plotPath;
    std::vector<std::string> plotChannels;   // as given; none: every script channel
    std::string projectPath;
    MessageShowing messages = MessageShowing::All;
    ScriptShowing showing;
    GuardOptions guards;
};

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

// A script channel of the value table.
struct Column {
    size_t channel;   // position in the scene's channels
    Timing value;
    Timing call;
    bool valueFailed = false;   // reported once per channel
    bool callFailed = false;
    // The channel's error text when last looked at: a failed request or
    // call gives it a new one, a success leaves it (so nothing is copied
    // for a request that succeeds).
    std::string lastError;
    // The status line's: the last failure as shown (file:line), or "" while
    // the script runs without one.
    std::string shownError;
};

double MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The progress of the queued loader on a terminal, on one line that is
// cleared before anything else is printed.
class ProgressLine {
public:
    explicit ProgressLine(Orv_Engine& engine) : engine_(engine), enabled_(StderrIsAnsiTerminal()) {}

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
    // A terminal that is "dumb" (an editor's output pane) shows the
    // carriage return and the clearing sequence as they are.
    static bool StderrIsAnsiTerminal() {
        if (isatty(STDERR_FILENO) != 1) return false;
        const char* term = std::getenv("TERM");
        return !(term && std::strcmp(term, "dumb") == 0);
    }

    Orv_Engine& engine_;
    bool enabled_;
    bool shown_ = false;
};

std::string FormatTime(const Timing& t, bool mean) {
    if (t.calls == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mean ? t.totalUs / double(t.calls) : t.maxUs);
    return text;
}

void PrintProfile(FILE* out, const BuiltScene& scene, const std::vector<Column>& columns) {
    std::vector<std::vector<std::string>> rows = {
        {"channel", "value requests", "request mean us", "request max us", "calls", "call mean us", "call max us"}};
    for (const Column& c : columns)
        rows.push_back({scene.channels[c.channel].label, std::to_string(c.value.calls), FormatTime(c.value, true),
                        FormatTime(c.value, false), std::to_string(c.call.calls), FormatTime(c.call, true),
                        FormatTime(c.call, false)});
    PrintAligned(out, rows);
}

int ReadRunOptions(ArgReader& reader, RunOptions* options, bool* helped) {
    std::string value;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kRunHelp, stdout);
            *helped = true;
            return kExitOk;
        }
        if (reader.Flag("--quiet")) options->quiet = true;
        else if (reader.Flag("--profile")) options->profile = true;
        else if (reader.Flag("--realtime")) options->realtime = true;
        else if (reader.Flag("--watch")) options->watch = true;
        else if (ReadShowingOption(reader, &options->showing)) {
        } else if (ReadGuardOption(reader, &options->guards)) {
        } else if (reader.Option("--frames", &value)) {
            if (!ParseInt(value, 0, 1L << 40, &options->frames))
                reader.SetError("--frames: '" + value + "' is not a number of frames");
            options->framesGiven = true;
        } else if (reader.Option("--fps", &value)) {
            if (!ParseInt(value, 1, 10000, &options->fps))
                reader.SetError("--fps: '" + value + "' is not a number of frames per second (1 to 10000)");
        } else if (reader.Option("--format", &value)) {
            if (value == "table") options->format = ValueFormat::Table;
            else if (value == "csv") options->format = ValueFormat::Csv;
            else if (value == "json") options->format = ValueFormat::Json;
            else reader.SetError("--format: '" + value + "' is not a format (table, csv or json)");
        } else if (reader.Option("--output", &options->outputPath) || reader.Option("-o", &options->outputPath)) {
            if (options->outputPath.empty()) reader.SetError("--output: no file given");
        } else if (reader.Option("--plot", &options->plotPath)) {
            if (options->plotPath.empty()) reader.SetError("--plot: no file given");
            else if (options->plotPath.size() < 5 ||
                     options->plotPath.compare(options->plotPath.size() - 4, 4, ".svg") != 0)
                reader.SetError("--plot: '" + options->plotPath + "' does not end in .svg (the chart is an SVG file)");
        } else if (reader.Option("--plot-channels", &value)) {
            for (size_t from = 0; from <= value.size();) {
                const size_t comma = std::min(value.find(',', from), value.size());
                if (comma > from) options->plotChannels.push_back(value.substr(from, comma - from));
                from = comma + 1;
            }
            if (options->plotChannels.empty()) reader.SetError("--plot-channels: no channel given");
        } else if (ReadMessagesOption(reader, &options->messages)) {
        } else if (reader.Option("--call", &value)) {
            options->callNames.push_back(value);
        } else if (reader.Option("--plugins", &options->plugins)) {
        } else if (reader.Option("--save-project", &options->projectPath)) {
            if (options->projectPath.empty()) reader.SetError("--save-project: no file given");
        } else if (!reader.Failed()) {
            if (!reader.Operand(&value)) break;
            if (!options->scenePath.empty())
                reader.SetError("more than one scene: '" + options->scenePath + "' and '" + value + "'");
            options->scenePath = value;
        }
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (options->scenePath.empty()) return reader.Usage("no scene given");
    if (!options->plotChannels.empty() && options->plotPath.empty())
        return reader.Usage("--plot-channels: no --plot FILE.svg to draw them in");
    return kExitOk;
}

// One run of a built scene: the frames, the value table, the plot's values
// and the profile.
class SceneRun {
public:
    // `plotted`: the scene channels drawn, or none for every script channel.
    SceneRun(const RunOptions& options, Host& host, BuiltScene& scene, ValueWriter* writer, PlotData* plot,
             const std::set<size_t>& plotted)
        : options_(options), host_(host), scene_(scene), engine_(host.Engine()), progress_(engine_), writer_(writer),
          plot_(plot) {
        for (size_t i = 0; i < scene_.channels.size(); ++i)
            if (scene_.channels[i].kind == ChannelKind::Lua) {
                const SceneChannel& entry = scene_.channels[i];
                columns_.push_back(Column{i, {}, {}, false, false, {}, {}});
                labels_.push_back(entry.label);
                if (Kel_Lua* lua = ScriptAt(i)) columns_.back().lastError = TextOf(lua->GetError());
                if (!entry.started) columns_.back().shownError = host_.Shown(entry.startError, &entry.name, &entry.origin);
            }
        columnOf_.assign(scene_.channels.size(), -1);
        for (size_t c = 0; c < columns_.size(); ++c) columnOf_[columns_[c].channel] = int(c);
        cells_.resize(columns_.size());
        if (plot_)
            for (size_t c = 0; c < columns_.size(); ++c)
                series_.push_back(plotted.empty() || plotted.count(columns_[c].channel) ? int(plot_->SeriesOf(labels_[c]))
                                                                                        : -1);
    }

    void Call(const std::set<size_t>& called) { called_ = called; }

    void Header() {
        if (writer_) writer_->Header(labels_);
    }

    void Frame(long frame) {
        progress_.Clear();
        engine_.DeliverFrameEvent(uint64_t(frame));
        host_.TakeMessages();
        for (size_t c = 0; c < columns_.size(); ++c) RequestValue(columns_[c], cells_[c]);
        for (size_t i : called_) CallChannel(i);
        if (writer_) writer_->Row(frame, cells_);
        if (plot_)
            for (size_t c = 0; c < columns_.size(); ++c)
                if (series_[c] >= 0) plot_->Add(size_t(series_[c]), frame, cells_[c]);
        progress_.Show();
    }

    // Sets a script channel's script as the script editor does: a fresh
    // state; a failed start is shown, and the run goes on.
    void SetScript(size_t channel, const std::string& text) {
        SceneChannel& entry = scene_.channels[channel];
        Kel_Lua* lua = ScriptAt(channel);
        if (!lua) return;
        StartScript(engine_, *lua, text, entry);
        host_.TakeMessages(&entry.name, &entry.origin);
        if (!entry.started) ReportStartFailure(host_, entry, options_.showing);
        // The new script's failures are reported afresh.
        if (const int at = columnOf_[channel]; at >= 0) {
            Column& column = columns_[size_t(at)];
            column.valueFailed = column.callFailed = false;
            column.lastError = TextOf(lua->GetError());
            column.shownError = entry.started ? "" : host_.Shown(entry.startError, &entry.name, &entry.origin);
        }
    }

    // One line a script channel: ok or its last failure, and how often its
    // script was set anew.
    std::vector<std::string> StatusLines(const std::map<std::string, long>& reloads) const {
        std::vector<std::string> lines;
        for (size_t c = 0; c < columns_.size(); ++c) {
            const auto found = reloads.find(labels_[c]);
            const long count = found == reloads.end() ? 0 : found->second;
            // A failure of several lines (a module that did not load) on one.
            std::string error;
            for (char ch : columns_[c].shownError) {
                const bool space = ch == '\n' || ch == '\t' || ch == ' ';
                if (!space) error += ch;
                else if (!error.empty() && error.back() != ' ') error += ' ';
            }
            lines.push_back(labels_[c] + "  " + (error.empty() ? "ok" : error) + "  (" + std::to_string(count) +
                            (count == 1 ? " reload)" : " reloads)"));
        }
        return lines;
    }

    void End() { progress_.Clear(); }

    bool Failed() const {
        return std::any_of(columns_.begin(), columns_.end(), [](const Column& c) { return c.valueFailed || c.callFailed; });
    }

    const std::vector<Column>& Columns() const { return columns_; }

private:
    static std::string TextOf(const char* text) { return text ? text : ""; }

    Kel_Lua* ScriptAt(size_t i) {
        Orv_Channel* channel = scene_.Resolve(engine_, scene_.channels[i]);
        if (!channel || channel->GetChannelType().typeGuid != guids::LuaScriptType) return nullptr;
        // Reached through the object's table of virtual operations only.
        return static_cast<Kel_Lua*>(channel);
    }

    // Whether the channel's error text is new since the column last looked;
    // takes the new text.
    static bool ErrorChanged(Column& column, Kel_Lua* lua) {
        const char* now = lua->GetError();
        if (std::strcmp(now ? now : "", column.lastError.c_str()) == 0) return false;
        column.lastError = TextOf(now);
        return true;
    }

    void RequestValue(Column& column, ValueCell& cell) {
        const SceneChannel& entry = scene_.channels[column.channel];
        Kel_Lua* lua = ScriptAt(column.channel);
        cell.present = lua != nullptr;
        if (!lua) return;
        if (options_.profile) {
            const auto start = std::chrono::steady_clock::now();
            cell.value = lua->GetFloat();
            column.value.Add(MicrosecondsSince(start));
        } else {
            cell.value = lua->GetFloat();
        }
        // A failed value request gives 0 and a new error text.
        const bool failed = cell.value == 0.0f && ErrorChanged(column, lua);
        if (failed && entry.started) column.shownError = host_.Shown(column.lastError, &entry.name, &entry.origin);
        if (failed && !column.valueFailed && entry.started) {
            column.valueFailed = true;
            progress_.Clear();
            host_.TakeMessages(&entry.name, &entry.origin);
            ShowScriptFailure(host_, entry, "GetValue failed", lua, options_.showing);
        }
        host_.TakeMessages(&entry.name, &entry.origin);
    }

    void CallChannel(size_t i) {
        const SceneChannel& entry = scene_.channels[i];
        Orv_Channel* channel = scene_.Resolve(engine_, entry);
        if (!channel) return;
        const int at = columnOf_[i];
        Column* column = at >= 0 ? &columns_[size_t(at)] : nullptr;
        const size_t reportsBefore = engine_.scriptErrorMessage.GetShown().size();
        if (options_.profile) {
            const auto start = std::chrono::steady_clock::now();
            channel->CallChannel();
            if (column) column->call.Add(MicrosecondsSince(start));
        } else {
            channel->CallChannel();
        }
        Kel_Lua* lua = column ? ScriptAt(i) : nullptr;
        // The plug-in reports a failed call once per state on the
        // script-error output; when it could not (memory short), the tool
        // says so itself, once per channel.
        const bool changed = lua && ErrorChanged(*column, lua);
        if (changed && entry.started) column->shownError = host_.Shown(column->lastError, &entry.name, &entry.origin);
        if (changed && !column->callFailed && entry.started) {
            column->callFailed = true;
            progress_.Clear();
            const bool reported = engine_.scriptErrorMessage.GetShown().size() != reportsBefore;
            host_.TakeMessages(&entry.name, &entry.origin);
            if (!reported || !host_.EchoesScriptErrors())
                ShowScriptFailure(host_, entry, "CallChannel failed", lua, options_.showing);
            else ShowTraceback(host_, entry, lua, options_.showing);
            host_.NoteScriptError();
        }
        host_.TakeMessages(&entry.name, &entry.origin);
    }

    const RunOptions& options_;
    Host& host_;
    BuiltScene& scene_;
    Orv_Engine& engine_;
    ProgressLine progress_;
    ValueWriter* writer_;
    PlotData* plot_;
    std::vector<Column> columns_;
    std::vector<int> columnOf_;   // per scene channel: its column, or -1
    std::vector<std::string> labels_;
    std::vector<ValueCell> cells_;
    std::vector<int> series_;   // per column: its series in the plot, or -1 when not drawn
    std::set<size_t> called_;
};

// The file the value table goes to; stdout unless --output names one.
class OutputFile {
public:
    bool Open(const std::string& path, std::string* reason) {
        if (path.empty()) return true;
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) *reason = std::strerror(errno);
        return file_ != nullptr;
    }
    ~OutputFile() {
        if (file_) std::fclose(file_);
    }
    // False with the reason when what was written did not reach the file.
    bool Close(std::string* reason) {
        if (!file_) return true;
        const bool ok = std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok || !closed) *reason = std::strerror(errno);
        return ok && closed;
    }
    FILE* Get() const { return file_ ? file_ : stdout; }

private:
    FILE* file_ = nullptr;
};

// What a watched run's plot shows and how often it is rewritten: enough to
// follow a change, while the cost of a rewrite stays the same however long
// the scene runs.
constexpr long kWatchedPlotSeconds = 60;
// At a high --fps the window holds at most this many frames (60 s at 600
// fps), so that each rewrite stays a chart a browser opens at once.
constexpr long kWatchedPlotMostFrames = 36000;
constexpr std::chrono::milliseconds kWatchedPlotInterval{250};

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C (and SIGTERM) end the run after the frame: what is written at the
// end is written. A second one ends the tool at once.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A scene built in an engine of its own: made anew when a watched scene
// file changes.
struct Session {
    SceneDescription described;
    std::set<size_t> called;
    std::set<size_t> plotted;   // the channels --plot-channels names; none: all
    std::unique_ptr<Host> host;
    BuiltScene scene;
    std::unique_ptr<SceneRun> run;
    bool startFailed = false;
};

// Reads the scene, the channels to call and those to draw; kExitOk or the
// status to end with (the mistake printed).
int ReadSession(const RunOptions& options, Session* session) {
    if (int status = ReadScene(options.scenePath, &session->described); status != kExitOk) return status;
    const std::vector<SceneChannel> listed = ListSceneChannels(session->described);
    for (const std::string& name : options.callNames) {
        std::string reason;
        const int at = FindSceneChannel(listed, name, &reason);
        if (at < 0) return UsageMistake("run", "--call: " + reason);
        session->called.insert(size_t(at));
    }
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].callEachFrame) session->called.insert(i);
    for (const std::string& name : options.plotChannels) {
        std::string reason;
        const int at = FindSceneChannel(listed, name, &reason);
        if (at < 0) return UsageMistake("run", "--plot-channels: " + reason);
        if (listed[size_t(at)].kind != ChannelKind::Lua)
            return UsageMistake("run", "--plot-channels: '" + name + "' is not a script channel");
        session->plotted.insert(size_t(at));
    }
    return kExitOk;
}

// Builds the session's scene in a new engine; `afterStart` is called after
// each script's start with its position among the scene's channels.
int StartSession(const RunOptions& options, Session* session, ValueWriter* writer, PlotData* plot,
                 const std::function<void(size_t)>& afterStart = {}) {
    session->host = std::make_unique<Host>();
    session->host->FilterMessages(options.messages);
    // The scripts start in scene order: the n-th start is the n-th script channel.
    std::vector<size_t> scripts;
    const std::vector<SceneChannel> listed = ListSceneChannels(session->described);
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].kind == ChannelKind::Lua) scripts.push_back(i);
    size_t started = 0;
    if (int status = StartEchoedScene(*session->host, options.plugins, session->described, &session->scene,
                                      &session->startFailed, options.showing,
                                      [&](const SceneChannel&) {
                                          if (afterStart && started < scripts.size()) afterStart(scripts[started]);
                                          ++started;
                                      });
        status != kExitOk)
        return status;
    session->run = std::make_unique<SceneRun>(options, *session->host, session->scene, writer, plot, session->plotted);
    session->run->Call(session->called);
    return kExitOk;
}

// The changes a watched scene takes between frames. The watcher keeps, for
// each file it watches, the channels that run it or whose state loaded it
// (require, dofile, loadfile): a changed scene file is read and built
// again; any other changed file is set anew, as the script editor does, in
// each channel of its own. A file that cannot be read yet (a save in
// progress) changes nothing: the next change is taken. When inotify lost
// changes (its queue ran over), the scene is built again.
class Watcher {
public:
    Watcher(const RunOptions& options, FileWatch& files)
        : options_(options), files_(files), scene_(WatchedPath(options.scenePath)) {}

    // Starts the session's scene, noting what each script's start loaded.
    int Start(Session& session, ValueWriter* writer, PlotData* plot) {
        users_.clear();
        session_ = &session;
        const std::vector<SceneChannel> listed = ListSceneChannels(session.described);
        scripts_.assign(listed.size(), {});
        size_t i = 0;
        for (const GroupDescription& group : session.described.groups)
            for (const ChannelDescription& channel : group.channels) {
                if (channel.kind == ChannelKind::Lua && !channel.scriptPath.empty()) {
                    scripts_[i] = WatchedPath(channel.scriptPath);
                    users_[scripts_[i]].insert(i);
                }
                ++i;
            }
        TakeLoadedFiles();   // none of this scene's
        const int status = StartSession(options_, &session, writer, plot, [&](size_t channel) { NoteLoaded(channel); });
        Rewatch();
        return status;
    }

    // After a frame: the files the scripts loaded while it ran.
    void TakeLoaded() {
        if (NoteLoaded(kNoChannel)) Rewatch();
    }

    // Applies the changes that came since the last call; `anyFailed` notes
    // the failures of a scene that is replaced.
    void TakeChanges(Session& session, ValueWriter* writer, PlotData* plot, bool* anyFailed) {
        bool overflowed = false;
        const std::vector<std::string> changed = files_.TakeChanges(&overflowed);
        if (changed.empty() && !overflowed) return;
        if (overflowed || std::find(changed.begin(), changed.end(), scene_) != changed.end()) {
            Rebuild(session, writer, plot, anyFailed, overflowed);
            return;
        }
        if (!session.run) return;
        // Each channel once, in scene order, for all the files it uses that changed.
        std::map<size_t, std::string> reloaded;   // channel -> the first changed file it uses
        for (const std::string& path : changed)
            if (const auto found = users_.find(path); found != users_.end())
                for (size_t channel : found->second) reloaded.emplace(channel, path);
        for (const auto& [channel, path] : reloaded) Reload(session, channel, path);
        TakeLoaded();
    }

    const std::map<std::string, long>& Reloads() const { return reloads_; }

private:
    static constexpr size_t kNoChannel = size_t(-1);

    // A script channel's script set anew, from its file or the scene's source.
    void Reload(Session& session, size_t channel, const std::string& changedPath) {
        const ChannelDescription* described = DescriptionOf(session.described, channel);
        if (!described) return;
        std::string text = described->source;
        if (!scripts_[channel].empty()) {
            std::string reason;
            std::optional<std::string> read = ReadWholeFile(scripts_[channel], &reason);
            if (read && ZeroByteMistake(*read, scripts_[channel])) reason = "it has a zero byte", read.reset();
            if (!read) {
                std::fprintf(stderr, "tessark: cannot read script file '%s' (%s): the running script stays\n",
                             ShownPath(scripts_[channel]).c_str(), reason.c_str());
                return;
            }
            text = std::move(*read);
        }
        const SceneChannel& entry = session.scene.channels[channel];
        std::fprintf(stderr, "tessark: %s changed: %s runs %s anew\n", ShownPath(changedPath).c_str(),
                     entry.label.c_str(), changedPath == scripts_[channel] ? "it" : "its script");
        // What it loaded before is no longer its own; its new start says anew.
        for (auto& [path, users] : users_)
            if (path != scripts_[channel]) users.erase(channel);
        TakeLoadedFiles();
        session.run->SetScript(channel, text);
        NoteLoaded(channel);
        ++reloads_[entry.label];
    }

    void Rebuild(Session& session, ValueWriter* writer, PlotData* plot, bool* anyFailed, bool overflowed) {
        Session next;
        if (ReadSession(options_, &next) != kExitOk) {
            std::fprintf(stderr, "tessark: the scene stays as it was until the next change\n");
            return;
        }
        if (session.run) session.run->End();
        *anyFailed = *anyFailed || (session.run && session.run->Failed()) || session.startFailed ||
                     (session.host && session.host->ScriptErrorShown());
        // One engine at a time: the old one goes before the new one is made.
        session.run.reset();
        session.host.reset();
        session = std::move(next);
        if (overflowed)
            std::fprintf(stderr, "tessark: changes were lost (too many at once): the scene is built again\n");
        else
            std::fprintf(stderr, "tessark: %s changed: the scene is built again\n", options_.scenePath.c_str());
        for (const SceneChannel& channel : ListSceneChannels(session.described))
            if (channel.kind == ChannelKind::Lua) ++reloads_[channel.label];
        if (Start(session, writer, plot) != kExitOk) {
            session.run.reset();
            std::fprintf(stderr, "tessark: the scene waits for the next change\n");
        } else if (session.run) {
            session.run->Header();
        }
    }

    static const ChannelDescription* DescriptionOf(const SceneDescription& described, size_t channel) {
        size_t i = 0;
        for (const GroupDescription& group : described.groups)
            for (const ChannelDescription& one : group.channels)
                if (i++ == channel) return &one;
        return nullptr;
    }

    // The registry of each script channel's running state.
    std::map<const void*, size_t> LiveStates() const {
        std::map<const void*, size_t> states;
        if (!session_ || !session_->host) return states;
        for (size_t i = 0; i < session_->scene.channels.size(); ++i) {
            const SceneChannel& entry = session_->scene.channels[i];
            if (entry.kind != ChannelKind::Lua) continue;
            Orv_Channel* channel = session_->scene.Resolve(session_->host->Engine(), entry);
            if (!channel || channel->GetChannelType().typeGuid != guids::LuaScriptType) continue;
            if (lua_State* L = static_cast<Kel_Lua*>(channel)->GetLuaState()) states[LoadedFileState(L)] = i;
        }
        return states;
    }

    // Gives each file loaded since the last look to the channel whose state
    // loaded it, or to `starting` (a start that failed has no state left);
    // true when a file is watched that was not before.
    bool NoteLoaded(size_t starting) {
        const std::vector<LoadedFile> loaded = TakeLoadedFiles();
        if (loaded.empty()) return false;
        // While a script starts, only its own top-level code runs.
        const std::map<const void*, size_t> states = starting == kNoChannel ? LiveStates() : std::map<const void*, size_t>{};
        bool added = false;
        for (const LoadedFile& file : loaded) {
            size_t channel = starting;
            if (const auto found = states.find(file.state); found != states.end()) channel = found->second;
            if (channel == kNoChannel) continue;
            std::set<size_t>& users = users_[WatchedPath(file.path)];
            added = users.empty() || added;
            users.insert(channel);
        }
        return added;
    }

    void Rewatch() {
        std::vector<std::string> paths = {scene_};
        for (const auto& [path, users] : users_)
            if (!users.empty()) paths.push_back(path);
        files_.WatchOnly(paths);
    }

    const RunOptions& options_;
    FileWatch& files_;
    const std::string scene_;   // the scene file, as watched
    Session* session_ = nullptr;
    std::vector<std::string> scripts_;               // per scene channel: its script file as watched, or ""
    std::map<std::string, std::set<size_t>> users_;   // watched file -> the channels that run or loaded it
    std::map<std::string, long> reloads_;             // by channel label: how often set anew
};

// Waits until the deadline or an interruption; changes to watched files
// wait in their queue for the next frame.
void WaitUntil(std::chrono::steady_clock::time_point deadline, const FileWatch* files) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || interrupted) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (!files) {
            struct timespec pause {0, long(std::min<long long>(left, 1000)) * 1000000L};
            nanosleep(&pause, nullptr);   // an interruption ends it early
            continue;
        }
        pollfd wait{files->Descriptor(), POLLIN, 0};
        // Readable at once while changes wait: sleep out the frame instead.
        if (poll(&wait, 1, 0) > 0) {
            struct timespec pause {0, long(std::min<long long>(left, 1000)) * 1000000L};
            nanosleep(&pause, nullptr);   // an interruption ends it early
            continue;
        }
        poll(&wait, 1, int(std::min<long long>(left, 1000)));
    }
}

// The run, with the hooks of a command that drives it (RunHooks.h) or none.
int RunScene(const std::vector<std::string>& args, const RunHooks* hooks) {
    ArgReader reader("run", args);
    RunOptions options;
    bool helped = false;
    if (int status = ReadRunOptions(reader, &options, &helped); status != kExitOk || helped) return status;

    Session session;
    if (int status = ReadSession(options, &session); status != kExitOk) return status;

    OutputFile output;
    std::string reason;
    if (!output.Open(options.outputPath, &reason)) {
        std::fprintf(stderr, "tessark run: cannot write '%s': %s\n", options.outputPath.c_str(), reason.c_str());
        return kExitFailed;
    }
    // A plot that could not be written is said before the frames run, not after.
    if (const std::string why = WriteFailureReason(options.plotPath); !options.plotPath.empty() && !why.empty()) {
        std::fprintf(stderr, "tessark run: --plot: cannot write '%s'%s\n", options.plotPath.c_str(), why.c_str());
        return kExitFailed;
    }
    FileWatch files;
    if (options.watch && !files.Ready(&reason)) {
        std::fprintf(stderr, "tessark run: --watch: %s\n", reason.c_str());
        return kExitFailed;
    }

    ApplyGuards(options.guards);
    // The scripts' top-level code runs at tick 0.
    const bool realtime = (options.realtime || options.watch) && !hooks;
    if (realtime) UseEngineClock();
    else SetSimulatedTick(0);

    std::unique_ptr<ValueWriter> writer = options.quiet ? nullptr : MakeValueWriter(options.format, output.Get());
    PlotData plotData(options.watch ? std::min(kWatchedPlotSeconds * options.fps, kWatchedPlotMostFrames) : 0);
    RewritePacer plotPacer(kWatchedPlotInterval);
    PlotData* plot = options.plotPath.empty() ? nullptr : &plotData;
    Watcher watcher(options, files);
    if (options.watch) {
        NoteLoadedFiles();
        if (int status = watcher.Start(session, writer.get(), plot); status != kExitOk) return status;
    } else if (int status = StartSession(options, &session, writer.get(), plot); status != kExitOk) {
        return status;
    }
    CatchInterrupts();
    // The status lines of a watched run, on a terminal that shows the table.
    std::unique_ptr<StatusArea> status;
    if (options.watch && options.format == ValueFormat::Table && options.outputPath.empty() && StatusArea::Possible())
        status = std::make_unique<StatusArea>(stdout);

    // A watched scene runs until it is interrupted, or for --frames N when given.
    const long frames = options.watch && !options.framesGiven ? std::numeric_limits<long>::max() : options.frames;
    bool earlierFailed = false;
    if (frames > 0 && session.run) session.run->Header();
    const double frameMs = 1000.0 / double(options.fps);
    const auto started = std::chrono::steady_clock::now();
    for (long frame = 1; frame <= frames && !interrupted; ++frame) {
        if (realtime)
            WaitUntil(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double, std::milli>(double(frame - 1) * frameMs)),
                      options.watch ? &files : nullptr);
        else
            SetSimulatedTick(double(frame) * frameMs);
        if (interrupted) break;
        if (options.watch && hooks && hooks->beforeChanges) hooks->beforeChanges();
        if (options.watch) watcher.TakeChanges(session, writer.get(), plot, &earlierFailed);
        if (hooks && !hooks->beforeFrame(session.host.get(), session.run ? &session.scene : nullptr)) break;
        if (session.run) session.run->Frame(frame);
        if (options.watch) watcher.TakeLoaded();
        if (status && session.run) status->Show(session.run->StatusLines(watcher.Reloads()));
        if (options.watch && plot && plotPacer.Due(std::chrono::steady_clock::now()))
            WritePlot(options.plotPath, options.scenePath, plot->Series(), double(options.fps), &reason);
    }
    if (session.run) session.run->End();
    if (status) status->End();
    bool writeFailed = false;
    if (options.profile && session.run) {
        if (!options.quiet && frames > 0) std::fputc('\n', output.Get());
        PrintProfile(output.Get(), session.scene, session.run->Columns());
    }
    if (plot && !WritePlot(options.plotPath, options.scenePath, plot->Series(), double(options.fps), &reason)) {
        std::fprintf(stderr, "tessark run: cannot write the plot to '%s': %s\n", options.plotPath.c_str(), reason.c_str());
        writeFailed = true;
    }
    // The engine as the scripts left it: every group (those the scripts
    // loaded too) and the array tables, for `tessark dump`.
    if (!options.projectPath.empty() && session.host && !session.host->Engine().SaveProject(options.projectPath.c_str())) {
        std::fprintf(stderr, "tessark: cannot write the project to '%s'%s\n", options.projectPath.c_str(),
                     WriteFailureReason(options.projectPath).c_str());
        writeFailed = true;
    }
    if (!output.Close(&reason)) {
        std::fprintf(stderr, "tessark run: cannot write '%s': %s\n", options.outputPath.c_str(), reason.c_str());
        writeFailed = true;
    }
    // What the engine showed after the last frame (saving the project).
    if (session.host) session.host->TakeMessages();
    const bool failed = earlierFailed || session.startFailed || (session.run && session.run->Failed()) ||
                        (session.host && session.host->ScriptErrorShown());
    return failed || writeFailed ? kExitFailed : kExitOk;
}

}  // namespace

int CommandRun(const std::vector<std::string>& args) { return RunScene(args, nullptr); }

int RunSceneWithHooks(const std::vector<std::string>& args, const RunHooks& hooks) { return RunScene(args, &hooks); }

}  // namespace tessark
