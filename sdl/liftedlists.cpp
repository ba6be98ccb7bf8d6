#include "sdl/liftedlists.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/RuntimeException.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>
#include <xercesc/util/XMLString.hpp>

#include "scene/threadshare.h"
#include "sdl/entitybudget.h"
#include "sdl/sdlparser.h"

LiftedElement LiftedLists::take(int n) {
    auto it = elements_.find(n);
    if (it == elements_.end()) return {};
    LiftedElement e = std::move(it->second);
    elements_.erase(it);
    return e;
}

LiftedLists::Kind LiftedLists::kind_of(const std::string& a) {
    if (a == "coordinates" || a == "normals") return FLOAT3;
    if (a == "textureCoordinates") return FLOAT2;
    if (a == "coordinateIndices" || a == "normalIndices" || a == "textureCoordinateIndices")
        return INT3;
    return NONE;
}

namespace {

// Bytes read in order, with the means to read an earlier stretch again.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n next bytes; 0 at the end.
    virtual std::size_t read(char* dst, std::size_t n) = 0;
    // Exactly n bytes from `offset` (already read once).
    virtual void read_at(std::size_t offset, char* dst, std::size_t n) = 0;
};

[[noreturn]] void read_failure() {
    throw xercesc::RuntimeException(__FILE__, __LINE__,
                                    xercesc::XMLExcepts::File_CouldNotReadFromFile);
}

class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            throw xercesc::RuntimeException(__FILE__, __LINE__,
                                            xercesc::XMLExcepts::File_CouldNotOpenFile);
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(char* dst, std::size_t n) override {
        for (;;) {
            ssize_t got = ::read(fd_, dst, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) read_failure();
        }
    }
    void read_at(std::size_t offset, char* dst, std::size_t n) override {
        while (n > 0) {
            ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) read_failure();
            dst += got;
            offset += static_cast<std::size_t>(got);
            n -= static_cast<std::size_t>(got);
        }
    }

private:
    int fd_;
};

class BufferSource : public ByteSource {
public:
    BufferSource(const char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(char* dst, std::size_t n) override {
        n = std::min(n, size_ - pos_);
        std::memcpy(dst, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    void read_at(std::size_t offset, char* dst, std::size_t n) override {
        std::memcpy(dst, data_ + offset, n);
    }

private:
    const char* data_;
    std::size_t size_, pos_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Values collected in blocks, so that a long list never needs a second copy
// of itself while it grows, and then handed over as one exact vector.
template <typename T>
std::vector<T> to_vector(std::deque<T>& items) {
    std::vector<T> out;
    out.reserve(items.size());
    map_for_writing(out.data(), out.capacity() * sizeof(T), 1);
    while (!items.empty()) {
        out.push_back(items.front());
        items.pop_front();
    }
    items.shrink_to_fit();
    return out;
}

// Values at least this long (in bytes of their tokens) are read on several
// threads when the parse may use them.
constexpr std::size_t SPLIT_MIN = 1 << 16;

// Kept text's only bytes below '!' are blanks and line breaks: the filter
// hands values with any other control character to the reader. So its
// separators are attr_parse::is_list_separator()'s.
using attr_parse::is_list_separator;

// The set bits of a 16-bit mask, without assuming a popcount instruction.
inline unsigned bits16(unsigned x) {
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return (x + (x >> 8)) & 0x1F;
}

// The tokens in [p, end) of kept text that start there: each byte that is
// not a separator and follows one (or p itself), sixteen bytes at a time.
std::size_t count_tokens(const char* p, const char* end) {
    std::size_t tokens = 0;
    unsigned before = 1;  // bit 0: the byte before the block is a separator
    const __m128i over_space = _mm_set1_epi8(' ' + 1), comma = _mm_set1_epi8(',');
    for (; end - p >= 16; p += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Kept text has no bytes from 0x80 on, which would compare below too
        const unsigned separators = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(b, over_space), _mm_cmpeq_epi8(b, comma))));
        const unsigned starts = ~separators & ((separators << 1) | before) & 0xFFFF;
        tokens += bits16(starts);
        before = separators >> 15;
    }
    for (; p < end; ++p) {
        const unsigned separator = is_list_separator(*p);
        tokens += !separator && before;
        before = separator;
    }
    return tokens;
}

// The numbers of one lifted value as they stream past. On several threads the
// value's text is kept instead, as it is, and read at the end in as many
// consecutive parts, cut at separators, each into its place in the lists:
// the same numbers, and the same first bad item, as reading them one by one.
class ListReader {
public:
    ListReader(LiftedLists::Kind kind, unsigned threads) : kind_(kind), threads_(threads) {}

