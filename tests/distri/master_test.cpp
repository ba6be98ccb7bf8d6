// The masters' pure parts: frame file names, colour bytes, paths.
#include "distri/districaprt.h"
#include "distri/master.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST(FrameFileName, Patterns) {
    struct Case {
        const char* pattern;
        unsigned frame;
        const char* name;  // "" when the pattern is refused
    };
    const Case cases[] = {
        {"frame_%05d.jpg", 7, "frame_00007.jpg"},
        {"frame_%05d.jpg", 123456, "frame_123456.jpg"},
        {"out/%d.png", 12, "out/12.png"},
        {"a%3db.jpg", 5, "a  5b.jpg"},
        {"100%%_%02d.jpg", 3, "100%_03.jpg"},
        {"frame.jpg", 1, ""},
        {"%d_%d.jpg", 1, ""},
        {"%s.jpg", 1, ""},
        {"%05x.jpg", 1, ""},
        {"frame_%", 1, ""},
        {"%999999999999d.jpg", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_file_name(c.pattern, c.frame), c.name) << c.pattern;
}

// Above 1 saturates, below 0 and NaN give 0, the rest is truncated.
TEST(ComponentByte, ClampsAndTruncates) {
    EXPECT_EQ(component_byte(1.5f), 255);
    EXPECT_EQ(component_byte(1.0f), 255);
    EXPECT_EQ(component_byte(0.5f), 127);
    EXPECT_EQ(component_byte(0.0f), 0);
    EXPECT_EQ(component_byte(-0.5f), 0);
    EXPECT_EQ(component_byte(-1e30f), 0);
    EXPECT_EQ(component_byte(NAN), 0);
    EXPECT_EQ(component_byte(INFINITY), 255);
}

TEST(SequenceFrames, FromDuration) {
    struct Case {
        const char* value;  // null: unset
        unsigned frames;
    };
    const Case cases[] = {{nullptr, 25}, {"2", 50}, {"1", 25}, {"0", 25}, {"-3", 25},
                          {"abc", 25}, {"2x", 25}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZOL_DURATION", c.value, 1);
        else
            unsetenv("ZOL_DURATION");
        EXPECT_EQ(sequence_frames_from_env(), c.frames) << (c.value ? c.value : "unset");
    }
    unsetenv("ZOL_DURATION");
}

TEST(AbsolutePath, NamesTheSameFile) {
    EXPECT_EQ(absolute_path("/a/b.sdl"), "/a/b.sdl");
    std::string made = absolute_path("./x/b.sdl");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0], '/');
    EXPECT_EQ(made.substr(made.size() - 8), "/x/b.sdl");
}
