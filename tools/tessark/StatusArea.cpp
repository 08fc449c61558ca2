// The status lines below a scrolling region of the terminal.
#include "tools/tessark/StatusArea.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/tessark/ValueOutput.h"

namespace tessark {

namespace {

bool TerminalSize(FILE* out, int* rows, int* columns) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
    *rows = size.ws_row;
    *columns = size.ws_col;
    return true;
}

// The line as the terminal shows it on one row: control characters as
// spaces, cut to the width at a whole character.
std::string OnOneRow(const std::string& line, size_t width) {
    std::string text = line;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    while (DisplayWidth(text) > width) {
        size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

}  // namespace

bool StatusArea::Possible() {
    if (isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return !(term && (std::strcmp(term, "dumb") == 0 || *term == '\0'));
}

void StatusArea::Reserve(size_t count) {
    // The old status lines go first (the scene was built anew with other
    // channels, or the terminal changed its size).
    if (active_) {
        std::string clear = "\0337";
        for (size_t i = 0; i < reserved_; ++i)
            clear += "\033[" + std::to_string(std::max(previousRows_ - int(i), 1)) + ";1H\033[2K";
        std::fputs((clear + "\0338").c_str(), out_);
    }
    // Room below the cursor (the lines scroll up if it is at the bottom),
    // then the region above the status lines scrolls on its own. Setting
    // the region moves the cursor, so it is saved around that.
    std::string room(count, '\n');
    if (count > 0) room += "\033[" + std::to_string(count) + "A";
    std::fprintf(out_, "%s\0337\033[1;%dr\0338", room.c_str(), rows_ - int(count));
    reserved_ = count;
}

void StatusArea::Show(const std::vector<std::string>& lines) {
    int rows = 0, columns = 0;
    if (!TerminalSize(out_, &rows, &columns)) return;
    // At most half the terminal, so that the values stay in sight.
    const size_t count = std::min(lines.size(), size_t(std::max(rows / 2, 1)));
    const bool resized = rows != rows_ || columns != columns_;
    if (active_ && !resized && count == reserved_ && lines == shown_) return;
    previousRows_ = rows_;
    rows_ = rows;
    columns_ = columns;
    if (!active_ || resized || count != reserved_) Reserve(count);
    active_ = true;
    shown_ = lines;
    std::string text = "\0337";
    for (size_t i = 0; i < count; ++i) {
        text += "\033[" + std::to_string(rows_ - int(count) + 1 + int(i)) + ";1H\033[2K";
        text += OnOneRow(lines[i].substr(0, lines[i].find('\n')), size_t(std::max(columns_ - 1, 1)));
    }
    text += "\0338";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void StatusArea::End() {
    if (!active_) return;
    active_ = false;
    // The whole screen scrolls again; the cursor goes below the status
    // lines, which stay.
    std::fprintf(out_, "\033[r\033[%d;1H\n", rows_);
    std::fflush(out_);
}

}  // namespace tessark
