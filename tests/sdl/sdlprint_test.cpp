// The sdlprint program, run as a user runs it: the full trace of a document
// using every element and attribute, and every way a parse can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/program.h"

namespace fs = std::filesystem;

namespace {

using testprog::Result;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) ADD_FAILURE() << name << " is not set";
    return v ? v : "";
}

// Runs the program with the given arguments, collecting stdout and stderr.
Result run(const std::vector<std::string>& args) {
    testprog::Options opt;
    opt.timeout_ms = 30000;
    return testprog::run(args, opt);
}

using testprog::read_file;

// A fresh directory for the documents of one test, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "sdlprint_test.XXXXXX").string();
        path = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& name, const std::string& text) const {
        fs::path p = path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

Result sdlprint(const fs::path& file) { return run({env("SDLPRINT"), file.string()}); }

// Output that quotes the XML library: our fixed text before and after, and in
// between one line of the library's own wording that contains `middle`.
bool quotes_library(const std::string& out, const std::string& head, const std::string& middle,
                    const std::string& tail) {
    if (out.size() < head.size() + tail.size() + 1) return false;
    if (out.compare(0, head.size(), head) != 0) return false;
    if (out.compare(out.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::string between = out.substr(head.size(), out.size() - head.size() - tail.size());
    return between.find('\n') == std::string::npos && between.find(middle) != std::string::npos;
}

}  // namespace

TEST(Sdlprint, PrintsEveryElementAndAttribute) {
    const fs::path data = SDL_TEST_DATA;
    Result r = sdlprint(data / "all_elements.sdl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read_file(data / "all_elements.expected"));
    EXPECT_EQ(r.err, "");
}

TEST(Sdlprint, BundledExamplePrints) {
    Result r = sdlprint(fs::path(ZOL_EXAMPLES) / "basic.sdl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Start SDL\n", 0), 0u);
    EXPECT_EQ(r.err, "");
}

TEST(Sdlprint, UsageWithoutExactlyOneFile) {
    for (const auto& args : {std::vector<std::string>{env("SDLPRINT")},
                             std::vector<std::string>{env("SDLPRINT"), "a.sdl", "b.sdl"}}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: sdlprint FILE\n");
    }
}

// Each way a parse fails: the trace up to the failure, then the message, and
// exit status 1. Where the text comes from the XML library, only our part and
// the line number are matched exactly.
TEST(Sdlprint, FailuresPrintTheirMessageAndExitWithStatusOne) {
    struct Case {
        const char* what;
        std::string doc;  // written to doc.sdl; empty: the file is not created
        std::string head;
        const char* library;  // nullptr: the output is exactly head + tail
        std::string tail;
    } cases[] = {
        {"missing required attribute",
         "<Sdl>\n<Geometry>\n<Cylinder name='c' radius='1' height='2'/>\n</Geometry>\n</Sdl>",
         "Start SDL\nStart Geometry\n"
         "Runtime error: Element \"Cylinder\" requires attribute \"capped\".\n",
         nullptr, ""},
        {"unknown element",
         "<Sdl><Box size='1'/></Sdl>",
         "Start SDL\nRuntime error: Unknown element \"Box\".\n", nullptr, ""},
        {"element names are case-sensitive",
         "<sdl/>", "Runtime error: Unknown element \"sdl\".\n", nullptr, ""},
        {"not well-formed",
         "<Sdl>\n<Cameras>\n</Sdl>\n",
         "Start SDL\nStart Cameras\nRuntime error: ", "'Cameras'", " at line: 3\n"},
        {"not XML at all",
         "just text", "Runtime error: ", "", " at line: 1\n"},
        {"missing file", "",
         "Exception message is: \n", "doc.sdl", "\n"},
        {"number list item that is not a number",
         "<Sdl><IndexedTriangleSet name='t' coordinates='0 0 0, 1 0 0, 1 1 zero' "
         "coordinateIndices='0 1 2' smooth='false'/></Sdl>",
         "Start SDL\nUnexpected Exception \n"
         "Element \"IndexedTriangleSet\", attribute \"coordinates\": item \"zero\" is not a "
         "number.\n",
         nullptr, ""},
        {"index that is not an integer",
         "<IndexedTriangleSet name='t' coordinates='0 0 0' coordinateIndices='0 0 0.5' "
         "smooth='false'/>",
         "Unexpected Exception \n"
         "Element \"IndexedTriangleSet\", attribute \"coordinateIndices\": item \"0.5\" is not "
         "an integer.\n",
         nullptr, ""},
        {"index out of range",
         "<IndexedTriangleSet name='t' coordinates='0 0 0' coordinateIndices='0 0 4294967295' "
         "smooth='false'/>",
         "Unexpected Exception \n"
         "Element \"IndexedTriangleSet\", attribute \"coordinateIndices\": item \"4294967295\" "
         "is out of range (integers go from -2147483648 to 2147483647).\n",
         nullptr, ""},
        {"number list of the wrong length",
         "<IndexedTriangleSet name='t' coordinates='0 0 0 1 0 0 1 1' "
         "coordinateIndices='0 1 2' smooth='false'/>",
         "Runtime error: Element \"IndexedTriangleSet\", attribute \"coordinates\": 8 numbers "
         "do not form whole groups of 3.\n",
         nullptr, ""},
        {"texture coordinates of the wrong length",
         "<IndexedTriangleSet name='t' coordinates='0 0 0' coordinateIndices='0 0 0' "
         "textureCoordinates='0 0 1' textureCoordinateIndices='0 0 0' smooth='false'/>",
         "Runtime error: Element \"IndexedTriangleSet\", attribute \"textureCoordinates\": 3 "
         "numbers do not form whole groups of 2.\n",
         nullptr, ""},
        {"vectors without their indices",
         "<IndexedTriangleSet name='t' coordinates='0 0 0' coordinateIndices='0 0 0' "
         "textureCoordinates='0 0' smooth='false'/>",
         "Runtime error: Element \"IndexedTriangleSet\" requires attribute "
         "\"textureCoordinateIndices\".\n",
         nullptr, ""},
        {"nested entities beyond the expansion limit",
         "<!DOCTYPE Sdl [\n"
         " <!ENTITY a 'a'>\n"
         " <!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>\n"
         " <!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>\n"
         " <!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>\n"
         " <!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>\n"
         "]>\n<Sdl>\n<Sphere name='&e;' radius='1'/></Sdl>",
         "Start SDL\nRuntime error: ", "entity expansions", " at line: 9\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path file = dir.path / "doc.sdl";
        if (!c.doc.empty()) dir.write("doc.sdl", c.doc);
        Result r = sdlprint(file);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        if (c.library)
            EXPECT_TRUE(quotes_library(r.out, c.head, c.library, c.tail)) << c.what << ":\n"
                                                                          << r.out;
        else
            EXPECT_EQ(r.out, c.head + c.tail) << c.what;
    }
}

// Runs sdlprint on the file with its address space limited to 1 GiB, so that
// a document that makes it build gigabytes fails rather than passing slowly.
// The sanitizers' shadow memory needs more, so there it runs unlimited.
Result sdlprint_in_1gib(const fs::path& file) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return sdlprint(file);
#else
    return run({"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$1\"", env("SDLPRINT"),
                file.string()});
#endif
}

// Hostile documents end at once with the reason: a 300 KB file whose one
// entity of 300,000 characters is used 999 times (3 GB of text once
// expanded), and Translate elements nested 100,000 deep.
TEST(Sdlprint, EntityFloodsAndDeepNestingEndWithTheirReason) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < 999; ++i) names += "&e;";
    Result flood = sdlprint_in_1gib(dir.write(
        "flood.sdl", "<!DOCTYPE Sdl [<!ENTITY e '" + std::string(300000, 'x') + "'>]>\n<Sdl>" +
                         "<Sphere radius='1' name='" + names + "'/></Sdl>\n"));
    EXPECT_EQ(flood.status, 1);
    EXPECT_EQ(flood.out,
              "Runtime error: Entity references expand to more than 4194304 characters (the "
              "limit is passed at entity \"e\"); a scene description may expand entities to at "
              "most 4 MiB of text.\n");
    EXPECT_EQ(flood.err, "");

    std::string deep = "<Sdl><Scene camera='c' lights='' background='0 0 0'>";
    for (int i = 0; i < 100000; ++i) deep += "<Translate vector='0 0 1'>";
    for (int i = 0; i < 100000; ++i) deep += "</Translate>";
    Result nested = sdlprint_in_1gib(dir.write("deep.sdl", deep + "</Scene></Sdl>\n"));
    EXPECT_EQ(nested.status, 1);
    std::string expected = "Start SDL\nStart Scene c  (0,0,0)\n";
    for (int i = 0; i < 254; ++i) expected += "Start Translate (0,0,1)\n";
    EXPECT_EQ(nested.out, expected +
                              "Runtime error: Element \"Translate\" is nested 257 deep; scene "
                              "descriptions nest elements at most 256 deep.\n");
    EXPECT_EQ(nested.err, "");
}

