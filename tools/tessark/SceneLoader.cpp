// Reads scene files (TOML) and builds them in an engine.
#include "tools/tessark/SceneLoader.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "engine/ArrayTables.h"
#include "engine/AsciiCase.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/PublicLink.h"
#include "engine/QueuedLoader.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/FileRead.h"

namespace tessark {

// Turns the TOML text of a scene into a checked SceneDescription, and that description into
// groups, channels, tables and started scripts in an engine. Parser reads and checks everything
// before an engine is touched; Builder then follows the description in a fixed order and starts
// the scripts last. Both stop at the first mistake by throwing Mistake, which ParseSceneText and
// BuildScene turn into a SceneError and an empty result. SceneIndex and ListSceneChannels walk
// groups and channels in the same order, so one position means the same channel in the index and
// in BuiltScene::channels. Later look-ups go through the group and channel indices that Builder
// stores in each entry.
std::string SceneError::Text() const {
    std::ostringstream out;
    out << file;
    // A position whose line is 0 is left out: the text is then "scene.toml: message" instead of
    // "scene.toml:4:9: message".
    if (pos.line > 0) out << ':' << pos.line << ':' << pos.column;
    out << ": " << message;
    return out.str();
}

// These names are also the words a scene file uses: KindFromName compares 'type' with them, so
// changing one here changes which scenes are accepted.
const char* KindName(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Value: return "value";
        case ChannelKind::Text: return "text";
        case ChannelKind::Buffer: return "buffer";
        case ChannelKind::Texture: return "texture";
        case ChannelKind::Lua: return "lua";
        case ChannelKind::Link: return "link";
    }
    // Reached only by a value outside the enumeration, since each kind returns above.
    return "?";
}

// Number 0 is left out: pool "a" gives "a", and its number 1 gives "a:1". A label need not be
// unique, because pool "a:1" with number 0 also reads "a:1".
std::string GroupDescription::Label() const { return number == 0 ? pool : pool + ":" + std::to_string(number); }

namespace {

// Scene mistakes travel as this exception inside the loader only.
struct Mistake {
    SourcePos pos;
    std::string message;
};

// toml++ counts lines and columns from 1 and uses 0 for a place it does not know, which
// SceneError::Text leaves out.
SourcePos PosOf(const toml::source_region& region) {
    return SourcePos{int(region.begin.line), int(region.begin.column)};
}

SourcePos PosOf(const toml::node& node) { return PosOf(node.source()); }

// The noreturn mark matters to callers such as GetNumber, which end in a call of Fail and have no
// return after it.
[[noreturn]] void Fail(SourcePos pos, std::string message) { throw Mistake{pos, std::move(message)}; }

// Names compare as the engine compares them: ASCII letters without case.
bool SameName(const std::string& a, const std::string& b) { return engine_ascii::SameFolded(a, b); }

std::string Quoted(const std::string& text);

// The names taken in one scope (the scene's groups or tables, a group's
// channels, a table's columns), by their folded form: each new name is
// looked up once instead of compared with every other.
class UniqueNames {
public:
    // Takes `name` for the thing that starts on line `line`; a name
    // already taken fails at `pos` (where the name is written) with
    // "<thing> is already in <scope>" and the first one's line when that is
    // another line.
    void RequireUniqueName(const std::string& name, SourcePos pos, int line, const std::string& thing,
                           const std::string& scope) {
        // try_emplace leaves an entry that is already there as it was, so after a clash the stored
        // line is still that of the first thing with this name.
        const auto [at, added] = lines_.try_emplace(engine_ascii::Folded(name), line);
        if (added) return;
        std::string message = thing + " is already in " + scope;
        // Two inline tables can stand on one line, as in channel = [{name = "a"}, {name = "A"}].
        // Naming that line again would add nothing to the error's own position.
        if (at->second != line) message += " (line " + std::to_string(at->second) + ")";
        Fail(pos, message);
    }

private:
    // From the folded name to the line on which the first thing of that name starts.
    std::unordered_map<std::string, int> lines_;
};

// Where the scene's channels stand in scene order (the order of
// ListSceneChannels and of BuiltScene::channels), with the groups by label
// and the channels by group and name, so that a child or a label is found
// by one look-up.
class SceneIndex {
public:
    // The index keeps a reference to the description and pointers to its channels. The description
    // must outlive the index, and its lists of groups and channels must not grow, shrink or be
    // moved meanwhile.
    explicit SceneIndex(const SceneDescription& described) : described_(described) {
        // Counts on across the groups: with two channels in the first group and three in the
        // second, they get the positions 0 and 1, then 2 to 4.
        size_t flat = 0;
        for (size_t g = 0; g < described.groups.size(); ++g) {
            const GroupDescription& group = described.groups[g];
            // Of two groups with the same label the later one is found.
            groupByLabel_.insert_or_assign(engine_ascii::Folded(group.Label()), g);
            for (const ChannelDescription& channel : group.channels) {
                // The first of two equal names in one group would be kept. Parser refuses such a
                // pair beforehand, comparing the names in the same folded form.
                channelByName_.try_emplace(Key(g, channel.name), flat);
                placed_.push_back(Placement{g, &channel});
                ++flat;
            }
        }
    }

    // A channel of the scene: its group's position and its description.
    struct Placement {
        size_t group;
        const ChannelDescription* described;
    };
    // Every channel in scene order.
    const std::vector<Placement>& Channels() const { return placed_; }

    // The scene position of the channel a child reference of group `group`
    // names: "name" in the same group, or "group/name" when a group of the
    // scene has that label; -1 with the reason when there is none.
    int FindChild(size_t group, const std::string& ref, std::string* reason) const {
        // Without a slash, or when the part before it is no group's label, the whole reference is
        // looked up as a channel name in the referring group.
        size_t target = group;
        std::string name = ref;
        // The first slash is the one that counts. Pool names cannot hold '/', but channel names
        // can: "fx/a/b" means channel "a/b" of group "fx" if there is such a group, and otherwise
        // the channel "fx/a/b" of the own group.
        const size_t slash = ref.find('/');
        if (slash != std::string::npos)
            if (const auto found = groupByLabel_.find(engine_ascii::Folded(ref.substr(0, slash))); found != groupByLabel_.end()) {
                // Once the label matches, the own group is no longer tried, so a channel there
                // whose full name looks like "group/name" is hidden by the group of that label.
                target = found->second;
                name = ref.substr(slash + 1);
            }
        if (const auto found = channelByName_.find(Key(target, name)); found != channelByName_.end())
            return int(found->second);
        *reason = "no channel " + Quoted(name) + " in group " + Quoted(described_.groups[target].Label());
        if (target == group && slash != std::string::npos)
            *reason += ", and no group " + Quoted(ref.substr(0, slash)) + " in the scene";
        return -1;
    }

private:
    static std::string Key(size_t group, const std::string& name) {
        // The position is written in digits only, so the first '/' ends it without doubt: channel
        // "a/b" of group 1 becomes "1/a/b" and cannot meet a key of another group.
        return std::to_string(group) + "/" + engine_ascii::Folded(name);
    }

