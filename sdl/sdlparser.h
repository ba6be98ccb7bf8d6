// Scene description parser: reads an XML scene file with the Xerces SAX2 reader
// and turns every element into a start and an end event for each registered
// SDLHandler, with the attribute values already converted.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "scene/cgmath.h"
#include "sdl/liftedlists.h"
#include "sdl/sdlhandler.h"

namespace attr_parse {

// An item of a number list that is not a complete number of the list's type,
// or one that is but lies out of the type's range. The list converters know
// only the item; the attribute readers fill in the element and the attribute
// before passing it on.
class BadItem : public std::exception {
public:
    BadItem(std::string item, bool integer);
    const char* what() const noexcept override { return message_.c_str(); }

    // One line naming where the item was found, e.g.
    //   Element "IndexedTriangleSet", attribute "coordinates": item "1.x" is not a number.
    //   Element "IndexedTriangleSet", attribute "coordinateIndices": item "4294967295" is
    //   out of range (integers go from -2147483648 to 2147483647).
    std::string detail() const;

    std::string item;
    bool integer;
    bool out_of_range;
    std::string element, attribute;

private:
    std::string message_;
};

// A number list whose count does not split into whole vectors.
class BadCount : public std::runtime_error {
public:
    BadCount(std::size_t count, std::size_t group);
    std::size_t count, group;
};

// --- Attribute lookup ---------------------------------------------------------

// Missing attribute: throws std::runtime_error
//   Element "<elem>" requires attribute "<attr>".
std::string retr_string(const xercesc::Attributes& attrs, const std::string& attr_name,
                        const std::string& elem_name);
std::string retr_string_opt(const xercesc::Attributes& attrs, const std::string& attr_name,
                            const std::string& elem_name, const std::string& def);
std::vector<std::string> retr_string_array(const xercesc::Attributes& attrs,
                                           const std::string& attr_name,
                                           const std::string& elem_name);
// True exactly when the text is "true".
bool retr_bool(const xercesc::Attributes& attrs, const std::string& attr_name,
               const std::string& elem_name);
bool retr_bool_opt(const xercesc::Attributes& attrs, const std::string& attr_name,
                   const std::string& elem_name, bool def);
// Whether the attribute is present at all.
bool has_attribute(const xercesc::Attributes& attrs, const std::string& attr_name);

// A required number list, grouped into vectors. Items that are not numbers raise
// BadItem, a count that does not split into whole vectors std::runtime_error;
// both name the element and the attribute.
template <std::size_t N, typename T>
std::vector<cgmath::Vec<N, T>> retr_vector_array(const xercesc::Attributes& attrs,
                                                 const std::string& attr_name,
                                                 const std::string& elem_name);

// --- Text converters ----------------------------------------------------------

// Tokens split at blanks and commas; runs of separators count as one and no
// empty token is produced.
std::vector<std::string> parse_string_array(std::string_view text);

// Stream extraction of one value from the start of the text: leading white
// space skipped, trailing text ignored, 0 when nothing can be read. When
// `complete` is given it tells whether the text held exactly one number.
template <typename T>
T parse(std::string_view text, bool* complete = nullptr);

// N successive stream extractions into a vector whose components start at 0;
// components that cannot be read stay 0. Only white space separates them.
template <std::size_t N, typename T>
cgmath::Vec<N, T> parse_vector(std::string_view text, bool* complete = nullptr);

// One item of a number list: the whole token (surrounding white space allowed)
// must be a decimal number of type T within its range, written as stream
// extraction reads it (optional sign, digits, point, exponent; no hex, inf or
// nan). Returns false otherwise.
bool parse_item(std::string_view token, float& value);
bool parse_item(std::string_view token, int& value);

// A separator of text whose only bytes below '!' are blanks and line breaks,
// such as the number lists lifted from a document: a byte up to ' ', or the
// comma.
inline bool is_list_separator(char c) { return static_cast<unsigned char>(c) <= ' ' || c == ','; }

// parse_item of the token that starts at p (not a separator) and runs to the
// next is_list_separator() or `end`; its end goes to `token_end`, whether or
// not it is an item.
bool parse_item_at(const char* p, const char* end, float& value, const char*& token_end);
bool parse_item_at(const char* p, const char* end, int& value, const char*& token_end);

// A flat list of numbers separated by blanks and/or commas, grouped N at a
// time. Throws BadItem or BadCount.
template <std::size_t N, typename T>
std::vector<cgmath::Vec<N, T>> parse_vector_array(std::string_view text);

}  // namespace attr_parse

