#include "render/imageio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "viewer/jpeg.h"

namespace {

std::string lower_extension(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Removes a partly written regular file (never a device such as /dev/stdout).
void remove_partial(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

// Opens a file to write an image into. An existing file is written over in
// place, and close_checked() cuts off what is left of a longer one, instead
// of emptying it on opening: a file emptied after the system has stored it
// makes the system store its new contents at once (ext4's guard against a
// crash leaving it empty), which costs a 640x480 float image about 3 ms.
std::FILE* open_for_image(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Closes the file, a regular one cut to what was written; the message of
// the first error, or empty.
std::string close_checked(std::FILE* f, const std::string& path) {
    bool failed = std::ferror(f);
    int err = errno;
    struct stat st;
    if (!failed && std::fflush(f) != 0) {
        failed = true;
        err = errno;
    } else if (!failed && ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t end = ::ftello(f);
        if (end < 0 || ::ftruncate(::fileno(f), end) != 0) {
            failed = true;
            err = errno;
        }
    }
    if (std::fclose(f) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!failed) return "";
    remove_partial(path);
    return "can't write " + path + ": " + std::strerror(err);
}

struct PngErrors {
    std::jmp_buf jump;
    char message[256];
};

void png_error_fn(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", message);
    std::longjmp(e->jump, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Encodes into `out`; false with the library's message on error. Only plain C
// objects live in this frame, as longjmp requires.
bool encode_png(std::FILE* out, const unsigned char* rgb, unsigned width, unsigned height,
                PngErrors* errors) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, errors, png_error_fn,
                                              png_warning_fn);
    if (!png) {
        std::snprintf(errors->message, sizeof errors->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(errors->jump)) {
        if (!info) std::snprintf(errors->message, sizeof errors->message, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One filter for every row and a light deflate level: a frame is written
    // in about half the time of the library's defaults (adaptive filters,
    // level 6), for files about a tenth larger
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

ImageFormat image_format(const std::string& path) {
    std::string ext = lower_extension(path);
    if (ext == ".png") return ImageFormat::PNG;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::JPEG;
    if (ext == ".pfm") return ImageFormat::PFM;
    if (ext == ".exr") return ImageFormat::EXR;
    return ImageFormat::NONE;
}

std::vector<unsigned char> to_rgb8(const float* frame, unsigned width, unsigned height) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (unsigned y = 0; y < height; ++y) {
        const float* src = frame + static_cast<std::size_t>(height - 1 - y) * width * 3;
        unsigned char* dst = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            float v = src[i];
            v = v > 0 ? (v < 1 ? v : 1) : 0;  // NaN fails v > 0
            dst[i] = static_cast<unsigned char>(v * 255);
        }
    }
    return rgb;
}

std::string write_png(const std::string& path, const unsigned char* rgb, unsigned width,
                      unsigned height) {
    std::FILE* out = open_for_image(path);
    if (!out) return "can't open " + path + ": " + std::strerror(errno);
    PngErrors errors;
    errors.message[0] = '\0';
    bool ok = encode_png(out, rgb, width, height, &errors);
    std::string closed = close_checked(out, path);
    if (!ok) {
        remove_partial(path);
        return "can't write " + path + ": " + errors.message;
    }
    return closed;
}

std::string write_jpeg(const std::string& path, const unsigned char* rgb, unsigned width,
                       unsigned height) {
    // The writer reports its own failures on standard error
    if (!write_JPEG_file(const_cast<unsigned char*>(rgb), static_cast<int>(height),
                         static_cast<int>(width), path.c_str(), 95))
        return "no JPEG image written";
    return "";
}

std::string write_pfm(const std::string& path, const float* frame, unsigned width,
                      unsigned height) {
    std::FILE* out = open_for_image(path);
    if (!out) return "can't open " + path + ": " + std::strerror(errno);
    // A negative scale marks little-endian floats
    std::fprintf(out, "PF\n%u %u\n-1.0\n", width, height);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The floats as they lie in memory, in one write (a short one sets the
    // stream's error)
    std::fwrite(frame, sizeof(float), static_cast<std::size_t>(width) * height * 3, out);
#else
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 12);
    for (unsigned y = 0; y < height; ++y) {
        const float* src = frame + static_cast<std::size_t>(y) * width * 3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &src[i], 4);
            for (int b = 0; b < 4; ++b) row[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) break;
    }
#endif
    return close_checked(out, path);
}

std::string write_image(const std::string& path, const float* frame, unsigned width,
                        unsigned height) {
    switch (image_format(path)) {
    case ImageFormat::PFM:
        return write_pfm(path, frame, width, height);
    case ImageFormat::EXR:
        return write_exr(path, frame, width, height);
    case ImageFormat::PNG:
        return write_png(path, to_rgb8(frame, width, height).data(), width, height);
    case ImageFormat::JPEG:
        return write_jpeg(path, to_rgb8(frame, width, height).data(), width, height);
    case ImageFormat::NONE:
        break;
    }
    return "unknown image format of " + path + " (use .png, .jpg, .pfm or .exr)";
}
