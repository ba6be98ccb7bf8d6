// The parser in process: which events reach which handlers with which values,
// defaults, lenient values and their warnings, and the failures it reports.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/loaderror.h"
#include "sdl/sdlparser.h"

namespace {

// Default stream formatting prints 1.0 as "1" and 0.5 as "0.5", which the expected log lines rely
// on.
std::string str(const SDLHandler::vec3& v) {
    std::ostringstream os;
    os << v[0] << ' ' << v[1] << ' ' << v[2];
    return os.str();
}

// Writes one compact record per event into a shared log, tagged with its id.
class Recorder : public SDLHandler {
public:
    // The log is held by reference and shared by every recorder in a test, so it must outlive
    // them. The id prefix shows which handler wrote each line.
    Recorder(std::vector<std::string>& log, std::string id) : log_(log), id_(std::move(id)) {}

    void start_sdl() override { add("start_sdl"); }
    void end_sdl() override { add("end_sdl"); }
    void start_camera(const vec3& p, const vec3& d, const vec3& u, float fovy,
                      const std::string& name) override {
        // The camera record lists position, direction and up vector, then fovy with
        // std::to_string's six decimals.
        add("camera " + name + " " + str(p) + " " + str(d) + " " + str(u) + " " +
            std::to_string(fovy));
    }
    void end_camera() override { add("end_camera"); }
    void start_directional_light(const vec3& d, float i, const vec3& c,
                                 const std::string& name) override {
        add("directional " + name + " " + str(d) + " " + std::to_string(i) + " " + str(c));
    }
    void start_spot_light(const vec3& p, const vec3& d, float a, float i, const vec3& c,
                          const std::string& name) override {
        add("spot " + name + " " + str(p) + " " + str(d) + " " + std::to_string(a) + " " +
            std::to_string(i) + " " + str(c));
    }
    // The capped flag is logged as "capped" or "open" so that its value is easy to read in the
    // expected strings.
    void start_cylinder(float r, float h, bool capped, const std::string& name) override {
        add("cylinder " + name + " " + std::to_string(r) + " " + std::to_string(h) + " " +
            (capped ? "capped" : "open"));
    }
    void start_indexed_triangle_set(const std::vector<vec3>& coords,
                                    const std::vector<vec3>& normals,
                                    const std::vector<vec2>& tex,
                                    const std::vector<int3>& ci, const std::vector<int3>& ni,
                                    const std::vector<int3>& ti, bool smooth,
                                    const std::string& name) override {
        // Only the six list sizes are logged, in the order coordinates, normals, texture
        // coordinates and then the three index lists, followed by the smooth flag.
        add("triangles " + name + " " + std::to_string(coords.size()) + " " +
            std::to_string(normals.size()) + " " + std::to_string(tex.size()) + " " +
            std::to_string(ci.size()) + " " + std::to_string(ni.size()) + " " +
            std::to_string(ti.size()) + " " + (smooth ? "smooth" : "flat"));
    }
    void start_texture(const std::string& src, const std::string& name, bool env) override {
        add("texture " + src + " " + name + " " + (env ? "env" : "plain"));
    }
    // Each light name is bracketed, and so is the environment, so that empty values still show.
    void start_scene(const std::string& camera, const std::vector<std::string>& lights,
                     const vec3& bg, const std::string& env) override {
        std::string l;
        for (const auto& s : lights) l += "[" + s + "]";
        add("scene " + camera + " " + l + " " + str(bg) + " [" + env + "]");
    }
    // Geometry, material, texture and bump map are each bracketed, so a missing attribute shows as
    // "[]".
    void start_shape(const std::string& g, const std::string& m, const std::string& t,
                     const std::string& b) override {
        add("shape [" + g + "][" + m + "][" + t + "][" + b + "]");
    }
    void end_shape() override { add("end_shape"); }
    void start_rotate(const vec3& axis, float angle) override {
        add("rotate " + str(axis) + " " + std::to_string(angle));
    }
    void end_rotate() override { add("end_rotate"); }

private:
    // Every record gets this handler's id as a prefix, which is empty for the fixture's own
    // recorder.
    void add(const std::string& s) { log_.push_back(id_ + s); }
    std::vector<std::string>& log_;
    std::string id_;
};

// Members are built in declaration order, so log exists before rec takes a reference to it. The
// parser is destroyed first, before the recorder and stream it points to.
struct Fixture : ::testing::Test {
    std::vector<std::string> log;
    Recorder rec{log, ""};
    std::ostringstream warnings;
    SDLParser parser;