    // Whether the value's text is to be handed over whole (raw()) rather
    // than token by token.
    bool keeps_text() const { return threads_ != 1; }

    // Text of the value: numbers and separators only.
    void raw(const char* p, std::size_t n) {
        // A long value gets room for 64 MB at once, on huge pages: growing
        // by doubling would write it again and again
        if (text_.capacity() - text_.size() < n && text_.size() + n >= (1 << 20)) {
            text_.reserve(std::max<std::size_t>({64 << 20, 2 * text_.capacity(), text_.size() + n}));
            prefer_huge_pages(text_.data(), text_.capacity());
        }
        text_.append(p, n);
    }

    // One whole token (no separators).
    void token(std::string_view t) {
        if (list_.bad_item) return;
        int slot = static_cast<int>(list_.count % group());
        bool ok;
        if (kind_ == LiftedLists::INT3) ok = attr_parse::parse_item(t, ints_[slot]);
        else ok = attr_parse::parse_item(t, floats_[slot]);
        if (!ok) {
            list_.bad_item = true;
            list_.item = std::string(t);
            return;
        }
        ++list_.count;
        if (slot + 1 < group()) return;
        switch (kind_) {
        case LiftedLists::FLOAT3:
            f3_.push_back(cgmath::Vec<3, float>(&floats_[0], &floats_[1], &floats_[2]));
            break;
        case LiftedLists::FLOAT2: {
            cgmath::Vec<2, float> v;
            v[0] = floats_[0];
            v[1] = floats_[1];
            f2_.push_back(v);
            break;
        }
        default:
            i3_.push_back(cgmath::Vec<3, int>(&ints_[0], &ints_[1], &ints_[2]));
        }
    }

    // The lists. What reading a long one freed lies scattered in the heap,
    // where it would stay part of the process for good: it is handed back
    // to the system.
    LiftedList finish() {
        if (list_.count >= (1 << 16) || text_.size() >= SPLIT_MIN) {
            LiftedList list = take_list();
            malloc_trim(0);
            return list;
        }
        return take_list();
    }

private:
    LiftedList take_list() {
        if (threads_ != 1) {
            switch (kind_) {
            case LiftedLists::FLOAT3:
                read_text(list_.float3);
                break;
            case LiftedLists::FLOAT2:
                read_text(list_.float2);
                break;
            default:
                read_text(list_.int3);
            }
            return std::move(list_);
        }
        list_.float3 = to_vector(f3_);
        list_.float2 = to_vector(f2_);
        list_.int3 = to_vector(i3_);
        return std::move(list_);
    }

    int group() const { return kind_ == LiftedLists::FLOAT2 ? 2 : 3; }

    // The kept text into `out`, whole groups only, in parts cut after a
    // separator.
    template <std::size_t N, typename T>
    void read_text(std::vector<cgmath::Vec<N, T>>& out) {
        const std::size_t size = text_.size();
        const char* text = text_.data();
        const std::size_t parts = range_count(threads_, size, SPLIT_MIN);
        std::vector<std::size_t> cut(parts + 1, size);
        cut[0] = 0;
        for (std::size_t p = 1; p < parts; ++p) {
            std::size_t at = std::max(size * p / parts, cut[p - 1]);
            while (at < size && !is_list_separator(text[at])) ++at;
            cut[p] = at < size ? at + 1 : size;
        }
        // Where each part's items start: a part starts after a separator,
        // so every token in it starts in it
        std::vector<std::size_t> first(parts + 1, 0);
        for_ranges(threads_, parts, 1, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                first[p + 1] = count_tokens(text + cut[p], text + cut[p + 1]);
        });
        for (std::size_t p = 0; p < parts; ++p) first[p + 1] += first[p];
        const std::size_t total = first[parts];
        out.reserve(total / N);
        map_for_writing(out.data(), out.capacity() * sizeof(out[0]), threads_);
        out.resize(total / N);

