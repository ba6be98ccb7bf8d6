// Peers over real loopback connections: the bytes on the wire, the log lines,
// and what happens when the other end closes or misbehaves.
#include "net/client.h"
#include "net/mbwrap.h"
#include "net/protocolstream.h"
#include "net/protocoltask.h"
#include "tests/net/loopback.h"

#include <ace/Message_Block.h>
#include <ace/SOCK_Connector.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A Client connected to a raw socket that plays the other end.
struct Link {
    Listener listener;
    Client client{listener.port(), "127.0.0.1"};
    ACE_SOCK_Stream raw;

    Link() {
        if (!listener.ok())
            return;
        client.open();
        client.set_peer_name("farm");
        listener.accept(raw);
    }
    ~Link() { raw.close(); }
    bool ok() const { return raw.get_handle() != ACE_INVALID_HANDLE; }
};

std::string hex_floats(const float* p, unsigned n) {
    std::ostringstream out;
    for (unsigned i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, &p[i], 4);
        out << std::hex << b << ' ';
    }
    return out.str();
}

float* new_floats(std::initializer_list<float> values) {
    float* p = new float[values.size()];
    std::copy(values.begin(), values.end(), p);
    return p;
}

const std::string RECV_FAILED = "Cannet queue read request.\nCannot get data into the stream.\n";

}  // namespace

