// Writing frame buffers (RGB floats, row 0 at the bottom) as image files.
#pragma once

#include <string>
#include <vector>

enum class ImageFormat { NONE, PNG, JPEG, PFM, EXR };

// The format named by a file's extension: .png, .jpg or .jpeg, .pfm, .exr
// (any case).
ImageFormat image_format(const std::string& path);

// 8-bit RGB rows, top row first: each component clamped to 0..1, times 255,
// truncated (NaN gives 0).
std::vector<unsigned char> to_rgb8(const float* frame, unsigned width, unsigned height);

// Each returns an empty string on success, else what went wrong.
std::string write_png(const std::string& path, const unsigned char* rgb, unsigned width,
                      unsigned height);
// JPEG at quality 95.
std::string write_jpeg(const std::string& path, const unsigned char* rgb, unsigned width,
                       unsigned height);
// Portable Float Map: the floats exactly as given, little-endian, bottom row
// first (the frame buffer's own order).
std::string write_pfm(const std::string& path, const float* frame, unsigned width,
                      unsigned height);

// OpenEXR: the floats exactly as given, 32-bit channels R, G and B.
std::string write_exr(const std::string& path, const float* frame, unsigned width,
                      unsigned height);

// The frame in the format of the path's extension.
std::string write_image(const std::string& path, const float* frame, unsigned width,
                        unsigned height);
