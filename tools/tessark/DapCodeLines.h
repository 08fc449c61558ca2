// The lines of a Lua chunk that hold code: where a breakpoint can stop.
// The chunk is compiled (never run) in a state of its own and the line
// records of every function in it are read from its dumped form.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace tessark {

// The chunk's lines with code (1-based), or none with Lua's message when
// it does not compile.
std::optional<std::set<int>> CodeLinesOf(const std::string& text, const std::string& chunkName, std::string* error);

// The first line with code at or after `line`, or 0 when there is none.
int NextCodeLine(const std::set<int>& lines, int line);

}  // namespace tessark
