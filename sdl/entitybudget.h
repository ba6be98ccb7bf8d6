// A cap on the text that entity references in a document expand to.
//
// The XML reader expands a reference by reading the entity's value again
// where it is used, so a short document that names a long entity many times
// (or an entity made of other entities) can make the reader build gigabytes
// of text, most of it inside a single attribute value. Counting what reaches
// the parser's handlers is too late; the budget decides before the reader
// expands anything:
//
// - it learns each general entity's value when the reader reports the
//   declaration, and works out what the entity expands to in full (values
//   may only use entities declared before them, so this is final);
// - it sees every byte of the document on its way to the reader (scan()),
//   and counts the references in them: one to a declared entity adds that
//   entity's expansion at once, one to a name not declared yet is added when
//   (if ever) the name is declared, which is before the reader can expand it.
//
// Either way the budget throws std::runtime_error before the reader gets
// the bytes or goes on past the declaration, once the total would pass
// kLimit. References are counted wherever they stand (comments included),
// which can only overcount.
//
// Parameter entities are refused: their references expand inside the
// document type declaration without passing through scan(). The bytes are
// read as ASCII; in a document whose encoding is not ASCII-based (UTF-16,
// say) no reference can be seen, so declaring an entity there is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <xercesc/sax2/DefaultHandler.hpp>

class EntityBudget : public xercesc::DefaultHandler {
public:
    // Characters (UTF-16 units, as the reader holds them) that all entity
    // references of one document may expand to together: 4 MiB.
    static constexpr std::uint64_t kLimit = std::uint64_t(4) << 20;

    // Bytes on their way to the reader, in document order.
    void scan(const char* data, std::size_t n);
    // The document's bytes are not ASCII-based: references cannot be seen.
    void set_unreadable() { unreadable_ = true; }

    // Declarations, as the reader reports them.
    void internalEntityDecl(const XMLCh* name, const XMLCh* value) override;
    void externalEntityDecl(const XMLCh* name, const XMLCh* public_id,
                            const XMLCh* system_id) override;

    // What the references seen so far expand to.
    std::uint64_t total() const { return total_; }

private:
    void declare(const std::string& name, std::uint64_t length);
    void reference(const std::string& name, bool matchable);
    // Charges count references of the given length; `entity` names it in the message.
    void add(std::uint64_t count, std::uint64_t length, const std::string& entity);

    // Full expansion of each declared general entity, capped at kLimit + 1.
    std::unordered_map<std::string, std::uint64_t> length_;
    // References seen to names not declared yet, by name; those whose name
    // could not be kept (too long, not ASCII, too many names) are counted in
    // `unmatched_` and charged to every entity declared after them.
    std::unordered_map<std::string, std::uint64_t> pending_;
    std::uint64_t unmatched_ = 0;
    std::uint64_t longest_ = 0;  // the longest expansion declared so far
    std::uint64_t total_ = 0;
    bool unreadable_ = false;

    // A reference being read across calls of scan(): after '&', the name so far.
    bool in_reference_ = false;
    bool name_kept_ = true;
    std::string name_;
};