    // Warnings go into a string stream so that tests can compare their exact text.
    Fixture() {
        parser.add_handler(&rec);
        parser.set_warning_stream(&warnings);
    }
    // The result is the error text, which is empty when the parse succeeded.
    std::string parse(const std::string& doc) {
        return parser.try_parse_buffer(doc.data(), doc.size());
    }
};

using Parser = Fixture;

}  // namespace

// Each event reaches every handler, in registration order, before the next event. Registering the
// same handler twice makes it get every event twice.
TEST_F(Parser, EveryHandlerGetsEachEventInRegistrationOrder) {
    Recorder second(log, "2:");
    parser.add_handler(&second);
    parser.add_handler(&second);  // duplicates are kept
    ASSERT_EQ(parse("<Sdl><Shape geometry='g'/></Sdl>"), "");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "start_sdl", "2:start_sdl", "2:start_sdl",
                       "shape [g][][][]", "2:shape [g][][][]", "2:shape [g][][][]",
                       "end_shape", "2:end_shape", "2:end_shape",
                       "end_sdl", "2:end_sdl", "2:end_sdl"}));
}

// The root need not be Sdl and elements may nest anywhere. Rotate without an angle gets 1, and a
// directional light without intensity or color gets 1 and white. The lights list is split like a
// string array, so "a, b,,c" gives three names.
TEST_F(Parser, AcceptsAnyRootAndNestingAndAppliesDefaults) {
    const std::string doc = R"(<?xml version="1.0"?>
<Rotate axis="0 0 1">
  text between elements is ignored
  <Sdl/>
  <DirectionalLight name="d" direction="0 -1 0"/>
  <Shape geometry="g" material="m"/>
  <Texture src="a.jpg" name="t"/>
  <Scene camera="c" lights="a, b,,c" background="0.5 0.25 0"/>
</Rotate>)";
    ASSERT_EQ(parse(doc), "");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "rotate 0 0 1 1.000000",
                       "start_sdl", "end_sdl",
                       "directional d 0 -1 0 1.000000 1 1 1",
                       "shape [g][m][][]", "end_shape",
                       "texture a.jpg t plain",
                       "scene c [a][b][c] 0.5 0.25 0 []",
                       "end_rotate"}));
    // Using a default produces no warning.
    EXPECT_EQ(warnings.str(), "");
}

// A bad number reads its leading part ("2abc" gives 2) or 0. Only the exact text "true" is true,
// so "TRUE" and "1" read as false. A vector separated by commas stops at the first comma.
TEST_F(Parser, ReadsValuesLenientlyAndWarnsAboutThem) {
    const std::string doc = R"(<Sdl>
  <Cylinder name="a" radius="2abc" height="x" capped="TRUE"/>
  <Cylinder name="b" radius="1" height="2" capped="1"/>
  <Camera name="c" position="1,2,3" direction="0 0 -1" up="0 1 0" fovy="45"/>
  <Texture src="s" name="t" environment="true"/>
</Sdl>)";
    ASSERT_EQ(parse(doc), "");
    // log[0] is start_sdl and log[4] is end_camera, so the records checked here sit at indices 1,
    // 2, 3 and 5.
    EXPECT_EQ(log[1], "cylinder a 2.000000 0.000000 open");
    EXPECT_EQ(log[2], "cylinder b 1.000000 2.000000 open");
    EXPECT_EQ(log[3], "camera c 1 0 0 0 0 -1 0 1 0 45.000000");
    EXPECT_EQ(log[5], "texture s t env");
    EXPECT_EQ(warnings.str(),
              "Warning: Element \"Cylinder\", attribute \"radius\": \"2abc\" is not a number; "
              "read as 2.\n"
              "Warning: Element \"Cylinder\", attribute \"height\": \"x\" is not a number; "
              "read as 0.\n"
              "Warning: Element \"Cylinder\", attribute \"capped\": \"TRUE\" is neither true "
              "nor false; read as false.\n"
              "Warning: Element \"Cylinder\", attribute \"capped\": \"1\" is neither true nor "
              "false; read as false.\n"
              "Warning: Element \"Camera\", attribute \"position\": \"1,2,3\" is not three "
              "numbers separated by blanks; read as (1,0,0).\n");
}

