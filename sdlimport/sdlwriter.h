// Streams the text of a scene file to disk in large blocks: numbers go
// straight from their binary form into the block, so a big mesh never exists
// as one string.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class SdlWriter {
public:
    explicit SdlWriter(std::FILE* out) : out(out) { buf.reserve(kBlock + 64); }
    ~SdlWriter() { flush(); }
    SdlWriter(const SdlWriter&) = delete;
    SdlWriter& operator=(const SdlWriter&) = delete;

    SdlWriter& operator<<(std::string_view s) {
        buf.append(s.data(), s.size());
        if (buf.size() >= kBlock) flush();
        return *this;
    }
    SdlWriter& operator<<(char c) {
        buf.push_back(c);
        if (buf.size() >= kBlock) flush();
        return *this;
    }
    // The shortest text that reads back as the same float.
    SdlWriter& num(float v) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v == 0 ? 0.0f : v);  // no "-0"
        return *this << std::string_view(tmp, std::size_t(r.ptr - tmp));
    }
    SdlWriter& index(unsigned v) {
        char tmp[16];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        return *this << std::string_view(tmp, std::size_t(r.ptr - tmp));
    }
    SdlWriter& vec(float x, float y, float z) {
        num(x) << ' ';
        num(y) << ' ';
        return num(z);
    }
    // An attribute value with XML's special characters escaped.
    SdlWriter& text(std::string_view s) {
        for (char c : s) {
            switch (c) {
                case '&': *this << "&amp;"; break;
                case '<': *this << "&lt;"; break;
                case '>': *this << "&gt;"; break;
                case '"': *this << "&quot;"; break;
                default: *this << c;
            }
        }
        return *this;
    }
    void flush() {
        if (!buf.empty()) std::fwrite(buf.data(), 1, buf.size(), out);
        buf.clear();
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::FILE* out;
    std::string buf;
};
