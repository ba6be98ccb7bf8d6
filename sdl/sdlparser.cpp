/*
 * Reads a scene description with the Xerces SAX2 reader and reports each element as calls on the
 * registered handlers. try_parse first makes sure the file is a readable regular file, then parses
 * through an input source that lifts large number lists out of the byte stream; run and
 * parse_source set up the reader (validation, no external loading, an entity limit, the entity
 * budget) and turn every exception into a message string. startElement finds the element in a
 * table, warns about unknown attributes, reads the attributes in a fixed order (scalars and
 * vectors leniently with warnings, number lists strictly, from the lifted lists when present) and
 * calls the handlers in registration order; endElement calls the matching end member through the
 * same table. The attr_parse helpers read number items with a fast path for plain decimals and
 * fall back to from_chars and stream extraction.
 */
#include "sdl/sdlparser.h"

#include "sdl/entitybudget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <utility>

#include "scene/loaderror.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RuntimeException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

using cgmath::Vec;
using xercesc::Attributes;
using XString = std::basic_string<XMLCh>;

// --- Text helpers ---------------------------------------------------------------

std::string to_utf8(const XMLCh* s) {
    std::string out;
    // A null string, as getValue gives for an absent attribute, becomes empty.
    if (!s) return out;
    for (; *s; ++s) {
        char32_t c = *s;
        // Combine a surrogate pair; a lone surrogate becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
            // low half is skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[1]) - 0xDC00);
            ++s;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Standard UTF-8 widths: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC, and U+1F600 takes
        // four bytes.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Attribute names are plain ASCII, so widening each byte gives the XML string.
XString xml_name(const std::string& name) { return XString(name.begin(), name.end()); }

const XMLCh* find_value(const Attributes& attrs, const std::string& attr_name) {
    // getValue returns null when the attribute is absent, which every caller below uses as the
    // test for presence.
    return attrs.getValue(xml_name(attr_name).c_str());
}

std::runtime_error missing(const std::string& elem, const std::string& attr) {
    return std::runtime_error("Element \"" + elem + "\" requires attribute \"" + attr + "\".");
}

// The cast keeps bytes above 0x7F from reaching isspace as negative values.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A value as it appears inside a one-line message: control characters escaped
// and long values shortened, without splitting a UTF-8 sequence.
std::string shown(std::string_view value) {
    constexpr std::size_t kMax = 60;
    std::size_t n = value.size();
    if (n > kMax) {
        n = kMax;
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    }
    std::string out;
    for (char c : value.substr(0, n)) {
        unsigned char u = static_cast<unsigned char>(c);
        // Example: a newline is shown as \n and byte 0x1B as \x1b, so a value never breaks the
        // one-line message.
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (u < 0x20 || u == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    // The ellipsis marks only a shortened value, so a value of exactly 60 bytes is shown whole.
    if (n < value.size()) out += "...";
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Calls f on every token of text split at blanks and commas.
template <typename F>
void for_each_token(std::string_view text, F&& f) {
    std::size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ',')) ++i;
        std::size_t start = i;
        while (i < n && text[i] != ' ' && text[i] != ',') ++i;
        if (i > start) f(text.substr(start, i - start));
    }
}

// Stream extraction of a whole token, the reference that parse_item follows.
template <typename T>
bool extract_whole(std::string_view token, T& value) {
    std::istringstream is{std::string(token)};
    // The classic locale keeps the decimal point a '.' whatever the program's global locale is.
    is.imbue(std::locale::classic());
    T v{};
    if (!(is >> v)) return false;
    is >> std::ws;
    if (!is.eof()) return false;
    value = v;
    return true;
}

// The part of parse_item shared by both types: strips surrounding white space
// and a leading '+', and checks that a digit (or a point) starts the number.
// Stream extraction knows no inf, nan or hex, and neither do we.
bool number_start(std::string_view& token) {
    token = trim(token);
    // "+.5" becomes ".5" and passes; "+-1" fails, as does a lone "-" with nothing after it.
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1);
        if (!token.empty() && token[0] == '-') return false;
    }
    std::size_t i = (!token.empty() && token[0] == '-') ? 1 : 0;
    return i < token.size() &&
           (std::isdigit(static_cast<unsigned char>(token[i])) || token[i] == '.');
}

// Whether a token that is not an item of a number list is a number written
// correctly but beyond what the list's type holds (an integer past 2^31 - 1,
// a float past about 3.4e38).
bool beyond_range(std::string_view token, bool integer) {
    // Example: "3000000000" as an integer is read to its end but out of range, so the message says
    // out of range; "12abc" stops early and counts as not a number.
    if (!number_start(token)) return false;
    const char* end = token.data() + token.size();
    std::from_chars_result r;
    if (integer) {
        int v;
        r = std::from_chars(token.data(), end, v);
    } else {
        float v;
        r = std::from_chars(token.data(), end, v);
    }
    return r.ptr == end && r.ec == std::errc::result_out_of_range;
}

std::string item_message(const std::string& item, bool integer, bool out_of_range) {
    std::string m = "item \"" + shown(item) + "\" is ";
    // Example: item "x1" in an integer list gives: item "x1" is not an integer.
    if (!out_of_range) return m + (integer ? "not an integer" : "not a number");
    if (integer) return m + "out of range (integers go from -2147483648 to 2147483647)";
    return m + "out of range (numbers go up to 3.40282e+38 in size)";
}

}  // namespace

