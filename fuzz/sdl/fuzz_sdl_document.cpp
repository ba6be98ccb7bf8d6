// Fuzzes whole documents through the parser with a handler that does nothing:
// no input may crash, hang or leak, and every failure comes back as a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdl/sdlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SDLHandler nothing;
    static SDLParser parser;
    static bool ready = [] {
        parser.add_handler(&nothing);
        parser.set_warning_stream(nullptr);
        return true;
    }();
    (void)ready;
    std::string message =
        parser.try_parse_buffer(reinterpret_cast<const char*>(data), size, "fuzz.sdl");
    // A failure is always a complete message.
    if (!message.empty() && message.back() != '\n') std::abort();
    return 0;
}