        // Per part, its first bad item: its number and its text
        std::vector<std::size_t> bad_at(parts, total);
        std::vector<std::string> bad_text(parts);
        for_ranges(threads_, parts, 1, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                std::size_t item = first[p], group = item / N, slot = item % N;
                const char* at = text + cut[p];
                const char* stop = text + cut[p + 1];
                for (;;) {
                    while (at < stop && is_list_separator(*at)) ++at;
                    if (at == stop) break;
                    const char* token_end;
                    T value;
                    if (!attr_parse::parse_item_at(at, stop, value, token_end)) {
                        bad_at[p] = item;
                        bad_text[p] = std::string(at, token_end);
                        break;
                    }
                    if (group < out.size()) out[group][slot] = value;
                    ++item;
                    if (++slot == N) slot = 0, ++group;
                    at = token_end;
                }
            }
        });
        std::string().swap(text_);
        list_.count = total;
        for (std::size_t p = 0; p < parts; ++p)
            if (bad_at[p] < total) {
                list_.count = bad_at[p];
                list_.bad_item = true;
                list_.item = std::move(bad_text[p]);
                out.resize(bad_at[p] / N);
                out.shrink_to_fit();
                break;
            }
    }

    LiftedLists::Kind kind_;
    unsigned threads_;
    std::string text_;  // the tokens kept for several threads
    LiftedList list_;
    float floats_[3] = {0, 0, 0};
    int ints_[3] = {0, 0, 0};
    std::deque<cgmath::Vec<3, float>> f3_;
    std::deque<cgmath::Vec<2, float>> f2_;
    std::deque<cgmath::Vec<3, int>> i3_;
};

// Encodings in which the characters that matter here are the ASCII bytes.
bool ascii_compatible(std::string e) {
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e == "UTF-8" || e == "UTF8" || e == "US-ASCII" || e == "ASCII" ||
           e.rfind("ISO-8859-", 0) == 0 || e.rfind("WINDOWS-125", 0) == 0 || e == "LATIN1";
}

// The filter: copies the document byte for byte, except lifted values.
class LiftingStream : public xercesc::BinInputStream {
public:
    LiftingStream(std::unique_ptr<ByteSource> source, LiftedLists* lists, EntityBudget* budget)
        : source_(std::move(source)), lists_(lists), budget_(budget) {}

    XMLFilePos curPos() const override { return delivered_; }
    const XMLCh* getContentType() const override { return nullptr; }

    XMLSize_t readBytes(XMLByte* to_fill, XMLSize_t max) override {
        while (out_pos_ == out_.size()) {
            out_.clear();
            out_pos_ = 0;
            if (!pump()) return 0;
        }
        std::size_t n = std::min<std::size_t>(max, out_.size() - out_pos_);
        std::memcpy(to_fill, out_.data() + out_pos_, n);
        // References are counted before the reader can expand them
        if (budget_) budget_->scan(out_.data() + out_pos_, n);
        out_pos_ += n;
        delivered_ += n;
        return n;
    }

private:
    enum State {
        TEXT, LT, BANG, BANG_DASH, CDATA_OPEN, COMMENT, CDATA, PI, END_TAG, TAG_NAME, TAG,
        ATTR_NAME, BEFORE_EQ, BEFORE_QUOTE, VALUE, LIFT, OFF
    };

    // Reads the next chunk and filters it; false at the end of the input.
    bool pump() {
        std::size_t n = source_->read(in_, sizeof in_);
        if (n == 0) {
            if (state_ == LIFT) lift_failed();  // unterminated: let the reader say so
            return false;
        }
        const char* p = in_;
        const char* end = in_ + n;
        if (offset_ == 0) check_start(p, n);
        while (p < end) p = step(p, end);
        offset_ += n;
        return true;
    }

    std::size_t at(const char* p) const { return offset_ + static_cast<std::size_t>(p - in_); }

