// The debugger's session: the requests and events of the protocol around
// one run of a scene: tessark dap, a Debug Adapter Protocol server that runs
// a scene as `tessark run` does and lets an editor stop, step through and
// look into its scripts. The Lua side of the debugger is DapLuaHook.
#include "tools/tessark/Commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <map>
#include <set>

extern "C" {
#include <lua.h>
}

#include "engine/Engine.h"
#include "host/Guid.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/DapCodeLines.h"
#include "tools/tessark/DapLuaHook.h"
#include "tools/tessark/DapMessages.h"
#include "tools/tessark/DapTransport.h"
#include "tools/tessark/DapVariables.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/RunHooks.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

// Runs a scene under an editor's control. CommandDap opens the connection, captures the output and
// starts the reader; Session::Run then serves requests until the configuration is done, runs the
// scene with hooks and reports its end. During the run BeforeFrame takes requests between frames,
// while a stop enters Stopped, which serves them from inside the halted script call until resume_
// is set. Breakpoints are verified against the code of their files, and again when those files
// change. A pause also acts directly from the reader's thread.
const char* const kDapHelp =
    "Usage: tessark dap [--port N]\n"
    "\n"
    "Speaks the Debug Adapter Protocol: on stdin and stdout, or with --port on\n"
    "one connection to 127.0.0.1:N. An editor launches a scene with the options\n"
    "of 'run' (scene, frames, fps, call, timeLimit, memoryLimit, stopOnEntry)\n"
    "and stops, steps through and looks into its scripts. What the scripts\n"
    "print and the engine's messages come to the editor as output.\n"
    "\n"
    "Options:\n"
    "  --port N     listen on 127.0.0.1:N for one editor instead of stdin/stdout\n"
    "  --help, -h   show this text\n";

// The protocol is shown a single thread, so the threads answer and the stopped and continued
// events must all carry this same id.
constexpr int kThreadId = 1;

// Gives the spellings of a path one form, so that paths can be compared and used as map keys: from
// /a, "b/../c.lua" becomes "/a/c.lua". The work is on the text alone: links are not resolved and
// the file need not exist.
std::string Normalised(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    return absolute.lexically_normal().string();
}

// A launch argument as text for the run's command line: a number or a string.
bool ArgumentText(const Json& value, std::string* text) {
    if (value.is_number_integer()) *text = std::to_string(value.get<long long>());
    else if (value.is_number()) *text = Json(value.get<double>()).dump();
    else if (value.is_string()) *text = value.get<std::string>();
    else return false;
    return true;
}

// A name for a frame's function that Lua gives none: the main chunk, a
// global the channel calls (GetValue, CallChannel), or where it begins.
std::string FunctionName(lua_State* L, int level, const lua_Debug& ar) {
    if (ar.what && std::strcmp(ar.what, "main") == 0) return "main chunk";
    lua_Debug frame;
    std::string name = "function at line " + std::to_string(ar.linedefined);
    // The "f" option pushes the frame's function onto the stack, to be compared with the globals
    // below. When lua_getstack fails, nothing has been pushed yet.
    if (!lua_getstack(L, level, &frame) || !lua_getinfo(L, "f", &frame)) return name;
    /* stack: function, global */
    for (const char* global : {"GetValue", "CallChannel"}) {
        // A nil here would equal any global that is not defined and give the frame a wrong name.
        if (lua_isnil(L, -1)) break;
        lua_pushstring(L, global);
        lua_rawget(L, LUA_GLOBALSINDEX);  // raw: no script code runs
        const bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 1);
        if (same) {
            name = global;
            break;
        }
    }
    // Drops the function that lua_getinfo pushed, so that the halted script's stack is left as it
    // was found.
    lua_pop(L, 1);
    return name;
}

// One debugging run, from launch to disconnect. It owns neither the writer, the queue, the output
// capture nor the debugger; stop_, host_ and scene_ are borrowed pointers too, set back to null
// when the stop or the run is over.
class Session {
public:
    explicit Session(MessageWriter& out, RequestQueue& in, OutputCapture& output)
        : out_(out), in_(in), output_(output), debugger_(ScriptDebugger::Instance()) {}

    int Run();

private:
    // Starting lasts until Run is about to start the scene, and Ended begins when the scene has
    // returned. The pause request arms the debugger only while Running.
    enum class Phase { Starting, Running, Ended };