    const SceneDescription& described_;
    std::unordered_map<std::string, size_t> groupByLabel_;
    std::unordered_map<std::string, size_t> channelByName_;   // "<group position>/<folded name>" -> scene position
    std::vector<Placement> placed_;
};

// A buffer channel holds at most 2^31 - 1 bytes.
size_t FileLimit(ChannelKind kind) {
    // SetContent hands the size of a buffer to the channel as int32_t, so a larger file would not
    // fit that number. The check while parsing and the read while building both take their limit
    // from here, and must agree.
    return kind == ChannelKind::Buffer ? size_t(std::numeric_limits<int32_t>::max()) : kMaxDataFileBytes;
}

// Only 1 takes the singular: "1 cell", but "0 cells" and "2 cells".
std::string Count(size_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The part before the last slash, in a form Resolve can put before a path: "demo/s.toml" gives
// "demo", "s.toml" gives "." and "/s.toml" gives "/".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Paths in a scene are relative to the scene's folder. With folder "demo", "a.png" becomes
// "demo/a.png"; with "." it stays "a.png", so messages show it as written; with "/" it becomes
// "/a.png" without a doubled slash.
std::string Resolve(const std::string& folder, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    if (folder == ".") return path;
    if (!folder.empty() && folder.back() == '/') return folder + path;  // the root
    return folder + "/" + path;
}

const char* TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number";
        case toml::node_type::boolean: return "a boolean";
        default: return "a date or time";
    }
}

// This and the following Get functions check the TOML type first and fail at the value's own
// position. `what` begins the message, as in "'pool' must be a string, not an integer".
std::string GetString(const toml::node& node, const char* what) {
    if (!node.is_string()) Fail(PosOf(node), std::string(what) + " must be a string, not " + TypeName(node));
    return node.as_string()->get();
}

bool GetBool(const toml::node& node, const char* what) {
    if (!node.is_boolean()) Fail(PosOf(node), std::string(what) + " must be true or false, not " + TypeName(node));
    return node.as_boolean()->get();
}

int GetInt32(const toml::node& node, const char* what) {
    if (!node.is_integer()) Fail(PosOf(node), std::string(what) + " must be an integer, not " + TypeName(node));
    const int64_t v = node.as_integer()->get();
    // TOML integers have 64 bits, so the range is tested before the conversion. Otherwise
    // 3000000000 would turn into -1294967296 without a word.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        Fail(PosOf(node), std::string(what) + " " + std::to_string(v) + " is out of range");
    return int(v);
}

// TOML keeps 1 and 1.0 as different types. Both are taken here, so that a scene can say value = 1
// as well as value = 1.0.
double GetNumber(const toml::node& node, const char* what) {
    if (node.is_integer()) return double(node.as_integer()->get());
    if (node.is_floating_point()) return node.as_floating_point()->get();
    Fail(PosOf(node), std::string(what) + " must be a number, not " + TypeName(node));
}

// The reference points into the parsed TOML tree and is valid only as long as that tree, which
// ParseSceneText keeps until Parse has returned.
const toml::table& GetTable(const toml::node& node, const char* what) {
    if (!node.is_table()) Fail(PosOf(node), std::string(what) + " must be a table, not " + TypeName(node));
    return *node.as_table();
}

const toml::array& GetArray(const toml::node& node, const char* what) {
    if (!node.is_array()) Fail(PosOf(node), std::string(what) + " must be an array, not " + TypeName(node));
    return *node.as_array();
}

// A table's keys must all be among `allowed`; `where` names the table in the message.
void CheckKeys(const toml::table& table, std::initializer_list<const char*> allowed, const std::string& where) {
    // Keys must match to the letter, unlike the names of groups, channels and columns: "Name" is
    // unknown where "name" is allowed. The first unknown key that the walk meets ends it.
    for (auto&& [key, node] : table) {
        bool known = false;
        for (const char* name : allowed) known = known || key.str() == name;
        if (known) continue;
        std::string list;
        for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
        Fail(PosOf(key.source()), "unknown key " + Quoted(std::string(key.str())) + " in " + where + " (known: " + list + ")");
    }
}

const toml::node* Find(const toml::table& table, const char* key) { return table.get(key); }

// A key that is missing has no place of its own, so the error points at the table that should hold
// it.
const toml::node& Require(const toml::table& table, const char* key, const std::string& where) {
    const toml::node* node = table.get(key);
    if (!node) Fail(PosOf(table), where + " has no " + Quoted(key));
    return *node;
}

// A new kind must be added to this list as well as to KindName, or scenes cannot name it. The
// comparison minds case: "Lua" is no channel type.
std::optional<ChannelKind> KindFromName(const std::string& name) {
    for (ChannelKind kind : {ChannelKind::Value, ChannelKind::Text, ChannelKind::Buffer, ChannelKind::Texture,
                             ChannelKind::Lua, ChannelKind::Link})
        if (name == KindName(kind)) return kind;
    return std::nullopt;
}

// Reads one scene. It keeps only a reference to the scene text, which must outlive it, and Parse
// moves the result out, so a Parser is good for one call of Parse.
class Parser {
public:
    Parser(std::string path, const std::string& text) : text_(text) {
        parsed_.path = std::move(path);
        // Taken from parsed_.path because `path` has just been moved from. It must be set before
        // Parse, since the file and script paths are resolved against it.
        parsed_.folder = FolderOf(parsed_.path);
    }

