// The render farm's command vocabulary and connection settings.
#ifndef ZOL_NET_PROTOCOL_H
#define ZOL_NET_PROTOCOL_H

// Commands travel as string messages; every program uses these texts.
namespace Protocol {

inline constexpr char ACK[] = "ACK";
inline constexpr char ERR[] = "ERR";
inline constexpr char READY[] = "READY";
inline constexpr char CLIENT_AUTH[] = "HI";
inline constexpr char CLIENT_CLOSE[] = "BYE";
inline constexpr char ZOL_AUTH[] = "This is your captain speaking!";
inline constexpr char ZOL_CLOSE[] = "That's all for now.";
inline constexpr char SCENE[] = "SCENE";
inline constexpr char COMPUTE_CHUNK[] = "COMPUTE CHUNK";
inline constexpr char RESULTS[] = "RESULTS";
inline constexpr char NUM_CHUNKS[] = "NUMBER OF CHUNKS";
inline constexpr char DONE[] = "DONE";
inline constexpr char RESOLUTION[] = "RESOLUTION";
inline constexpr char SUBSAMPLING[] = "SUBSAMPLING";
inline constexpr char RENDER[] = "RENDER";
inline constexpr char GET_READY[] = "GET READY";
inline constexpr char CAMERA[] = "CAMERA";
inline constexpr char CHUNKS_SENT[] = "CHUNKS_SENT";

// TCP port of the render server unless ZOL_PORT says otherwise.
inline constexpr unsigned short DEFAULT_PORT = 20002;

}  // namespace Protocol

// The render server's port: ZOL_PORT when set, Protocol::DEFAULT_PORT
// otherwise. A value that is not a port number (1 to 65535) is reported on
// standard error like every bad setting and ends the process with status 1.
unsigned short server_port();

// Makes a write to a closed connection an error instead of the end of the
// process. Every network program calls it at start.
void ignore_sigpipe();

#endif  // ZOL_NET_PROTOCOL_H
