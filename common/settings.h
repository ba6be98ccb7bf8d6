// Whole-number settings from the environment, checked and reported the same
// way in every program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A whole decimal number from lo to hi, written with digits only (no sign,
// blanks or other text); nothing otherwise.
std::optional<unsigned> parse_unsigned(std::string_view text, unsigned lo, unsigned hi);

// The message for a value that is not such a number, e.g.
//   ZOL_WIDTH must be a whole number from 1 to 16384, not "wide"
std::string bad_setting_message(std::string_view name, std::string_view value, unsigned lo,
                                unsigned hi);

// Reads the number in `value` (null: unset, giving `def`). Returns false and
// sets `error` to bad_setting_message() when it is set but not a number from
// lo to hi; an empty value counts as set.
bool read_setting(const char* name, const char* value, unsigned def, unsigned lo, unsigned hi,
                  unsigned* out, std::string* error);

// The environment variable `name` as a number from lo to hi, `def` when it is
// not set. A bad value ends the program: the message, prefixed by the program's
// name, on standard error and status 1.
unsigned env_unsigned(const char* name, unsigned def, unsigned lo, unsigned hi);