    // A byte order mark or the zero bytes of UTF-16 or UCS-4, or EBCDIC's
    // '<?xm', mean characters are not single ASCII bytes.
    void check_start(const char* p, std::size_t n) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        if (n >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))) not_ascii();
        if (n >= 4 && u[0] == 0x4C && u[1] == 0x6F && u[2] == 0xA7 && u[3] == 0x94) not_ascii();
        if (std::memchr(p, 0, std::min<std::size_t>(n, 4))) not_ascii();
        if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) bom_ = 3;
    }

    void emit(const char* p, std::size_t n) { out_.append(p, n); }

    // Characters are not single ASCII bytes: nothing is lifted, and the
    // entity budget cannot see references.
    void not_ascii() {
        if (budget_) budget_->set_unreadable();
        off();
    }

    // From here on everything passes through. Lists already lifted from an
    // open start tag still go to the parser.
    void off() {
        if (triangle_set_ && !lifted_.empty()) lists_->put(element_, std::move(lifted_));
        triangle_set_ = false;
        state_ = OFF;
    }

    // Processes bytes from p on; returns where it stopped.
    const char* step(const char* p, const char* end) {
        switch (state_) {
        case OFF:
            emit(p, static_cast<std::size_t>(end - p));
            return end;
        case TEXT: {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            if (!lt) {
                emit(p, static_cast<std::size_t>(end - p));
                return end;
            }
            emit(p, static_cast<std::size_t>(lt - p) + 1);
            first_markup_ = at(lt) == bom_;
            state_ = LT;
            return lt + 1;
        }
        case VALUE: {
            const char* q = static_cast<const char*>(std::memchr(p, quote_, static_cast<std::size_t>(end - p)));
            if (!q) {
                emit(p, static_cast<std::size_t>(end - p));
                return end;
            }
            emit(p, static_cast<std::size_t>(q - p) + 1);
            state_ = TAG;
            return q + 1;
        }
        case LIFT:
            return lift(p, end);
        default:
            break;
        }
        char c = *p;
        emit(p, 1);
        markup(c);
        if (state_ == LIFT) value_start_ = at(p) + 1;
        return p + 1;
    }

    // One byte of markup other than text and values.
    void markup(char c) {
        switch (state_) {
        case LT:
            if (c == '!') state_ = BANG;
            else if (c == '?') {
                state_ = PI;
                pi_.clear();
                question_ = false;
            } else if (c == '/') state_ = END_TAG;
            else if (is_blank(c) || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<') off();
            else {
                state_ = TAG_NAME;
                name_.assign(1, c);
            }
            return;
        case BANG:
            if (c == '-') state_ = BANG_DASH;
            else if (c == '[') {
                state_ = CDATA_OPEN;
                matched_ = 0;
            } else off();  // a document type declaration, or an error
            return;
        case BANG_DASH:
            if (c == '-') state_ = COMMENT;
            else off();
            run_ = 0;
            return;
        case CDATA_OPEN: {
            static const char kOpen[] = "CDATA[";
            if (c != kOpen[matched_]) off();
            else if (++matched_ == 6) {
                state_ = CDATA;
                run_ = 0;
            }
            return;
        }
        case COMMENT:
            if (c == '>' && run_ >= 2) state_ = TEXT;
            run_ = c == '-' ? run_ + 1 : 0;
            return;
        case CDATA:
            if (c == '>' && run_ >= 2) state_ = TEXT;
            run_ = c == ']' ? run_ + 1 : 0;
            return;
        case PI:
            if (c == '>' && question_) {
                state_ = TEXT;
                if (first_markup_) check_declaration();
                return;
            }
            question_ = c == '?';
            if (first_markup_ && pi_.size() < 512) pi_ += c;
            return;
        case END_TAG:
            if (c == '>') state_ = TEXT;
            return;
        case TAG_NAME:
            if (is_blank(c) || c == '/' || c == '>') {
                triangle_set_ = name_ == "IndexedTriangleSet";
                if (triangle_set_) {
                    element_ = triangle_sets_++;
                    lifted_.clear();
                }
                state_ = TAG;
                end_tag_if(c);
            } else if (c == '=' || c == '"' || c == '\'' || c == '<') {
                off();
            } else if (name_.size() < 64) {
                name_ += c;
            }
            return;
        case TAG:
            if (is_blank(c) || c == '/') return;
            if (end_tag_if(c)) return;
            if (c == '=' || c == '"' || c == '\'' || c == '<') {
                off();
                return;
            }
            state_ = ATTR_NAME;
            name_.assign(1, c);
            return;
        case ATTR_NAME:
            if (c == '=') state_ = BEFORE_QUOTE;
            else if (is_blank(c)) state_ = BEFORE_EQ;
            else if (c == '>' || c == '/' || c == '"' || c == '\'' || c == '<') off();
            else if (name_.size() < 64) name_ += c;
            return;
        case BEFORE_EQ:
            if (c == '=') state_ = BEFORE_QUOTE;
            else if (!is_blank(c)) off();
            return;
        case BEFORE_QUOTE:
            if (is_blank(c)) return;
            if (c != '"' && c != '\'') {
                off();
                return;
            }
            quote_ = c;
            kind_ = triangle_set_ ? LiftedLists::kind_of(name_) : LiftedLists::NONE;
            if (kind_ == LiftedLists::NONE) {
                state_ = VALUE;
                return;
            }
            state_ = LIFT;
            start_lift();
            return;
        default:
            return;
        }
    }

    // '>' ends a start tag; a triangle set's lifted lists go to the parser.
    bool end_tag_if(char c) {
        if (c != '>') return false;
        state_ = TEXT;
        if (triangle_set_ && !lifted_.empty()) lists_->put(element_, std::move(lifted_));
        triangle_set_ = false;
        return true;
    }

    void start_lift() {
        reader_ = std::make_unique<ListReader>(kind_, lists_->threads());
        token_.clear();
        line_breaks_.clear();
    }

    // The bytes of a lifted value: numbers are read, line breaks kept aside,
    // the closing quote ends it. A character the reader would treat otherwise
    // gives the value back to the reader whole.
    const char* lift(const char* p, const char* end) {
        if (reader_->keeps_text()) {
            // Plain characters and line breaks up to the closing quote or
            // the first character the reader must see
            const char* start = p;
            while (p < end) {
                p = skip_plain(p, end);
                if (p == end) break;
                const char c = *p;
                if (c == '\t') {
                    ++p;
                } else if (c == '\n' || c == '\r') {
                    line_breaks_ += c;
                    ++p;
                } else {
                    break;
                }
            }
            reader_->raw(start, static_cast<std::size_t>(p - start));
            if (p == end) return end;
            if (*p != quote_) return give_back(p);
            return close_value(p);
        }
        while (p < end) {
            char c = *p;
            unsigned char u = static_cast<unsigned char>(c);
            if (c == quote_) {
                flush_token();
                return close_value(p);
            }
            if (c == ' ' || c == ',' || c == '\t') {
                flush_token();
                ++p;
            } else if (c == '\n' || c == '\r') {
                flush_token();
                line_breaks_ += c;
                ++p;
            } else if (c == '&' || c == '<' || u < 0x20 || u >= 0x80) {
                return give_back(p);
            } else {
                // A token: passed on in place unless it continues in the next chunk
                const char* start = p;
                while (p < end && token_char(*p)) ++p;
                if (p == end || !token_.empty()) {
                    token_.append(start, static_cast<std::size_t>(p - start));
                } else {
                    reader_->token(std::string_view(start, static_cast<std::size_t>(p - start)));
                }
            }
        }
        return end;
    }

    // The closing quote at p: the lists go to the element, the line breaks
    // and the quote to the reader.
    const char* close_value(const char* p) {
        lifted_[name_] = reader_->finish();
        reader_.reset();
        emit(line_breaks_.data(), line_breaks_.size());
        emit(p, 1);
        state_ = TAG;
        return p + 1;
    }

    // The first byte from p on that is not plain text of a value: the closing
    // quote, '&', '<', a control character or a byte from 0x80 on. Sixteen
    // bytes are looked at at once.
    const char* skip_plain(const char* p, const char* end) const {
        const __m128i quote = _mm_set1_epi8(quote_), amp = _mm_set1_epi8('&'),
                      lt = _mm_set1_epi8('<'), space = _mm_set1_epi8(' ');
        for (; end - p >= 16; p += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Compared as signed bytes, those from 0x80 on are below ' ' too
            const __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, amp)),
                _mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmplt_epi8(b, space)));
            if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(mask);
        }
        for (; p < end; ++p) {
            const unsigned char u = static_cast<unsigned char>(*p);
            if (u < 0x20 || u >= 0x80 || *p == quote_ || *p == '&' || *p == '<') return p;
        }
        return p;
    }

    bool token_char(char c) const {
        unsigned char u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x80 && c != ',' && c != '&' && c != '<' && c != quote_;
    }

    void flush_token() {
        if (token_.empty()) return;
        reader_->token(token_);
        token_.clear();
    }

    // Hands the value read so far (up to p) to the reader as it was, and
    // copies the rest of it through.
    const char* give_back(const char* p) {
        std::size_t from = value_start_, to = at(p);
        reader_.reset();
        token_.clear();
        line_breaks_.clear();
        // Bytes of this chunk are at hand; earlier ones are read again
        std::size_t chunk_start = offset_;
        if (from < chunk_start) {
            std::size_t n = chunk_start - from, old = out_.size();
            out_.resize(old + n);
            source_->read_at(from, &out_[old], n);
            from = chunk_start;
        }
        emit(in_ + (from - chunk_start), to - from);
        state_ = VALUE;
        return p;
    }

    void lift_failed() {
        // At the end of the input inside a value: the document is cut short,
        // which the reader reports once it sees the bytes.
        std::size_t n = offset_ - value_start_, old = out_.size();
        out_.resize(old + n);
        source_->read_at(value_start_, &out_[old], n);
        off();
    }

    // An encoding declared in the XML declaration must keep ASCII bytes.
    void check_declaration() {
        if (pi_.rfind("xml", 0) != 0) return;
        std::size_t e = pi_.find("encoding");
        if (e == std::string::npos) return;
        std::size_t q = pi_.find_first_of("\"'", e);
        if (q == std::string::npos) {
            not_ascii();
            return;
        }
        std::size_t close = pi_.find(pi_[q], q + 1);
        if (close == std::string::npos || !ascii_compatible(pi_.substr(q + 1, close - q - 1)))
            not_ascii();
    }

    std::unique_ptr<ByteSource> source_;
    LiftedLists* lists_;
    EntityBudget* budget_;
    char in_[1 << 16];
    std::size_t offset_ = 0;  // of in_[0] in the document
    std::string out_;
    std::size_t out_pos_ = 0;
    XMLFilePos delivered_ = 0;

    State state_ = TEXT;
    std::size_t bom_ = 0;
    bool first_markup_ = false;
    std::string pi_;
    bool question_ = false;
    int matched_ = 0, run_ = 0;
    std::string name_;
    bool triangle_set_ = false;
    int triangle_sets_ = 0, element_ = 0;
    LiftedElement lifted_;
    char quote_ = '"';
    LiftedLists::Kind kind_ = LiftedLists::NONE;
    std::size_t value_start_ = 0;
    std::unique_ptr<ListReader> reader_;
    std::string token_, line_breaks_;
};

