// Attribute value converters: tokenising, single numbers and vectors, and the
// number list reader, which must accept exactly what stream extraction accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sdl/sdlparser.h"

using cgmath::Vec;
using V2 = Vec<2, float>;
using V3 = Vec<3, float>;
using I3 = Vec<3, int>;

namespace {

// The reference: a token is a number when stream extraction reads all of it.
template <typename T>
bool stream_whole(const std::string& token, T& value) {
    // The token is read from its own stream, so nothing outside it can take part in the result.
    std::istringstream is(token);
    // With the classic locale the decimal point is '.' and no digit grouping is read, whatever the
    // global locale is.
    is.imbue(std::locale::classic());
    T v{};
    // This fails when no number starts the token, including an empty token or one that is only
    // white space.
    if (!(is >> v)) return false;
    is >> std::ws;
    // The stream is at its end only when trailing white space used up the rest of the token. So "
    // 12\t" passes, but "1 2" and "2x" fail.
    if (!is.eof()) return false;
    // The output is written only on success, so a caller's starting value survives a rejected
    // token.
    value = v;
    return true;
}

// Unlike ==, this tells -0 from +0, so "-0" must give negative zero just as stream extraction
// does.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Only blanks and commas separate items, so a tab stays inside its token. Empty items between
// neighbouring commas are dropped, and text holding only separators gives an empty list.
TEST(ParseStringArray, SplitsAtBlanksAndCommasDroppingEmptyItems) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a, b,,c", {"a", "b", "c"}},
        {" ,a , ", {"a"}},
        {"", {}},
        {" , ,", {}},
        {"sun,moon star", {"sun", "moon", "star"}},
        {"x\ty", {"x\ty"}},  // only blanks and commas separate
    };
    // The text is printed in quotes so that leading and trailing blanks show in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(attr_parse::parse_string_array(c.text), c.tokens) << '"' << c.text << '"';
}

// The number is read from the start of the text and the flag tells whether all of the text was
// used. For "1,5" reading stops at the comma, giving 1 and false, and "inf" is not taken as a
// number.
TEST(ParseNumber, ReadsFromTheStartAndTellsWhetherTheTextWasWhole) {
    struct Case {
        const char* text;
        float value;
        bool complete;
    } cases[] = {
        {"1.5", 1.5f, true},   {"  -2 ", -2.0f, true}, {"2.5xyz", 2.5f, false},
        {"abc", 0.0f, false},  {"", 0.0f, false},      {"+3e2", 300.0f, true},
        {"1,5", 1.0f, false},  {"inf", 0.0f, false},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of the expected answer, so the check proves that parse
        // writes it.
        bool complete = !c.complete;
        EXPECT_EQ(attr_parse::parse<float>(c.text, &complete), c.value) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
    }
}

// Components are read in order and any that are not reached stay 0. "1,2,3" stops at the first
// comma and gives (1,0,0), while a fourth number makes the text incomplete but keeps the first
// three.
TEST(ParseVector, ReadsThreeNumbersSeparatedByWhiteSpaceOnly) {
    struct Case {
        const char* text;
        V3 value;
        bool complete;
    } cases[] = {
        {"1 2 3", V3(1, 2, 3), true},
        {"  4\t5\n6 ", V3(4, 5, 6), true},
        {"1,2,3", V3(1, 0, 0), false},  // commas do not separate components
        {"1 2", V3(1, 2, 0), false},
        {"7 x 9", V3(7, 0, 0), false},
        {"1 2 3 4", V3(1, 2, 3), false},
        {"", V3(0, 0, 0), false},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of the expected answer so that an unwritten flag fails.
        bool complete = !c.complete;
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((attr_parse::parse_vector<3, float>(c.text, &complete)), c.value) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
    }
}

// The accepted list covers subnormal values, values below the smallest subnormal and a 30-digit
// integer. For each one the result must match stream extraction exactly.
TEST(ParseItem, FloatTokensFollowStreamExtraction) {
    // Accepted tokens give the same float as stream extraction, bit for bit.
    const char* accepted[] = {"1.5", "-2", "3e-2", "+4", ".5", "5.", "1E3", "-0",
                              "0.1", "3.4028235e38", "1.17549435e-38", "1e-40",
                              "1e-45", "7e-46", "-1e-50", "\t2\n", "00012.50",
                              "123456789012345678901234567890"};
    for (const char* t : accepted) {
        // The reference and the result start equal, so only real conversions decide the bit
        // comparison.
        float got = -7, want = -7;
        // This checks the table itself: a token that the reference rejects does not belong in this
        // list.
        ASSERT_TRUE(stream_whole(t, want)) << t;
        EXPECT_TRUE(attr_parse::parse_item(t, got)) << t;
        EXPECT_TRUE(same_bits(got, want)) << t << ": " << got << " vs " << want;
    }
    // No inf, nan or hex, no overflow, nothing left over.
    const char* rejected[] = {"inf", "-inf", "nan", "infinity", "0x10", "1e", "e5", "+-1",
                              "--1", "++1", "-", "+", ".", "", "1e39", "3.4028236e38",
                              "-1e39", "1.5.2", "1f", "1e+", "x1", "1 2"};
    // Values past the float range are rejected even when they are only slightly past it, as are
    // inf, nan, hex and any text left over.
    for (const char* t : rejected) {
        // 42 is a sentinel that shows a rejected token leaves the output untouched.
        float v = 42;
        EXPECT_FALSE(attr_parse::parse_item(t, v)) << t;
        EXPECT_EQ(v, 42.0f) << t;
    }
}