    // Takes requests until `until` holds or the input ends; waits up to
    // `waitMs` for each (-1: as long as it takes).
    void Serve(const std::function<bool()>& until, int waitMs);
    void Handle(const Incoming& item);
    void HandleRequest(const Json& request);
    void Launch(const Json& request);
    void SetBreakpoints(const Json& request);
    // The breakpoints that the editor set in a file, as it asked for them.
    struct FileBreakpoints {
        std::string given;                // the path as the editor gave it
        std::vector<Breakpoint> wanted;   // at the lines it asked for
        // Unset when the breakpoints stand in the scene's inline source, or when the file is
        // neither a channel's script nor a readable module next to the scene. ReverifyChangedFiles
        // passes over such files.
        std::optional<std::string> text;  // the script or module file they were verified against
        std::string stamp;                // its change time and size then
    };
    // Verifies the file's breakpoints against its code as it is now and
    // gives them to the debugger; returns them as the editor is shown them.
    Json VerifyBreakpoints(const std::string& path, FileBreakpoints* file);
    static std::string FileStamp(const std::string& path);
    // Before the changed files are set anew: the breakpoints of each one
    // whose text changed, verified anew and shown to the editor.
    void ReverifyChangedFiles();
    void SetExceptionBreakpoints(const Json& request);
    void StackTrace(const Json& request);
    void Evaluate(const Json& request);
    void SetVariable(const Json& request);
    void Go(const Json& request, StepMode mode);
    bool BeforeFrame(Host* host, BuiltScene* scene);
    void Stopped(const StopEvent& stop);
    // The frames of the stop: the stopped thread's from its first script
    // level, then those of the states whose calls it runs within (a
    // channel asked for its value by another channel's script).
    struct Frame {
        lua_State* L;
        int level;
    };
    const std::vector<Frame>& Frames();
    // The frame that the request's frameId names; false when none.
    bool FrameOf(const Json& arguments, Frame* frame);
    // The state that evaluations outside a stop run in: the channel named
    // by a leading "@group/name " in the expression, or the first script
    // channel with a state.
    lua_State* StateForEvaluation(std::string* expression, std::string* error);

    MessageWriter& out_;
    RequestQueue& in_;
    OutputCapture& output_;
    ScriptDebugger& debugger_;
    VariableStore variables_;

    Phase phase_ = Phase::Starting;
    // Set at the very end of Launch, so a launch that was refused may be sent again with other
    // arguments.
    bool launched_ = false;
    bool configured_ = false;
    bool ending_ = false;        // disconnect or terminate: the run ends at the next frame
    bool inputEnded_ = false;
    std::optional<Json> disconnect_;
    SceneDescription described_;
    std::vector<std::string> runArgs_;
    std::string pluginFile_;
    bool stopOnEntry_ = false;
    bool pacedFrames_ = false;   // no frame count: frames at the fps until the session ends
    double frameMs_ = 1000.0 / 60;
    std::chrono::steady_clock::time_point nextFrame_;
    Host* host_ = nullptr;
    BuiltScene* scene_ = nullptr;

    // Set only while Stopped serves requests. Null means that the scripts are not halted, and
    // handlers test it before they look into a frame.
    const StopEvent* stop_ = nullptr;
    // Filled by Frames at the first request that needs it and dropped when the stop ends. A
    // frameId is the index in here plus one.
    std::vector<Frame> frames_;
    // Kept so that Run's OnSourceSeen callback can show these breakpoints as verified once their
    // file turns up.
    std::map<std::string, Json> unverified_;  // by file: the breakpoints shown unverified
    std::map<std::string, FileBreakpoints> breakpointFiles_;  // by file
    // The choice that ends the current stop. Stopped empties it on entry and then waits until a
    // continue, a step, a disconnect or the end of the input fills it.
    std::optional<StepMode> resume_;
};

// The condition is tested before each wait, so once it holds, further requests stay queued for
// whoever serves next. With a wait of 0 the loop handles what is there and returns. The test of
// inputEnded_ keeps it from spinning, since Pop gives End at once every time after the stream has
// ended.
void Session::Serve(const std::function<bool()>& until, int waitMs) {
    while (!until() && !inputEnded_) {
        Incoming item;
        if (!in_.Pop(&item, waitMs)) return;
        Handle(item);
    }
}

void Session::Handle(const Incoming& item) {
    switch (item.kind) {
        case Incoming::Kind::End:
            inputEnded_ = true;
            ending_ = true;
            // Without this the stop would go on waiting for an editor that is gone.
            if (stop_ && !resume_) resume_ = StepMode::None;
            break;
        case Incoming::Kind::Damaged:
            out_.Fail(item.message, "malformed message: " + item.error);
            break;
        case Incoming::Kind::Request:
            // An argument of the wrong type makes the JSON library throw. Caught here, it costs
            // the editor one failed request and the session goes on.
            try {
                HandleRequest(item.message);
            } catch (const Json::exception& e) {
                out_.Fail(item.message, std::string("bad arguments: ") + e.what());
            }
            break;
    }
}

