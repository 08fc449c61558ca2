// Requests in, responses and events out (see DapMessages.h).
#include "tools/tessark/DapMessages.h"

#include <chrono>

#include "tools/tessark/DapFraming.h"

namespace tessark {

// Carries protocol messages between the stream and the session in both directions. Start launches
// a reader thread that cuts the input into frames, parses and checks them, and Push hands each
// outcome over through a deque guarded by a mutex and a condition variable. Pop takes the items in
// order of arrival. Damaged input becomes an item too, so that it can be answered, while the end
// of the stream is a lasting flag and not an entry. Responses and events all go out through Send,
// which numbers and writes them under one lock.
RequestQueue::~RequestQueue() {
    // The reader blocks in read(); it ends with the stream or the process.
    if (thread_.joinable()) thread_.detach();
}

void RequestQueue::Start(int fd, std::function<void(const Json&)> arrived) {
    thread_ = std::thread([this, fd, arrived = std::move(arrived)] { Read(fd, arrived); });
}

void RequestQueue::Read(int fd, const std::function<void(const Json&)>& arrived) {
    FrameReader reader(fd);
    for (;;) {
        std::string body;
        std::string error;
        Incoming item;
        switch (reader.Next(&body, &error)) {
            case FrameReader::Got::End:
                Push(Incoming{});
                return;
            case FrameReader::Got::Damaged:
                item.kind = Incoming::Kind::Damaged;
                item.error = error;
                break;
            case FrameReader::Got::Frame: {
                // With exceptions turned off, bad JSON gives a discarded value; a throw that
                // nothing on this thread catches would end the process.
                Json parsed = Json::parse(body, nullptr, false);
                if (parsed.is_discarded()) {
                    item.kind = Incoming::Kind::Damaged;
                    item.error = "malformed JSON in a frame of " + std::to_string(body.size()) + " bytes";
                } else if (!CheckRequest(parsed, &error)) {
                    item.kind = Incoming::Kind::Damaged;
                    item.error = error;
                    // The message goes along so that Fail can still echo its seq and command where
                    // they are usable.
                    item.message = std::move(parsed);
                } else {
                    item.kind = Incoming::Kind::Request;
                    item.message = std::move(parsed);
                    if (arrived) arrived(item.message);
                }
                break;
            }
        }
        Push(std::move(item));
    }
}

void RequestQueue::Push(Incoming item) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Items queued ahead of the end are still handed out, since Pop gives End only when items_
        // is empty.
        if (item.kind == Incoming::Kind::End) ended_ = true;
        else items_.push_back(std::move(item));
    }
    ready_.notify_all();
}

bool RequestQueue::Pop(Incoming* item, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    auto ready = [this] { return !items_.empty() || ended_; };
    // The predicate is tested before sleeping, so an item that came earlier is not missed. A
    // timeout of 0 is a plain poll.
    if (timeoutMs < 0) ready_.wait(hold, ready);
    else if (!ready_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready)) return false;
    if (items_.empty()) {
        *item = Incoming{};
        return true;
    }
    *item = std::move(items_.front());
    items_.pop_front();
    return true;
}

bool CheckRequest(const Json& message, std::string* reason) {
    if (!message.is_object()) {
        *reason = "a message must be a JSON object";
        return false;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || *type != "request") {
        *reason = "a message to the debugger must have \"type\": \"request\"";
        return false;
    }
    const auto seq = message.find("seq");
    // Only integers pass: 1.5 and the string "1" are refused, so Respond can read seq as a number.
    if (seq == message.end() || !seq->is_number_integer()) {
        *reason = "a request must have a numeric \"seq\"";
        return false;
    }
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        *reason = "a request must have a \"command\" string";
        return false;
    }
    return true;
}

void MessageWriter::Send(Json message) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return;
    // Numbering under the lock that also covers the write keeps the numbers in stream order: 1, 2,
    // 3. After a failed write open_ stays false and later messages are dropped silently.
    message["seq"] = seq_++;
    // Invalid UTF-8 from a script's texts is replaced, never refused.
    if (!WriteFrame(fd_, message.dump(-1, ' ', false, Json::error_handler_t::replace))) open_ = false;
}

void MessageWriter::Respond(const Json& request, Json body) {
    Json response = {{"type", "response"}, {"request_seq", request.value("seq", 0)}, {"success", true},
                     {"command", request.value("command", "")}};
    if (!body.empty()) response["body"] = std::move(body);
    Send(std::move(response));
}

void MessageWriter::Fail(const Json& request, const std::string& message) {
    // Unlike Respond, this also takes messages that CheckRequest refused, even null, so each field
    // is tested before it is read; without a usable seq, request_seq is 0.
    Json response = {{"type", "response"},
                     {"request_seq", request.is_object() && request.contains("seq") && request["seq"].is_number_integer()
                                         ? request["seq"].get<long>()
                                         : 0L},
                     {"success", false},
                     {"command", request.is_object() && request.contains("command") && request["command"].is_string()
                                     ? request["command"].get<std::string>()
                                     : std::string()},
                     {"message", message},
                     {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}};
    Send(std::move(response));
}

void MessageWriter::FailDamaged(const std::string& message) { Fail(Json(), message); }

void MessageWriter::Event(const std::string& name, Json body) {
    Json event = {{"type", "event"}, {"event", name}};
    // Only a null body is left out; an empty object is sent as {}.
    if (!body.is_null()) event["body"] = std::move(body);
    Send(std::move(event));
}

}  // namespace tessark