    SceneDescription Parse(const toml::table& root) {
        CheckKeys(root, {"group", "table", "loader"}, "the scene");
        const toml::node* groups = Find(root, "group");
        // With no group there is no node to point at, so the error names the start of the file.
        if (!groups) Fail(SourcePos{1, 1}, "the scene has no [[group]]");
        for (const toml::node& node : GetArray(*groups, "'group'")) ParseGroup(GetTable(node, "a group"));
        // This has to wait until the last group is read: a child may name a channel of a later
        // group, and SceneIndex holds pointers into lists that would still be growing.
        CheckChildren();
        if (const toml::node* tables = Find(root, "table")) {
            const toml::array& list = GetArray(*tables, "'table'");
            // The builder reports at this place when the engine has no array tables: the first
            // table if there is one, otherwise the array itself.
            parsed_.tablesPos = list.empty() ? PosOf(*tables) : PosOf(list[0]);
            for (const toml::node& node : list) ParseArrayTable(GetTable(node, "a table"));
        }
        if (const toml::node* loader = Find(root, "loader")) {
            const toml::table& table = GetTable(*loader, "'loader'");
            CheckKeys(table, {"step"}, "[loader]");
            const toml::node& step = Require(table, "step", "[loader]");
            const int bytes = GetInt32(step, "'step'");
            // The builder converts the step to size_t, where a negative number would become an
            // enormous one, so 0 and below end here.
            if (bytes < 1) Fail(PosOf(step), "'step' must be at least 1 byte");
            parsed_.loaderStep = bytes;
            parsed_.loaderPos = PosOf(step);
        }
        // parsed_ is a member, so it would be copied without the explicit move. The parser's
        // description is used up after this.
        return std::move(parsed_);
    }

private:
    void ParseGroup(const toml::table& table) {
        CheckKeys(table, {"pool", "number", "channel"}, "a group");
        GroupDescription group;
        group.pos = PosOf(table);
        const toml::node& pool = Require(table, "pool", "a group");
        group.pool = GetString(pool, "'pool'");
        if (group.pool.empty()) Fail(PosOf(pool), "the pool name is empty");
        // FindChild takes the text before the first '/' of a reference as the group's label. A
        // pool name with a slash in it could never be matched that way.
        if (group.pool.find('/') != std::string::npos) Fail(PosOf(pool), "a pool name cannot hold '/'");
        if (const toml::node* number = Find(table, "number")) group.number = GetInt32(*number, "'number'");
        // A group is its pool name and number: "a:1" of pool "a" is not pool "a:1".
        groupNames_.RequireUniqueName(std::to_string(group.number) + ":" + group.pool, PosOf(pool), group.pos.line,
                                      "group " + Quoted(group.Label()), "the scene");
        // A new set for each group: two groups may both have a channel "a", while "a" and "A" in
        // one group clash.
        UniqueNames channelNames;
        if (const toml::node* channels = Find(table, "channel"))
            for (const toml::node& node : GetArray(*channels, "'channel'"))
                group.channels.push_back(ParseChannel(GetTable(node, "a channel"), group, channelNames));
        // Stored only after its channels are read. Until then ParseChannel sees the group as a
        // parameter and needs it just for its label in messages.
        parsed_.groups.push_back(std::move(group));
    }

    // The type is read first because it decides which other keys are allowed. Files and scripts
    // are tried here already, so that a bad path is reported at its place in the scene before
    // anything is built.
    ChannelDescription ParseChannel(const toml::table& table, const GroupDescription& group, UniqueNames& channelNames) {
        ChannelDescription channel;
        channel.pos = PosOf(table);
        // Without a type the keys are checked against every kind's, so that
        // a misspelt "type" is named as the unknown key it is.
        if (!Find(table, "type"))
            CheckKeys(table, {"name", "type", "public", "call", "value", "text", "file", "script", "source", "children",
                              "pool", "number", "target"},
                      "a channel");
        const toml::node& type = Require(table, "type", "a channel");
        const std::string typeName = GetString(type, "'type'");
        const std::optional<ChannelKind> kind = KindFromName(typeName);
        if (!kind)
            Fail(PosOf(type), "unknown channel type " + Quoted(typeName) +
                                  " (known: value, text, buffer, texture, lua, link)");
        channel.kind = *kind;
        const std::string where = std::string("a ") + KindName(channel.kind) + " channel";
        // Each kind has its own list, so a key of another kind is an error instead of being passed
        // over: 'text' on a value channel fails. A link takes no 'public'.
        switch (channel.kind) {
            case ChannelKind::Value: CheckKeys(table, {"name", "type", "public", "call", "value"}, where); break;
            case ChannelKind::Text: CheckKeys(table, {"name", "type", "public", "call", "text"}, where); break;
            case ChannelKind::Buffer:
            case ChannelKind::Texture: CheckKeys(table, {"name", "type", "public", "call", "file"}, where); break;
            case ChannelKind::Lua:
                CheckKeys(table, {"name", "type", "public", "call", "script", "source", "children"}, where);
                break;
            case ChannelKind::Link: CheckKeys(table, {"name", "type", "call", "pool", "number", "target"}, where); break;
        }

        const toml::node& name = Require(table, "name", where);
        channel.name = GetString(name, "'name'");
        if (channel.name.empty()) Fail(PosOf(name), "the channel name is empty");
        // The error points at the name, but the line remembered for later clashes is the one where
        // the channel's table starts.
        channelNames.RequireUniqueName(channel.name, PosOf(name), channel.pos.line, "channel " + Quoted(channel.name),
                                       "group " + Quoted(group.Label()));
        // A key left out leaves the member as ChannelDescription sets it.
        if (const toml::node* n = Find(table, "public")) channel.isPublic = GetBool(*n, "'public'");
        if (const toml::node* n = Find(table, "call")) channel.callEachFrame = GetBool(*n, "'call'");

        // Content that is left out stays unset in the description, and SetContent then leaves the
        // new channel with what the engine gave it. An empty text = "" is different: it is set.
        switch (channel.kind) {
            case ChannelKind::Value:
                if (const toml::node* n = Find(table, "value")) channel.value = GetNumber(*n, "'value'");
                break;
            case ChannelKind::Text:
                if (const toml::node* n = Find(table, "text")) channel.text = GetString(*n, "'text'");
                break;
            case ChannelKind::Buffer:
            case ChannelKind::Texture:
                if (const toml::node* n = Find(table, "file")) {
                    channel.file = Resolve(parsed_.folder, GetString(*n, "'file'"));
                    channel.filePos = PosOf(*n);
                    std::string reason;
                    // Only tries whether the file can be read and keeps to the limit. Its bytes
                    // are not kept; SetContent opens it again while building.
                    if (!CheckReadableFile(*channel.file, &reason, FileLimit(channel.kind)))
                        Fail(PosOf(*n), "cannot read file " + Quoted(*channel.file) + ": " + reason);
                }
                break;
            case ChannelKind::Lua: ParseScript(table, channel); break;
            case ChannelKind::Link: {
                const toml::node& pool = Require(table, "pool", where);
                channel.linkPool = GetString(pool, "'pool'");
                if (channel.linkPool.empty()) Fail(PosOf(pool), "the pool name is empty");
                if (const toml::node* n = Find(table, "number")) channel.linkNumber = GetInt32(*n, "'number'");
                // Without 'target' the link gets a null pointer for it when it is built, which an
                // empty string would not give.
                if (const toml::node* n = Find(table, "target")) channel.linkTarget = GetString(*n, "'target'");
                break;
            }
        }
        return channel;
    }