// Each kind of value, sent by a peer and compared byte for byte with its frame,
// then written as that frame and received by the peer.
TEST(PeerFrames, EachKindBothWays) {
    struct Case {
        const char* what;
        std::string frame;
        std::function<int(Peer&)> send;
        std::function<std::string(Peer&)> recv;  // the value received, as text
        std::string send_log, recv_log;
    };
    const Case cases[] = {
        {"string", std::string("3\0HI\0", 5), [](Peer& p) { return p.send_string("HI"); },
         [](Peer& p) { return p.recv_string(); }, "farm <-- HI\n", "farm --> HI\n"},
        {"empty string", std::string("1\0\0", 3), [](Peer& p) { return p.send_string(""); },
         [](Peer& p) { return p.recv_string(); }, "farm <-- \n", "farm --> \n"},
        {"string cut at NUL", std::string("3\0AB\0", 5),
         [](Peer& p) { return p.send_string(std::string("AB\0CD", 5)); },
         [](Peer& p) { return p.recv_string(); }, "farm <-- " + std::string("AB\0CD", 5) + "\n",
         "farm --> AB\n"},
        {"uint 640", std::string("4\0\x80\x02\0\0", 6), [](Peer& p) { return p.send_uint(640); },
         [](Peer& p) { return std::to_string(p.recv_uint()); }, "farm <-- 640\n",
         "farm --> 640\n"},
        {"uint max", std::string("4\0\xff\xff\xff\xff", 6),
         [](Peer& p) { return p.send_uint(4294967295u); },
         [](Peer& p) { return std::to_string(p.recv_uint()); }, "farm <-- 4294967295\n",
         "farm --> 4294967295\n"},
        {"floats", std::string("8\0\x00\x00\x80\x3f\x00\x00\x20\xc0", 10),
         [](Peer& p) { return p.send_results(new_floats({1.0f, -2.5f}), 2); },
         [](Peer& p) {
             float* f = p.recv_results(2);
             std::string s = f ? hex_floats(f, 2) : "null";
             delete[] f;
             return s;
         },
         "farm <-- (2)\n", "farm --> (2)\n"},
        {"data", std::string("3\0\x00\x01\xff", 5),
         [](Peer& p) { return p.send_data("\x00\x01\xff", 3); },
         [](Peer& p) {
             std::string buf(3, '?');
             return p.recv_data(&buf[0], 3) == 0 ? buf : "failed";
         },
         "farm <-- (data)\n", "farm --> (data)\n"},
    };
    const std::string expected_values[] = {"HI", "", "AB", "640", "4294967295",
                                           "3f800000 c0200000 ", std::string("\x00\x01\xff", 3)};

    Link link;
    ASSERT_TRUE(link.ok());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        CaptureStdout();
        EXPECT_EQ(c.send(link.client), 0);
        EXPECT_EQ(GetCapturedStdout(), c.send_log);
        EXPECT_EQ(read_bytes(link.raw, c.frame.size()), c.frame);

        ASSERT_TRUE(write_bytes(link.raw, c.frame));
        CaptureStdout();
        EXPECT_EQ(c.recv(link.client), expected_values[i]);
        EXPECT_EQ(GetCapturedStdout(), c.recv_log);
    }

    // An empty float array is a bare size field
    CaptureStdout();
    EXPECT_EQ(link.client.send_results(new float[1], 0), 0);
    EXPECT_EQ(GetCapturedStdout(), "farm <-- (0)\n");
    EXPECT_EQ(read_bytes(link.raw, 2), std::string("0\0", 2));

    // Client::put and get move blocks without a log line
    CaptureStdout();
    EXPECT_EQ(link.client.put(wrap_string("BYE")), 0);
    EXPECT_EQ(read_bytes(link.raw, 6), std::string("4\0BYE\0", 6));
    ASSERT_TRUE(write_bytes(link.raw, std::string("4\0ACK\0", 6)));
    ACE_Message_Block* mb = nullptr;
    ASSERT_EQ(link.client.get(mb), 0);
    EXPECT_EQ(unwrap_string(mb), "ACK");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(PeerClosed, StringReceiveReportsAndClosesPeer) {
    Link link;
    ASSERT_TRUE(link.ok());
    link.raw.close();

    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(link.client.recv_string(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Failed to get message.\n" + RECV_FAILED +
                                       "Error receiving message\n");
    EXPECT_FALSE(link.client.stream().is_open());

    // A closed peer fails every later send and receive
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(link.client.send_string("X"), -1);
    EXPECT_EQ(link.client.send_uint(5), -1);
    EXPECT_EQ(link.client.recv_uint(), 0u);
    EXPECT_EQ(GetCapturedStdout(), "farm <-- X\nfarm <-- 5\n");
    EXPECT_EQ(GetCapturedStderr(),
              "Error sending message X\nError sending message 5\n"
              "No Recv object!\nCannot get data into the stream.\nError receiving message\n");
}

TEST(PeerClosed, OtherReceivesFailAndStayFailed) {
    Link link;
    ASSERT_TRUE(link.ok());
    link.raw.close();

    CaptureStderr();
    EXPECT_EQ(link.client.recv_uint(), 0u);
    float* f = link.client.recv_results(3);
    char dst[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(link.client.recv_data(dst, 4), -1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::string(dst, 4), "keep");
    const std::string again = "Recv object error!\nCannot get data into the stream.\n";
    EXPECT_EQ(GetCapturedStderr(), "Failed to get message.\n" + RECV_FAILED +
                                       "Error receiving message\n" + again +
                                       "Error receiving results\n" + again +
                                       "Error receiving data\n");
    // Integer, float and data failures leave the peer open
    EXPECT_TRUE(link.client.stream().is_open());
}

// A write to a connection the other end closed is an error, not SIGPIPE. This
// process does not ignore SIGPIPE, so the sends themselves must not raise it.
TEST(PeerClosed, SendingToClosedConnectionFails) {
    Link link;
    ASSERT_TRUE(link.ok());
    link.raw.close();

    std::vector<char> block(64 * 1024, 'z');
    CaptureStdout();
    CaptureStderr();
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; ++i)
        result = link.client.send_data(block.data(), unsigned(block.size()));
    GetCapturedStdout();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("Error sending data \n"), std::string::npos) << err;
}

