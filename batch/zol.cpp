// batch: a console master. It asks the render server on this machine for one
// 20 x 20 frame of a scene and prints the pixels as they come in.
//   batch SCENE      (port: ZOL_PORT, else 20002)
#include "net/client.h"
#include "net/mbwrap.h"
#include "net/protocol.h"

#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned WIDTH = 20, HEIGHT = 20;
constexpr unsigned PIXELS = WIDTH * HEIGHT;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: batch SCENE" << std::endl;
        return 2;
    }
    ignore_sigpipe();

    Client client(server_port(), "localhost");
    if (client.open() == -1) {
        ACE_ERROR((LM_ERROR, "%p\n", "client::open()"));
        return -1;
    }

    // Greeting, answered by "ACK"
    if (client.put(wrap_string(Protocol::ZOL_AUTH)) == -1) {
        std::fprintf(stderr, "%s:%d: client put failed.\n", "zol", 20);
        return -1;
    }
    ACE_Message_Block* answer = nullptr;
    if (client.get(answer) == -1) {
        ACE_DEBUG((LM_INFO, "(%P|%t) Failed to get response from Server\n"));
        return 1;
    }
    std::string response = unwrap_string(answer);
    ACE_DEBUG((LM_INFO, "(%P|%t) The Server's response:  (%s)\n", response.c_str()));
    if (response != Protocol::ACK) {
        ACE_DEBUG((LM_INFO, "(%P|%t) Server didn't accept me!\n"));
        return 1;
    }

    // The frame's settings; the workers look through the scene's own camera
    client.send_string(Protocol::SCENE);
    client.send_string(argv[1]);
    client.send_string(Protocol::RESOLUTION);
    client.send_uint(WIDTH);
    client.send_uint(HEIGHT);
    client.send_string(Protocol::SUBSAMPLING);
    client.send_uint(1);
    client.send_string(Protocol::RENDER);
    client.send_uint(0);

    std::cout << "Waiting for chunks... " << std::endl;
    std::vector<bool> received(PIXELS, false);
    unsigned missing = PIXELS;
    bool done = false;
    for (;;) {
        std::string command = client.recv_string();
        if (command == Protocol::CHUNKS_SENT)
            continue;
        if (command == Protocol::DONE) {
            bool ok = false;
            client.recv_uint(&ok);
            done = ok;
            break;
        }
        if (command != Protocol::RESULTS) {
            std::cerr << "Unexpected command: " << command << std::endl;
            break;
        }
        bool ok = true;
        client.recv_uint(&ok);  // the frame: only frame 0 was asked for
        unsigned start = ok ? client.recv_uint(&ok) : 0;
        unsigned end = ok ? client.recv_uint(&ok) : 0;
        if (!ok)
            break;
        if (start > end || end > PIXELS) {
            std::cerr << "Refused results for pixels " << start << " to " << end
                      << ": the frame has " << PIXELS << " pixels." << std::endl;
            break;
        }
        const unsigned g = end - start;
        std::unique_ptr<float[]> floats;
        if (g > 0) {
            floats.reset(client.recv_results(3 * g));
            if (!floats)
                break;
        }
        std::cout << "Results... " << start << "... " << g;
        for (unsigned i = 0; i < 3 * g; ++i)
            std::cout << " (" << floats[i] << ") ";
        std::cout << std::endl;
        for (unsigned p = start; p < end; ++p)
            if (!received[p]) {
                received[p] = true;
                --missing;
            }
    }

    client.send_string(Protocol::ZOL_CLOSE);
    if (!done)
        return 1;
    if (missing != 0) {
        std::cerr << "The frame ended with " << missing << " pixels missing." << std::endl;
        return 1;
    }
    return 0;
}
