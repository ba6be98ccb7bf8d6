// Writes small JPEG files for tests, with libjpeg.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

// Pixel (x, y), y = 0 the top row, component c.
using PixelFn = std::function<unsigned char(int x, int y, int c)>;

inline bool write_test_jpeg(const std::string& path, int width, int height, int components,
                            const PixelFn& pixel) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // Returns false only when the output file can't be opened.
    if (!out) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    // The input colour space must be set before jpeg_set_defaults, which picks its settings from
    // it. One component is written as greyscale; any other count is treated as RGB.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Full quality keeps the decoded pixels close to the values the callback produced.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline counts the rows already written, so y starts at 0, the top row. Each pass
        // fills the reused buffer with one row and writes it.
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) row[x * components + c] = pixel(x, y, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    return true;
}