    // Fills channel.source from exactly one of the two keys. scriptPath stays empty for an inline
    // source, and ListSceneChannels tells the two cases apart by that.
    void ParseScript(const toml::table& table, ChannelDescription& channel) {
        const toml::node* script = Find(table, "script");
        const toml::node* source = Find(table, "source");
        if (script && source) Fail(PosOf(*source), "give either 'script' or 'source', not both");
        if (!script && !source) Fail(PosOf(table), "a lua channel needs 'script' (a file) or 'source' (the text)");
        if (source) {
            channel.source = GetString(*source, "'source'");
            // An inline script starts somewhere inside the scene file, so its first line is kept
            // for the origin that ListSceneChannels makes from it.
            channel.firstLine = FirstLineOfString(*source);
            if (std::optional<std::string> mistake = ZeroByteMistake(channel.source, "the source"))
                Fail(PosOf(*source), *mistake);
        } else {
            channel.scriptPath = Resolve(parsed_.folder, GetString(*script, "'script'"));
            std::string reason;
            // The text is read once, here, and the build starts the script from this copy. A file
            // changed between parsing and building has no effect until the scene is parsed again.
            std::optional<std::string> text = ReadWholeFile(channel.scriptPath, &reason);
            if (!text) Fail(PosOf(*script), "cannot read script file " + Quoted(channel.scriptPath) + ": " + reason);
            if (std::optional<std::string> mistake = ZeroByteMistake(*text, "script file " + Quoted(channel.scriptPath)))
                Fail(PosOf(*script), *mistake);
            channel.source = std::move(*text);
        }
        if (const toml::node* children = Find(table, "children"))
            for (const toml::node& child : GetArray(*children, "'children'"))
                channel.children.push_back(ChildRef{GetString(child, "a child"), PosOf(child)});
    }

    // Uses the same look-up as the builder's LinkChildren, so a reference that passes here finds
    // the same channel there. The index lives only in this function, because Parse moves the
    // description away afterwards.
    void CheckChildren() {
        const SceneIndex index(parsed_);
        for (const SceneIndex::Placement& placed : index.Channels())
            for (const ChildRef& child : placed.described->children) {
                std::string reason;
                if (index.FindChild(placed.group, child.name, &reason) < 0) Fail(child.pos, reason);
            }
    }

    // The columns are read before the rows, whatever their order in the file, because a cell is
    // checked by the kind of its column.
    void ParseArrayTable(const toml::table& table) {
        CheckKeys(table, {"name", "columns", "rows"}, "an array table");
        TableDescription array;
        array.pos = PosOf(table);
        const toml::node& name = Require(table, "name", "an array table");
        array.name = GetString(name, "'name'");
        if (array.name.empty()) Fail(PosOf(name), "the table name is empty");
        // Scripts find tables and columns by name, without case: a second
        // one of the same name could never be found.
        tableNames_.RequireUniqueName(array.name, PosOf(name), array.pos.line, "table " + Quoted(array.name), "the scene");
        // The columns by folded name, also for the rows that give cells by column.
        std::unordered_map<std::string, size_t> columnByName;
        UniqueNames columnNames;
        for (const toml::node& node : GetArray(Require(table, "columns", "an array table"), "'columns'")) {
            const toml::table& column = GetTable(node, "a column");
            CheckKeys(column, {"name", "type", "channel"}, "a column");
            ColumnDescription c;
            c.pos = PosOf(column);
            const toml::node& columnName = Require(column, "name", "a column");
            c.name = GetString(columnName, "'name'");
            if (c.name.empty()) Fail(PosOf(columnName), "the column name is empty");
            columnNames.RequireUniqueName(c.name, PosOf(columnName), c.pos.line, "column " + Quoted(c.name),
                                          "table " + Quoted(array.name));
            // Done before the column is appended, so the present size is the position it will get:
            // the first column is 0, the second 1.
            columnByName.emplace(engine_ascii::Folded(c.name), array.columns.size());
            const toml::node& type = Require(column, "type", "a column");
            const std::string kind = GetString(type, "'type'");
            if (kind == "number") c.kind = TableColumnKind::Number;
            else if (kind == "text") c.kind = TableColumnKind::Text;
            else if (kind == "reference") c.kind = TableColumnKind::Reference;
            else if (kind == "channel") c.kind = TableColumnKind::Channel;
            else Fail(PosOf(type), "unknown column type " + Quoted(kind) + " (known: number, text, reference, channel)");
            // Only a channel column may say which channels it holds. When it does not, channelKind
            // stays as ColumnDescription sets it.
            if (const toml::node* channel = Find(column, "channel")) {
                if (c.kind != TableColumnKind::Channel) Fail(PosOf(*channel), "'channel' applies to channel columns only");
                const std::string name = GetString(*channel, "'channel'");
                if (name == "value") c.channelKind = ChannelKind::Value;
                else if (name == "text") c.channelKind = ChannelKind::Text;
                else Fail(PosOf(*channel), "a channel column holds value or text channels, not " + Quoted(name));
            }
            array.columns.push_back(std::move(c));
        }
        if (const toml::node* rows = Find(table, "rows"))
            for (const toml::node& row : GetArray(*rows, "'rows'")) array.rows.push_back(ParseRow(row, array, columnByName));
        parsed_.tables.push_back(std::move(array));
    }

