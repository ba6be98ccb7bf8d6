// Number lists of triangle sets are read from the document bytes rather than
// through the XML reader: whatever the document looks like, the handlers must
// get the values (or the failure) that reading the attribute gives.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../scene/scratchdir.h"
#include "sdl/sdlparser.h"

namespace {

using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

// Keeps every list of every triangle set.
struct Lists : SDLHandler {
    struct Set {
        std::string name;
        std::vector<vec3> coords, normals;
        std::vector<vec2> tex;
        std::vector<int3> ci, ni, ti;
    };
    std::vector<Set> sets;
    void start_indexed_triangle_set(const std::vector<vec3>& c, const std::vector<vec3>& n,
                                    const std::vector<vec2>& t, const std::vector<int3>& ci,
                                    const std::vector<int3>& ni, const std::vector<int3>& ti,
                                    bool, const std::string& name) override {
        sets.push_back({name, c, n, t, ci, ni, ti});
    }
};

struct Outcome {
    std::string error;
    std::vector<Lists::Set> sets;
};

// Long lists are read in parts on `threads` threads (0: one per core).
Outcome parse_buffer(const std::string& doc, unsigned threads = 0) {
    SDLParser parser;
    parser.set_warning_stream(nullptr);
    parser.set_threads(threads);
    Lists lists;
    parser.add_handler(&lists);
    Outcome o;
    o.error = parser.try_parse_buffer(doc.data(), doc.size());
    o.sets = std::move(lists.sets);
    return o;
}

Outcome parse_file(const std::string& doc, unsigned threads = 0) {
    ScratchDir dir("lifted");
    std::string file = dir.path + "/scene.xml";
    std::ofstream(file, std::ios::binary) << doc;
    SDLParser parser;
    parser.set_warning_stream(nullptr);
    parser.set_threads(threads);
    Lists lists;
    parser.add_handler(&lists);
    Outcome o;
    o.error = parser.try_parse(file);
    o.sets = std::move(lists.sets);
    return o;
}

// What the attribute text means as a list: XML turns tabs and line breaks in
// an attribute into blanks.
std::vector<V3> expected_floats(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return attr_parse::parse_vector_array<3, float>(text);
}

std::string triangle_set(const std::string& name, const std::string& coords,
                         const std::string& indices = "0 1 2") {
    return "<IndexedTriangleSet name='" + name + "' smooth='true' coordinates='" + coords +
           "' coordinateIndices='" + indices + "'/>";
}

std::string random_numbers(int count, unsigned seed, bool every_separator = false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1000, 1000);
    std::ostringstream os;
    os.precision(9);
    const char* separators[] = {" ", ",", "\n", "\t", " ,\r\n", ",,  ", "\r"};
    for (int i = 0; i < count; ++i)
        os << value(rng) << (every_separator ? separators[i % 7] : i % 3 == 2 ? ", " : " ");
    return os.str();
}

}  // namespace