// CheckRequest has already made sure that "command" is a string; "arguments" may be absent and
// then reads as an empty object. Each branch answers the request itself, except disconnect, whose
// answer waits until the run is over.
void Session::HandleRequest(const Json& request) {
    const std::string command = request["command"];
    const Json arguments = request.value("arguments", Json::object());
    if (command == "initialize") {
        Json filters = Json::array(
            {{{"filter", "uncaught"},
              {"label", "Uncaught script errors"},
              {"description", "Stop where a script error ends a call into the script (GetValue, CallChannel, the main chunk)"},
              {"default", false}},
             {{"filter", "caught"},
              {"label", "Caught script errors"},
              {"description", "Stop where a script raises an error that pcall catches; the script then goes on as pcall gives"},
              {"default", false}}});
        out_.Respond(request, {{"supportsConfigurationDoneRequest", true},
                               {"supportsConditionalBreakpoints", true},
                               {"supportsHitConditionalBreakpoints", true},
                               {"supportsLogPoints", true},
                               {"supportsEvaluateForHovers", true},
                               {"supportsSetVariable", true},
                               {"supportsTerminateRequest", true},
                               {"exceptionBreakpointFilters", filters}});
        return;
    }
    if (command == "launch") return Launch(request);
    if (command == "setBreakpoints") return SetBreakpoints(request);
    if (command == "setExceptionBreakpoints") return SetExceptionBreakpoints(request);
    if (command == "configurationDone") {
        // Run starts the scene as soon as configured_ is set, so without this test it could start
        // with empty runArgs_.
        if (!launched_) return out_.Fail(request, "configurationDone before launch");
        configured_ = true;
        out_.Respond(request);
        return;
    }
    if (command == "threads") {
        out_.Respond(request, {{"threads", Json::array({{{"id", kThreadId}, {"name", "frame loop"}}})}});
        return;
    }
    if (command == "stackTrace") return StackTrace(request);
    if (command == "scopes") {
        Frame frame;
        if (!FrameOf(arguments, &frame)) return out_.Fail(request, "no such frame (the scripts are not stopped there)");
        out_.Respond(request, {{"scopes", variables_.Scopes(frame.L, frame.level)}});
        return;
    }
    if (command == "variables") {
        Json found;
        std::string error;
        // References last for one stop: Stopped clears the store when it ends, so outside a stop
        // there is nothing to look up.
        if (!stop_ || !variables_.Variables(arguments.value("variablesReference", 0), arguments.value("start", 0),
                                            arguments.value("count", 0), &found, &error))
            return out_.Fail(request, stop_ ? error : "the scripts are not stopped");
        out_.Respond(request, {{"variables", found}});
        return;
    }
    if (command == "setVariable") return SetVariable(request);
    if (command == "evaluate") return Evaluate(request);
    if (command == "continue") return Go(request, StepMode::None);
    if (command == "next") return Go(request, StepMode::Over);
    if (command == "stepIn") return Go(request, StepMode::In);
    if (command == "stepOut") return Go(request, StepMode::Out);
    if (command == "pause") {
        if (!stop_ && phase_ == Phase::Running) debugger_.Pause(StepMode::Pause);
        out_.Respond(request);
        return;
    }
    if (command == "disconnect" || command == "terminate") {
        ending_ = true;
        debugger_.Release();
        // Stopped is waiting inside a script call. It has to be let go for the run to reach its
        // next frame, where BeforeFrame sees ending_ and ends it.
        if (stop_ && !resume_) resume_ = StepMode::None;
        // A disconnect is answered when the run has ended.
        if (command == "disconnect") disconnect_ = request;
        else out_.Respond(request);
        return;
    }
    out_.Fail(request, "unknown request '" + command + "'");
}

// Turns the editor's arguments into a command line for the run and checks them, so that a mistake
// fails this request and not the later run. The scene does not start here: Run uses runArgs_ after
// configurationDone.
void Session::Launch(const Json& request) {
    if (launched_) return out_.Fail(request, "the session has launched already");
    const Json arguments = request.value("arguments", Json::object());
    const auto scene = arguments.find("scene");
    if (scene == arguments.end() || !scene->is_string() || scene->get<std::string>().empty())
        return out_.Fail(request, "launch needs \"scene\": the scene file to run");
    const std::string scenePath = *scene;
    SceneError error;
    std::optional<SceneDescription> parsed = ParseScene(scenePath, &error);
    if (!parsed) return out_.Fail(request, error.Text());
    described_ = std::move(*parsed);

    std::vector<std::string> args = {scenePath, "--watch", "--quiet"};
    std::string text;
    for (const auto& [key, option] : std::initializer_list<std::pair<const char*, const char*>>{
             {"frames", "--frames"}, {"fps", "--fps"}, {"timeLimit", "--time-limit"},
             {"memoryLimit", "--memory-limit"}, {"plugins", "--plugins"}}) {
        const auto value = arguments.find(key);
        // Absent and null both leave the option off the command line, so the run's own default
        // holds. A value such as "fps": 30 adds the two arguments --fps and 30.
        if (value == arguments.end() || value->is_null()) continue;
        if (!ArgumentText(*value, &text)) return out_.Fail(request, std::string("\"") + key + "\" must be a number");
        args.push_back(option);
        args.push_back(text);
    }
    if (const auto calls = arguments.find("call"); calls != arguments.end()) {
        // One name or a list is accepted: "a/b" is treated as ["a/b"], and each name gets a --call
        // of its own.
        const Json list = calls->is_array() ? *calls : Json::array({*calls});
        for (const Json& call : list) {
            if (!call.is_string()) return out_.Fail(request, "\"call\" must name channels (\"group/name\")");
            args.push_back("--call");
            args.push_back(call);
        }
    }
    // Only receives the parsed values for the range checks; the run is given the texts in args. A
    // value such as 30.5 is a number for ArgumentText but no integer, and is refused here.
    long number = 0;
    if (arguments.contains("frames") && !(ArgumentText(arguments["frames"], &text) && ParseInt(text, 0, 1L << 40, &number)))
        return out_.Fail(request, "\"frames\" must be a number of frames (0 or more)");
    if (arguments.contains("fps") && !(ArgumentText(arguments["fps"], &text) && ParseInt(text, 1, 10000, &number)))
        return out_.Fail(request, "\"fps\" must be a number of frames per second (1 to 10000)");
    const std::vector<SceneChannel> listed = ListSceneChannels(described_);
    // Looks up each --call name among the scene's channels. The bound i + 1 keeps the read of the
    // following argument inside the list.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        std::string reason;
        if (args[i] == "--call" && FindSceneChannel(listed, args[i + 1], &reason) < 0)
            return out_.Fail(request, "\"call\": " + reason);
    }
    // Without a frame count the run has no end of its own, and BeforeFrame holds each frame back
    // to the fps. With a count, BeforeFrame does not wait.
    pacedFrames_ = !arguments.contains("frames");
    if (arguments.contains("fps") && arguments["fps"].is_number() && arguments["fps"].get<double>() >= 1)
        frameMs_ = 1000.0 / arguments["fps"].get<double>();
    stopOnEntry_ = arguments.value("stopOnEntry", false);
    GuardOptions guards;
    if (arguments.contains("timeLimit")) ArgumentText(arguments["timeLimit"], &guards.timeLimit);
    if (arguments.contains("memoryLimit")) ArgumentText(arguments["memoryLimit"], &guards.memoryLimit);
    // The limit for evaluations stays at 10 seconds when the launch gives no timeLimit; otherwise
    // ParseDecimal puts the given number here.
    double limit = 10;
    if (!guards.timeLimit.empty() && !ParseDecimal(guards.timeLimit, 0, 1e9, &limit))
        return out_.Fail(request, "\"timeLimit\" must be a number of seconds (0 for none)");
    // Parsed only to check the range: ApplyGuards takes the text in guards.
    double memory = 0;
    if (!guards.memoryLimit.empty() && !ParseDecimal(guards.memoryLimit, 0, 1e9, &memory))
        return out_.Fail(request, "\"memoryLimit\" must be a number of MiB (0 for none)");
    debugger_.SetEvaluationLimit(limit);
    ApplyGuards(guards);
    const std::string plugins = arguments.value("plugins", std::string());
    pluginFile_ = (plugins.empty() ? DefaultPluginFolder() : plugins) + "/" + guids::LuaScriptTypeText + ".so";
    std::string reason;
    if (!debugger_.Attach(plugins, pluginFile_, &reason)) return out_.Fail(request, reason);
    for (const SceneChannel& channel : listed)
        if (channel.kind == ChannelKind::Lua)
            debugger_.AddChunk(channel.name, channel.origin.file, channel.origin.firstLine);
    runArgs_ = std::move(args);
    launched_ = true;
    out_.Respond(request);
    // Editors answer this event with their breakpoints and then configurationDone. It must come
    // after described_ is filled, since breakpoints are verified against that scene.
    out_.Event("initialized");
}

