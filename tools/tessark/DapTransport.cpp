// The debugger's connection and the capture of the process's output (see
// DapTransport.h).
#include "tools/tessark/DapTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tessark {

namespace {

// Reads errno at the moment of the call, so a library call made in between can change the reason
// reported.
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool OpenStdioConnection(DapConnection* connection, std::string* error) {
    // The lowest free descriptor from 3 up is taken, so the copies stay clear of 0, 1 and 2.
    // OutputCapture::Start later puts a pipe over descriptor 1, and this copy still leads to the
    // original stdout, provided it was made first.
    connection->in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    connection->out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (connection->in < 0 || connection->out < 0) {
        *error = Reason("cannot keep stdin and stdout");
        return false;
    }
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
        // dup2 does not carry over the close-on-exec flag, so child processes still get a stdin.
        dup2(nothing, STDIN_FILENO);
        close(nothing);
    }
    return true;
}

bool AcceptConnection(int port, DapConnection* connection, std::string* error) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        *error = Reason("socket");
        return false;
    }
    const int yes = 1;
    // Lets a new run bind the port while connections of the last one linger in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        *error = Reason(("cannot listen on 127.0.0.1:" + std::to_string(port)).c_str());
        // Closed after the message is built, since close may change errno.
        close(listener);
        return false;
    }
    // Printed once listen has succeeded, so a client that waits for this line can connect at once.
    std::fprintf(stderr, "tessark dap: listening on 127.0.0.1:%d\n", port);
    std::fflush(stderr);
    int peer = -1;
    do peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (peer < 0 && errno == EINTR);
    close(listener);
    if (peer < 0) {
        *error = Reason("accept");
        return false;
    }
    // Both fields hold the same socket, so whoever closes the connection must close it once.
    connection->in = peer;
    connection->out = peer;
    return true;
}

OutputCapture::~OutputCapture() {
    // The thread reads until the process ends.
    if (thread_.joinable()) thread_.detach();
}

bool OutputCapture::Start(Emit emit, std::string* error) {
    emit_ = std::move(emit);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        *error = Reason("pipe");
        return false;
    }
    // Text buffered so far belongs to the old destination; without the flush it would end up in
    // the pipes.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Descriptors 1 and 2 now hold the write ends, so the originals are surplus.
    close(out[1]);
    close(err[1]);
    readOut_ = out[0];
    readErr_ = err[0];
    // Line by line, as on a terminal, so that output is handed on as it comes.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    thread_ = std::thread([this] { Forward(); });
    return true;
}

void OutputCapture::Forward() {
    pollfd waits[2] = {{readOut_, POLLIN, 0}, {readErr_, POLLIN, 0}};
    const char* categories[2] = {"stdout", "stderr"};
    char chunk[8192];
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(waits[i].revents & (POLLIN | POLLHUP))) continue;
            // Set before the read takes bytes out of the pipe and cleared after emit returns.
            // Drain can therefore not find the pipe empty while a chunk is still being handed on.
            busy_ = true;
            const ssize_t n = read(waits[i].fd, chunk, sizeof chunk);
            if (n > 0) emit_(categories[i], std::string(chunk, size_t(n)));
            busy_ = false;
            if (n == 0) waits[i].fd = -1;
        }
    }
}

void OutputCapture::Drain() {
    std::fflush(stdout);
    std::fflush(stderr);
    // The limit keeps a steady writer or a slow emit from holding the caller for good. Called from
    // inside emit, Drain would see busy_ set and wait the full 200 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        int waitingOut = 0;
        int waitingErr = 0;
        ioctl(readOut_, FIONREAD, &waitingOut);
        ioctl(readErr_, FIONREAD, &waitingErr);
        // The pipes are asked before busy_: if a pipe is already empty, the read that emptied it
        // had set the flag.
        if (waitingOut == 0 && waitingErr == 0 && !busy_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tessark
