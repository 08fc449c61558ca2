// The commands of the command-line host, and the small argument reader
// they share. Each command takes the arguments after its name and gives the
// exit status: 0 success, 1 a script failed (or a file could not be
// written or read whole), 2 a mistake in the command line or the scene.
#pragma once

#include <string>
#include <vector>

namespace tessark {

class Host;
struct SceneSpec;
struct BuiltScene;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int CommandRun(const std::vector<std::string>& args);
int CommandCheck(const std::vector<std::string>& args);
int CommandSave(const std::vector<std::string>& args);
int CommandDump(const std::vector<std::string>& args);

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

    // Prints "tessark <command>: <message>" and the pointer to --help on
    // stderr; gives kExitUsage.
    int Usage(const std::string& message) const;

private:
    std::string command_;
    const std::vector<std::string>& args_;
    size_t next_ = 0;
    bool optionsEnded_ = false;
    std::string error_;
};

// Reads a scene file; then loads the plug-ins and builds the scene. Each
// prints what went wrong ("file:line:column: message") on stderr and gives
// kExitOk or kExitUsage.
int ReadScene(const std::string& path, SceneSpec* spec);
int StartScene(Host& host, const std::string& plugins, const SceneSpec& spec, BuiltScene* scene);

// Prints, for each script of the scene that did not start and whose failure
// no message output has shown, why; true when any script did not start.
bool ReportStartFailures(const BuiltScene& scene);

// Reads a whole number in [min, max]; false when the text is not one.
bool ParseInt(const std::string& text, long min, long max, long* value);

}  // namespace tessark