class EntityBudget;

// SAX2 content and error handler that delivers scene description events.
class SDLParser : public xercesc::DefaultHandler {
public:
    // Initialises the XML platform; on failure prints the reason and exits(1).
    SDLParser();
    ~SDLParser() override;
    SDLParser(const SDLParser&) = delete;
    SDLParser& operator=(const SDLParser&) = delete;

    // Handlers are not owned and must outlive every parse.
    void add_handler(SDLHandler* handler);

    // Parses the named file; on any error prints the message and ends the
    // process with status 1. The parser's own messages go to standard output,
    // a LoadError's (a duplicate name, an unreadable texture) to standard error.
    void parse(const std::string& filename);

    // The same parse without leaving the process: returns the text that parse()
    // would print on failure, or an empty string on success.
    std::string try_parse(const std::string& filename);
    // Whether the last failure is a LoadError, which parse() reports on
    // standard error rather than standard output.
    bool failure_on_stderr() const { return failure_on_stderr_; }
    // Parses a document held in memory; `name` only appears in messages.
    std::string try_parse_buffer(const char* data, std::size_t size,
                                 const std::string& name = "buffer");

    // Values read leniently (a number that is not quite a number, a flag other
    // than true or false) and attributes an element does not have are
    // reported here as warnings; nullptr silences them.
    void set_warning_stream(std::ostream* os) { warnings_ = os; }
    // Long number lists are read on up to this many threads (0, the default:
    // one per core).
    void set_threads(unsigned threads) { threads_ = threads; }

    // SAX2 callbacks.
    void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname) override;
    void fatalError(const xercesc::SAXParseException& exc) override;
    // Every external entity or DTD resolves to empty text: a document never
    // makes the parser open other files or URLs.
    xercesc::InputSource* resolveEntity(const XMLCh* public_id, const XMLCh* system_id) override;

private:
    std::string run(const xercesc::InputSource& source, LiftedLists* lists,
                    EntityBudget* budget);
    std::string parse_source(const xercesc::InputSource& source);
    // A number list of a triangle set: lifted from the document bytes when
    // the reading filter took it, else read from the attribute.
    template <std::size_t N, typename T>
    std::vector<cgmath::Vec<N, T>> retr_list(const xercesc::Attributes& attrs, const char* attr,
                                             const char* elem);

    float retr_float(const xercesc::Attributes& attrs, const char* attr, const char* elem);
    float retr_float_opt(const xercesc::Attributes& attrs, const char* attr, const char* elem,
                         float def);
    cgmath::Vec<3, float> retr_vec3(const xercesc::Attributes& attrs, const char* attr,
                                    const char* elem);
    cgmath::Vec<3, float> retr_vec3_opt(const xercesc::Attributes& attrs, const char* attr,
                                        const char* elem, const cgmath::Vec<3, float>& def);
    bool retr_flag(const xercesc::Attributes& attrs, const char* attr, const char* elem);
    bool retr_flag_opt(const xercesc::Attributes& attrs, const char* attr, const char* elem,
                       bool def);
    void warn(const char* elem, const char* attr, const std::string& value,
              const std::string& outcome);
    // Warns about each attribute that the element (an index into the element
    // table) does not have, naming the one probably meant.
    void warn_unknown_attributes(int element, const xercesc::Attributes& attrs);

    std::vector<SDLHandler*> handlers;
    std::ostream* warnings_;
    unsigned threads_ = 0;
    bool failure_on_stderr_ = false;
    // During a parse: the lists lifted from the document, the number of
    // IndexedTriangleSet elements seen, and the current one's lifted lists.
    LiftedLists* lifted_ = nullptr;
    int triangle_sets_ = 0;
    LiftedElement current_lifted_;
    // During a parse: the cap on entity expansion.
    EntityBudget* budget_ = nullptr;

    // Counts an element's start tag, refusing nesting beyond the limit.
    void nest(const std::string& element);
    int depth_ = 0;  // elements open during a parse
};

// The candidate nearest to `word` when it is a plausible misspelling of it
// (a few letters added, dropped, changed or swapped; case ignored), else empty.
std::string closest_match(std::string_view word, const std::vector<std::string>& candidates);

// Converts an XML string to UTF-8.
std::string to_utf8(const XMLCh* s);
