// The master's side of the render farm dialogue, shared by the distributed
// renderers: connection, greeting, settings and the receiving of results.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/client.h"

class Camera;

// Where the master finds the server and how long it waits for it.
struct MasterSettings {
    std::string host;
    unsigned short port = 0;  // 0: server_port() (ZOL_PORT, else 20002)
    // Seconds without a message before giving up, counted from the
    // connection attempt on; 0: wait for ever.
    unsigned timeout = 0;
    // Seconds without a message before saying the frame makes no progress.
    unsigned notice = 20;
};

// What a master does with the server's reports. Each handler returns false
// to end the loop (the master has what it wanted).
struct MasterEvents {
    // Pixels [start, end) of a frame, 3 floats each; never called for an
    // empty range.
    std::function<bool(unsigned frame, unsigned start, unsigned end, const float* rgb)> results;
    // Every chunk of the current frame has been handed out.
    std::function<bool()> chunks_sent;
    std::function<bool(unsigned frame)> done;
};

// One master connection. Every failure writes one line on standard error.
class MasterLink {
public:
    explicit MasterLink(const MasterSettings& settings);

    // Connects and greets the server. False when the stream could not be
    // opened ("Could not connect to server") or the greeting was refused. A
    // refused connection ends the process inside Client::open.
    bool open();

    Client& client() { return *client_; }

    // "SCENE" (the path made absolute), "RESOLUTION", "SUBSAMPLING".
    void send_settings(const std::string& scene_file, unsigned width, unsigned height,
                       unsigned subsampling);
    void send_camera(const Camera& camera);
    void send_render(unsigned frame);

    // The next command; on a failed receive, an empty string after a line
    // that tells a lost server from one that went silent for too long. A
    // long silence is reported once with its likely causes.
    std::string next_command();

    // The header of a "RESULTS": frame, first and end pixel index. False
    // (with a line on standard error) when it did not arrive or the range is
    // not within `pixels`.
    bool recv_results_header(unsigned pixels, unsigned& frame, unsigned& start, unsigned& end);

    // Receives reports until a handler ends the loop (true) or the
    // connection fails or something unexpected comes (false, with a line on
    // standard error). Ranges are checked against `pixels`.
    bool receive(unsigned pixels, const MasterEvents& events);

    // "That's all for now."
    void close();

private:
    // Waits for the next message within the timeout; false when none came.
    bool await_message();

    MasterSettings settings_;
    std::string scene_;  // as sent, for the messages about no progress
    std::unique_ptr<Client> client_;
};

// A path that names the same file from any working directory on this machine
// (and on machines that mount the files at the same place).
std::string absolute_path(const std::string& path);
