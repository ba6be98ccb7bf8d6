/*
 * Parses whole-number settings and reports bad ones. parse_unsigned checks the text; read_setting
 * applies the default for an unset value and builds the message; env_unsigned reads the
 * environment through read_setting and ends the program on a bad value.
 */
#include "common/settings.h"

#include <errno.h>

#include <charconv>
#include <cstdlib>
#include <iostream>

std::optional<unsigned> parse_unsigned(std::string_view text, unsigned lo, unsigned hi) {
    // The first character must be a digit, so signs, blanks and empty text fail.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    unsigned long long v = 0;
    // Parsing into unsigned long long lets a value above hi but within that type fail the bounds
    // test; anything larger fails with an error code.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return static_cast<unsigned>(v);
}

std::string bad_setting_message(std::string_view name, std::string_view value, unsigned lo,
                                unsigned hi) {
    return std::string(name) + " must be a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", not \"" + std::string(value) + "\"";
}

bool read_setting(const char* name, const char* value, unsigned def, unsigned lo, unsigned hi,
                  unsigned* out, std::string* error) {
    if (!value) {
        *out = def;
        return true;
    }
    std::optional<unsigned> v = parse_unsigned(value, lo, hi);
    if (!v) {
        *error = bad_setting_message(name, value, lo, hi);
        return false;
    }
    *out = *v;
    return true;
}

unsigned env_unsigned(const char* name, unsigned def, unsigned lo, unsigned hi) {
    unsigned value = def;
    std::string error;
    if (!read_setting(name, std::getenv(name), def, lo, hi, &value, &error)) {
        // program_invocation_short_name is the GNU C library's name for the running program.
        std::cerr << program_invocation_short_name << ": " << error << std::endl;
        std::exit(1);
    }
    return value;
}
