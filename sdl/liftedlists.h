// Number lists of triangle sets read straight from the bytes of a document.
//
// A mesh of a million triangles is tens of megabytes of numbers in a few
// attributes. Handed to the XML reader, each such value is widened to UTF-16
// and held twice (raw and normalised) before the parser sees it. Instead, a
// filter between the document and the reader lifts those values out: it reads
// their numbers as they stream past and gives the reader the attribute with
// an empty value (keeping its line breaks, so that line numbers in messages
// stay right). The parser then takes the lists from the filter.
//
// Only what the filter can read exactly as the reader would is lifted: values
// made of plain ASCII characters without references ('&') or markup ('<'), in
// a document in an ASCII-compatible encoding and without a document type
// declaration (which could declare entities or attribute types). Everything
// else passes through untouched and is read through the reader as before.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/sax/InputSource.hpp>

#include "scene/cgmath.h"

// One lifted attribute: the numbers grouped as the attribute wants them, or
// why they are not a list.
struct LiftedList {
    std::vector<cgmath::Vec<3, float>> float3;
    std::vector<cgmath::Vec<2, float>> float2;
    std::vector<cgmath::Vec<3, int>> int3;
    std::size_t count = 0;      // numbers read
    bool bad_item = false;      // `item` is the first token that is not a number
    std::string item;
};

// The lifted attributes of one IndexedTriangleSet start tag, by attribute name.
using LiftedElement = std::map<std::string, LiftedList>;

// What the filter hands to the parser: the lifted attributes of the n-th
// IndexedTriangleSet start tag of the document (counting from 0).
class LiftedLists {
public:
    // The lists of start tag n, removed from the table; empty when none.
    LiftedElement take(int n);
    void put(int n, LiftedElement element) { elements_[n] = std::move(element); }

    // Long lists are read on up to this many threads (0, the default: one
    // per core); the lists and their failures are the same for any count.
    void set_threads(unsigned threads) { threads_ = threads; }
    unsigned threads() const { return threads_; }

    // The attributes lifted and the type of their items: 3 or 2 floats, or 3
    // integers. Other attributes are never lifted.
    enum Kind { NONE, FLOAT3, FLOAT2, INT3 };
    static Kind kind_of(const std::string& attribute);

private:
    std::map<int, LiftedElement> elements_;
    unsigned threads_ = 0;
};

class EntityBudget;

// An input source for the XML reader that reads the file (or the bytes) and
// lifts number lists into `lists`, which must outlive the parse. Given a
// budget, every byte passed to the reader is first scanned by it.
std::unique_ptr<xercesc::InputSource> lifting_file_source(const std::string& path,
                                                          LiftedLists* lists,
                                                          EntityBudget* budget = nullptr);
std::unique_ptr<xercesc::InputSource> lifting_buffer_source(const char* data, std::size_t size,
                                                            const std::string& name,
                                                            LiftedLists* lists,
                                                            EntityBudget* budget = nullptr);
