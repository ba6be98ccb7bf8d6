// Feeds arbitrary bytes to the receiving side of a peer.
//
// Input layout: byte 0 is a script of four receives, two bits each (string,
// unsigned integer, float array, data block, lowest bits first); byte 1 sets
// the float count and data length those receives expect; the rest arrives
// on the connection, which then closes.
#include "net/peer.h"
#include "net/protocol.h"

#include <ace/SOCK_Stream.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The peers' log and error lines would drown the fuzzer's own output
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    ignore_sigpipe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;

    // Everything the script does not use arrives on the connection
    std::size_t sent = 0;
    while (sent < size - 2) {
        ssize_t n = send(fds[1], data + 2 + sent, size - 2 - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    close(fds[1]);

    Peer peer;
    ACE_SOCK_Stream sock(fds[0]);
    if (peer.stream().open(sock) == -1) {
        close(fds[0]);
        return 0;
    }
    const unsigned count = data[1] % 32;
    const unsigned length = data[1];
    bool ok = true;
    for (int step = 0; step < 4 && ok; ++step) {
        switch ((data[0] >> (2 * step)) & 3) {
        case 0:
            // A failed string receive closes the peer; later receives fail
            peer.recv_string();
            break;
        case 1:
            peer.recv_uint();
            break;
        case 2: {
            float* p = peer.recv_results(count);
            ok = p != nullptr;
            delete[] p;
            break;
        }
        case 3: {
            std::vector<unsigned char> buf(length);
            ok = peer.recv_data(buf.data(), length) == 0;
            break;
        }
        }
    }
    return 0;  // the peer closes the socket as it goes
}