// Leading zeros stay decimal ("08" is 8), 2147483647 is read but one more is not, and decimal
// points and exponents are rejected.
TEST(ParseItem, IntTokensFollowStreamExtraction) {
    struct Case {
        const char* token;
        bool ok;
        int value;
    } cases[] = {
        {"7", true, 7},         {"-7", true, -7},          {"+7", true, 7},
        {"08", true, 8},        {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"1.0", false, 0},
        {"1e3", false, 0},      {"0x1", false, 0},         {"+-1", false, 0},
        {"", false, 0},         {" 12\t", true, 12},
    };
    for (const auto& c : cases) {
        // Both start at -99 so that a rejection can be seen to leave the value untouched.
        int v = -99, ref = -99;
        EXPECT_EQ(attr_parse::parse_item(c.token, v), c.ok) << c.token;
        // The reference must agree with the table too, which keeps the expected answers tied to
        // stream extraction.
        EXPECT_EQ(stream_whole(c.token, ref), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.token;
        } else {
            EXPECT_EQ(v, -99) << c.token;
        }
    }
}

// Random tokens over the characters of decimal numbers, and random floats
// printed with full precision: the fast reader and stream extraction agree on
// every one, both on acceptance and on the value.
TEST(ParseItem, AgreesWithStreamExtractionOnRandomTokens) {
    // A fixed seed makes every run test the same 60000 tokens.
    std::mt19937 rng(12345);
    // Only characters found in decimal numbers are used, so many tokens come close to valid and
    // test the edge cases.
    const std::string alphabet = "0123456789.eE+-";
    std::uniform_int_distribution<int> len(1, 10), pick(0, int(alphabet.size()) - 1);
    // Powers of ten from 1e-50 to 1e40 range from below the float subnormals to past the float
    // maximum of about 3.4e38.
    std::uniform_real_distribution<double> exp10(-50, 40);
    std::vector<std::string> tokens;
    // Each round adds three tokens: random characters, a formatted float and a plain decimal.
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        for (int n = len(rng); n > 0; --n) t += alphabet[pick(rng)];
        tokens.push_back(t);
        char buf[40];
        // Precision cycles from 1 to 12 significant digits, and the sign alternates with the
        // parity of i.
        std::snprintf(buf, sizeof buf, "%.*g", 1 + i % 12,
                      (i % 2 ? -1 : 1) * std::pow(10.0, exp10(rng)));
        tokens.push_back(buf);
        // Plain decimals around the limits of the short path: digits that
        // make up to 2^25, up to twelve of them after the point, a sign and
        // leading zeros
        std::string digits = std::to_string(std::uniform_int_distribution<long>(0, 1L << 25)(rng));
        // Zero to two leading zeros are added, depending on i % 3.
        digits.insert(0, static_cast<std::size_t>(i % 3), '0');
        // Up to twelve digits go after the point, never more than there are digits. For example,
        // i=5 with value 1234 gives digits "001234" and point 5, so the token is "0.01234".
        std::size_t point = std::min<std::size_t>(digits.size(), static_cast<std::size_t>(i % 13));
        std::string plain = (i % 4 == 0 ? "-" : "") + digits.substr(0, digits.size() - point);
        // Only when i % 5 == 0 and no digits follow the point is the token a plain integer, which
        // tests the int reader as well. Otherwise a trailing point such as "123." can occur.
        if (i % 5 != 0 || point > 0) plain += "." + digits.substr(digits.size() - point);
        tokens.push_back(plain);
    }
    // One counter covers both readers, and only the first ten mismatches are reported so the
    // output stays short.
    int mismatches = 0;
    for (const auto& t : tokens) {
        float a = 0, b = 0;
        bool ra = attr_parse::parse_item(t, a), rb = stream_whole(t, b);
        // A mismatch is a disagreement about acceptance or, when both accept, different bits.
        if (ra != rb || (ra && !same_bits(a, b))) {
            if (++mismatches <= 10) ADD_FAILURE() << "token \"" << t << "\"";
        }
        int ia = 0, ib = 0;
        // The same token goes through the int reader, so tokens with a point or an exponent must
        // be rejected by both readers.
        bool ria = attr_parse::parse_item(t, ia), rib = stream_whole(t, ib);
        if (ria != rib || (ria && ia != ib)) {
            if (++mismatches <= 10) ADD_FAILURE() << "int token \"" << t << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Groups form from the count of numbers, not from where the commas fall, so "1 2 3,4 5 6, 7,8,9"
// gives three vectors. Empty items from ",," are skipped.
TEST(ParseVectorArray, GroupsNumbersWithBlanksAndCommasInterchangeable) {
    EXPECT_EQ((attr_parse::parse_vector_array<3, float>("1 2 3,4 5 6, 7,8,9")),
              (std::vector<V3>{V3(1, 2, 3), V3(4, 5, 6), V3(7, 8, 9)}));
    EXPECT_EQ((attr_parse::parse_vector_array<2, float>(" 0 0,1 0 ,, 1 1 ")),
              (std::vector<V2>{V2(0, 0), V2(1, 0), V2(1, 1)}));
    EXPECT_EQ((attr_parse::parse_vector_array<3, int>("0 1 2 +2 -3 4")),
              (std::vector<I3>{I3(0, 1, 2), I3(2, -3, 4)}));
    // A text of separators only is an empty list, not an incomplete group.
    EXPECT_TRUE((attr_parse::parse_vector_array<3, float>(" , ")).empty());
}

TEST(ParseVectorArray, RejectsBadItemsAndIncompleteGroups) {
    // The exception carries the first bad item's text and whether an integer was expected. Here
    // the fifth item, "x", fails.
    try {
        attr_parse::parse_vector_array<3, float>("1 2 3 4 x 6");
        FAIL() << "no exception";
    } catch (const attr_parse::BadItem& e) {
        EXPECT_EQ(e.item, "x");
        EXPECT_FALSE(e.integer);
    }
    try {
        // "2.0" is a valid float but not an integer, so the integer flag is set.
        attr_parse::parse_vector_array<3, int>("0 1 2.0");
        FAIL() << "no exception";
    } catch (const attr_parse::BadItem& e) {
        EXPECT_EQ(e.item, "2.0");
        EXPECT_TRUE(e.integer);
    }
    try {
        // Three numbers do not fill whole groups of two. BadCount reports the total count and the
        // group size.
        attr_parse::parse_vector_array<2, float>("1 2 3");
        FAIL() << "no exception";
    } catch (const attr_parse::BadCount& e) {
        EXPECT_EQ(e.count, 3u);
        EXPECT_EQ(e.group, 2u);
    }
}

// A number written correctly but beyond the list's type is out of range, not
// "not a number"; just inside the range is still read.
TEST(ParseVectorArray, TellsOutOfRangeItemsFromOtherBadItems) {
    // The outcome numbers are 0 for read, 1 for out of range and 2 for not a number.
    struct Case {
        const char* item;
        bool integer;
        int outcome;  // 0 read, 1 out of range, 2 not a number
    };
    // Trailing characters make an item not a number whatever its size, and for integers so does an
    // exponent ("1e10"). A float that underflows ("1e-60") is still read.
    const Case cases[] = {
        {"2147483647", true, 0},  {"-2147483648", true, 0}, {"4294967295", true, 1},
        {"-2147483649", true, 1}, {"+99999999999999999999", true, 1},
        {"4294967295x", true, 2}, {"1e10", true, 2},        {"3.4e38", false, 0},
        {"1e-60", false, 0},      {"1e39", false, 1},       {"-3.5e38", false, 1},
        {"1e39x", false, 2},
    };
    for (const Case& c : cases) {
        // The two leading zeros complete the group, so only the item under test can fail.
        const std::string text = std::string("0 0 ") + c.item;
        try {
            if (c.integer) attr_parse::parse_vector_array<3, int>(text);
            else attr_parse::parse_vector_array<3, float>(text);
            // When nothing was thrown, the item must be one that is expected to read.
            EXPECT_EQ(c.outcome, 0) << c.item;
        } catch (const attr_parse::BadItem& e) {
            // The out_of_range flag and the wording of the message must both agree with the
            // expected outcome.
            EXPECT_EQ(c.outcome, e.out_of_range ? 1 : 2) << c.item;
            EXPECT_EQ(std::string(e.what()).find("out of range") != std::string::npos,
                      c.outcome == 1)
                << e.what();
        }
    }
}
