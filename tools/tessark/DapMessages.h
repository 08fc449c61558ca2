// The protocol's JSON messages: requests read on a thread of their own into
// a queue, and responses and events written with their sequence numbers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace tessark {

using Json = nlohmann::json;

// What the reader took from the stream.
struct Incoming {
    enum class Kind { Request, Damaged, End };
    Kind kind = Kind::End;
    Json message;        // a request: an object with "seq", "type" and "command"
    std::string error;   // damaged: what was wrong
};

// Reads frames from `fd` on its own thread and parses them; the session
// takes them in order.
class RequestQueue {
public:
    RequestQueue() = default;
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // `arrived`, when given, sees each request on the reader's thread as it
    // comes (before the session takes it).
    void Start(int fd, std::function<void(const Json&)> arrived = {});
    // The next item, waiting up to `timeoutMs` (-1: until one comes); false
    // when none came in time. After the end, End again and again.
    bool Pop(Incoming* item, int timeoutMs);

private:
    void Read(int fd, const std::function<void(const Json&)>& arrived);
    void Push(Incoming item);

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Incoming> items_;
    bool ended_ = false;
    std::thread thread_;
};

// Writes responses and events; safe from any thread.
class MessageWriter {
public:
    explicit MessageWriter(int fd) : fd_(fd) {}

    void Respond(const Json& request, Json body = Json::object());
    // An error response with the message shown to the user.
    void Fail(const Json& request, const std::string& message);
    // An error response for input that is no request.
    void FailDamaged(const std::string& message);
    void Event(const std::string& name, Json body = Json::object());
    // False once the stream could not be written.
    bool Open() const { return open_; }

private:
    void Send(Json message);

    std::mutex lock_;
    int fd_;
    long seq_ = 1;
    bool open_ = true;
};

// Checks the shape of a request: an object whose "type" is "request" with
// a numeric "seq" and a string "command"; the reason when not.
bool CheckRequest(const Json& message, std::string* reason);

}  // namespace tessark