// Hostile or broken frames: each is refused with the right line, without
// reading past the size field's buffer or allocating for an absurd size.
TEST(PeerHostile, BadFramesAreRefused) {
    enum Kind { UINT, RESULTS3, DATA4 };
    struct Case {
        const char* what;
        std::string bytes;
        Kind kind;
        const char* frame_error;  // null when the frame is fine but too short
    };
    const char* size = "Failed to get message size";
    const char* payload = "Failed to get message.";
    const Case cases[] = {
        {"12 digits", std::string("123456789012\0", 13), UINT, size},
        {"endless digits", std::string(64, '7'), UINT, size},
        {"11 digits beyond the limit", std::string("99999999999\0", 12), UINT, size},
        {"just beyond the limit", std::string("1073741825\0", 11), UINT, size},
        {"negative", std::string("-5\0", 3), UINT, size},
        {"plus sign", std::string("+4\0abcd", 7), UINT, size},
        {"blank", std::string(" 4\0abcd", 7), UINT, size},
        {"letter", std::string("1a\0", 3), UINT, size},
        {"no digits", std::string("\0abcd", 5), UINT, size},
        {"zero size", std::string("0\0", 2), RESULTS3, payload},
        {"truncated payload", std::string("10\0abc", 6), DATA4, payload},
        {"2-byte uint", std::string("2\0ab", 4), UINT, nullptr},
        {"10 bytes for 3 floats", std::string("10\0", 3) + std::string(10, 'f'), RESULTS3, nullptr},
        {"3 bytes for 4 of data", std::string("3\0abc", 5), DATA4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link;
        ASSERT_TRUE(link.ok());
        ASSERT_TRUE(write_bytes(link.raw, c.bytes));
        // Closing makes any attempt to read on a wrong path end, not hang
        link.raw.close();

        CaptureStderr();
        CaptureStdout();
        std::string kind_error;
        char dst[4] = {'k', 'e', 'e', 'p'};
        switch (c.kind) {
        case UINT:
            EXPECT_EQ(link.client.recv_uint(), 0u);
            kind_error = "Error receiving message\n";
            break;
        case RESULTS3:
            EXPECT_EQ(link.client.recv_results(3), nullptr);
            kind_error = "Error receiving results\n";
            break;
        case DATA4:
            EXPECT_EQ(link.client.recv_data(dst, 4), -1);
            EXPECT_EQ(std::string(dst, 4), "keep");
            kind_error = "Error receiving data\n";
            break;
        }
        EXPECT_EQ(GetCapturedStdout(), "");
        std::string expected = c.frame_error
                                   ? std::string(c.frame_error) + "\n" + RECV_FAILED + kind_error
                                   : kind_error;
        EXPECT_EQ(GetCapturedStderr(), expected);
    }
}

// A connection that failed once stays failed, even if good frames follow.
TEST(PeerHostile, FailedConnectionIsNotReadAgain) {
    Link link;
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(write_bytes(link.raw, std::string("1a\0", 3)));
    CaptureStderr();
    EXPECT_EQ(link.client.recv_uint(), 0u);
    GetCapturedStderr();

    ASSERT_TRUE(write_bytes(link.raw, std::string("4\0\x01\0\0\0", 6)));
    CaptureStderr();
    EXPECT_EQ(link.client.recv_uint(), 0u);
    EXPECT_EQ(GetCapturedStderr(),
              "Recv object error!\nCannot get data into the stream.\nError receiving message\n");
}

// With a timeout set, a peer that stops in the middle of a message, or stops
// reading, makes the receive or send fail instead of blocking for ever; a
// complete message still arrives, and a uint's failure is told from a real 0.
TEST(PeerTimeout, StalledPeerFailsInsteadOfBlocking) {
    ACE_Time_Value limit(0, 300 * 1000);
    {
        Link link;
        ASSERT_TRUE(link.ok());
        link.client.stream().set_timeout(&limit);
        ASSERT_TRUE(write_bytes(link.raw, std::string("4\0\0\0\0\0", 6)));
        bool ok = false;
        CaptureStdout();
        EXPECT_EQ(link.client.recv_uint(&ok), 0u);
        EXPECT_TRUE(ok);
        GetCapturedStdout();

        // Half a string, then silence with the connection left open
        ASSERT_TRUE(write_bytes(link.raw, std::string("8\0RESU", 7)));
        CaptureStderr();
        EXPECT_EQ(link.client.recv_string(), "");
        EXPECT_EQ(GetCapturedStderr(), "Failed to get message.\n" + RECV_FAILED +
                                           "Error receiving message\n");
        EXPECT_FALSE(link.client.stream().is_open());
    }
    {
        Link link;
        ASSERT_TRUE(link.ok());
        link.client.stream().set_timeout(&limit);
        ASSERT_TRUE(write_bytes(link.raw, std::string("12", 2)));  // size field cut short
        bool ok = true;
        CaptureStderr();
        EXPECT_EQ(link.client.recv_uint(&ok), 0u);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetCapturedStderr(),
                  "Failed to get message size\n" + RECV_FAILED + "Error receiving message\n");
    }
    {
        // Far more than the socket buffers hold, to a peer that never reads
        Link link;
        ASSERT_TRUE(link.ok());
        link.client.stream().set_timeout(&limit);
        const unsigned n = 32u << 20;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(link.client.send_results(new float[n](), n), -1);
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "Error sending results \n");
    }
}

