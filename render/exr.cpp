// OpenEXR output: the frame's floats as computed, in channels R, G and B.
#include "render/imageio.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

// The copy flips the rows: file row y takes frame row height - 1 - y, so with a height of 480 the
// file's first row is the frame's row 479.
std::string write_exr(const std::string& path, const float* frame, unsigned width,
                      unsigned height) {
    // The file's rows run top to bottom, the frame buffer's bottom to top
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<float> rows(row * height);
    for (unsigned y = 0; y < height; ++y)
        std::copy(frame + (height - 1 - y) * row, frame + (height - y) * row,
                  rows.begin() + y * row);
    try {
        Imf::Header header(static_cast<int>(width), static_cast<int>(height));
        const char* names[3] = {"R", "G", "B"};
        for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer buffer;
        // Each channel reads the interleaved copy in place: its slice starts c floats in, steps
        // three floats to the next pixel and a whole row of width * 3 floats to the next line.
        for (int c = 0; c < 3; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rows.data() + c),
                                               sizeof(float) * 3, sizeof(float) * row));
        file.setFrameBuffer(buffer);
        file.writePixels(static_cast<int>(height));
    } catch (const std::exception& e) {
        // The library reports failures as exceptions; they become the message that every writer
        // returns, an empty string meaning success.
        return "can't write " + path + ": " + e.what();
    }
    return "";
}