// The request holds the complete list for one file, so it replaces the earlier one. An empty list
// still passes through VerifyBreakpoints, which hands it to the debugger and so removes what was
// set, before the file's entry is erased.
void Session::SetBreakpoints(const Json& request) {
    const Json arguments = request.value("arguments", Json::object());
    const Json source = arguments.value("source", Json::object());
    const std::string given = source.value("path", std::string());
    if (given.empty()) return out_.Fail(request, "setBreakpoints needs source.path");
    const std::string path = Normalised(given);
    // Ids count up for as long as the process lives and are not used twice, so a later event
    // cannot be taken for one about an older breakpoint.
    static int nextId = 1;
    FileBreakpoints file;
    file.given = given;
    for (const Json& wanted : arguments.value("breakpoints", Json::array())) {
        Breakpoint breakpoint;
        breakpoint.id = nextId++;
        breakpoint.line = wanted.value("line", 0);
        breakpoint.condition = wanted.value("condition", std::string());
        breakpoint.hitCondition = wanted.value("hitCondition", std::string());
        breakpoint.logMessage = wanted.value("logMessage", std::string());
        file.wanted.push_back(std::move(breakpoint));
    }
    // Must come before the move into breakpointFiles_, because it fills in the text and stamp that
    // ReverifyChangedFiles compares.
    const Json shown = VerifyBreakpoints(path, &file);
    if (file.wanted.empty()) breakpointFiles_.erase(path);
    else breakpointFiles_[path] = std::move(file);
    out_.Respond(request, {{"breakpoints", shown}});
}