TEST_F(Parser, TriangleSetListsComeInPairs) {
    // Indices without their vectors are ignored; vectors without indices fail.
    ASSERT_EQ(parse("<IndexedTriangleSet name='t' coordinates='0 0 0 1 0 0 0 1 0' "
                    "coordinateIndices='0 1 2' normalIndices='0 0 0' "
                    "textureCoordinates='0 0 1 0 0 1' textureCoordinateIndices='0,1,2' "
                    "smooth='true'/>"),
              "");
    // Nine numbers give 3 coordinates. With no normals the normal index list is dropped (0 0), six
    // texture numbers give 3, and "0,1,2" gives one index group.
    EXPECT_EQ(log[0], "triangles t 3 0 3 1 0 1 smooth");
    // Empty coordinates and index lists are accepted as empty lists, but normals without
    // normalIndices fail.
    EXPECT_EQ(parse("<IndexedTriangleSet name='t' coordinates='' coordinateIndices='' "
                    "normals='0 1 0' smooth='true'/>"),
              "Runtime error: Element \"IndexedTriangleSet\" requires attribute "
              "\"normalIndices\".\n");
}

// Attributes are checked in a fixed reading order and only the first missing one is reported. The
// first Camera lacks position, direction and up but names only position.
TEST_F(Parser, ReportsTheFirstMissingAttributeInReadingOrder) {
    struct Case {
        const char* doc;
        const char* missing;
    } cases[] = {
        {"<Camera fovy='1'/>", "Element \"Camera\" requires attribute \"position\"."},
        {"<Camera position='0 0 0' direction='0 0 1' up='0 1 0'/>",
         "Element \"Camera\" requires attribute \"fovy\"."},
        {"<SpotLight position='0 0 0' direction='0 0 1' name='s'/>",
         "Element \"SpotLight\" requires attribute \"angle\"."},
        {"<Cone name='c' radius='1' height='1'/>",
         "Element \"Cone\" requires attribute \"capped\"."},
        {"<IndexedTriangleSet coordinates='' coordinateIndices=''/>",
         "Element \"IndexedTriangleSet\" requires attribute \"smooth\"."},
        {"<Texture name='t'/>", "Element \"Texture\" requires attribute \"src\"."},
        {"<LinearCombinedMaterial material1='a' weight1='1' weight2='1' name='n'/>",
         "Element \"LinearCombinedMaterial\" requires attribute \"material2\"."},
        {"<Scene camera='c' background='0 0 0'/>",
         "Element \"Scene\" requires attribute \"lights\"."},
        {"<Shape material='m'/>", "Element \"Shape\" requires attribute \"geometry\"."},
        {"<Rotate angle='1'/>", "Element \"Rotate\" requires attribute \"axis\"."},
    };
    // Each message gets the prefix "Runtime error: " and ends with a line break.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.doc), std::string("Runtime error: ") + c.missing + "\n") << c.doc;
}

