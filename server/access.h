// Who may use the render server: the address it listens on and the
// addresses allowed to connect, both opt-in through the environment.
#ifndef ZOL_SERVER_ACCESS_H
#define ZOL_SERVER_ACCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An IPv4 range: an address and the number of leading bits that must match.
struct AddressRange {
    std::uint32_t address = 0;  // host byte order
    unsigned prefix = 32;
    bool contains(std::uint32_t a) const;
};

// Parses "10.0.0.0/8, 192.168.1.7 127.0.0.1": addresses or CIDR ranges,
// separated by commas or blanks. Nothing (and `error` set) when any item is
// not one; an empty list is an error too.
std::optional<std::vector<AddressRange>> parse_allow_list(const std::string& text,
                                                          std::string& error);

// A dotted IPv4 address in host byte order.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

#endif  // ZOL_SERVER_ACCESS_H