// Starts from the lines the editor asked for each time, not from those found at an earlier call,
// so breakpoints do not drift further down with every edit.
Json Session::VerifyBreakpoints(const std::string& path, FileBreakpoints* file) {
    // The lines with code: of each channel script that stands in the file
    // (its file as it is now, or the scene's inline source), or of the file
    // as a module.
    std::set<int> lines;
    std::string why;
    // True once the code that uses this file is known. While it is false, all entries are shown
    // unverified, with the reason in why.
    bool run = false;
    file->text.reset();
    for (const GroupDescription& group : described_.groups)
        for (const ChannelDescription& channel : group.channels) {
            if (channel.kind != ChannelKind::Lua) continue;
            const std::string script = channel.scriptPath.empty() ? described_.path : channel.scriptPath;
            // Several channels may stand in one file, as the inline scripts of a scene do; the
            // loop goes on and collects the lines of all of them in one set.
            if (Normalised(script) != path) continue;
            run = true;
            std::string text = channel.source;
            if (!channel.scriptPath.empty()) {
                std::string reason;
                // If the file cannot be read now, the source that came with the scene description
                // is used instead.
                if (std::optional<std::string> now = ReadWholeFile(path, &reason)) text = std::move(*now);
                file->text = text;
            }
            std::string error;
            if (const auto code = CodeLinesOf(text, channel.name, &error))
                for (int line : *code) lines.insert(line + channel.firstLine - 1);
            else why = error;
        }
    if (!run) {
        const std::filesystem::path folder = std::filesystem::path(Normalised(described_.folder.empty() ? "." : described_.folder));
        // From /s, the file /s/lib/a.lua gives "lib/a.lua", while /x/a.lua gives "../x/a.lua"; the
        // leading ".." tested below marks a file outside the scene's folder.
        const auto relative = std::filesystem::path(path).lexically_relative(folder).string();
        std::string reason;
        std::optional<std::string> text = ReadWholeFile(path, &reason);
        if (!text) {
            why = "cannot read the file: " + reason;
        } else if (relative.empty() || relative.rfind("..", 0) == 0) {
            why = "no channel of the scene runs this file, and it is not next to the scene, where 'require' looks first";
        } else {
            file->text = *text;
            // By Lua's convention a chunk name that begins with "=" is shown as it stands, so the
            // path reads as the editor gave it.
            if (const auto code = CodeLinesOf(*text, "=" + file->given, &reason)) {
                lines = *code;
                run = true;
            } else {
                why = reason;
            }
        }
    }
    if (file->text) file->stamp = FileStamp(path);
    Json shown = Json::array();
    std::vector<Breakpoint> breakpoints;
    for (const Breakpoint& wanted : file->wanted) {
        Json entry = {{"id", wanted.id}, {"line", wanted.line}, {"source", {{"path", file->given}}}};
        const int at = run && lines.empty() ? 0 : NextCodeLine(lines, wanted.line);
        if (!run || at == 0) {
            entry["verified"] = false;
            // A script that does not compile leaves its error in why, which tells the user more
            // than the general text about missing code.
            entry["message"] = !run ? why : why.empty() ? "no code at or after this line" : why;
        } else {
            entry["verified"] = true;
            entry["line"] = at;
            breakpoints.push_back(wanted);
            breakpoints.back().line = at;
        }
        shown.push_back(entry);
    }
    // Breakpoints of a file that no channel runs are kept too: a script
    // that loads it later still stops there, and they are verified then.
    if (!run) unverified_[path] = shown;
    else unverified_.erase(path);
    // Given at the lines as asked, because no code lines are known to move them to.
    if (!run) breakpoints = file->wanted;
    debugger_.SetBreakpoints(path, std::move(breakpoints));
    return shown;
}

// A cheap sign of change that is compared only as text. It is empty when the file's time cannot be
// had, which differs from any real stamp, so a file that vanishes or comes back is looked at
// again.
std::string Session::FileStamp(const std::string& path) {
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(path, error);
    if (error) return "";
    const auto size = std::filesystem::file_size(path, error);
    return std::to_string(changed.time_since_epoch().count()) + "/" + std::to_string(error ? 0 : size);
}

void Session::ReverifyChangedFiles() {
    for (auto& [path, file] : breakpointFiles_) {
        // The stamp saves reading files that nobody touched. When it differs, the text decides: a
        // file saved again with the same content sends no events.
        if (!file.text || FileStamp(path) == file.stamp) continue;
        std::string reason;
        const std::optional<std::string> text = ReadWholeFile(path, &reason);
        if (!text || *text == *file.text) {
            file.stamp = FileStamp(path);
            continue;
        }
        // The file's new lines are where its breakpoints stop now.
        for (const Json& breakpoint : VerifyBreakpoints(path, &file))
            out_.Event("breakpoint", {{"reason", "changed"}, {"breakpoint", breakpoint}});
    }
}

// Sets both filters at once: one that is not named is switched off. An unknown name refuses the
// whole request before the debugger is touched.
void Session::SetExceptionBreakpoints(const Json& request) {
    const Json arguments = request.value("arguments", Json::object());
    // The filters by name, or (newer editors) as options.
    std::vector<std::string> names;
    for (const Json& filter : arguments.value("filters", Json::array())) names.push_back(filter.get<std::string>());
    for (const Json& option : arguments.value("filterOptions", Json::array()))
        names.push_back(option.at("filterId").get<std::string>());
    bool uncaught = false;
    bool caught = false;
    for (const std::string& name : names) {
        if (name == "uncaught") uncaught = true;
        else if (name == "caught") caught = true;
        else return out_.Fail(request, "unknown exception filter '" + name + "' (there are 'uncaught' and 'caught')");
    }
    debugger_.SetExceptionStops(uncaught, caught);
    out_.Respond(request);
}

// Built once per stop, so that a frame's id means the same in each request. With three levels in
// the stopped thread and two in a calling state, ids 1 to 3 name the former and 4 and 5 the
// latter.
const std::vector<Session::Frame>& Session::Frames() {
    if (!frames_.empty() || !stop_) return frames_;
    lua_Debug ar;
    for (int level = stop_->levelBase; lua_getstack(stop_->L, level, &ar); ++level) frames_.push_back({stop_->L, level});
    for (lua_State* caller : debugger_.CallerStates(stop_->L))
        for (int level = 0; lua_getstack(caller, level, &ar); ++level) frames_.push_back({caller, level});
    return frames_;
}

// Ids begin at 1, as StackTrace numbers them, so a missing frameId reads as 0 and is refused.
// Outside a stop the list is empty and no id is found.
bool Session::FrameOf(const Json& arguments, Frame* frame) {
    const int id = arguments.value("frameId", 0);
    const std::vector<Frame>& frames = Frames();
    if (id < 1 || size_t(id) > frames.size()) return false;
    *frame = frames[size_t(id - 1)];
    return true;
}