// Events already delivered are not taken back. The unknown element produces no event and ends the
// parse.
TEST_F(Parser, EventsBeforeAnErrorStayDelivered) {
    EXPECT_EQ(parse("<Sdl><Shape geometry='g'/><Box/></Sdl>"),
              "Runtime error: Unknown element \"Box\".\n");
    EXPECT_EQ(log, (std::vector<std::string>{"start_sdl", "shape [g][][][]", "end_shape"}));
}

// endElement is called directly with UTF-16 names. An unknown name throws, while a Shape end tag
// with no matching start still sends end_shape.
TEST_F(Parser, UnknownEndTagIsAnError) {
    EXPECT_THROW(parser.endElement(u"", u"Box", u"Box"), std::runtime_error);
    EXPECT_NO_THROW(parser.endElement(u"", u"Shape", u"Shape"));
    EXPECT_EQ(log, (std::vector<std::string>{"end_shape"}));
}

// Multibyte UTF-8 reaches handlers unchanged. A name with a prefix is not matched to an element,
// so "z:Sdl" is unknown.
TEST_F(Parser, NamesAreUtf8AndPrefixedNamesAreNotElements) {
    ASSERT_EQ(parse("<?xml version='1.0' encoding='UTF-8'?>"
                    "<Shape geometry='k\xC3\xBCgel \xF0\x9F\x8C\x8D'/>"),
              "");
    EXPECT_EQ(log[0], "shape [k\xC3\xBCgel \xF0\x9F\x8C\x8D][][][]");
    EXPECT_EQ(parse("<z:Sdl xmlns:z='urn:z'/>"), "Runtime error: Unknown element \"z:Sdl\".\n");
}

TEST(ParserLifetime, ParsersCanBeNestedAndRepeated) {
    // Each parser initialises and terminates the XML platform in balance.
    for (int i = 0; i < 3; ++i) {
        SDLParser outer;
        {
            SDLParser inner;
            EXPECT_EQ(inner.try_parse_buffer("<Sdl/>", 6), "");
        }
        EXPECT_EQ(outer.try_parse_buffer("<Sdl/>", 6), "");
        // The parse of the unclosed document fails, and the same parser then reads the next
        // document normally.
        EXPECT_EQ(outer.try_parse_buffer("<Sdl>", 5).rfind("Runtime error: ", 0), 0u);
        EXPECT_EQ(outer.try_parse_buffer("<Sdl/>", 6), "");
    }
}

// A line break that a character reference puts in the value is shown as "\n". An item longer than
// 60 characters is cut to 60 and followed by "...".
TEST_F(Parser, BadItemsAreShownOnOneShortLine) {
    const std::string head = "Unexpected Exception \nElement \"IndexedTriangleSet\", attribute ";
    EXPECT_EQ(parse("<IndexedTriangleSet name='t' coordinates='1&#10;x 0 0' "
                    "coordinateIndices='0 0 0' smooth='true'/>"),
              head + "\"coordinates\": item \"1\\nx\" is not a number.\n");
    const std::string longitem(100, '7');
    EXPECT_EQ(parse("<IndexedTriangleSet name='t' coordinates='0 0 0' coordinateIndices='" +
                    longitem + "x 0 0' smooth='true'/>"),
              head + "\"coordinateIndices\": item \"" + std::string(60, '7') +
                  "...\" is not an integer.\n");
}

namespace {

// Fails on the first sphere, the way a scene builder reports a problem.
struct Throwing : SDLHandler {
    // The flag picks which exception the handler throws: runtime_error or out_of_range.
    bool runtime;
    explicit Throwing(bool r) : runtime(r) {}
    void start_sphere(float, const std::string& name) override {
        if (runtime) throw std::runtime_error("Name not found: " + name);
        throw std::out_of_range("index out of range");
    }
};

}  // namespace

