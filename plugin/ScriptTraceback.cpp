// The message handler of every protected call into a script: it writes the
// traceback of the failing call, one frame a line as Lua's debug.traceback
// gives frames, and hands the error value back unchanged.
//
// A handler that raises turns the error into another one ("error in error
// handling" at worst), so this one asks Lua for nothing that can fail: the
// frames are read with lua_getstack and lua_getinfo without 'f', which
// neither allocate nor push (a push can overflow a stack that is full
// already), and written into a fixed buffer with bounded copies.

#include <cstdio>
#include <cstring>

extern "C" {
#include <lua.h>
}

#include "plugin/ChannelInternals.h"

namespace {

// Frames written from the top, then from the bottom, with "..." between
// when a traceback has more (Lua's own traceback keeps the same counts).
constexpr int kFirstFrames = 12;
constexpr int kLastFrames = 10;

// One thread enters a script at a time; the record is read right after the
// failed call, before anything else can run in Lua on this thread.
struct TracebackRecord {
    char text[4096];
    size_t length;
};
thread_local TracebackRecord lastTraceback;

// Appends a formatted piece, cut at the buffer's end.
template <typename... Args>
void Append(TracebackRecord& record, const char* format, Args... args) {
    const size_t room = sizeof record.text - record.length;
    if (room <= 1) return;
    const int written = std::snprintf(record.text + record.length, room, format, args...);
    if (written <= 0) return;
    record.length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
}
void AppendText(TracebackRecord& record, const char* text) { Append(record, "%s", text); }

// One frame in debug.traceback's form: "source:line: in function 'name'".
void AppendFrame(TracebackRecord& record, lua_Debug& frame) {
    if (record.length > 0) AppendText(record, "\n");
    Append(record, "%s:", frame.short_src);
    if (frame.currentline > 0) Append(record, "%d:", frame.currentline);
    if (frame.namewhat && *frame.namewhat != '\0') {
        Append(record, " in function '%s'", frame.name ? frame.name : "?");
    } else if (frame.what && *frame.what == 'm') {
        AppendText(record, " in main chunk");
    } else if (frame.what && (*frame.what == 'C' || *frame.what == 't')) {
        AppendText(record, " ?");
    } else {
        Append(record, " in function <%s:%d>", frame.short_src, frame.linedefined);
    }
}

// Fills in the frame at `level`; false for the frame that no script author
// wrote: a nameless C function at the very bottom, the channel's own
// trampoline that looks a script's function up. Pushes 0.
bool ReadScriptFrame(lua_State* L, int level, lua_Debug& frame) {
    if (!lua_getinfo(L, "Sln", &frame)) return false;
    lua_Debug below;
    const bool bottom = !lua_getstack(L, level + 1, &below);
    return !(bottom && frame.what && *frame.what == 'C' && (!frame.namewhat || *frame.namewhat == '\0'));
}

// The number of levels on the stack, given one that exists: each look at a
// level walks the stack to it, so the end is found by doubling and halving
// rather than level by level, which a stack overflow makes slow.
int StackDepth(lua_State* L, int known) {
    lua_Debug probe;
    int present = known;  // exists
    int absent = known * 2 + 1;
    while (lua_getstack(L, absent, &probe)) {
        present = absent;
        absent = absent * 2 + 1;
    }
    while (absent - present > 1) {
        const int middle = present + (absent - present) / 2;
        if (lua_getstack(L, middle, &probe)) present = middle;
        else absent = middle;
    }
    return absent;
}

}  // namespace

int RecordTracebackHandler(lua_State* L) {
    CallScriptErrorHook(L);  // a debugger sees the error where it happened
    TracebackRecord& record = lastTraceback;
    record.length = 0;
    record.text[0] = '\0';
    lua_Debug frame;
    // Level 0 is this handler.
    int level = 1;
    bool firstPart = true;
    while (lua_getstack(L, level, &frame)) {
        if (level > kFirstFrames && firstPart) {
            lua_Debug probe;
            if (lua_getstack(L, level + kLastFrames, &probe)) {
                AppendText(record, record.length > 0 ? "\n..." : "...");
                level = StackDepth(L, level + kLastFrames) - kLastFrames;
            }
            firstPart = false;
            if (!lua_getstack(L, level, &frame)) break;
        }
        if (ReadScriptFrame(L, level, frame)) AppendFrame(record, frame);
        ++level;
    }
    lua_settop(L, 1);
    return 1;
}

const char* LastRecordedTraceback(size_t* length) {
    *length = lastTraceback.length;
    return lastTraceback.text;
}
