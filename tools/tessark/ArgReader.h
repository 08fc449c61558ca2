// The argument reader of the commands.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessark {

// Reads options and operands in order. Options take their value as the next
// argument or after '=' ("--frames 3", "--frames=3"); "--" ends the options.
class ArgReader {
public:
    ArgReader(std::string command, const std::vector<std::string>& args) : command_(std::move(command)), args_(args) {}

    bool Done() const { return next_ >= args_.size(); }
    // Takes the next argument when it is the flag.
    bool Flag(const char* name);
    // Takes the next argument when it is the option; its value into `value`.
    // False with `Error()` set when the value is missing.
    bool Option(const char* name, std::string* value);
    // The next argument as an operand; an unknown option sets `Error()`.
    bool Operand(std::string* value);
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }
    void SetError(std::string error) {
        if (error_.empty()) error_ = std::move(error);
    }

    // UsageMistake of the reader's command.
    int Usage(const std::string& message) const;

private:
    std::string command_;
    const std::vector<std::string>& args_;
    size_t next_ = 0;
    bool optionsEnded_ = false;
    std::string error_;
};

// Prints "tessark <command>: <message>" and the pointer to the command's
// --help on stderr, for a mistake in what was asked of the command, also one
// found after its arguments were read; gives kExitUsage.
int UsageMistake(const std::string& command, const std::string& message);

// Reads a whole number in [min, max]; false when the text is not one.
bool ParseInt(const std::string& text, long min, long max, long* value);
// Reads a decimal number in [min, max]; false when the text is not one.
bool ParseDecimal(const std::string& text, double min, double max, double* value);

}  // namespace tessark