void Session::StackTrace(const Json& request) {
    if (!stop_) return out_.Fail(request, "the scripts are not stopped");
    const Json arguments = request.value("arguments", Json::object());
    const int start = arguments.value("startFrame", 0);
    const int levels = arguments.value("levels", 0);
    Json frames = Json::array();
    lua_Debug ar;
    const std::vector<Frame>& all = Frames();
    const int total = int(all.size());
    // Zero or missing levels ask for all the frames from start on. An editor may also page: start
    // 20 with 20 levels gives ids 21 to 40, while totalFrames still counts the whole stack.
    for (int at = start; at < total && (levels <= 0 || at < start + levels); ++at) {
        lua_State* L = all[size_t(at)].L;
        const int level = all[size_t(at)].level;
        if (!lua_getstack(L, level, &ar)) continue;
        lua_getinfo(L, "nSl", &ar);
        Json frame = {{"id", at + 1}, {"line", 0}, {"column", 0}};
        const bool isC = ar.what && std::strcmp(ar.what, "C") == 0;
        std::string name = ar.name ? ar.name : "";
        if (ar.what && std::strcmp(ar.what, "tail") == 0) {
            // Lua keeps no more of a frame that a tail call replaced.
            frame["name"] = "(tail call)";
            frame["presentationHint"] = "subtle";
        } else if (isC) {
            frame["name"] = "[C] " + (name.empty() ? std::string("?") : name);
            frame["presentationHint"] = "subtle";
        } else {
            if (name.empty()) name = FunctionName(L, level, ar);
            frame["name"] = name;
            if (const std::optional<SourceFile> file = debugger_.Locate(ar.source)) {
                frame["source"] = {{"name", file->shown}, {"path", file->path}};
                // Adds firstLine - 1 just as VerifyBreakpoints does. The two must agree, or the
                // editor would show a stop on another line than its breakpoint.
                frame["line"] = ar.currentline + file->firstLine - 1;
            } else {
                // A chunk with no known file keeps its own line numbers and gets no path, so the
                // editor has no file to open for it.
                frame["source"] = {{"name", ar.short_src}, {"presentationHint", "deemphasize"}};
                frame["line"] = ar.currentline;
            }
            frame["column"] = 1;
        }
        frames.push_back(frame);
    }
    out_.Respond(request, {{"stackFrames", frames}, {"totalFrames", total}});
}

lua_State* Session::StateForEvaluation(std::string* expression, std::string* error) {
    if (!scene_ || !host_) {
        *error = phase_ == Phase::Ended ? "the run has ended" : "no scene runs yet";
        return nullptr;
    }
    std::string wanted;
    if (!expression->empty() && (*expression)[0] == '@') {
        // "@fx/glow x + 1" has its first space at index 8, so the name is the 7 characters
        // "fx/glow" and the code is "x + 1". With no space, all the text is the name and the code
        // is empty.
        const size_t space = expression->find(' ');
        wanted = expression->substr(1, space == std::string::npos ? std::string::npos : space - 1);
        *expression = space == std::string::npos ? "" : expression->substr(space + 1);
    }
    for (const SceneChannel& channel : scene_->channels) {
        if (channel.kind != ChannelKind::Lua) continue;
        if (!wanted.empty() && channel.label != wanted && channel.name != wanted) continue;
        Orv_Channel* live = scene_->Resolve(host_->Engine(), channel);
        // The cast below is valid only for this type of channel, so the live object is tested even
        // though the scene lists it as Lua.
        if (!live || live->GetChannelType().typeGuid != guids::LuaScriptType) continue;
        // A matching channel without a state is passed over and the search goes on.
        if (lua_State* L = static_cast<Kel_Lua*>(live)->GetLuaState()) return L;
    }
    *error = wanted.empty() ? "no script channel has a running script" : "no script channel '" + wanted + "' with a running script";
    return nullptr;
}

// In a stop the code runs in the frame named by frameId, or in the first script level when none is
// named. Outside a stop it runs in a channel's state, with level -1 for no frame.
void Session::Evaluate(const Json& request) {
    const Json arguments = request.value("arguments", Json::object());
    std::string code = arguments.value("expression", std::string());
    lua_State* L = nullptr;
    int level = -1;
    std::string error;
    if (stop_) {
        Frame frame{stop_->L, stop_->levelBase};
        if (arguments.contains("frameId") && !FrameOf(arguments, &frame)) return out_.Fail(request, "no such frame");
        L = frame.L;
        level = frame.level;
    } else if (!(L = StateForEvaluation(&code, &error))) {
        return out_.Fail(request, error);
    }
    // The results lie above this mark, at top + 1 to top + results. Setting the stack back to it
    // afterwards leaves the script's own values as they were.
    const int top = lua_gettop(L);
    int results = 0;
    if (!debugger_.Evaluate(L, level, code, &results, &error)) {
        output_.Drain();
        return out_.Fail(request, error);
    }
    // What the expression printed is passed on ahead of its result.
    output_.Drain();
    Json body = {{"result", ""}, {"variablesReference", 0}};
    std::string joined;
    for (int i = 1; i <= results; ++i) {
        Json shown = variables_.Describe(L, top + i);
        if (i > 1) joined += ", ";
        joined += shown["value"].get<std::string>();
        // A single result can be opened through its reference. Several are joined, as in "1, 2",
        // and keep reference 0, because the answer has room for only one.
        if (results == 1) {
            body["type"] = shown["type"];
            body["variablesReference"] = shown["variablesReference"];
        }
    }
    lua_settop(L, top);
    // Outside a stop nothing is kept to expand: the script goes on.
    if (!stop_) body["variablesReference"] = 0, variables_.Clear();
    body["result"] = joined;
    out_.Respond(request, body);
}

