/*
 * Parses an allow list of IPv4 addresses and ranges and tests an address against a range, with all
 * addresses held as 32-bit numbers in host byte order.
 */
#include "server/access.h"

#include <arpa/inet.h>

#include <cctype>

bool AddressRange::contains(std::uint32_t a) const {
    // Prefix 0 matches everything and is handled apart, since shifting a 32-bit value by 32 is
    // undefined.
    if (prefix == 0)
        return true;
    const std::uint32_t mask = prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
    return (a & mask) == (address & mask);
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr a{};
    // inet_pton takes exactly four dotted decimal numbers, nothing else
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    // ntohl turns the network-order result into the host order that the masks compare in.
    return ntohl(a.s_addr);
}

std::optional<std::vector<AddressRange>> parse_allow_list(const std::string& text,
                                                          std::string& error) {
    std::vector<AddressRange> list;
    std::string item;
    auto take = [&]() {
        if (item.empty())
            return true;
        AddressRange r;
        std::string addr = item;
        const std::size_t slash = item.find('/');
        if (slash != std::string::npos) {
            addr = item.substr(0, slash);
            const std::string bits = item.substr(slash + 1);
            // One or two digits up to 32: "/8" and "/32" pass, while "/33", "/+1" and "/008" fail.
            if (bits.empty() || bits.size() > 2 ||
                !std::isdigit(static_cast<unsigned char>(bits[0])) ||
                !std::isdigit(static_cast<unsigned char>(bits.back())) || std::stoul(bits) > 32) {
                error = "\"" + item + "\" has no prefix length from 0 to 32";
                return false;
            }
            r.prefix = unsigned(std::stoul(bits));
        }
        auto a = parse_ipv4(addr);
        if (!a) {
            error = "\"" + item + "\" is not an IPv4 address or range";
            return false;
        }
        r.address = *a;
        list.push_back(r);
        item.clear();
        return true;
    };
    for (char c : text) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!take())
                return std::nullopt;
        } else {
            item += c;
        }
    }
    if (!take())
        return std::nullopt;
    if (list.empty()) {
        error = "the list is empty";
        return std::nullopt;
    }
    return list;
}