// A runtime_error from a handler becomes "Runtime error: " plus its text. Any other std::exception
// becomes "Unexpected Exception " plus a line break and its text, and neither one is meant for
// standard error.
TEST_F(Parser, HandlerFailuresEndTheParseWithTheirMessage) {
    Throwing runtime(true), other(false);
    parser.add_handler(&runtime);
    EXPECT_EQ(parse("<Sdl><Sphere name='s' radius='1'/></Sdl>"),
              "Runtime error: Name not found: s\n");
    SDLParser second;
    second.add_handler(&other);
    const std::string doc = "<Sphere name='s' radius='1'/>";
    EXPECT_EQ(second.try_parse_buffer(doc.data(), doc.size()),
              "Unexpected Exception \nindex out of range\n");
    EXPECT_FALSE(second.failure_on_stderr());
}

// A LoadError (a duplicate name, an unreadable texture) keeps its own words
// and is meant for standard error.
TEST_F(Parser, LoadErrorsKeepTheirWords) {
    // This local handler throws a LoadError from the sphere event.
    struct Duplicate : SDLHandler {
        void start_sphere(float, const std::string& name) override {
            throw LoadError("Detected a duplicate name: " + name);
        }
    } duplicate;
    parser.add_handler(&duplicate);
    EXPECT_EQ(parse("<Sdl><Sphere name='s' radius='1'/></Sdl>"),
              "Detected a duplicate name: s\n");
    EXPECT_TRUE(parser.failure_on_stderr());
    // For a missing file the message starts with "Exception message is: " and a line break.
    // failure_on_stderr is false again, so the flag describes only the latest parse.
    EXPECT_EQ(parser.try_parse("/nonexistent/scene.sdl").rfind("Exception message is: \n", 0), 0u);
    EXPECT_FALSE(parser.failure_on_stderr());
}

// An attribute the element does not have is named with the element and, when
// one is close, the attribute meant; the value is not used, and the warning
// comes before any error the misspelling causes.
TEST_F(Parser, WarnsAboutAttributesTheElementDoesNotHave) {
    // Each unknown attribute gets one warning in document order, and a close name is suggested
    // even when only case differs. The misspelled values are ignored, so intensity and angle keep
    // their default of 1 and Sphere lacks radius.
    const std::string doc = R"(<Sdl version="2">
  <DirectionalLight name="d" direction="0 -1 0" intensty="0.7" Intensity="0.2"/>
  <Rotate axis="0 1 0" angel="30" colour="red"/>
  <Sphere name="s" raduis="1"/>
</Sdl>)";
    EXPECT_EQ(parse(doc), "Runtime error: Element \"Sphere\" requires attribute \"radius\".\n");
    EXPECT_EQ(log[1], "directional d 0 -1 0 1.000000 1 1 1");
    EXPECT_EQ(log[2], "rotate 0 1 0 1.000000");
    EXPECT_EQ(warnings.str(),
              "Warning: Element \"Sdl\" has no attribute \"version\"; it is ignored.\n"
              "Warning: Element \"DirectionalLight\" has no attribute \"intensty\" (did you "
              "mean \"intensity\"?); it is ignored.\n"
              "Warning: Element \"DirectionalLight\" has no attribute \"Intensity\" (did you "
              "mean \"intensity\"?); it is ignored.\n"
              "Warning: Element \"Rotate\" has no attribute \"angel\" (did you mean "
              "\"angle\"?); it is ignored.\n"
              "Warning: Element \"Rotate\" has no attribute \"colour\"; it is ignored.\n"
              "Warning: Element \"Sphere\" has no attribute \"raduis\" (did you mean "
              "\"radius\"?); it is ignored.\n");
}