namespace attr_parse {

BadItem::BadItem(std::string item_, bool integer_)
    : item(std::move(item_)), integer(integer_), out_of_range(beyond_range(item, integer)),
      message_(item_message(item, integer, out_of_range)) {}

std::string BadItem::detail() const {
    return "Element \"" + element + "\", attribute \"" + attribute + "\": " + message_ + ".";
}

BadCount::BadCount(std::size_t count_, std::size_t group_)
    : std::runtime_error(std::to_string(count_) + " numbers do not form groups of " +
                         std::to_string(group_)),
      count(count_), group(group_) {}

// --- Attribute lookup -----------------------------------------------------------

bool has_attribute(const Attributes& attrs, const std::string& attr_name) {
    // Only presence counts: an attribute written as an empty value is still present.
    return find_value(attrs, attr_name) != nullptr;
}

std::string retr_string(const Attributes& attrs, const std::string& attr_name,
                        const std::string& elem_name) {
    const XMLCh* v = find_value(attrs, attr_name);
    // A missing required attribute throws; a present but empty one yields an empty string.
    if (!v) throw missing(elem_name, attr_name);
    return to_utf8(v);
}

std::string retr_string_opt(const Attributes& attrs, const std::string& attr_name,
                            const std::string& /*elem_name*/, const std::string& def) {
    const XMLCh* v = find_value(attrs, attr_name);
    // The element name is not needed, as absence is not an error here.
    return v ? to_utf8(v) : def;
}

std::vector<std::string> retr_string_array(const Attributes& attrs,
                                           const std::string& attr_name,
                                           const std::string& elem_name) {
    return parse_string_array(retr_string(attrs, attr_name, elem_name));
}

bool retr_bool(const Attributes& attrs, const std::string& attr_name,
               const std::string& elem_name) {
    // Only the exact text "true" is true; "True", "1" or " true" read as false without a warning.
    return retr_string(attrs, attr_name, elem_name) == "true";
}

bool retr_bool_opt(const Attributes& attrs, const std::string& attr_name,
                   const std::string& elem_name, bool def) {
    // The default is passed as text, so an absent attribute compares to "true" exactly when `def`
    // is true.
    return retr_string_opt(attrs, attr_name, elem_name, def ? "true" : "false") == "true";
}

template <std::size_t N, typename T>
std::vector<Vec<N, T>> retr_vector_array(const Attributes& attrs, const std::string& attr_name,
                                         const std::string& elem_name) {
    std::string text = retr_string(attrs, attr_name, elem_name);
    try {
        return parse_vector_array<N, T>(text);
    } catch (BadItem& e) {
        e.element = elem_name;
        e.attribute = attr_name;
        throw;
    } catch (const BadCount& e) {
        // A group failure becomes a runtime_error naming the element and attribute, in the same
        // words retr_list uses for lifted lists.
        throw std::runtime_error("Element \"" + elem_name + "\", attribute \"" + attr_name +
                                 "\": " + std::to_string(e.count) +
                                 " numbers do not form whole groups of " +
                                 std::to_string(e.group) + ".");
    }
}

// Explicit instantiations emit the three list shapes used by triangle sets: 3 floats, 2 floats and
// 3 integers.
template std::vector<Vec<3, float>> retr_vector_array<3, float>(const Attributes&,
                                                                const std::string&,
                                                                const std::string&);
template std::vector<Vec<2, float>> retr_vector_array<2, float>(const Attributes&,
                                                                const std::string&,
                                                                const std::string&);
template std::vector<Vec<3, int>> retr_vector_array<3, int>(const Attributes&,
                                                            const std::string&,
                                                            const std::string&);

// --- Text converters ------------------------------------------------------------

std::vector<std::string> parse_string_array(std::string_view text) {
    std::vector<std::string> out;
    // Example: "sun, lamp" gives ["sun", "lamp"].
    for_each_token(text, [&](std::string_view t) { out.emplace_back(t); });
    return out;
}

template <typename T>
T parse(std::string_view text, bool* complete) {
    std::istringstream is{std::string(text)};
    is.imbue(std::locale::classic());
    // On a failed read the stream stores 0, so "abc" returns 0 with *complete false; "2.5cm"
    // returns 2.5, also incomplete.
    T v{};
    is >> v;
    // Complete only when the read succeeded and nothing but white space follows.
    if (complete) *complete = !is.fail() && (is >> std::ws).eof();
    return v;
}

template float parse<float>(std::string_view, bool*);
template int parse<int>(std::string_view, bool*);

template <std::size_t N, typename T>
Vec<N, T> parse_vector(std::string_view text, bool* complete) {
    std::istringstream is{std::string(text)};
    is.imbue(std::locale::classic());
    Vec<N, T> v;
    // Components are read until the first failure; "1 2 x" leaves the read short and reports
    // incomplete.
    for (std::size_t i = 0; i < N; ++i) {
        T c{};
        if (!(is >> c)) {
            // A value out of range still reads as the nearest limit.
            v[i] = c;
            break;
        }
        v[i] = c;
    }
    if (complete) *complete = !is.fail() && (is >> std::ws).eof();
    return v;
}

template Vec<3, float> parse_vector<3, float>(std::string_view, bool*);

namespace {

// The digits of a plain decimal: an optional '-', then digits with at most
// one point among them.
struct PlainDecimal {
    bool negative = false;
    // Example: "-12.50" gives negative, digits 1250, count 4, after_point 2.
    std::uint64_t digits = 0;  // all digits as one integer, point left out
    int count = 0;             // how many digits
    int after_point = 0;       // how many of them follow the point
    bool point = false;
};

// Reads a plain decimal from p on and returns where it stops: at `end` or
// at the first byte that cannot continue it. Stops early, too, past 19
// digits, which could overflow the integer.
inline const char* read_plain(const char* p, const char* end, PlainDecimal& d) {
    d.negative = p < end && *p == '-';
    // The bool adds 0 or 1, so at most one leading '-' is consumed.
    p += d.negative;
    for (; p < end; ++p) {
        // Bytes below '0' wrap to large unsigned values, so one comparison tests both ends of the
        // digit range.
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (digit < 10) {
            // Nineteen decimal digits always fit in 64 bits; the twentieth returns its own
            // position, short of the end, so the caller takes the general path.
            if (++d.count > 19) return p;
            d.digits = d.digits * 10 + digit;
            // Adds one only once the point has been seen, counting the digits after it.
            d.after_point += d.point;
        } else if (*p == '.' && !d.point) {
            d.point = true;
        } else {
            // A second point or any other byte ends the decimal: "1.2.3" stops at the second
            // point.
            return p;
        }
    }
    return p;
}

// Plain decimals of up to seven or so significant digits, the bulk of any
// big list, are read without the general path: when the digits make an
// integer m below 2^24 with k <= 10 of them after the point, both m and 10^k
// are floats, and the one division m / 10^k rounds the exact quotient
// correctly, as from_chars does.
inline bool plain_value(const PlainDecimal& d, float& value) {
    static const float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    // Example: "0.1" gives digits 1 and after_point 1, so 1 / 1e1f; "16777216" is 2^24 and goes to
    // the general path, as do "." and "-", which have no digits.
    if (d.count == 0 || d.count > 19 || d.digits >= (std::uint64_t(1) << 24) || d.after_point > 10)
        return false;
    const float v = static_cast<float>(d.digits) / kPowers[d.after_point];
    value = d.negative ? -v : v;
    return true;
}

inline bool plain_value(const PlainDecimal& d, int& value) {
    // Any point is refused, so "3.0" goes to the general path and fails there; "-2147483648"
    // passes because the negative bound is 2^31.
    if (d.count == 0 || d.count > 19 || d.point ||
        d.digits > (d.negative ? std::uint64_t(1) << 31 : (std::uint64_t(1) << 31) - 1))
        return false;
    // -2^31 is made in 64 bits, where it does not overflow
    value = static_cast<int>(d.negative ? -static_cast<std::int64_t>(d.digits)
                                        : static_cast<std::int64_t>(d.digits));
    return true;
}

template <typename T>
bool general_item(std::string_view token, T& value);

// Number list items are read with from_chars, which gives the same correctly
// rounded value as stream extraction but much faster. Values that from_chars
// finds out of range go to stream extraction, which reads an underflow as a
// tiny value or zero and rejects an overflow.
template <>
bool general_item(std::string_view token, float& value) {
    // Tokens that do not start like a number, such as "inf", "nan" or "0x10"'s letters after a
    // sign, are refused before from_chars sees them.
    if (!number_start(token)) return false;
    float v = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The end is checked first, so "1.5x" fails even though from_chars read "1.5"; "1e39" reads to
    // its end and goes on to the range check.
    if (ptr != token.data() + token.size()) return false;
    if (ec == std::errc::result_out_of_range) return extract_whole(token, value);
    if (ec != std::errc()) return false;
    value = v;
    return true;
}

template <>
bool general_item(std::string_view token, int& value) {
    if (!number_start(token)) return false;
    int v = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // An integer out of range has no fallback: it fails here and beyond_range later words it as
    // out of range.
    if (ec != std::errc() || ptr != token.data() + token.size()) return false;
    value = v;
    return true;
}

template <typename T>
bool item(std::string_view token, T& value) {
    PlainDecimal d;
    const char* end = token.data() + token.size();
    // The fast path applies only when the plain reading used up the whole token; a leading '+', an
    // exponent or white space sends the token to general_item, which trims and checks the start
    // itself.
    if (read_plain(token.data(), end, d) == end && plain_value(d, value)) return true;
    return general_item(token, value);
}

template <typename T>
bool item_at(const char* p, const char* end, T& value, const char*& token_end) {
    PlainDecimal d;
    const char* stop = read_plain(p, end, d);
    // The fast path needs the plain number to end at a list separator or at `end`; "12e3" stops at
    // 'e' and does not qualify.
    if ((stop == end || is_list_separator(*stop)) && plain_value(d, value)) {
        token_end = stop;
        return true;
    }
    while (stop < end && !is_list_separator(*stop)) ++stop;
    token_end = stop;
    return general_item(std::string_view(p, static_cast<std::size_t>(stop - p)), value);
}

}  // namespace

bool parse_item(std::string_view token, float& value) { return item(token, value); }
bool parse_item(std::string_view token, int& value) { return item(token, value); }

bool parse_item_at(const char* p, const char* end, float& value, const char*& token_end) {
    return item_at(p, end, value, token_end);
}
bool parse_item_at(const char* p, const char* end, int& value, const char*& token_end) {
    return item_at(p, end, value, token_end);
}

template <std::size_t N, typename T>
std::vector<Vec<N, T>> parse_vector_array(std::string_view text) {
    std::vector<Vec<N, T>> out;
    Vec<N, T> cur;
    std::size_t count = 0;
    for_each_token(text, [&](std::string_view t) {
        T value{};
        // The first bad token ends the list at once, and its text is kept for the message.
        if (!parse_item(t, value)) throw BadItem(std::string(t), std::is_integral_v<T>);
        // Numbers fill a group in order and a full group is appended: "1 2 3 4 5 6" with N = 3
        // gives two vectors.
        cur[count % N] = value;
        if (++count % N == 0) out.push_back(cur);
    });
    // A partial last group is refused: "1 2 3 4" with N = 3 throws BadCount(4, 3).
    if (count % N != 0) throw BadCount(count, N);
    return out;
}

template std::vector<Vec<3, float>> parse_vector_array<3, float>(std::string_view);
template std::vector<Vec<2, float>> parse_vector_array<2, float>(std::string_view);
template std::vector<Vec<3, int>> parse_vector_array<3, int>(std::string_view);

}  // namespace attr_parse

