/*
 * Talks to the render server as a master. open connects and greets the server, and the send
 * methods pass the scene, resolution, subsampling, camera and render requests. receive then hands
 * each RESULTS, CHUNKS_SENT and DONE message to the MasterEvents callbacks until one of them asks
 * to stop or an error occurs. Every wait for a message goes through await_message, which prints a
 * reminder after settings_.notice seconds of silence and gives up after settings_.timeout. The
 * scene recorded by send_settings decides which explanation a timeout prints.
 */
#include "distri/master.h"

#include <ace/Log_Msg.h>
#include <ace/Time_Value.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "net/camerablock.h"
#include "net/protocol.h"
#include "scene/camera.h"

// Workers load the scene by this path, so a relative path is completed with the working directory.
// In "/work", "./scenes/a.scn" becomes "/work/scenes/a.scn"; in "/", "a" becomes "/a". Absolute or
// empty paths come back unchanged, as does any path when getcwd fails.
std::string absolute_path(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return path;
    std::string dir = buf;
    std::string rest = path;
    // Drop leading "./" so the path reads as people write it
    while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    return dir == "/" ? "/" + rest : dir + "/" + rest;
}

MasterLink::MasterLink(const MasterSettings& settings) : settings_(settings) {
    // A port of 0 selects server_port().
    unsigned short port = settings_.port ? settings_.port : server_port();
    client_ = std::make_unique<Client>(port, settings_.host.c_str());
    client_->set_connect_timeout(settings_.timeout);
}

bool MasterLink::open() {
    // A viewer asking the farm for a frame stays open when no server listens
    if (client_->try_open() < 0) {
        std::cerr << "Could not connect to server" << std::endl;
        return false;
    }
    // A timeout of 0 sets no stream timeout, so reads may block indefinitely.
    if (settings_.timeout > 0) {
        ACE_Time_Value limit(settings_.timeout);
        client_->stream().set_timeout(&limit);
    }
    client_->send_string(Protocol::ZOL_AUTH);
    // scene_ is still empty at this point, so a silent server gets the greeting message rather
    // than the scene explanation.
    if (next_command() != Protocol::ACK) {
        ACE_DEBUG((LM_INFO, "(%P|%t) Server didn't accept me!\n"));
        return false;
    }
    return true;
}

void MasterLink::send_settings(const std::string& scene_file, unsigned width, unsigned height,
                               unsigned subsampling) {
    scene_ = absolute_path(scene_file);
    client_->send_string(Protocol::SCENE);
    client_->send_string(scene_);
    client_->send_string(Protocol::RESOLUTION);
    client_->send_uint(width);
    client_->send_uint(height);
    client_->send_string(Protocol::SUBSAMPLING);
    client_->send_uint(subsampling);
}

// The position, look-at point and up vector, then the field of view and aspect, are packed into
// CameraBlock::SIZE bytes sent after the CAMERA command.
void MasterLink::send_camera(const Camera& camera) {
    CameraBlock block;
    for (int i = 0; i < 3; ++i) {
        block.position[i] = camera.position[i];
        block.look_at[i] = camera.look_at[i];
        block.up[i] = camera.up[i];
    }
    block.fovy = camera.fovy;
    block.aspect = camera.aspect;
    CameraBlock::Bytes bytes = block.pack();
    client_->send_string(Protocol::CAMERA);
    client_->send_data(bytes.data(), CameraBlock::SIZE);
}

void MasterLink::send_render(unsigned frame) {
    client_->send_string(Protocol::RENDER);
    client_->send_uint(frame);
}