    std::vector<CellDescription> ParseRow(const toml::node& row, const TableDescription& table,
                                          const std::unordered_map<std::string, size_t>& columnByName) {
        // One cell for each column, in column order, however the row is written. Cells that
        // ParseCell does not fill stay as they are made here.
        std::vector<CellDescription> cells(table.columns.size());
        if (const toml::array* list = row.as_array()) {
            // A row given as an array has no names to go by, so it must fill the columns one for
            // one. The test also keeps the loop below from reaching past the last column.
            if (list->size() != table.columns.size())
                Fail(PosOf(row), "the row has " + Count(list->size(), "cell") + ", the table has " +
                                     Count(table.columns.size(), "column"));
            for (size_t i = 0; i < list->size(); ++i) cells[i] = ParseCell((*list)[i], table.columns[i]);
        } else if (const toml::table* named = row.as_table()) {
            // A row given as a table may leave out columns and name them in another order and
            // case: with columns "id" and "size", {Size = 2} fills the second cell only.
            for (auto&& [key, node] : *named) {
                const auto column = columnByName.find(engine_ascii::Folded(key.str()));
                if (column == columnByName.end())
                    Fail(PosOf(key.source()), "the table has no column " + Quoted(std::string(key.str())));
                cells[column->second] = ParseCell(node, table.columns[column->second]);
            }
        } else {
            Fail(PosOf(row), std::string("a row must be an array or a table, not ") + TypeName(row));
        }
        return cells;
    }

    CellDescription ParseCell(const toml::node& node, const ColumnDescription& column) {
        CellDescription cell;
        // Marks the cell as given. FillCell passes over cells without the mark, so a 0 that was
        // written differs from a cell left out.
        cell.present = true;
        cell.pos = PosOf(node);
        const std::string what = "a cell of column " + Quoted(column.name);
        switch (column.kind) {
            case TableColumnKind::Number: cell.number = GetNumber(node, what.c_str()); break;
            case TableColumnKind::Text: cell.text = GetString(node, what.c_str()); break;
            case TableColumnKind::Reference: {
                if (!node.is_integer()) Fail(cell.pos, what + " must be an integer, not " + TypeName(node));
                const int64_t v = node.as_integer()->get();
                // References are kept as unsigned 64-bit numbers, in which -1 would become
                // 18446744073709551615.
                if (v < 0) Fail(cell.pos, what + " must not be negative");
                cell.reference = uint64_t(v);
                break;
            }
            case TableColumnKind::Channel:
                // The cell of a channel column holds the content for the channel inside it, so it
                // is read as a value or text channel's content would be.
                if (column.channelKind == ChannelKind::Value) cell.number = GetNumber(node, what.c_str());
                else cell.text = GetString(node, what.c_str());
                break;
        }
        return cell;
    }

    // The scene line on which a string's first line stands: the line of
    // its opening quotes, or the next one when a multi-line string starts
    // with a line break (which TOML drops).
    int FirstLineOfString(const toml::node& node) {
        const toml::source_position begin = node.source().begin;
        if (lineStarts_.empty()) {
            // Found once: a scene of many sources would otherwise be scanned
            // from its start for each of them.
            lineStarts_.push_back(0);
            // Each entry is the offset just after a line break: the text "a\nbc\n" gives 0, 2 and
            // 5. The 0 pushed before also marks the list as made, even for a text of one line.
            for (size_t at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1))
                lineStarts_.push_back(at + 1);
        }
        if (begin.line < 1 || begin.line > lineStarts_.size()) return int(begin.line);
        const size_t at = lineStarts_[begin.line - 1] + begin.column - 1;
        const bool multiLine = text_.compare(at, 3, "\"\"\"") == 0 || text_.compare(at, 3, "'''") == 0;
        if (multiLine && (text_.compare(at + 3, 1, "\n") == 0 || text_.compare(at + 3, 2, "\r\n") == 0))
            return int(begin.line) + 1;
        return int(begin.line);
    }

    const std::string& text_;
    std::vector<size_t> lineStarts_;   // the offset of each line of the text
    SceneDescription parsed_;
    // Keyed by number first, as in "1:a" for number 1 of pool "a". A number holds no ':', so this
    // stays apart from "0:a:1", the pool "a:1".
    UniqueNames groupNames_;
    UniqueNames tableNames_;

};

}  // namespace

// The path serves for messages and as the base of relative paths; the scene itself is not read
// from it. `error` is written only when the result is empty, for broken TOML and for scene
// mistakes alike.
std::optional<SceneDescription> ParseSceneText(const std::string& text, const std::string& path, SceneError* error) {
    try {
        // The tree stays here while Parser works on references into it. The description holds its
        // own strings, so it does not need the tree afterwards.
        toml::table root = toml::parse(text, path);
        return Parser(path, text).Parse(root);
    } catch (const toml::parse_error& e) {
        *error = SceneError{path, PosOf(e.source()), std::string(e.description())};
    } catch (const Mistake& m) {
        *error = SceneError{path, m.pos, m.message};
    }
    return std::nullopt;
}

std::optional<SceneDescription> ParseScene(const std::string& path, SceneError* error) {
    std::string reason;
    std::optional<std::string> text = ReadWholeFile(path, &reason);
    // There is no text to point into, so this error is given an empty position.
    if (!text) {
        *error = SceneError{path, {}, "cannot read the scene: " + reason};
        return std::nullopt;
    }
    return ParseSceneText(*text, path, error);
}

// --- building ---

Orv_Channel* BuiltScene::Resolve(Orv_Engine& engine, const SceneChannel& channel) const {
    // The channel is looked up by its indices at each call and no pointer is kept in the entry. A
    // group that no longer exists gives null, which callers must expect.
    Orv_ChannelGroup* group = engine.GetChannelGroupByIndex(channel.groupIndex);
    return group ? group->GetChannel(channel.channelIndex) : nullptr;
}

// Needs no engine: it fills what the description alone can tell. The group and channel indices are
// added by Builder::MakeChannel, which relies on the list having exactly this order.
std::vector<SceneChannel> ListSceneChannels(const SceneDescription& described) {
    std::vector<SceneChannel> list;
    for (const GroupDescription& group : described.groups)
        for (const ChannelDescription& channel : group.channels) {
            SceneChannel entry;
            entry.label = group.Label() + "/" + channel.name;
            entry.name = channel.name;
            entry.kind = channel.kind;
            entry.callEachFrame = channel.callEachFrame;
            if (channel.kind == ChannelKind::Lua) {
                // A script from a file has that file as its origin. An inline one has the scene's
                // path together with the line on which its text starts there.
                entry.origin = ScriptOrigin{ShownPath(channel.scriptPath.empty() ? described.path : channel.scriptPath),
                                            channel.firstLine};
            }
            list.push_back(std::move(entry));
        }
    return list;
}

// Number 0 can be written out here: the group labelled "a" is found as "a" and as "a:0". The first
// group that fits in scene order is taken, and -1 means none.
int FindSceneGroup(const SceneDescription& described, const std::string& label) {
    for (size_t i = 0; i < described.groups.size(); ++i) {
        const GroupDescription& group = described.groups[i];
        if (SameName(group.Label(), label) || SameName(group.pool + ":" + std::to_string(group.number), label))
            return int(i);
    }
    return -1;
}