// --- Near misses -----------------------------------------------------------------

namespace {

// Edits (insert, delete, replace, or swap two neighbours) turning a into b,
// letters compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    const std::size_t n = a.size(), m = b.size();
    // A full (n + 1) x (m + 1) table; the 64-character cap in closest_match keeps it small.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            // A swap of two neighbours counts as one edit: "fvoy" is 1 from "fovy" rather than 2.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

}  // namespace

std::string closest_match(std::string_view word, const std::vector<std::string>& candidates) {
    // Long words may be further off: one edit per three letters, at most three
    if (word.size() > 64) return "";
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& c : candidates) {
        // The limit follows the candidate's length: "up" allows 1, "position" allows 2,
        // "textureCoordinateIndices" allows 3.
        std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, c.size() / 3));
        std::size_t d = edit_distance(word, c);
        // Only a strictly smaller distance replaces the best, so among equally close candidates
        // the first listed wins.
        if (d <= limit && (best.empty() || d < best_distance)) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// --- Elements -------------------------------------------------------------------

namespace {

// The order matches kElements and kAttributes; Unknown lies past the end of both tables and is
// never used to index them.
enum class Elem {
    Sdl, Cameras, Camera, Lights, DirectionalLight, PointLight, SpotLight, Geometry,
    Sphere, Cylinder, Cone, Torus, Teapot, IndexedTriangleSet, Textures, Texture,
    Materials, DiffuseMaterial, PhongMaterial, TransparentMaterial,
    LinearCombinedMaterial, Scene, Shape, Rotate, Translate, Scale, Unknown
};

struct ElemInfo {
    const char* name;
    // The end event to send when this element closes.
    void (SDLHandler::*end)();
};

// In the order the names are matched; indexed by Elem.
const ElemInfo kElements[] = {
    {"Sdl", &SDLHandler::end_sdl},
    {"Cameras", &SDLHandler::end_cameras},
    {"Camera", &SDLHandler::end_camera},
    {"Lights", &SDLHandler::end_lights},
    {"DirectionalLight", &SDLHandler::end_directional_light},
    {"PointLight", &SDLHandler::end_point_light},
    {"SpotLight", &SDLHandler::end_spot_light},
    {"Geometry", &SDLHandler::end_geometry},
    {"Sphere", &SDLHandler::end_sphere},
    {"Cylinder", &SDLHandler::end_cylinder},
    {"Cone", &SDLHandler::end_cone},
    {"Torus", &SDLHandler::end_torus},
    {"Teapot", &SDLHandler::end_teapot},
    {"IndexedTriangleSet", &SDLHandler::end_indexed_triangle_set},
    {"Textures", &SDLHandler::end_textures},
    {"Texture", &SDLHandler::end_texture},
    {"Materials", &SDLHandler::end_materials},
    {"DiffuseMaterial", &SDLHandler::end_diffuse_material},
    {"PhongMaterial", &SDLHandler::end_phong_material},
    {"TransparentMaterial", &SDLHandler::end_transparent_material},
    {"LinearCombinedMaterial", &SDLHandler::end_linear_combined_material},
    {"Scene", &SDLHandler::end_scene},
    {"Shape", &SDLHandler::end_shape},
    {"Rotate", &SDLHandler::end_rotate},
    {"Translate", &SDLHandler::end_translate},
    {"Scale", &SDLHandler::end_scale},
};

// The attributes each element has, indexed by Elem; null ends a list.
const char* const kAttributes[][9] = {
    {nullptr},                                                  // Sdl
    {nullptr},                                                  // Cameras
    {"position", "direction", "up", "fovy", "name", nullptr},   // Camera
    {nullptr},                                                  // Lights
    {"direction", "intensity", "color", "name", nullptr},       // DirectionalLight
    {"position", "intensity", "color", "name", nullptr},        // PointLight
    {"position", "direction", "angle", "intensity", "color", "name", nullptr},  // SpotLight
    {nullptr},                                                  // Geometry
    {"radius", "name", nullptr},                                // Sphere
    {"radius", "height", "capped", "name", nullptr},            // Cylinder
    {"radius", "height", "capped", "name", nullptr},            // Cone
    {"innerRadius", "outerRadius", "name", nullptr},            // Torus
    {"size", "name", nullptr},                                  // Teapot
    {"coordinates", "coordinateIndices", "normals", "normalIndices", "textureCoordinates",
     "textureCoordinateIndices", "smooth", "name", nullptr},    // IndexedTriangleSet
    {nullptr},                                                  // Textures
    {"src", "name", "environment", nullptr},                    // Texture
    {nullptr},                                                  // Materials
    {"color", "name", nullptr},                                 // DiffuseMaterial
    {"color", "shininess", "name", nullptr},                    // PhongMaterial
    {"color", "density", "refraction", "name", nullptr},        // TransparentMaterial
    {"material1", "weight1", "material2", "weight2", "name", nullptr},  // LinearCombinedMaterial
    {"camera", "lights", "background", "environment", "traceAllShapes", nullptr},  // Scene
    {"geometry", "material", "texture", "bumpmap", nullptr},    // Shape
    {"axis", "angle", nullptr},                                 // Rotate
    {"vector", nullptr},                                        // Translate
    {"scale", nullptr},                                         // Scale
};
// Keeps the attribute table one row per element.
static_assert(std::size(kAttributes) == std::size(kElements));

Elem lookup(const std::string& name) {
    // Exact, case-sensitive match on the qualified name: "camera" or a prefixed "s:Camera" is
    // Unknown.
    for (std::size_t i = 0; i < std::size(kElements); ++i)
        if (name == kElements[i].name) return Elem(i);
    return Elem::Unknown;
}

std::runtime_error unknown(const std::string& name) {
    return std::runtime_error("Unknown element \"" + name + "\".");
}

std::string format_vec3(const Vec<3, float>& v) {
    std::ostringstream os;
    // Default stream formatting, e.g. (1,0.5,2), as shown in warnings.
    os << '(' << v[0] << ',' << v[1] << ',' << v[2] << ')';
    return os.str();
}

std::string format_float(float f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

// At most this many entity references are expanded in one document, which
// keeps nested or repeated entities from blowing up time and memory.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Elements nest at most this deep. The XML reader looks up namespaces through
// every open element, so each level costs more than the one before, and the
// scene graph's walks recurse once per level.
constexpr int kMaxDepth = 256;

}  // namespace

// --- Parser ---------------------------------------------------------------------

SDLParser::SDLParser() : warnings_(&std::cerr) {
    // Warnings default to standard error; a failed library initialisation ends the process, while
    // Terminate in the destructor pairs with it.
    try {
        xercesc::XMLPlatformUtils::Initialize();
    } catch (const xercesc::XMLException& e) {
        std::cout << "Error during initialization! :\n"
                  << "Exception message is: \n"
                  << to_utf8(e.getMessage()) << "\n";
        std::cout.flush();
        std::exit(1);
    }
}

SDLParser::~SDLParser() { xercesc::XMLPlatformUtils::Terminate(); }

// Start events reach handlers in the order added; the last one added receives triangle sets by
// move.
void SDLParser::add_handler(SDLHandler* handler) { handlers.push_back(handler); }

void SDLParser::parse(const std::string& filename) {
    // The same messages as try_parse, but printed and ending the process with status 1.
    std::string message = try_parse(filename);
    if (!message.empty()) {
        std::ostream& os = failure_on_stderr_ ? std::cerr : std::cout;
        os << message;
        os.flush();
        std::exit(1);
    }
}

std::string SDLParser::try_parse(const std::string& filename) {
    failure_on_stderr_ = false;
    // The name is always a local file, never a URL.
    XMLCh* path = xercesc::XMLString::transcode(filename.c_str());
    std::unique_ptr<xercesc::InputSource> source;
    std::string failure;
    try {
        // A FIFO or device would block the reader: only regular files are
        // read (a folder is reported below)
        const int fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // When the file cannot be opened here, the check is skipped and the library source below
        // reports the failure in its own words.
        if (fd >= 0) {
            struct stat st;
            const bool odd = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
            ::close(fd);
            if (odd)
                throw xercesc::RuntimeException(__FILE__, __LINE__,
                                                xercesc::XMLExcepts::File_CouldNotReadFromFile);
        }
        source = std::make_unique<xercesc::LocalFileInputSource>(path);
        // A file that cannot be opened or read (missing, a directory, no
        // permission) is an I/O failure, reported as the library's exception
        // rather than as a syntax error at line 0.
        std::unique_ptr<xercesc::BinInputStream> probe(source->makeStream());
        // A null stream means the file could not be opened; it is reported as the library's
        // could-not-open exception naming the file.
        if (!probe)
            throw xercesc::RuntimeException(__FILE__, __LINE__,
                                            xercesc::XMLExcepts::Scan_CouldNotOpenSource,
                                            source->getSystemId());
        XMLByte byte;
        // Reading one byte makes a source that opens but cannot be read fail now, with an I/O
        // message, instead of during the parse.
        probe->readBytes(&byte, 1);
    } catch (const xercesc::XMLException& e) {
        failure = "Exception message is: \n" + to_utf8(e.getMessage()) + "\n";
    } catch (...) {
        failure = "Unexpected Exception \n";
    }
    xercesc::XMLString::release(&path);
    if (!failure.empty()) return failure;
    // The probe source is dropped; the parse proper reads the file again through the lifting
    // source.
    source.reset();
    LiftedLists lists;
    lists.set_threads(threads_);
    // Fresh lists and budget for each parse; they are locals that outlive run, which forgets them
    // before returning.
    EntityBudget budget;
    return run(*lifting_file_source(filename, &lists, &budget), &lists, &budget);
}

std::string SDLParser::try_parse_buffer(const char* data, std::size_t size,
                                        const std::string& name) {
    // Buffers skip the file checks of try_parse and go straight to the lifting source.
    LiftedLists lists;
    lists.set_threads(threads_);
    EntityBudget budget;
    return run(*lifting_buffer_source(data, size, name, &lists, &budget), &lists, &budget);
}

std::string SDLParser::run(const xercesc::InputSource& source, LiftedLists* lists,
                           EntityBudget* budget) {
    failure_on_stderr_ = false;
    // Per-parse state is reset so one parser can run several documents; the triangle set count
    // must start at 0 to match the filter's numbering.
    lifted_ = lists;
    budget_ = budget;
    triangle_sets_ = 0;
    depth_ = 0;
    std::string failure = parse_source(source);
    // The pointers are cleared after every parse, failed or not, as they refer to the caller's
    // locals.
    lifted_ = nullptr;
    budget_ = nullptr;
    current_lifted_.clear();
    return failure;
}

std::string SDLParser::parse_source(const xercesc::InputSource& source) {
    using xercesc::XMLUni;
    try {
        std::unique_ptr<xercesc::SAX2XMLReader> reader(
            xercesc::XMLReaderFactory::createXMLReader());
        reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        // Nothing outside the document is ever read: no external DTD, no
        // schema named by the document, and every external entity is empty.
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(XMLUni::fgXercesLoadSchema, false);
        reader->setEntityResolver(this);
        // The security manager lives on this stack frame, which covers the whole parse.
        xercesc::SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        reader->setProperty(XMLUni::fgXercesSecurityManager, &security);
        // The budget learns the entities' values as they are declared
        if (budget_) reader->setDeclarationHandler(budget_);
        // This parser receives the element events and fatal errors, so exceptions thrown by
        // startElement, handlers or fatalError all end up in the catches below.
        reader->setContentHandler(this);
        reader->setErrorHandler(this);
        reader->parse(source);
    } catch (const LoadError& e) {
        failure_on_stderr_ = true;
        return std::string(e.what()) + "\n";
    } catch (const attr_parse::BadItem& e) {
        return "Unexpected Exception \n" + e.detail() + "\n";
    } catch (const std::runtime_error& e) {
        return std::string("Runtime error: ") + e.what() + "\n";
    } catch (const xercesc::XMLException& e) {
        return "Exception message is: \n" + to_utf8(e.getMessage()) + "\n";
    } catch (const xercesc::SAXException& e) {
        return "Exception message is: \n" + to_utf8(e.getMessage()) + "\n";
    } catch (const std::exception& e) {
        return std::string("Unexpected Exception \n") + e.what() + "\n";
    } catch (const xercesc::OutOfMemoryException&) {
        return "Unexpected Exception \nout of memory\n";
    } catch (...) {
        return "Unexpected Exception \n";
    }
    return std::string();
}

xercesc::InputSource* SDLParser::resolveEntity(const XMLCh* /*public_id*/,
                                               const XMLCh* system_id) {
    static const XMLByte empty[1] = {0};
    // Every external entity resolves to a zero-length buffer; the system id is kept, and an empty
    // one stands in when there is none.
    return new xercesc::MemBufInputSource(empty, 0, system_id ? system_id : u"");
}

void SDLParser::fatalError(const xercesc::SAXParseException& exc) {
    // Turns the reader's fatal error into a runtime_error, so the message reads, for example, "...
    // at line: 12" after "Runtime error: ".
    throw std::runtime_error(to_utf8(exc.getMessage()) + " at line: " +
                             std::to_string(exc.getLineNumber()));
}

// --- Lenient readers ------------------------------------------------------------

void SDLParser::warn(const char* elem, const char* attr, const std::string& value,
                     const std::string& outcome) {
    // With no warning stream the lenient readers stay silent but still return their partial
    // values.
    if (!warnings_) return;
    *warnings_ << "Warning: Element \"" << elem << "\", attribute \"" << attr << "\": \""
               << shown(value) << "\" " << outcome << "." << std::endl;
}

void SDLParser::warn_unknown_attributes(int element, const Attributes& attrs) {
    if (!warnings_) return;
    const char* elem = kElements[element].name;
    std::vector<std::string> known;
    // The element's known attribute names, in table order, which decides near-miss ties.
    for (const char* const* a = kAttributes[element]; *a; ++a) known.push_back(*a);
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
        std::string attr = to_utf8(attrs.getQName(i));
        // Namespace declarations and prefixed attributes (xsi:..., xml:...)
        // belong to other vocabularies, not to the element
        if (attr == "xmlns" || attr.find(':') != std::string::npos) continue;
        if (std::find(known.begin(), known.end(), attr) != known.end()) continue;
        *warnings_ << "Warning: Element \"" << elem << "\" has no attribute \"" << shown(attr)
                   << "\"";
        // Example: "postion" on a Camera gets (did you mean "position"?).
        std::string meant = closest_match(attr, known);
        if (!meant.empty()) *warnings_ << " (did you mean \"" << meant << "\"?)";
        *warnings_ << "; it is ignored." << std::endl;
    }
}

