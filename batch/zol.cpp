// batch: a console master. It asks the render server on this machine for one
// 20 x 20 frame of a scene and prints the pixels as they come in.
//   batch [--timeout S] SCENE      (port: ZOL_PORT, else 20002)
#include "net/client.h"
#include "net/mbwrap.h"
#include "net/protocol.h"

#include "version.h"

#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>
#include <ace/Time_Value.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The frame's size is fixed. PIXELS (400) bounds every results range the server reports and sizes
// the tally of received pixels.
constexpr unsigned WIDTH = 20, HEIGHT = 20;
constexpr unsigned PIXELS = WIDTH * HEIGHT;

// Printed only for --help; bad arguments get the short usage line further down.
const char USAGE[] =
    "Usage: batch SCENE\n"
    "Asks the render server on this machine for a 20 x 20 frame of SCENE and\n"
    "prints its pixels. The workers load SCENE by this path.\n"
    "Options:\n"
    "  --timeout S   give up after S seconds without word from the server (120;\n"
    "                0 waits for ever)\n"
    "  --help, --version\n"
    "Environment: ZOL_PORT, the server's port (20002)\n";

// Why the scene cannot be sent, or an empty text: it must be a regular file
// this user can read (checked without blocking on a FIFO or device).
std::string unreadable(const char* path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The descriptor
    // is used only for fstat and then closed.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    // An empty text means the file can be sent, and main tests for that with empty().
    return regular ? std::string() : "not a regular file";
}

// Waits for the server's next message: false (after a line on standard
// error) when none came within `timeout` seconds.
bool await(Client& client, unsigned timeout, const char* scene) {
    // A timeout of 0 becomes -1, an unbounded wait; otherwise seconds become milliseconds, so 120
    // gives 120000. Only a zero result (time ran out) prints the explanation; a negative result
    // also gives false, with no line.
    const int r = client.wait_readable(timeout == 0 ? -1 : int(timeout) * 1000);
    if (r > 0)
        return true;
    if (r == 0)
        std::cerr << "No word from the render server for " << timeout
                  << " s: the frame stopped progressing. Giving up.\n"
                  << "Likely causes: no worker is connected to the server, or none could load "
                     "the scene \""
                  << scene << "\" (each worker says why on its standard error)." << std::endl;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned timeout = 120;
    int arg = 1;
    // --help and --version are recognised only when they are the sole argument.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << USAGE;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "batch " << ZOL_VERSION << std::endl;
        return 0;
    }
    // --timeout is taken only as the first argument, with exactly one more argument after its
    // value: the scene.
    if (argc == 4 && std::strcmp(argv[1], "--timeout") == 0) {
        char* end = nullptr;
        errno = 0;
        unsigned long t = std::strtoul(argv[2], &end, 10);
        // strtoul accepts a leading minus and wraps it to a huge value, so a leading '-' is
        // refused separately. The other tests refuse an empty text, trailing characters and values
        // out of range.
        if (*argv[2] == '\0' || *end != '\0' || errno != 0 || t > 1000000 || argv[2][0] == '-') {
            std::cerr << "batch: --timeout needs a number of seconds from 0 to 1000000, not \""
                      << argv[2] << "\"" << std::endl;
            return 2;
        }
        timeout = unsigned(t);
        arg = 3;
    }
    // Without --timeout, arg is 1 and argc must be 2; with it, arg is 3 and argc must be 4. A
    // scene beginning with '-' is refused, so unknown options and a misplaced --timeout end here
    // with status 2.
    if (argc != arg + 1 || argv[arg][0] == '-') {
        std::cerr << "Usage: batch SCENE" << std::endl << "Try 'batch --help'." << std::endl;
        return 2;
    }
    const char* scene = argv[arg];
    // The workers, not this program, open the scene, so a bad path would otherwise show up only as
    // a stalled frame.
    const std::string why = unreadable(scene);
    if (!why.empty()) {
        std::cerr << "batch: cannot read the scene file \"" << scene << "\": " << why << std::endl;
        return 1;
    }
    ignore_sigpipe();

    Client client(server_port(), "localhost");
    // The same seconds bound the connection attempt, the socket reads and each wait for a message.
    client.set_connect_timeout(timeout);
    if (client.open() == -1) {
        ACE_ERROR((LM_ERROR, "%p\n", "client::open()"));
        return -1;
    }

    // Greeting, answered by "ACK"
    if (client.put(wrap_string(Protocol::ZOL_AUTH)) == -1) {
        std::fprintf(stderr, "%s:%d: client put failed.\n", "zol", 20);
        return -1;
    }
    // With a timeout of 0 no stream timeout is set, so reading the answer to the greeting may
    // block indefinitely.
    if (timeout > 0) {
        ACE_Time_Value limit(timeout);
        client.stream().set_timeout(&limit);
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
    client.send_string(scene);
    client.send_string(Protocol::RESOLUTION);
    client.send_uint(WIDTH);
    client.send_uint(HEIGHT);
    client.send_string(Protocol::SUBSAMPLING);
    client.send_uint(1);
    // Frame number 0; every RESULTS report begins with its frame number.
    client.send_string(Protocol::RENDER);
    client.send_uint(0);

    std::cout << "Waiting for chunks... " << std::endl;
    // Pixels are tallied one by one so that overlapping or repeated chunks count once. Chunks 0 to
    // 200 and 100 to 400 leave missing at 0, not below it.
    std::vector<bool> received(PIXELS, false);
    unsigned missing = PIXELS;
    bool done = false;
    for (;;) {
        // Each pass waits for one message, so the timeout measures silence between messages, not
        // the time for the whole frame.
        if (!await(client, timeout, scene))
            break;
        std::string command = client.recv_string();
        // CHUNKS_SENT carries nothing here and is skipped.
        if (command == Protocol::CHUNKS_SENT)
            continue;
        if (command == Protocol::DONE) {
            bool ok = false;
            // done needs only that the frame number after DONE was read; its value is not
            // compared.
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
        // Once a read fails, ok stays false and the later reads are skipped.
        unsigned start = ok ? client.recv_uint(&ok) : 0;
        unsigned end = ok ? client.recv_uint(&ok) : 0;
        if (!ok)
            break;
        // Ranges are half open, from start up to but not including end. An empty range (start ==
        // end) passes with g 0 and reads no floats.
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
        // Three floats per pixel. With g 0 the loop does not run, so the null pointer is never
        // indexed.
        for (unsigned i = 0; i < 3 * g; ++i)
            std::cout << " (" << floats[i] << ") ";
        std::cout << std::endl;
        for (unsigned p = start; p < end; ++p)
            if (!received[p]) {
                received[p] = true;
                --missing;
            }
    }

    // Sent on every way out of the loop, including timeouts and refused reports.
    client.send_string(Protocol::ZOL_CLOSE);
    // Status 1 unless DONE arrived and every one of the 400 pixels was reported.
    if (!done)
        return 1;
    if (missing != 0) {
        std::cerr << "The frame ended with " << missing << " pixels missing." << std::endl;
        return 1;
    }
    return 0;
}