// Separators of every kind, numbers cut by the filter's chunks, and values the
// filter must hand back to the reader (references, non-ASCII text, a control
// character) after much of them has gone past; long lists read on one thread
// and in parts on three.
TEST(LiftedLists, SameValuesAsTheAttribute) {
    const std::string big = random_numbers(60000, 1);  // well over one chunk
    const std::string mixed = random_numbers(60000, 3, true);
    struct Case {
        const char* what;
        std::string text;        // as written in the document
        std::string meaning;     // the attribute value the reader makes of it
    };
    const Case cases[] = {
        {"blanks and commas", "0 1 2,3,4 , 5", "0 1 2,3,4 , 5"},
        {"line breaks and tabs", "\n 1\t2\r\n3\r4 5 6 \n", "\n 1\t2\r\n3\r4 5 6 \n"},
        {"signs and exponents", "-1e-3 +2.5 3E2 .5 -0 7.", "-1e-3 +2.5 3E2 .5 -0 7."},
        {"many chunks", big, big},
        {"many chunks, every separator", mixed, mixed},
        {"a reference at the end", big + "&#32;1 2 3", big + " 1 2 3"},
        {"a reference at the start", "&#49; 2 3", "1 2 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string doc = "<Sdl>\n" + triangle_set("t", k.text) + "\n</Sdl>";
        const std::vector<V3> want = expected_floats(k.meaning);
        for (const Outcome& o : {parse_buffer(doc, 1), parse_file(doc, 1), parse_buffer(doc, 3),
                                 parse_file(doc, 3)}) {
            ASSERT_EQ(o.error, "");
            ASSERT_EQ(o.sets.size(), 1u);
            ASSERT_EQ(o.sets[0].coords.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(o.sets[0].coords[i], want[i]) << "vector " << i;
            EXPECT_EQ(o.sets[0].ci, std::vector<I3>{I3(0, 1, 2)});
        }
    }
}

TEST(LiftedLists, SameFailuresAsTheAttribute) {
    const std::string head = "Unexpected Exception \nElement \"IndexedTriangleSet\", attribute ";
    const std::string big = random_numbers(30000, 2);
    struct Case {
        std::string coords, indices, message;
    };
    const Case cases[] = {
        {"0 0 0", "0 1 x", head + "\"coordinateIndices\": item \"x\" is not an integer.\n"},
        {big + "1.5.5 0 0", "0 1 2", head + "\"coordinates\": item \"1.5.5\" is not a number.\n"},
        {"0 0 0 1", "0 1 2",
         "Runtime error: Element \"IndexedTriangleSet\", attribute \"coordinates\": 4 numbers "
         "do not form whole groups of 3.\n"},
        // Handed back to the reader: non-ASCII text, a character reference
        {big + "2\xC3\xA9 0 0", "0 1 2", head + "\"coordinates\": item \"2\xC3\xA9\" is not a number.\n"},
        {"0 0 0", "0 1 2&#9;3", head + "\"coordinateIndices\": item \"2\\t3\" is not an integer.\n"},
        // Out of range, lifted and handed back
        {"0 0 0", "0 1 4294967295", head + "\"coordinateIndices\": item \"4294967295\" is out of range "
         "(integers go from -2147483648 to 2147483647).\n"},
        {"0 0 0", "0&#32;1 -4294967295", head + "\"coordinateIndices\": item \"-4294967295\" is out of "
         "range (integers go from -2147483648 to 2147483647).\n"},
        {big + "1e39 0 0", "0 1 2", head + "\"coordinates\": item \"1e39\" is out of range (numbers "
         "go up to 3.40282e+38 in size).\n"},
        // Long lists read in parts: the first bad item of all, the count of all
        {"1 x 1 " + big + "1 y 1", "0 1 2", head + "\"coordinates\": item \"x\" is not a number.\n"},
        {big + "1 " + big + "1 y", "0 1 2", head + "\"coordinates\": item \"y\" is not a number.\n"},
        {big + "7 " + big, "0 1 2",
         "Runtime error: Element \"IndexedTriangleSet\", attribute \"coordinates\": 60001 numbers "
         "do not form whole groups of 3.\n"},
    };
    for (const Case& k : cases) {
        const std::string doc = triangle_set("t", k.coords, k.indices);
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(parse_buffer(doc, threads).error, k.message);
            EXPECT_EQ(parse_file(doc, threads).error, k.message);
        }
    }
    // A control character or an unfinished value is the reader's to report
    EXPECT_NE(parse_buffer(triangle_set("t", big + "1\x01")).error.find("at line: 1"), std::string::npos);
    EXPECT_NE(parse_buffer("<Sdl><IndexedTriangleSet coordinates='" + big).error.find("Runtime error"),
              std::string::npos);
}

// Lists go to the set they were written in, whatever markup comes between;
// markup that only looks like a set (comment, CDATA, processing instruction,
// another attribute's value) lifts nothing.
TEST(LiftedLists, EachSetGetsItsOwnLists) {
    const std::string doc =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<Sdl>\n<!-- <IndexedTriangleSet coordinates='9 9 9'/> -->\n"
        "<Texture src='a>b' name='>&lt;IndexedTriangleSet coordinates=\"9 9 9\"/>'/>\n"
        "<?pi <IndexedTriangleSet coordinates='9 9 9'/> ?>\n"
        "<Camera name='c' position='0 0 0' direction='0 0 -1' up='0 1 0' fovy='45'/>\n" +
        triangle_set("a", "1 2 3 4 5 6", "0 1 0") + "\n<![CDATA[<IndexedTriangleSet coordinates='9 9 9'/>]]>\n" +
        "<IndexedTriangleSet name = \"b\" smooth=\"false\" coordinates\n=\n\"7 8 9\" "
        "coordinateIndices='0 0 0' normals='0 0 1' normalIndices='0 0 0' "
        "textureCoordinates='0 1' textureCoordinateIndices='0 0 0'></IndexedTriangleSet>\n"
        "</Sdl>";
    Outcome o = parse_buffer(doc);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.sets.size(), 2u);
    EXPECT_EQ(o.sets[0].name, "a");
    EXPECT_EQ(o.sets[0].coords, (std::vector<V3>{V3(1, 2, 3), V3(4, 5, 6)}));
    EXPECT_EQ(o.sets[0].ci, std::vector<I3>{I3(0, 1, 0)});
    EXPECT_EQ(o.sets[1].name, "b");
    EXPECT_EQ(o.sets[1].coords, std::vector<V3>{V3(7, 8, 9)});
    EXPECT_EQ(o.sets[1].normals, std::vector<V3>{V3(0, 0, 1)});
    ASSERT_EQ(o.sets[1].tex.size(), 1u);
    EXPECT_EQ(o.sets[1].tex[0][1], 1.0f);
    EXPECT_EQ(o.sets[1].ti, std::vector<I3>{I3(0, 0, 0)});

    // Line breaks inside a lifted value still count for the reader's messages
    EXPECT_NE(parse_buffer("<Sdl>\n" + triangle_set("t", "0\n0\r\n0\r1 1 1") + "\n</Sd>")
                  .error.find("at line: 6"),
              std::string::npos);
}

// Where the bytes are not plain ASCII characters, or a document type may
// declare entities, everything goes through the reader, with the same result.
TEST(LiftedLists, OtherEncodingsAndDocumentTypesGoThroughTheReader) {
    const std::string set = triangle_set("t", "1 2 3");
    std::string utf16 = "\xFF\xFE";
    for (char c : "<Sdl>" + set + "</Sdl>") utf16 += std::string{c, '\0'};
    const std::string docs[] = {
        utf16,
        "<?xml version='1.0' encoding='ISO-8859-1'?><Sdl>" + set + "</Sdl>",
        "<!DOCTYPE Sdl [<!ENTITY one '1'>]><Sdl>" +
            triangle_set("t", "&one; 2 3") + "</Sdl>",
    };
    for (const std::string& doc : docs) {
        Outcome o = parse_buffer(doc);
        ASSERT_EQ(o.error, "");
        ASSERT_EQ(o.sets.size(), 1u);
        EXPECT_EQ(o.sets[0].coords, std::vector<V3>{V3(1, 2, 3)});
    }
}
