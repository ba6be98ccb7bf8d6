// Echo peer for the transport tests: connects to 127.0.0.1 on the port given
// by ZOL_PORT and sends every value back as it arrives. Each value is announced
// by a string naming its kind; "BYE" or a failed receive ends the run.
#include "net/client.h"
#include "net/protocol.h"

#include <string>
#include <vector>

int main() {
    ignore_sigpipe();
    Client client(server_port(), "127.0.0.1");
    if (client.open() == -1)
        return 2;
    client.set_peer_name("echo");
    for (;;) {
        std::string kind = client.recv_string();
        if (kind.empty() || kind == Protocol::CLIENT_CLOSE)
            break;
        if (kind == "STRING") {
            client.send_string(client.recv_string());
        } else if (kind == "UINT") {
            client.send_uint(client.recv_uint());
        } else if (kind == "RESULTS") {
            unsigned n = client.recv_uint();
            float* p = client.recv_results(n);
            if (p == nullptr)
                break;
            client.send_results(p, n);
        } else if (kind == "DATA") {
            unsigned len = client.recv_uint();
            std::vector<unsigned char> buf(len);
            if (client.recv_data(buf.data(), len) == -1)
                break;
            client.send_data(buf.data(), len);
        } else {
            client.send_string(Protocol::ERR);
        }
    }
    client.close();
    return 0;
}