// Full labels are tried over the whole scene before any bare name. "a/x" is therefore found by its
// label, even if several channels are called "x". `error` is written only along with -1.
int FindSceneChannel(const std::vector<SceneChannel>& channels, const std::string& name, std::string* error) {
    for (size_t i = 0; i < channels.size(); ++i)
        if (SameName(channels[i].label, name)) return int(i);
    int found = -1;
    for (size_t i = 0; i < channels.size(); ++i) {
        // The search goes on after the first hit to notice a second one: with "a/x" and "b/x", the
        // name "x" fails and the message lists both labels.
        if (!SameName(channels[i].name, name)) continue;
        if (found >= 0) {
            *error = "more than one channel is named " + Quoted(name) + " (" + channels[size_t(found)].label + ", " +
                     channels[i].label + "): give group/name";
            return -1;
        }
        found = int(i);
    }
    if (found < 0) *error = "no channel " + Quoted(name) + " in the scene";
    return found;
}

namespace {

// The Lua type belongs to the plug-in, not to the engine's own types, which is why MakeChannel has
// a message of its own when it cannot be made.
GUID TypeOf(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Value: return engine_types::ValueType;
        case ChannelKind::Text: return engine_types::TextType;
        case ChannelKind::Buffer: return engine_types::BufferType;
        case ChannelKind::Texture: return engine_types::TextureType;
        case ChannelKind::Lua: return guids::LuaScriptType;
        case ChannelKind::Link: return engine_types::PublicLinkType;
    }
    return GUID{};
}

// The family tells which class a channel can be treated as. SetContent and FillCell test it before
// each static_cast to a value, text or buffer channel, since such a cast checks nothing itself.
bool HasFamily(Orv_Channel& channel, const GUID& family) { return channel.GetChannelType().familyGuid == family; }

// Builds one scene in one call of Build, which moves the result out. The engine, the description
// and the callback are held by reference and must outlive the builder. A failed step throws and
// ends the build; what earlier steps made is not taken back here.
class Builder {
public:
    Builder(Orv_Engine& engine, const SceneDescription& described, const std::function<void(const SceneChannel&)>& afterStart)
        : engine_(engine), parsed_(described), index_(described), afterStart_(afterStart) {}

    // The scene's channels stand in one list, in scene order: the index
    // gives each one's group and description, scene_.channels its entry at
    // the same position.
    BuiltScene Build() {
        // Groups are made in the order of the description, so one position serves for
        // scene_.groups and parsed_.groups alike.
        for (const GroupDescription& group : parsed_.groups) MakeGroup(group);
        // The entries must exist before MakeChannel, which writes the indices of each new channel
        // into the entry at its position.
        scene_.channels = ListSceneChannels(parsed_);
        for (size_t i = 0; i < scene_.channels.size(); ++i) MakeChannel(i);
        // Links wait until all channels exist, because a child can stand later in the scene than
        // the script that names it.
        LinkChildren();
        for (size_t g = 0; g < scene_.groups.size(); ++g)
            GroupAt(scene_.groups[g].groupIndex, parsed_.groups[g])->CheckPublicChannels();
        Initialize();
        MakeTables();
        SetLoaderStep();
        // Last, so that a script that starts finds its children linked, the channels initialised,
        // the tables filled and the loader step set.
        StartScripts();
        return std::move(scene_);
    }

private:
    // The engine may give none for a group it made (out of groups or
    // memory): the scene cannot be built then.
    Orv_ChannelGroup* GroupAt(int index, const GroupDescription& described) {
        Orv_ChannelGroup* group = engine_.GetChannelGroupByIndex(index);
        if (!group) Fail(described.pos, "the engine could not find group " + Quoted(described.Label()) + " again");
        return group;
    }

    void MakeGroup(const GroupDescription& described) {
        Orv_ChannelGroup* group = engine_.CreateChannelGroup(described.pool.c_str(), true, described.number);
        if (!group) Fail(described.pos, "the engine could not make group " + Quoted(described.Label()));
        // Scripts resolve their paths against their group's file: the scene.
        group->SetChannelGroupFileName(parsed_.path.c_str());
        // Only the index is kept. GroupAt asks the engine for the group again whenever it is
        // needed.
        scene_.groups.push_back(SceneGroup{described.Label(), group->GetGroupIndex()});
    }

    void MakeChannel(size_t position) {
        const SceneIndex::Placement& placed = index_.Channels()[position];
        const ChannelDescription& described = *placed.described;
        Orv_ChannelGroup* group = GroupAt(scene_.groups[placed.group].groupIndex, parsed_.groups[placed.group]);
        // An engine without this type gives null. For a script channel that points to a plug-in
        // that was not loaded, so the message says so.
        std::unique_ptr<Orv_Channel> made = engine_.MakeChannel(TypeOf(described.kind));
        if (!made) {
            if (described.kind == ChannelKind::Lua)
                Fail(described.pos, "the \"Lua Script\" plug-in is not loaded (see --plugins)");
            Fail(described.pos, std::string("this engine has no ") + KindName(described.kind) + " channel type");
        }
        // The pointer is taken before the channel is moved into the group, because `made` is empty
        // after that while the channel is still to be filled.
        Orv_Channel* channel = made.get();
        channel->SetChannelName(described.name.c_str());
        const int index = group->AddChannel(std::move(made));
        SetContent(*channel, described);
        if (described.isPublic) channel->SetChannelInterfaceType(1);
        SceneChannel& entry = scene_.channels[position];
        // The group and channel index together are what BuiltScene::Resolve needs to find this
        // channel again.
        entry.groupIndex = group->GetGroupIndex();
        entry.channelIndex = index;
    }