class LiftingSource : public xercesc::InputSource {
public:
    LiftingSource(const std::string& path, LiftedLists* lists, EntityBudget* budget)
        : path_(path), data_(nullptr), size_(0), lists_(lists), budget_(budget) {
        set_name(path);
    }
    LiftingSource(const char* data, std::size_t size, const std::string& name, LiftedLists* lists,
                  EntityBudget* budget)
        : data_(data), size_(size), lists_(lists), budget_(budget) {
        set_name(name);
    }

    xercesc::BinInputStream* makeStream() const override {
        std::unique_ptr<ByteSource> source;
        if (data_) source = std::make_unique<BufferSource>(data_, size_);
        else source = std::make_unique<FileSource>(path_);
        return new LiftingStream(std::move(source), lists_, budget_);
    }

private:
    void set_name(const std::string& name) {
        XMLCh* id = xercesc::XMLString::transcode(name.c_str());
        setSystemId(id);
        xercesc::XMLString::release(&id);
    }

    std::string path_;
    const char* data_;
    std::size_t size_;
    LiftedLists* lists_;
    EntityBudget* budget_;
};

}  // namespace

std::unique_ptr<xercesc::InputSource> lifting_file_source(const std::string& path,
                                                          LiftedLists* lists,
                                                          EntityBudget* budget) {
    return std::make_unique<LiftingSource>(path, lists, budget);
}

std::unique_ptr<xercesc::InputSource> lifting_buffer_source(const char* data, std::size_t size,
                                                            const std::string& name,
                                                            LiftedLists* lists,
                                                            EntityBudget* budget) {
    return std::make_unique<LiftingSource>(data, size, name, lists, budget);
}