float SDLParser::retr_float(const Attributes& attrs, const char* attr, const char* elem) {
    const XMLCh* v = find_value(attrs, attr);
    // Missing is an error; malformed is only a warning: "2,5" reads as 2 and warns "read as 2".
    if (!v) throw missing(elem, attr);
    std::string text = to_utf8(v);
    bool complete = false;
    float f = attr_parse::parse<float>(text, &complete);
    if (!complete) warn(elem, attr, text, "is not a number; read as " + format_float(f));
    return f;
}

float SDLParser::retr_float_opt(const Attributes& attrs, const char* attr, const char* elem,
                                float def) {
    // An absent attribute gives the default without a warning; a present one is read and warned
    // about as retr_float does.
    return find_value(attrs, attr) ? retr_float(attrs, attr, elem) : def;
}

Vec<3, float> SDLParser::retr_vec3(const Attributes& attrs, const char* attr,
                                   const char* elem) {
    const XMLCh* v = find_value(attrs, attr);
    if (!v) throw missing(elem, attr);
    std::string text = to_utf8(v);
    bool complete = false;
    Vec<3, float> r = attr_parse::parse_vector<3, float>(text, &complete);
    // Example: "1 2" warns that it is not three numbers and shows what was read.
    if (!complete)
        warn(elem, attr, text,
             "is not three numbers separated by blanks; read as " + format_vec3(r));
    return r;
}