bool MasterLink::await_message() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool noticed = false;
    for (;;) {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        // While the one-off notice is due (notice set, not yet printed, scene sent), the slice is
        // the time left until it; otherwise it is an hour. Either way it is then cut to the time
        // left before the timeout. With notice 30 and timeout 120, the link waits 30 s, prints the
        // notice, waits the remaining 90 s, then gives up.
        double slice =
            settings_.notice > 0 && !noticed && !scene_.empty() ? settings_.notice - waited : 3600;
        if (settings_.timeout > 0)
            slice = std::min(slice, settings_.timeout - waited);
        // With no scene sent yet, only the answer to the greeting can be outstanding.
        if (slice <= 0 && settings_.timeout > 0 && waited >= settings_.timeout && scene_.empty()) {
            std::cerr << "No answer from the render server to the greeting within "
                      << settings_.timeout << " s. Giving up." << std::endl;
            return false;
        }
        if (slice <= 0 && settings_.timeout > 0 && waited >= settings_.timeout) {
            std::cerr << "No word from the render server for " << settings_.timeout
                      << " s: the frame stopped progressing. Giving up." << std::endl;
            std::cerr << "Likely causes: no worker is connected to the server, or none could "
                         "load the scene \""
                      << scene_ << "\" (each worker says why on its standard error)."
                      << std::endl;
            return false;
        }
        // Reached only while the notice is due, because a spent timeout has already returned
        // above; the notice is printed at most once per wait.
        if (slice <= 0) {
            noticed = true;
            std::cerr << "No progress for " << settings_.notice
                      << " s. Is a worker connected to the server, and can the workers load the "
                         "scene \""
                      << scene_ << "\"? Still waiting." << std::endl;
            continue;
        }
        // Truncating to milliseconds could end the wait just short of the limit; the extra
        // millisecond makes the next pass see the slice as spent. Slices are capped at an hour, so
        // a timeout of 0 waits in hour-long slices for ever. A positive result means a message is
        // ready; a negative one means an error.
        const int r = client_->wait_readable(int(std::min(slice, 3600.0) * 1000) + 1);
        if (r != 0)
            return r > 0;
    }
}

std::string MasterLink::next_command() {
    // After a timeout the client is closed. The empty command makes receive report it as
    // unexpected and return false.
    if (!await_message()) {
        client_->close();
        return std::string();
    }
    std::string command = client_->recv_string();
    // An empty command from recv_string is taken as a lost connection.
    if (command.empty())
        std::cerr << "Lost the connection to the render server." << std::endl;
    return command;
}

bool MasterLink::recv_results_header(unsigned pixels, unsigned& frame, unsigned& start,
                                     unsigned& end) {
    bool ok = true;
    // Once a read fails, ok stays false and the remaining reads are skipped.
    frame = client_->recv_uint(&ok);
    start = ok ? client_->recv_uint(&ok) : 0;
    end = ok ? client_->recv_uint(&ok) : 0;
    if (!ok) {
        std::cerr << "Lost the connection to the render server." << std::endl;
        return false;
    }
    // Ranges are half open: end may equal pixels but not exceed it.
    if (start > end || end > pixels) {
        std::cerr << "Refused results for pixels " << start << " to " << end << ": the frame has "
                  << pixels << " pixels." << std::endl;
        return false;
    }
    return true;
}

// Returns false on a lost connection, a refused range or an unexpected command, and true when a
// callback returns false to stop. results and done must be set; chunks_sent may be empty.
bool MasterLink::receive(unsigned pixels, const MasterEvents& events) {
    for (;;) {
        std::string command = next_command();
        if (command == Protocol::RESULTS) {
            unsigned frame = 0, start = 0, end = 0;
            if (!recv_results_header(pixels, frame, start, end)) return false;
            // An empty range carries no floats and is not passed to the callback.
            if (end == start) continue;
            std::unique_ptr<float[]> floats(client_->recv_results(3 * (end - start)));
            if (!floats) return false;
            if (!events.results(frame, start, end, floats.get())) return true;
        } else if (command == Protocol::CHUNKS_SENT) {
            if (events.chunks_sent && !events.chunks_sent()) return true;
        } else if (command == Protocol::DONE) {
            bool ok = false;
            unsigned frame = client_->recv_uint(&ok);
            if (!ok) return false;
            if (!events.done(frame)) return true;
        } else {
            std::cerr << "Unexpected command: " << command << std::endl;
            return false;
        }
    }
}

// Only sends the goodbye; the client object lives until the MasterLink is destroyed.
void MasterLink::close() { client_->send_string(Protocol::ZOL_CLOSE); }
