// Where the debugger's protocol runs: the tool's stdin and stdout, or one
// connection on 127.0.0.1. Either way the process's stdout and stderr (what
// scripts print, the engine's messages) are taken off the terminal and
// handed over as output, so that they never mix with the protocol.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tessark {

struct DapConnection {
    int in = -1;
    int out = -1;
};

// The protocol on stdin/stdout: both kept under new descriptors, stdin
// given /dev/null (a script that reads it reads nothing).
bool OpenStdioConnection(DapConnection* connection, std::string* error);
// Listens on 127.0.0.1:`port`, says so on stderr, and takes one connection.
bool AcceptConnection(int port, DapConnection* connection, std::string* error);

// Takes stdout and stderr into pipes; a thread hands what comes to `emit`
// with its category ("stdout", "stderr").
class OutputCapture {
public:
    using Emit = std::function<void(const char* category, const std::string& text)>;
    OutputCapture() = default;
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool Start(Emit emit, std::string* error);
    // Flushes the C streams and waits (briefly) until what they held has
    // been handed on, so that output comes before the event that follows.
    void Drain();

private:
    void Forward();

    Emit emit_;
    int readOut_ = -1;
    int readErr_ = -1;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

}  // namespace tessark