Vec<3, float> SDLParser::retr_vec3_opt(const Attributes& attrs, const char* attr,
                                       const char* elem, const Vec<3, float>& def) {
    return find_value(attrs, attr) ? retr_vec3(attrs, attr, elem) : def;
}

bool SDLParser::retr_flag(const Attributes& attrs, const char* attr, const char* elem) {
    std::string text = attr_parse::retr_string(attrs, attr, elem);
    // Anything but "true" or "false" warns and reads as false, unlike attr_parse::retr_bool, which
    // says nothing.
    if (text != "true" && text != "false") warn(elem, attr, text, "is neither true nor false; read as false");
    return text == "true";
}

bool SDLParser::retr_flag_opt(const Attributes& attrs, const char* attr, const char* elem,
                              bool def) {
    return find_value(attrs, attr) ? retr_flag(attrs, attr, elem) : def;
}

template <std::size_t N, typename T>
std::vector<Vec<N, T>> SDLParser::retr_list(const Attributes& attrs, const char* attr,
                                            const char* elem) {
    // Lifted lists are found by attribute name; an attribute that was not lifted is read from its
    // value text instead.
    auto it = current_lifted_.find(attr);
    if (it == current_lifted_.end()) return attr_parse::retr_vector_array<N, T>(attrs, attr, elem);
    LiftedList& list = it->second;
    // The same failures, in the same words, as reading the attribute
    if (list.bad_item) {
        // A list whose reading found a bad item fails here with the same BadItem the text path
        // would throw.
        attr_parse::BadItem bad(list.item, std::is_integral_v<T>);
        bad.element = elem;
        bad.attribute = attr;
        throw bad;
    }
    // Example: 7 numbers for a list of 3 fail with "7 numbers do not form whole groups of 3."
    if (list.count % N != 0)
        throw std::runtime_error("Element \"" + std::string(elem) + "\", attribute \"" + attr +
                                 "\": " + std::to_string(list.count) +
                                 " numbers do not form whole groups of " + std::to_string(N) +
                                 ".");
    // The list is moved out, so each lifted list serves one read only.
    if constexpr (std::is_integral_v<T>) return std::move(list.int3);
    else if constexpr (N == 2) return std::move(list.float2);
    else return std::move(list.float3);
}