// Case differences, swapped letters and one extra letter count as close. Too different a word
// ("size", "position"), too short a word ("na"), an empty word or an empty candidate list all give
// "".
TEST(ClosestMatch, OnlyPlausibleMisspellings) {
    const std::vector<std::string> light = {"direction", "intensity", "color", "name"};
    const std::vector<std::string> shape = {"geometry", "material", "texture", "bumpmap"};
    struct Case {
        const char* word;
        const std::vector<std::string>& candidates;
        const char* meant;
    };
    for (const Case& c : {Case{"intensty", light, "intensity"}, Case{"INTENSITY", light, "intensity"},
                          Case{"colour", light, "color"}, Case{"nmae", light, "name"},
                          Case{"directoin", light, "direction"}, Case{"names", light, "name"},
                          Case{"materail", shape, "material"}, Case{"textures", shape, "texture"},
                          Case{"size", light, ""}, Case{"na", light, ""}, Case{"position", light, ""},
                          Case{"", light, ""}, Case{"geometry", {}, ""}}) {
        EXPECT_EQ(closest_match(c.word, c.candidates), c.meant) << c.word;
    }
    // A 100000-character word gives no match, and the call must still return.
    EXPECT_EQ(closest_match(std::string(100000, 'a'), light), "");
}

namespace {

// For n of zero or less the result is the empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The message is split in two because the middle part names the entity at which the limit is
// passed.
const std::string kOverLimit =
    "Runtime error: Entity references expand to more than 4194304 characters (the limit is "
    "passed at ";
const std::string kOverLimitTail =
    "); a scene description may expand entities to at most 4 MiB of text.\n";

}  // namespace