    // Each case first confirms that the engine made a channel of the expected class and only then
    // casts and fills it. Content missing from the description is not set.
    void SetContent(Orv_Channel& channel, const ChannelDescription& described) {
        switch (described.kind) {
            case ChannelKind::Value:
                if (!HasFamily(channel, guids::ValueFamily)) Fail(described.pos, "the value channel type is not a value channel");
                // The scene holds a double and the channel a float, so a value such as 0.1 is
                // rounded to the nearest float here.
                if (described.value) static_cast<Kel_FloatChannel&>(channel).SetFloat(float(*described.value));
                break;
            case ChannelKind::Text:
                if (!HasFamily(channel, guids::TextFamily)) Fail(described.pos, "the text channel type is not a text channel");
                if (described.text) static_cast<Kel_TextChannel&>(channel).SetTextNarrow(described.text->c_str());
                break;
            case ChannelKind::Buffer:
                if (!HasFamily(channel, guids::BufferFamily))
                    Fail(described.pos, "the buffer channel type is not a buffer channel");
                if (described.file) {
                    std::string reason;
                    // The file may have changed or gone since it was checked during parsing, so a
                    // failure is reported again. The limit keeps the size within the int32_t used
                    // for the call below.
                    std::optional<std::string> bytes = ReadWholeFile(*described.file, &reason, FileLimit(described.kind));
                    if (!bytes) Fail(described.filePos, "cannot read file " + Quoted(*described.file) + ": " + reason);
                    static_cast<Kel_BufferChannel&>(channel).SetBufferData(bytes->data(), int32_t(bytes->size()));
                }
                break;
            case ChannelKind::Texture: {
                auto* texture = dynamic_cast<Kel_TextureChannel*>(&channel);
                if (!texture) Fail(described.pos, "the texture channel type is not a texture channel");
                std::string reason;
                // Tested again before loading because it gives a reason that can be shown, while a
                // failed LoadTextureFile says only that it failed.
                if (described.file && !CheckReadableFile(*described.file, &reason, FileLimit(described.kind)))
                    Fail(described.filePos, "cannot read file " + Quoted(*described.file) + ": " + reason);
                if (described.file && !texture->LoadTextureFile(described.file->c_str()))
                    Fail(described.filePos, "the texture channel could not load " + Quoted(*described.file));
                break;
            }
            case ChannelKind::Lua:
                // Nothing is set yet; the source waits for StartScripts. This check is what the
                // cast to Kel_Lua there relies on.
                if (channel.GetChannelType().typeGuid != guids::LuaScriptType)
                    Fail(described.pos, "the lua channel type is not a \"Lua Script\" channel");
                break;
            case ChannelKind::Link: {
                auto* link = dynamic_cast<Orv_PublicLink*>(&channel);
                if (!link) Fail(described.pos, "the link channel type is not a public link");
                link->SetTarget(described.linkPool.c_str(), described.linkNumber, described.linkTarget ? described.linkTarget->c_str() : nullptr);
                break;
            }
        }
    }

    // For the steps after MakeChannel, which find their channels through the entries. The error
    // has no scene position, because the entry does not carry one.
    Orv_Channel* ChannelOf(const SceneChannel& entry) {
        Orv_Channel* channel = scene_.Resolve(engine_, entry);
        if (!channel) Fail(SourcePos{}, "channel " + Quoted(entry.label) + " is gone from the engine");
        return channel;
    }

    // A script channel brings one child link; the host adds one for every
    // further child, described like the first.
    void LinkChildren() {
        for (size_t position = 0; position < scene_.channels.size(); ++position) {
            const SceneIndex::Placement& placed = index_.Channels()[position];
            const ChannelDescription& described = *placed.described;
            // Script channels are the only ones for which Parser fills `children`, so the other
            // kinds are passed over here.
            if (described.children.empty()) continue;
            Orv_Channel* channel = ChannelOf(scene_.channels[position]);
            const int have = channel->GetChildCreationCount();
            const int want = int(described.children.size());
            // With one link and three children, the count is raised to 3 and links 1 and 2 get the
            // description of link 0. If the channel already has enough links, the ones left over
            // are not touched.
            if (want > have) {
                if (have < 1) Fail(described.pos, "channel " + Quoted(described.name) + " has no child links");
                const ChildCreation* described0 = channel->GetChildCreateType(0);
                if (!described0) Fail(described.pos, "channel " + Quoted(described.name) + " does not describe its child links");
                // Copied before the count changes: the pointer leads into the channel's own list,
                // which the new count may rebuild.
                const ChildCreation first = *described0;
                channel->SetChildCreationCount(want);
                for (int i = have; i < want; ++i) channel->SetChildCreateType(first, i);
            }
            for (int i = 0; i < want; ++i) {
                const ChildRef& ref = described.children[size_t(i)];
                std::string reason;
                // The reference is looked up from the group of the script, as in CheckChildren, so
                // a name without a group means a neighbour of the script.
                const int target = index_.FindChild(placed.group, ref.name, &reason);
                if (target < 0) Fail(ref.pos, reason);
                Orv_Channel* child = ChannelOf(scene_.channels[size_t(target)]);
                if (!channel->SetChildChannel(i, child))
                    Fail(ref.pos, "channel " + Quoted(described.name) + " does not accept " + Quoted(ref.name) + " as child " +
                                      std::to_string(i));
            }
        }
    }

    // What a host does once a channel stands in its group: let it declare
    // the engine channels it depends on, then initialise it.
    void Initialize() {
        for (const SceneChannel& entry : scene_.channels) {
            Orv_Channel* channel = ChannelOf(entry);
            Orv_List depends;
            channel->DoDependencyInit(&depends);
            // The engine channels are asked for before OneTimeInitialize, so that they are there
            // when this channel initialises. The returned channels are not needed here.
            for (int i = 0; i < depends.GetCount(); ++i) engine_.GetUniqueChannelOfType(depends.GetAt(i), 0);
            channel->OneTimeInitialize();
        }
    }

