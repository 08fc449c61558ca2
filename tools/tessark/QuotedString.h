// Text as a double-quoted string literal, for the JSON lines of the value
// table and the scene text that `check` writes.
#pragma once

#include <cstdio>
#include <string>

namespace tessark {

// JSON allows DEL bare; a TOML basic string does not.
enum class StringSyntax { Json, Toml };

// '"' and '\' after a backslash, the control characters as \u00xx: the
// reader of the syntax gives back the text as it was.
inline std::string QuotedString(const std::string& text, StringSyntax syntax) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || (c == 0x7f && syntax == StringSyntax::Toml)) {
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