void Session::SetVariable(const Json& request) {
    if (!stop_) return out_.Fail(request, "the scripts are not stopped");
    const Json arguments = request.value("arguments", Json::object());
    const int reference = arguments.value("variablesReference", 0);
    // The new value is made in the same Lua state that the variable belongs to, so that it can be
    // stored there.
    lua_State* L = variables_.ThreadOf(reference);
    if (!L) return out_.Fail(request, "no variables under reference " + std::to_string(reference));
    int results = 0;
    std::string error;
    const int top = lua_gettop(L);
    // Level -1 is used for a thread other than the stopped one, as levelBase counts the levels of
    // the stopped thread only.
    if (!debugger_.Evaluate(L, L == stop_->L ? stop_->levelBase : -1, arguments.value("value", std::string()), &results,
                            &error))
        return out_.Fail(request, error);
    // Leaves exactly one value above top for the store to take: the first of several results, or a
    // nil when the code gave none.
    lua_settop(L, top + (results > 0 ? 1 : 0));
    if (results == 0) lua_pushnil(L);
    Json shown;
    if (!variables_.SetVariable(reference, arguments.value("name", std::string()), &shown, &error)) {
        lua_settop(L, top);
        return out_.Fail(request, error);
    }
    lua_settop(L, top);
    out_.Respond(request, shown);
}

void Session::Go(const Json& request, StepMode mode) {
    if (!stop_) {
        // Scripts that already run are what a continue asks for, so it succeeds; a step has no
        // place to start from and fails.
        if (request["command"] == "continue") return out_.Respond(request, {{"allThreadsContinued", true}});
        return out_.Fail(request, "the scripts are not stopped");
    }
    // Only notes the choice. The scripts go on after Serve returns in Stopped, so this answer
    // reaches the editor before the "continued" event.
    resume_ = mode;
    out_.Respond(request, request["command"] == "continue" ? Json{{"allThreadsContinued", true}} : Json::object());
}

// Called by the debugger when a script halts. Not returning is what keeps the script halted, so
// requests are served from in here. The event belongs to the caller, and stop_ must not point to
// it after the return.
void Session::Stopped(const StopEvent& stop) {
    output_.Drain();
    stop_ = &stop;
    resume_.reset();
    Json body = {{"reason", stop.reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}};
    if (!stop.text.empty()) {
        // At the script's file and line, as the tool shows errors.
        const std::string text = host_ ? host_->Positions().Rewrite(stop.text) : stop.text;
        body["text"] = text;
        body["description"] = (stop.caught ? "Script error caught by pcall: " : "Script error: ") + text;
    }
    if (!stop.breakpointIds.empty()) body["hitBreakpointIds"] = stop.breakpointIds;
    out_.Event("stopped", body);
    // A script can still stop after a disconnect, before the next frame is reached. With resume_
    // set, Serve returns at once without taking a request.
    if (ending_) resume_ = StepMode::None;
    Serve([this] { return resume_.has_value(); }, -1);
    const StepMode mode = ending_ ? StepMode::None : resume_.value_or(StepMode::None);
    // References and frame levels describe the halted stack and mean nothing once the script moves
    // on, so they are dropped before Resume.
    variables_.Clear();
    frames_.clear();
    stop_ = nullptr;
    debugger_.Resume(mode, &stop);
    out_.Event("continued", {{"threadId", kThreadId}, {"allThreadsContinued", true}});
}

// Called before each frame; a false result ends the run. The host and scene are taken anew at each
// call, and the variable store and the debugger are given the same engine.
bool Session::BeforeFrame(Host* host, BuiltScene* scene) {
    host_ = host;
    scene_ = scene;
    variables_.SetEngine(host ? &host->Engine() : nullptr);
    debugger_.SetEngine(host ? &host->Engine() : nullptr);
    debugger_.ApplyToStates();
    if (pacedFrames_) {
        // Frames at the fps; requests are taken while waiting.
        const auto now = std::chrono::steady_clock::now();
        // After a stop of 5 seconds at 60 fps, some 300 frames would otherwise be overdue and run
        // without a wait between them.
        if (nextFrame_ < now - std::chrono::seconds(1)) nextFrame_ = now;  // after a stop: no catching up
        while (!ending_ && !inputEnded_) {
            // Rounded up, because 0.4 ms rounded down would be 0 and end the wait before the frame
            // is due.
            const long long left =
                std::chrono::ceil<std::chrono::milliseconds>(nextFrame_ - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            Incoming item;
            // A request ends the wait early and is handled at once; the loop then works out anew
            // how much time is left.
            if (in_.Pop(&item, int(std::min<long long>(left, 1000)))) Handle(item);
        }
        // Counted from the time the frame was due, not from now, so small delays do not add up:
        // with 20 ms frames, one that starts at 23 instead of 20 is still followed by one due at
        // 40.
        nextFrame_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(frameMs_));
    } else {
        // Handles the requests that are already queued and does not wait for more: the condition
        // never holds, and the first empty Pop ends the loop.
        Serve([] { return false; }, 0);
    }
    return !ending_;
}