    void MakeTables() {
        // Leaves before asking the engine, so a scene without tables can also be built in an
        // engine that has none to offer.
        if (parsed_.tables.empty()) return;
        auto* tables = dynamic_cast<Kel_ArrayTables*>(engine_.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        if (!tables) Fail(parsed_.tablesPos, "array tables are not available in this engine");
        for (const TableDescription& described : parsed_.tables) {
            EngineArrayTable* table = tables->AddTable(described.name.c_str());
            if (!table) Fail(described.pos, "the engine could not make table " + Quoted(described.name));
            // Kept in the order of the description: columns[c], described.columns[c] and cell c of
            // each row belong together. All columns are made before the first cell.
            std::vector<EngineArrayColumn*> columns;
            for (const ColumnDescription& c : described.columns) {
                EngineArrayColumn* column = tables->AddColumn(table, c.name.c_str(), ColumnType(c), ChannelTypeOf(c));
                if (!column) Fail(c.pos, "the engine could not make column " + Quoted(c.name));
                columns.push_back(column);
            }
            for (size_t r = 0; r < described.rows.size(); ++r)
                for (size_t c = 0; c < columns.size(); ++c) FillCell(*columns[c], described.columns[c], int(r), described.rows[r][c]);
        }
    }

    static GUID ColumnType(const ColumnDescription& column) {
        switch (column.kind) {
            case TableColumnKind::Number: return guids::NumberColumn;
            case TableColumnKind::Text: return guids::TextColumn;
            case TableColumnKind::Reference: return guids::ReferenceColumn;
            case TableColumnKind::Channel: return guids::ChannelColumn;
        }
        return GUID{};
    }

    // Only a channel column says what its cells hold; the other kinds pass an empty GUID.
    static GUID ChannelTypeOf(const ColumnDescription& column) {
        if (column.kind != TableColumnKind::Channel) return GUID{};
        return column.channelKind == ChannelKind::Text ? engine_types::TextType : engine_types::ValueType;
    }

    void FillCell(EngineArrayColumn& column, const ColumnDescription& described, int row, const CellDescription& cell) {
        // Nothing is created for a cell that the row left out.
        if (!cell.present) return;
        column.CreateCell(row);
        ArrayCell* made = column.GetCell(row);
        if (!made) Fail(cell.pos, "the engine could not make a cell in column " + Quoted(described.name));
        switch (described.kind) {
            case TableColumnKind::Number: {
                const float value = float(cell.number);
                // Stored as a float, with the size of a float, though the scene keeps a double.
                // The cell gets the address of a local variable and its length.
                made->SetCellData(&value, sizeof value);
                break;
            }
            case TableColumnKind::Text:
                // The size includes the closing zero: "abc" is handed over as 4 bytes and an empty
                // text as 1.
                made->SetCellData(cell.text.c_str(), int32_t(std::strlen(cell.text.c_str()) + 1));
                break;
            case TableColumnKind::Reference: {
                auto* reference = dynamic_cast<ArrayCellReference*>(made);
                if (!reference) Fail(cell.pos, "the engine's reference cell is not a reference cell");
                reference->SetCellReference(cell.reference);
                break;
            }
            case TableColumnKind::Channel: {
                auto* holder = dynamic_cast<ArrayCellChannel*>(made);
                // A cell of another class and a cell without a channel both end up as null here
                // and share one message.
                Orv_Channel* channel = holder ? holder->GetCellChannel() : nullptr;
                if (!channel) Fail(cell.pos, "the engine made no channel for this cell");
                // The kind in the description and the family of the real channel must agree before
                // the cast; if they do not, the last branch fails.
                if (described.channelKind == ChannelKind::Value && HasFamily(*channel, guids::ValueFamily))
                    static_cast<Kel_FloatChannel*>(channel)->SetFloat(float(cell.number));
                else if (described.channelKind == ChannelKind::Text && HasFamily(*channel, guids::TextFamily))
                    static_cast<Kel_TextChannel*>(channel)->SetTextNarrow(cell.text.c_str());
                else
                    Fail(cell.pos, "the cell's channel is not of the column's kind");
                break;
            }
        }
    }

    void SetLoaderStep() {
        // Without a [loader] step the loader is neither asked for nor changed.
        if (!parsed_.loaderStep) return;
        auto* loader = dynamic_cast<Kel_QueuedLoader*>(engine_.GetUniqueChannelOfType(guids::QueuedLoaderType, 0));
        if (!loader) Fail(parsed_.loaderPos, "the queued loader is not available in this engine");
        loader->SetStepBytes(size_t(*parsed_.loaderStep));
    }

    // Goes through the scripts in scene order. One that fails to start does not end the build:
    // StartScript records the failure in its entry and the next script follows.
    void StartScripts() {
        for (size_t position = 0; position < scene_.channels.size(); ++position) {
            const ChannelDescription& described = *index_.Channels()[position].described;
            SceneChannel& entry = scene_.channels[position];
            if (described.kind != ChannelKind::Lua) continue;
            // Reached through the object's table of virtual operations only,
            // so the tool needs no link to the plug-in.
            StartScript(engine_, *static_cast<Kel_Lua*>(ChannelOf(entry)), described.source, entry);
            // Called after each script, also a failed one, and before the next starts. The entry
            // is complete by then; an empty function is skipped.
            if (afterStart_) afterStart_(entry);
        }
    }

    Orv_Engine& engine_;
    const SceneDescription& parsed_;
    const SceneIndex index_;
    // A reference to the caller's function, not a copy, so it must stay alive until Build returns.
    const std::function<void(const SceneChannel&)>& afterStart_;
    BuiltScene scene_;
};

}  // namespace

// The channel keeps the traceback of its last failing call beside the
// error text.
std::string ErrorTracebackOf(Kel_Lua& script) { return script.GetErrorTraceback(); }

void StartScript(Orv_Engine& engine, Kel_Lua& script, const std::string& text, SceneChannel& entry) {
    // The length of the message list before the start. Comparing it afterwards tells whether this
    // start added to what the engine has shown.
    const size_t shownBefore = engine.generalMessage.GetShown().size();
    const bool ok = script.SetScript(text.c_str());
    // Both are needed: a script that was accepted but left no Lua state does not count as started.
    entry.started = ok && script.GetLuaState() != nullptr;
    // A script set anew in a running scene leaves nothing of its last failure.
    const char* error = entry.started ? nullptr : script.GetError();
    entry.startError = error ? error : "";
    // True only for a failed start during which the list changed length, that is, when the engine
    // has shown something about it already.
    entry.startReported = !entry.started && engine.generalMessage.GetShown().size() != shownBefore;
    entry.startTraceback = entry.started ? std::string() : ErrorTracebackOf(script);
}

// Gives the message for the first zero byte, with its offset counted from 0, or nothing when the
// text has none. `what` names the text in the message.
std::optional<std::string> ZeroByteMistake(const std::string& text, const std::string& what) {
    const size_t zero = text.find('\0');
    if (zero == std::string::npos) return std::nullopt;
    return what + " has a zero byte at offset " + std::to_string(zero);
}

std::optional<BuiltScene> BuildScene(Orv_Engine& engine, const SceneDescription& described, SceneError* error,
                                     const std::function<void(const SceneChannel&)>& afterStart) {
    try {
        // The builder lives only for this statement, and the finished scene is moved out of it.
        // Only a Mistake becomes a SceneError; other exceptions pass on to the caller.
        return Builder(engine, described, afterStart).Build();
    } catch (const Mistake& m) {
        *error = SceneError{described.path, m.pos, m.message};
    }
    return std::nullopt;
}

}  // namespace tessark
