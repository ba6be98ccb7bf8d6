// Fuzzes the attribute value converters with arbitrary text. Besides crashes
// and leaks it checks that the number list reader accepts exactly the tokens
// that stream extraction reads whole, with bit-identical values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "sdl/sdlparser.h"

namespace {

// Reads one value of type T with the classic locale and succeeds only when nothing but whitespace
// follows it. For a float, "1.5" gives 1.5 and "1.5x" fails. For an int, "1.5" reads 1, ".5" is
// left over, and it fails.
template <typename T>
bool stream_whole(std::string_view token, T& value) {
    std::istringstream is{std::string(token)};
    is.imbue(std::locale::classic());
    T v{};
    if (!(is >> v)) return false;
    is >> std::ws;
    if (!is.eof()) return false;
    value = v;
    return true;
}

// Aborts on a broken expectation so the fuzzer records it as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// Either the parser returns vectors that use every token, or it throws. A bad item is accepted as
// it is, and a bad count only when that count is not a multiple of N.
template <std::size_t N, typename T>
void vector_array(std::string_view text, std::size_t tokens) {
    try {
        auto v = attr_parse::parse_vector_array<N, T>(text);
        check(v.size() * N == tokens);
    } catch (const attr_parse::BadItem&) {
    } catch (const attr_parse::BadCount& e) {
        check(e.count % N != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto tokens = attr_parse::parse_string_array(text);
    for (const auto& t : tokens) {
        check(!t.empty() && t.find_first_of(" ,") == std::string::npos);
        float a = 0, b = 0;
        bool ra = attr_parse::parse_item(t, a), rb = stream_whole(t, b);
        // Compared bit for bit, so NaN results and the sign of zero must match as well.
        check(ra == rb && (!ra || std::memcmp(&a, &b, sizeof a) == 0));
        int ia = 0, ib = 0;
        bool ria = attr_parse::parse_item(t, ia), rib = stream_whole(t, ib);
        check(ria == rib && (!ria || ia == ib));
    }
    vector_array<3, float>(text, tokens.size());
    vector_array<2, float>(text, tokens.size());
    vector_array<3, int>(text, tokens.size());

    bool complete = false;
    (void)attr_parse::parse<float>(text, &complete);
    (void)attr_parse::parse_vector<3, float>(text, &complete);
    return 0;
}