// Neither a folder nor a FIFO is read (a FIFO would block the reader for
// ever): both are input failures.
TEST(Sdlprint, ADirectoryOrFifoIsAnInputFailure) {
    TempDir dir;
    const std::string fifo = (dir.path / "fifo.sdl").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.path.string(), fifo}) {
        Result r = sdlprint(path);
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(quotes_library(r.out, "Exception message is: \n", "", "\n")) << r.out;
    }
}

// A document cannot make the parser read other files: an external DTD and
// external entities resolve to nothing, even when the files exist.
TEST(Sdlprint, ExternalDtdAndEntitiesAreNotRead) {
    TempDir dir;
    dir.write("broken.dtd", "this is not a DTD <<<");
    dir.write("inject.xml", "<Box/>");
    fs::path doc = dir.write(
        "doc.sdl",
        "<?xml version='1.0'?>\n"
        "<!DOCTYPE Sdl SYSTEM 'broken.dtd' [\n"
        "  <!ENTITY inject SYSTEM 'inject.xml'>\n"
        "  <!ENTITY abs SYSTEM '" + (dir.path / "inject.xml").string() + "'>\n"
        "]>\n"
        "<Sdl xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
        "xsi:noNamespaceSchemaLocation='broken.dtd'>&inject;&abs;<Sphere name='s' radius='1'/></Sdl>\n");
    Result r = sdlprint(doc);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Start SDL\nStart Sphere s 1\nEnd Sphere\nEnd SDL\n");
    EXPECT_EQ(r.err, "");
}

TEST(Sdlprint, LenientValuesAreWarnedAboutOnStandardError) {
    TempDir dir;
    Result r = sdlprint(dir.write("doc.sdl", "<Translate vector='1,2,3'/>"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Start Translate (1,0,0)\nEnd Translate\n");
    EXPECT_EQ(r.err,
              "Warning: Element \"Translate\", attribute \"vector\": \"1,2,3\" is not three "
              "numbers separated by blanks; read as (1,0,0).\n");
}