// Entity references may expand to 4 MiB of text together, counted before the
// reader expands any of them: whether the references reach the reader before
// or after the declaration, in content, in attribute values or in an
// attribute's default, directly or through other entities.
TEST_F(Parser, EntityReferencesExpandToAtMostFourMiB) {
    // 512 references to e give 512 × 8192 = 4194304 characters, which is exactly the limit. With
    // f, 511 × 8192 + 8193 = 4194305, one more than the limit.
    const std::string e = "<!ENTITY e '" + std::string(8192, 'x') + "'>";
    const std::string f = "<!ENTITY f '" + std::string(8193, 'x') + "'>";
    // c expands to 100000 characters, so 40 references give 4000000, within the limit, and 42 give
    // 4200000, beyond it.
    const std::string nested = "<!ENTITY a '" + std::string(10000, 'x') + "'>"
                               "<!ENTITY c '" + repeat("&a;", 10) + "'>";
    // Far enough on that the declarations are read before these bytes
    const std::string later = "<!--" + std::string(200000, 'x') + "-->";
    struct Case {
        const char* what;
        std::string doc;
        std::string error;  // empty: accepted
    };
    // In the attribute cases, 513 × 8192 = 4202496 characters, which passes the limit. The count
    // is kept per document: later cases pass on the same parser after earlier ones failed.
    const Case cases[] = {
        {"exactly the limit", "<!DOCTYPE Sdl [" + e + "]><Sdl>" + repeat("&e;", 512) + "</Sdl>", ""},
        {"one character more", "<!DOCTYPE Sdl [" + e + f + "]><Sdl>" + repeat("&e;", 511) + "&f;</Sdl>",
         kOverLimit + "entity \"f\"" + kOverLimitTail},
        {"references read after the declarations",
         "<!DOCTYPE Sdl [" + e + f + "]><Sdl>" + later + repeat("&e;", 511) + "&f;</Sdl>",
         kOverLimit + "entity \"f\"" + kOverLimitTail},
        {"in an attribute value",
         "<!DOCTYPE Sdl [" + e + "]><Sdl>" + later + "<Sphere radius='1' name='" +
             repeat("&e;", 513) + "'/></Sdl>",
         kOverLimit + "entity \"e\"" + kOverLimitTail},
        {"in an attribute's default",
         "<!DOCTYPE Sdl [" + e + "<!ATTLIST Sdl a CDATA '" + repeat("&e;", 513) + "'>]><Sdl/>",
         kOverLimit + "entity \"e\"" + kOverLimitTail},
        {"through other entities, within", "<!DOCTYPE Sdl [" + nested + "]><Sdl>" + repeat("&c;", 40) + "</Sdl>", ""},
        {"through other entities, beyond", "<!DOCTYPE Sdl [" + nested + "]><Sdl>" + repeat("&c;", 42) + "</Sdl>",
         kOverLimit + "entity \"c\"" + kOverLimitTail},
        {"a name that is not ASCII",
         "<!DOCTYPE Sdl [<!ENTITY \xC3\xA9 '" + std::string(8192, 'x') + "'>]><Sdl>" + later +
             repeat("&\xC3\xA9;", 513) + "</Sdl>",
         kOverLimit + "an entity with a long or non-ASCII name" + kOverLimitTail},
        {"a parameter entity", "<!DOCTYPE Sdl [<!ENTITY % p '<!ENTITY e \"x\">'> %p;]><Sdl/>",
         "Runtime error: Parameter entity \"p\": scene descriptions do not take parameter "
         "entities.\n"},
        {"an external parameter entity", "<!DOCTYPE Sdl [<!ENTITY % p SYSTEM 'p.dtd'>]><Sdl/>",
         "Runtime error: Parameter entity \"p\": scene descriptions do not take parameter "
         "entities.\n"},
        {"an entity used before its declaration",
         "<!DOCTYPE Sdl [<!ENTITY a '&b;'><!ENTITY b 'x'>]><Sdl/>",
         "Runtime error: Entity \"a\" uses entity \"b\" before its declaration; entities must "
         "be declared before the entities that use them.\n"},
    };
    // All cases use one parser, so each document must start its count from zero.
    for (const Case& c : cases) EXPECT_EQ(parse(c.doc), c.error) << c.what;

    // Small entities keep working: nested, with predefined entities and
    // character references in them
    log.clear();
    // n becomes "ball" through the character reference, and r becomes "ball&ball" through n and
    // the predefined amp entity.
    EXPECT_EQ(parse("<!DOCTYPE Sdl [<!ENTITY n 'ba&#108;l'><!ENTITY r '&n;&amp;&n;'>]>"
                    "<Sdl><Texture src='&r;' name='t'/></Sdl>"),
              "");
    EXPECT_EQ(log, (std::vector<std::string>{"start_sdl", "texture ball&ball t plain",
                                             "end_sdl"}));

    // In UTF-16 the references cannot be counted: no entity can be declared
    const std::string ascii = "<!DOCTYPE Sdl [<!ENTITY e 'x'>]><Sdl/>";
    // The bytes FF FE mark little-endian UTF-16, and each ASCII byte is followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char ch : ascii) utf16 += std::string{ch, '\0'};
    // Any entity declaration is refused in this encoding, even a one-character one.
    EXPECT_EQ(parse(utf16),
              "Runtime error: Entity \"e\": entities can only be declared in a document in "
              "UTF-8, ASCII or a single-byte ISO-8859 or Windows encoding.\n");
}

// Elements nest at most 256 deep; one more is refused at once.
TEST_F(Parser, ElementsNestAtMost256Deep) {
    // depth counts the Sdl element too, so nested(256) holds Sdl and 255 Rotate elements.
    auto nested = [](int depth) {
        return "<Sdl>" + repeat("<Rotate axis='0 0 1'>", depth - 1) +
               repeat("</Rotate>", depth - 1) + "</Sdl>";
    };
    EXPECT_EQ(parse(nested(256)), "");
    // Each of the 256 elements sends one start and one end event.
    EXPECT_EQ(log.size(), 2u * 256);
    log.clear();
    // The 257th element is refused as it opens, so only the 256 start events before it are logged
    // and no end event follows.
    EXPECT_EQ(parse(nested(257)),
              "Runtime error: Element \"Rotate\" is nested 257 deep; scene descriptions nest "
              "elements at most 256 deep.\n");
    EXPECT_EQ(log.size(), 256u);
    // The count starts again with each document, and closing tags count down
    EXPECT_EQ(parse("<Sdl>" + repeat("<Rotate axis='0 0 1'/>", 1000) + "</Sdl>"), "");
}
