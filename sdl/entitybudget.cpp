#include "sdl/entitybudget.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sdl/sdlparser.h"

namespace {

// Longest name kept, and most names waiting for their declaration; beyond
// either, a reference is charged as if it named any entity at all.
constexpr std::size_t kMaxName = 128;
constexpr std::size_t kMaxPending = 10000;

constexpr std::uint64_t kCap = EntityBudget::kLimit + 1;

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) { return a + b > kCap ? kCap : a + b; }
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > kCap / b ? kCap : std::min(a * b, kCap);
}

bool predefined(const std::string& name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// Bytes that may stand in a name: ASCII letters, digits and . - _ :, and any
// byte of a non-ASCII character.
bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':' || c >= 0x80;
}

std::string utf8(const XMLCh* s, std::size_t n) {
    std::basic_string<XMLCh> part(s, n);
    return to_utf8(part.c_str());
}

}  // namespace

void EntityBudget::scan(const char* data, std::size_t n) {
    if (unreadable_) return;
    const char* p = data;
    const char* end = data + n;
    while (p < end) {
        if (!in_reference_) {
            p = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
            if (!p) return;
            ++p;
            in_reference_ = true;
            name_kept_ = true;
            name_.clear();
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (name_byte(c)) {
            if (c < 0x80 && name_.size() < kMaxName) name_ += static_cast<char>(c);
            else name_kept_ = false;
            ++p;
            continue;
        }
        // A name ends here: a reference when ';' follows a non-empty name.
        // Anything else ('&#', a lone '&') is not an entity reference, and
        // the byte is looked at again outside one.
        in_reference_ = false;
        if (c != ';') continue;
        ++p;
        if (!name_kept_) reference(std::string(), false);
        else if (!name_.empty() && !predefined(name_)) reference(name_, true);
    }
}

void EntityBudget::reference(const std::string& name, bool matchable) {
    if (!matchable) {
        // Could name any entity: charged the longest one declared so far,
        // and every one declared later.
        unmatched_ = capped_sum(unmatched_, 1);
        add(1, longest_, "an entity with a long or non-ASCII name");
        return;
    }
    auto it = length_.find(name);
    if (it != length_.end()) {
        add(1, it->second, "entity \"" + name + "\"");
        return;
    }
    auto waiting = pending_.find(name);
    if (waiting != pending_.end()) waiting->second = capped_sum(waiting->second, 1);
    else if (pending_.size() < kMaxPending) pending_.emplace(name, 1);
    else reference(std::string(), false);
}

void EntityBudget::add(std::uint64_t count, std::uint64_t length, const std::string& entity) {
    total_ = capped_sum(total_, capped_product(count, length));
    if (total_ > kLimit)
        throw std::runtime_error("Entity references expand to more than " +
                                 std::to_string(kLimit) + " characters (the limit is passed at " +
                                 entity + "); a scene description may expand entities to at "
                                 "most 4 MiB of text.");
}

void EntityBudget::declare(const std::string& name, std::uint64_t length) {
    if (!name.empty() && name[0] == '%')
        throw std::runtime_error("Parameter entity \"" + name.substr(1) +
                                 "\": scene descriptions do not take parameter entities.");
    if (predefined(name)) return;
    if (unreadable_)
        throw std::runtime_error("Entity \"" + name +
                                 "\": entities can only be declared in a document in UTF-8, "
                                 "ASCII or a single-byte ISO-8859 or Windows encoding.");
    auto [it, first] = length_.emplace(name, length);
    if (!first) {
        if (length > it->second) it->second = length;
        return;
    }
    if (length > longest_) longest_ = length;
    std::uint64_t count = unmatched_;
    auto waiting = pending_.find(name);
    if (waiting != pending_.end()) {
        count = capped_sum(count, waiting->second);
        pending_.erase(waiting);
    }
    add(count, length, "entity \"" + name + "\"");
}

void EntityBudget::internalEntityDecl(const XMLCh* name_x, const XMLCh* value) {
    std::string name = to_utf8(name_x);
    if (!name.empty() && name[0] == '%') declare(name, 0);  // refused
    // The value as stored: character references already replaced, entity
    // references still in it; each of those adds what it expands to.
    std::uint64_t length = 0;
    std::size_t n = value ? std::char_traits<XMLCh>::length(value) : 0;
    for (std::size_t i = 0; i < n;) {
        if (value[i] != u'&') {
            length = capped_sum(length, 1);
            ++i;
            continue;
        }
        std::size_t semi = i + 1;
        while (semi < n && value[semi] != u';' && value[semi] != u'&') ++semi;
        if (semi == n || value[semi] != u';' || semi == i + 1 || value[i + 1] == u'#') {
            // Not an entity reference: counted as it stands.
            length = capped_sum(length, semi - i);
            i = semi;
            continue;
        }
        std::string used = utf8(value + i + 1, semi - i - 1);
        i = semi + 1;
        if (predefined(used)) {
            length = capped_sum(length, 1);
            continue;
        }
        auto it = length_.find(used);
        if (it == length_.end())
            throw std::runtime_error("Entity \"" + name + "\" uses entity \"" + used +
                                     "\" before its declaration; entities must be declared "
                                     "before the entities that use them.");
        length = capped_sum(length, it->second);
    }
    declare(name, length);
}

void EntityBudget::externalEntityDecl(const XMLCh* name, const XMLCh* /*public_id*/,
                                      const XMLCh* /*system_id*/) {
    // External entities are read as empty text.
    declare(to_utf8(name), 0);
}
