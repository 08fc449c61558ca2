// The argument reader of the commands.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"

namespace tessark {

bool ArgReader::Flag(const char* name) {
    if (Done() || optionsEnded_ || args_[next_] != name) return false;
    ++next_;
    return true;
}

bool ArgReader::Option(const char* name, std::string* value) {
    if (Done() || optionsEnded_) return false;
    const std::string& arg = args_[next_];
    const size_t n = std::strlen(name);
    if (arg.compare(0, n, name) != 0) return false;
    if (arg.size() == n) {
        if (next_ + 1 >= args_.size()) {
            SetError(std::string(name) + " needs a value");
            next_ = args_.size();
            return false;
        }
        *value = args_[next_ + 1];
        next_ += 2;
        return true;
    }
    if (arg[n] != '=') return false;
    *value = arg.substr(n + 1);
    ++next_;
    return true;
}

bool ArgReader::Operand(std::string* value) {
    if (Done()) return false;
    const std::string& arg = args_[next_];
    if (!optionsEnded_ && arg == "--") {
        optionsEnded_ = true;
        ++next_;
        return Operand(value);
    }
    if (!optionsEnded_ && arg.size() > 1 && arg[0] == '-') {
        SetError("unknown option '" + arg + "'");
        ++next_;
        return false;
    }
    *value = arg;
    ++next_;
    return true;
}

int ArgReader::Usage(const std::string& message) const { return UsageMistake(command_, message); }

int UsageMistake(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "tessark %s: %s\nTry 'tessark %s --help'.\n", command.c_str(), message.c_str(),
                 command.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

bool ParseDecimal(const std::string& text, double min, double max, double* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf": neither is within [min, max].
    if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
    *value = v;
    return true;
}

}  // namespace tessark