// --- SAX2 callbacks -------------------------------------------------------------

void SDLParser::nest(const std::string& element) {
    // Counts every start tag, known or not; the 257th level throws, and endElement undoes the
    // count.
    if (++depth_ > kMaxDepth)
        throw std::runtime_error("Element \"" + element + "\" is nested " +
                                 std::to_string(depth_) + " deep; scene descriptions nest "
                                 "elements at most " + std::to_string(kMaxDepth) + " deep.");
}

void SDLParser::startElement(const XMLCh* /*uri*/, const XMLCh* /*localname*/,
                             const XMLCh* qname, const Attributes& attrs) {
    using namespace attr_parse;
    // The qualified name is used, prefix included, so a prefixed element is Unknown.
    const std::string element = to_utf8(qname);
    nest(element);
    const Elem kind = lookup(element);
    // Unknown elements get an empty name here and are rejected at the end of the switch, after
    // their depth is counted.
    const char* e = kind == Elem::Unknown ? "" : kElements[int(kind)].name;
    const Vec<3, float> white(1, 1, 1);
    // Unknown attributes are reported before any required attribute is read, so the warning
    // appears even when the element then fails.
    if (kind != Elem::Unknown) warn_unknown_attributes(int(kind), attrs);

    // Attributes are read once, in a fixed order (the first missing one is the
    // one reported), and every handler gets the same values.
    switch (kind) {
    case Elem::Sdl:
        for (SDLHandler* h : handlers) h->start_sdl();
        break;
    case Elem::Cameras:
        for (SDLHandler* h : handlers) h->start_cameras();
        break;
    case Elem::Camera: {
        // Required attributes are read in this order: a Camera missing both "up" and "name"
        // reports "up".
        auto position = retr_vec3(attrs, "position", e);
        auto direction = retr_vec3(attrs, "direction", e);
        auto up = retr_vec3(attrs, "up", e);
        float fovy = retr_float(attrs, "fovy", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_camera(position, direction, up, fovy, name);
        break;
    }
    case Elem::Lights:
        for (SDLHandler* h : handlers) h->start_lights();
        break;
    case Elem::DirectionalLight: {
        auto direction = retr_vec3(attrs, "direction", e);
        // Omitted intensity and color default to 1 and white, the same for the three light kinds.
        float intensity = retr_float_opt(attrs, "intensity", e, 1.0f);
        auto color = retr_vec3_opt(attrs, "color", e, white);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_directional_light(direction, intensity, color, name);
        break;
    }
    case Elem::PointLight: {
        auto position = retr_vec3(attrs, "position", e);
        float intensity = retr_float_opt(attrs, "intensity", e, 1.0f);
        auto color = retr_vec3_opt(attrs, "color", e, white);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_point_light(position, intensity, color, name);
        break;
    }
    case Elem::SpotLight: {
        auto position = retr_vec3(attrs, "position", e);
        auto direction = retr_vec3(attrs, "direction", e);
        float angle = retr_float(attrs, "angle", e);
        float intensity = retr_float_opt(attrs, "intensity", e, 1.0f);
        auto color = retr_vec3_opt(attrs, "color", e, white);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers)
            h->start_spot_light(position, direction, angle, intensity, color, name);
        break;
    }
    case Elem::Geometry:
        for (SDLHandler* h : handlers) h->start_geometry();
        break;
    case Elem::Sphere: {
        float radius = retr_float(attrs, "radius", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_sphere(radius, name);
        break;
    }
    case Elem::Cylinder:
    case Elem::Cone: {
        // Cylinders and cones share the same attributes and read order, and differ only in the
        // event sent.
        float radius = retr_float(attrs, "radius", e);
        float height = retr_float(attrs, "height", e);
        bool capped = retr_flag(attrs, "capped", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) {
            if (kind == Elem::Cylinder)
                h->start_cylinder(radius, height, capped, name);
            else
                h->start_cone(radius, height, capped, name);
        }
        break;
    }
    case Elem::Torus: {
        float inner = retr_float(attrs, "innerRadius", e);
        float outer = retr_float(attrs, "outerRadius", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_torus(inner, outer, name);
        break;
    }
    case Elem::Teapot: {
        float size = retr_float(attrs, "size", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_teapot(size, name);
        break;
    }
    case Elem::IndexedTriangleSet: {
        // Lifted lists are numbered by IndexedTriangleSet start tags from 0; counting every such
        // tag keeps this parser's numbers aligned with the filter's.
        current_lifted_ = lifted_ ? lifted_->take(triangle_sets_) : LiftedElement();
        ++triangle_sets_;
        auto coords = retr_list<3, float>(attrs, "coordinates", e);
        auto coord_idx = retr_list<3, int>(attrs, "coordinateIndices", e);
        std::vector<Vec<3, float>> normals;
        std::vector<Vec<3, int>> normal_idx;
        // Normal indices are only read, and then required, when normals are present; normalIndices
        // alone is ignored.
        if (has_attribute(attrs, "normals")) {
            normals = retr_list<3, float>(attrs, "normals", e);
            normal_idx = retr_list<3, int>(attrs, "normalIndices", e);
        }
        std::vector<Vec<2, float>> tex;
        std::vector<Vec<3, int>> tex_idx;
        if (has_attribute(attrs, "textureCoordinates")) {
            tex = retr_list<2, float>(attrs, "textureCoordinates", e);
            tex_idx = retr_list<3, int>(attrs, "textureCoordinateIndices", e);
        }
        // Any lifted list not read above is dropped before the next element.
        current_lifted_.clear();
        bool smooth = retr_flag(attrs, "smooth", e);
        std::string name = retr_string(attrs, "name", e);
        // The last handler may keep the lists rather than copy them
        for (std::size_t i = 0; i + 1 < handlers.size(); ++i)
            handlers[i]->start_indexed_triangle_set(coords, normals, tex, coord_idx, normal_idx,
                                                    tex_idx, smooth, name);
        // With no handlers the lists are simply dropped.
        if (!handlers.empty())
            handlers.back()->take_indexed_triangle_set(
                std::move(coords), std::move(normals), std::move(tex), std::move(coord_idx),
                std::move(normal_idx), std::move(tex_idx), smooth, name);
        break;
    }
    case Elem::Textures:
        for (SDLHandler* h : handlers) h->start_textures();
        break;
    case Elem::Texture: {
        std::string src = retr_string(attrs, "src", e);
        std::string name = retr_string(attrs, "name", e);
        bool environment = retr_flag_opt(attrs, "environment", e, false);
        for (SDLHandler* h : handlers) h->start_texture(src, name, environment);
        break;
    }
    case Elem::Materials:
        for (SDLHandler* h : handlers) h->start_materials();
        break;
    case Elem::DiffuseMaterial: {
        auto color = retr_vec3(attrs, "color", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_diffuse_material(color, name);
        break;
    }
    case Elem::PhongMaterial: {
        auto color = retr_vec3(attrs, "color", e);
        float shininess = retr_float(attrs, "shininess", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_phong_material(color, shininess, name);
        break;
    }
    case Elem::TransparentMaterial: {
        auto color = retr_vec3(attrs, "color", e);
        float density = retr_float(attrs, "density", e);
        float refraction = retr_float(attrs, "refraction", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers)
            h->start_transparent_material(color, density, refraction, name);
        break;
    }
    case Elem::LinearCombinedMaterial: {
        std::string m1 = retr_string(attrs, "material1", e);
        float w1 = retr_float(attrs, "weight1", e);
        std::string m2 = retr_string(attrs, "material2", e);
        float w2 = retr_float(attrs, "weight2", e);
        std::string name = retr_string(attrs, "name", e);
        for (SDLHandler* h : handlers) h->start_linear_combined_material(m1, w1, m2, w2, name);
        break;
    }
    case Elem::Scene: {
        std::string camera = retr_string(attrs, "camera", e);
        // The lights are split at blanks and commas; an empty value gives a scene without lights.
        std::vector<std::string> lights = retr_string_array(attrs, "lights", e);
        auto background = retr_vec3(attrs, "background", e);
        // An absent environment is passed as empty, which the builder takes as none.
        std::string environment = retr_string_opt(attrs, "environment", e, "");
        bool all_shapes = retr_flag_opt(attrs, "traceAllShapes", e, false);
        for (SDLHandler* h : handlers) {
            h->start_scene(camera, lights, background, environment);
            // Each handler gets trace_all_shapes right after its own start_scene, before the next
            // handler starts.
            if (all_shapes) h->trace_all_shapes();
        }
        break;
    }
    case Elem::Shape: {
        std::string geometry = retr_string(attrs, "geometry", e);
        // Optional references are passed as empty strings when absent; the handler decides which
        // are needed.
        std::string material = retr_string_opt(attrs, "material", e, "");
        std::string texture = retr_string_opt(attrs, "texture", e, "");
        std::string bumpmap = retr_string_opt(attrs, "bumpmap", e, "");
        for (SDLHandler* h : handlers) h->start_shape(geometry, material, texture, bumpmap);
        break;
    }
    case Elem::Rotate: {
        auto axis = retr_vec3(attrs, "axis", e);
        // An omitted angle defaults to 1.
        float angle = retr_float_opt(attrs, "angle", e, 1.0f);
        for (SDLHandler* h : handlers) h->start_rotate(axis, angle);
        break;
    }
    case Elem::Translate: {
        auto vector = retr_vec3(attrs, "vector", e);
        for (SDLHandler* h : handlers) h->start_translate(vector);
        break;
    }
    case Elem::Scale: {
        auto scale = retr_vec3(attrs, "scale", e);
        for (SDLHandler* h : handlers) h->start_scale(scale);
        break;
    }
    case Elem::Unknown:
        throw unknown(element);
    }
}

void SDLParser::endElement(const XMLCh* /*uri*/, const XMLCh* /*localname*/,
                           const XMLCh* qname) {
    // The depth drops before the name check, keeping it paired with nest's increment.
    --depth_;
    const std::string element = to_utf8(qname);
    const Elem kind = lookup(element);
    if (kind == Elem::Unknown) throw unknown(element);
    const auto end = kElements[int(kind)].end;
    // Calls the element's end member from the table on each handler, in registration order.
    for (SDLHandler* h : handlers) (h->*end)();
}