int Session::Run() {
    // Before the run: launch and the configuration.
    Serve([this] { return configured_ || ending_; }, -1);
    // The editor left before the configuration was done. There is no run to report, but a
    // disconnect still gets its answer.
    if (!configured_) {
        if (disconnect_) out_.Respond(*disconnect_);
        return kExitOk;
    }
    ScriptDebugger& debugger = debugger_;
    debugger.OnStop([this](const StopEvent& stop) { Stopped(stop); });
    debugger.OnLog([this](const std::string& text) {
        // Passes on what the scripts printed so far, so that the log text does not overtake it.
        output_.Drain();
        out_.Event("output", {{"category", "console"}, {"output", text}});
    });
    // A logpoint writes while the scripts run: nothing it describes is kept.
    debugger.OnSourceSeen([this](const std::string& path) {
        const auto found = unverified_.find(path);
        if (found == unverified_.end()) return;
        for (Json breakpoint : found->second) {
            breakpoint["verified"] = true;
            breakpoint.erase("message");
            out_.Event("breakpoint", {{"reason", "changed"}, {"breakpoint", breakpoint}});
        }
        unverified_.erase(found);
    });
    debugger.OnShow([this](lua_State* L, int index) {
        const std::string shown = variables_.Describe(L, index)["value"].get<std::string>();
        // During a stop the store also holds what the editor has open, so it may be emptied only
        // when nothing is stopped.
        if (!stop_) variables_.Clear();
        return shown;
    });
    if (stopOnEntry_) debugger.Pause(StepMode::Entry);
    else debugger.ApplyToStates();
    phase_ = Phase::Running;
    // Makes the first paced frame due at once.
    nextFrame_ = std::chrono::steady_clock::now();
    RunHooks hooks;
    hooks.beforeFrame = [this](Host* host, BuiltScene* scene) { return BeforeFrame(host, scene); };
    hooks.beforeChanges = [this] { ReverifyChangedFiles(); };
    // Blocks for the whole run; the hooks and the stop callback above are how requests are served
    // in the meantime.
    const int status = RunSceneWithHooks(runArgs_, hooks);
    // Both pointers were lent for the run. Requests are still served below, and with null here
    // StateForEvaluation answers that the run has ended.
    host_ = nullptr;
    scene_ = nullptr;
    debugger.Detach();
    phase_ = Phase::Ended;
    // The last output has to reach the editor before the events that tell it the run is over.
    output_.Drain();
    out_.Event("exited", {{"exitCode", status}});
    out_.Event("terminated");
    // The editor ends the session; a disconnect that came already is answered.
    Serve([this] { return disconnect_.has_value(); }, -1);
    if (disconnect_) out_.Respond(*disconnect_);
    return status;
}

}  // namespace

// Returns only for the help text, a usage error or a failed start. Once a session has run, the
// process ends in here.
int CommandDap(const std::vector<std::string>& args) {
    ArgReader reader("dap", args);
    long port = -1;
    std::string value;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kDapHelp, stdout);
            return kExitOk;
        }
        if (reader.Option("--port", &value)) {
            if (!ParseInt(value, 1, 65535, &port)) reader.SetError("--port: '" + value + "' is not a port (1 to 65535)");
        } else if (!reader.Failed()) {
            // Reached only when the --port option did not fail by itself, so its error is not
            // replaced by this one.
            if (!reader.Operand(&value)) break;
            reader.SetError("unexpected argument '" + value + "'");
        }
    }
    if (reader.Failed()) return reader.Usage(reader.Error());

    DapConnection connection;
    std::string error;
    // Without --port the number is still -1, which selects stdin and stdout; the range check above
    // admits no port below 1.
    if (!(port > 0 ? AcceptConnection(int(port), &connection, &error) : OpenStdioConnection(&connection, &error))) {
        std::fprintf(stderr, "tessark dap: %s\n", error.c_str());
        return kExitFailed;
    }
    MessageWriter out(connection.out);
    OutputCapture output;
    // The callback may write while the session does too; the lock in MessageWriter::Send keeps
    // their messages apart. It refers to out, which therefore has to exist before the capture
    // starts.
    if (!output.Start([&out](const char* category, const std::string& text) {
            out.Event("output", {{"category", category}, {"output", text}});
        }, &error)) {
        std::fprintf(stderr, "tessark dap: %s\n", error.c_str());
        return kExitFailed;
    }
    RequestQueue in;
    // A pause reaches a script that runs on (an endless loop) through the
    // count events, while the session waits for the call to return.
    in.Start(connection.in, [](const Json& request) {
        // Only requests that passed CheckRequest come here, so "command" is there and is a string.
        // The request is queued as well, and the session answers it when it gets to it.
        if (request["command"] == "pause") ScriptDebugger::Instance().PauseSoon();
    });
    Session session(out, in, output);
    const int status = session.Run();
    output.Drain();
    // The reader and the output threads block in read(): the process ends
    // without waiting for them.
    std::fflush(nullptr);
    // _exit runs no destructors and flushes no stdio buffers, which is why fflush has to come
    // first.
    _exit(status);
}

}  // namespace tessark
