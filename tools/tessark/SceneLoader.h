// Scene files of the command-line host: a TOML description of channel
// groups, their channels and the engine's array tables. Reading a scene
// (ParseScene) checks everything that can be checked without an engine;
// building it (BuildScene) makes the groups and channels in an engine and
// starts the scripts. Every mistake comes back as one SceneError that names
// the file, line and column. The format is described in SCENES.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/Guid.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/ScriptPositions.h"

class Orv_Engine;
class Orv_Channel;
class Kel_Lua;

namespace tessark {

struct SourcePos {
    int line = 0;    // 1-based; 0 when unknown
    int column = 0;
};

struct SceneError {
    std::string file;
    SourcePos pos;
    std::string message;

    // "file:line:column: message" (the position left out when unknown).
    std::string Text() const;
};

enum class ChannelKind { Value, Text, Buffer, Texture, Lua, Link };

// The scene's name of a kind ("value", "lua", ...).
const char* KindName(ChannelKind kind);

struct ChildRef {
    std::string name;   // as written: "name" or "group/name"
    SourcePos pos;
};

struct ChannelDescription {
    std::string name;
    SourcePos pos;                 // the channel's table
    ChannelKind kind = ChannelKind::Value;
    bool isPublic = false;
    bool callEachFrame = false;
    // value
    std::optional<double> value;
    // text
    std::optional<std::string> text;
    // buffer, texture: the file, resolved against the scene's folder
    std::optional<std::string> file;
    SourcePos filePos;
    // lua: the script text, read from `script` (a file) or given as `source`
    std::string source;
    std::string scriptPath;        // empty for an inline source
    int firstLine = 1;             // the line of the script file, or of the scene for a source, of its line 1
    std::vector<ChildRef> children;
    // link: the public channel it stands for
    std::string linkPool;
    int linkNumber = 0;
    std::optional<std::string> linkTarget;   // none: by public channel number
};

struct GroupDescription {
    std::string pool;
    int number = 0;
    SourcePos pos;
    std::vector<ChannelDescription> channels;

    // How the scene and the tool name the group: the pool name, followed by
    // ":<number>" when the number is not 0.
    std::string Label() const;
};

// What the cells of an array table's column hold (the scene's column
// types); not a column of the tool's value table.
enum class TableColumnKind { Number, Text, Reference, Channel };

struct ColumnDescription {
    std::string name;
    TableColumnKind kind = TableColumnKind::Number;
    ChannelKind channelKind = ChannelKind::Value;   // channel columns: value or text
    SourcePos pos;
};

struct CellDescription {
    bool present = false;
    double number = 0;
    std::string text;
    uint64_t reference = 0;
    SourcePos pos;
};

struct TableDescription {
    std::string name;
    SourcePos pos;
    std::vector<ColumnDescription> columns;
    std::vector<std::vector<CellDescription>> rows;   // each row has one cell per column
};

struct SceneDescription {
    std::string path;          // the scene file as given
    std::string folder;        // its folder, for relative paths
    std::vector<GroupDescription> groups;
    std::vector<TableDescription> tables;
    SourcePos tablesPos;       // the first [[table]]
    std::optional<int> loaderStep;   // bytes the queued loader reads per frame
    SourcePos loaderPos;
};

// Reads and checks a scene file. Script files are read here, so a script
// that cannot be read is a scene error.
std::optional<SceneDescription> ParseScene(const std::string& path, SceneError* error);
// The same for a scene given as text; `path` names it in messages and gives
// the folder for relative paths.
std::optional<SceneDescription> ParseSceneText(const std::string& text, const std::string& path, SceneError* error);

// A channel of a built scene, found again through the engine by its group
// and channel index (a script may remove groups while the scene runs).
struct SceneChannel {
    std::string label;          // "group/name"
    std::string name;           // the channel's name in the scene
    ChannelKind kind = ChannelKind::Value;
    int groupIndex = -1;
    int channelIndex = -1;
    bool callEachFrame = false;
    // lua: where the script's lines stand (the script file, or the scene
    // for a source), for the positions the tool shows
    ScriptOrigin origin;
    bool started = false;       // lua: the script started
    std::string startError;     // lua: the channel's error text when it did not
    bool startReported = false; // lua: the failure was shown on a message output
    std::string startTraceback; // lua: the Lua traceback of the failed start, when there is one
};

struct SceneGroup {
    std::string label;
    int groupIndex = -1;
};

struct BuiltScene {
    std::vector<SceneGroup> groups;
    std::vector<SceneChannel> channels;   // in scene order

    // The live channel, or none when its group or position is gone.
    Orv_Channel* Resolve(Orv_Engine& engine, const SceneChannel& channel) const;
};

// The channels a scene will have, in scene order (labels, names, kinds and
// flags; no engine indices yet): the same order BuildScene gives.
std::vector<SceneChannel> ListSceneChannels(const SceneDescription& described);

// The position in the scene of the group with the label ("pool" or
// "pool:number", case ignored), or -1.
int FindSceneGroup(const SceneDescription& described, const std::string& label);

// The position of a channel named "group/name" or, when unique in the list,
// "name"; -1 with a reason in `error` otherwise.
int FindSceneChannel(const std::vector<SceneChannel>& channels, const std::string& name, std::string* error);

// Makes the scene in the engine: groups, channels, values, links, public
// channels, array tables, then starts the scripts in scene order. A script
// that fails to start is not a scene error: its SceneChannel says so.
// `afterStart`, when given, is called after each script's start.
std::optional<BuiltScene> BuildScene(Orv_Engine& engine, const SceneDescription& described, SceneError* error,
                                     const std::function<void(const SceneChannel&)>& afterStart = {});

// The Lua traceback of the script's last failing call, or "" when the
// channel keeps none.
std::string ErrorTracebackOf(Kel_Lua& script);

// Sets the text as the channel's script, as the script editor does (a fresh
// state), and notes in `entry` whether it started; when it did not, the
// channel's error, whether a message output of the engine showed the
// failure, and the traceback.
void StartScript(Orv_Engine& engine, Kel_Lua& script, const std::string& text, SceneChannel& entry);

// A script's text with a zero byte is refused: the channel keeps its script
// as a zero-terminated text, so what follows the zero would be lost without
// a word. "<what> has a zero byte at offset N", or none for a text without.
std::optional<std::string> ZeroByteMistake(const std::string& text, const std::string& what);

}  // namespace tessark