// A stream that was never opened refuses to send instead of dropping the block.
TEST(PeerUnopened, SendsAndReceivesFail) {
    Peer peer;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(peer.send_uint(5), -1);
    EXPECT_EQ(peer.send_results(new float[2](), 2), -1);
    EXPECT_EQ(peer.recv_string(), "");
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(),
              "Error sending message 5\nError sending results \n"
              "No Recv object!\nCannot get data into the stream.\nError receiving message\n");
}

namespace {

// Counts the messages that pass up through it.
class CountingTask : public ProtocolTask {
public:
    explicit CountingTask(int& count) : count_(count) {}
    int recv(ACE_Message_Block* mb, ACE_Time_Value* tv) override {
        ++count_;
        return put_next(mb, tv);
    }

private:
    int& count_;
};

}  // namespace

// A reader task sits above the framing and sees every received message; the
// stream owns it and deletes it when closed.
TEST(ProtocolStreamReader, SeesEveryMessage) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    ACE_SOCK_Stream raw;
    ACE_SOCK_Connector connector;
    ACE_INET_Addr addr(listener.port(), "127.0.0.1", AF_INET);
    ASSERT_EQ(connector.connect(raw, addr), 0);
    ACE_SOCK_Stream accepted;
    ASSERT_TRUE(listener.accept(accepted));

    int count = 0;
    {
        ProtocolStream stream;
        ASSERT_EQ(stream.open(accepted, new CountingTask(count)), 0);
        ASSERT_TRUE(write_bytes(raw, std::string("3\0HI\0", 5) + std::string("4\0\x05\0\0\0", 6)));
        ACE_Message_Block* mb = nullptr;
        ASSERT_EQ(stream.get(mb), 0);
        EXPECT_EQ(unwrap_string(mb), "HI");
        ASSERT_EQ(stream.get(mb), 0);
        EXPECT_EQ(unwrap_uint(mb), 5u);
        EXPECT_EQ(count, 2);

        // Opening twice is refused and leaves the first connection working
        EXPECT_EQ(stream.open(accepted, nullptr), -1);
        mb = wrap_uint(7);
        EXPECT_EQ(stream.put(mb), 0);
        EXPECT_EQ(mb, nullptr);
        EXPECT_EQ(read_bytes(raw, 6), std::string("4\0\x07\0\0\0", 6));
    }
    // Closing the stream closed the connection
    EXPECT_EQ(read_bytes(raw, 1), "");
    raw.close();
}
