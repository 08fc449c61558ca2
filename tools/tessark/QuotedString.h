// Text as a double-quoted TOML basic string, for the scene text that
// `check` writes.
#pragma once

#include <cstdio>
#include <string>

namespace tessark {

// '"' and '\' after a backslash, the control characters and DEL as \u00xx:
// a TOML reader gives back the text as it was.
inline std::string TomlString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace tessark
