#include "scene/texture.h"

#include "scene/loaderror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <jpeglib.h>

namespace {

// libjpeg's error manager with error_exit turned into a jump back to the
// decoder, so that a bad file is cleaned up and reported rather than ending
// the process from inside the library.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const std::string* file;
};

void jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Called for the first warning only (corrupt or truncated data that libjpeg
// decodes anyway): say so once, and keep the image.
void jpeg_warning(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::cerr << "Warning: texture file \"" << *reinterpret_cast<JpegErrors*>(cinfo->err)->file
              << "\": " << text << std::endl;
}

// Largest power of two not above n (n >= 1).
int floor_pow2(unsigned n) {
    unsigned p = 1;
    while (p <= n / 2) p *= 2;
    return static_cast<int>(p);
}

// Decodes the JPEG stream `in` into `tex`. On a decoder error everything is
// released, `error` holds libjpeg's message and the result is false. Only
// plain C objects live in this frame, and all state that survives the jump is
// reached through pointers.
bool decode_jpeg(std::FILE* in, const std::string& file, Texture* tex, std::string* error) {
    jpeg_decompress_struct cinfo;
    JpegErrors jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpeg_error_exit;
    jerr.pub.output_message = jpeg_warning;
    jerr.file = &file;

    if (setjmp(jerr.jump)) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
        *error = text;
        jpeg_destroy_decompress(&cinfo);
        std::free(tex->data);
        tex->data = nullptr;
        tex->width = tex->height = tex->components = 0;
        return false;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);

    const unsigned W = cinfo.output_width, H = cinfo.output_height;
    tex->components = cinfo.output_components;
    if (tex->components == 1) {
        tex->format = 0x1906;
    } else if (tex->components == 3) {
        tex->format = 0x1907;
    } else {
        std::cerr << "Unknown output_components " << tex->components << " while loading file \""
                  << file << "\"" << std::endl;
    }

    // Reduce to the largest power-of-two size that fits
    const int w = floor_pow2(W), h = floor_pow2(H);
    const std::size_t comps = static_cast<std::size_t>(tex->components);
    const std::size_t bytes = static_cast<std::size_t>(w) * h * comps;
    std::cout << "Allocating " << bytes << " bytes for " << file << std::endl;
    std::free(tex->data);
    tex->data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!tex->data) std::cout << "Allocation failed!" << std::endl;

    // Nearest-neighbour reduction: scanline l (from 1) fills target row
    // l h / H - 1 the first time that row comes up; columns are mirrored.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                JPOOL_IMAGE, W * comps, 1);
    long long last = -1;
    while (cinfo.output_scanline < H) {
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
        long long r = static_cast<long long>(cinfo.output_scanline) * h / H - 1;
        if (r <= last) continue;
        last = r;
        if (!tex->data) continue;
        unsigned char* target = tex->data + static_cast<std::size_t>(r) * w * comps;
        for (int j = 0; j < w; ++j) {
            std::size_t src = static_cast<std::size_t>(w - j) * W / w - 1;
            std::memcpy(target + j * comps, row[0] + src * comps, comps);
        }
    }

    tex->width = w;
    tex->height = h;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

Texture::Texture(const std::string& name, const std::string& file, bool environment)
    : NamedObject(name), environment(environment) {
    load(file);
}

Texture::~Texture() { std::free(data); }

void Texture::load(std::string file) {
    // Opened without blocking, so a FIFO or device named as a texture is
    // refused instead of waited on
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw LoadError("Can't open texture file \"" + file + "\"");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LoadError("Can't open texture file \"" + file + "\": not a regular file");
    }
    std::FILE* in = ::fdopen(fd, "rb");
    if (!in) {
        ::close(fd);
        throw LoadError("Can't open texture file \"" + file + "\"");
    }
    std::string error;
    bool ok = decode_jpeg(in, file, this, &error);
    std::fclose(in);
    if (!ok) throw LoadError("Can't read texture file \"" + file + "\": " + error);
}

Texture::vec3 Texture::get_pixel(int x, int y) const {
    if (!data || width <= 0 || height <= 0) return vec3();
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    const unsigned char* p =
        data + (static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width) * components;
    const float s = 1.0f / 255.0f;
    if (components >= 3) return vec3(p[0] * s, p[1] * s, p[2] * s);
    return vec3(p[0] * s, p[0] * s, p[0] * s);
}

Texture::vec3 Texture::get_color(float u, float v) const {
    auto frac = [](float a) { return a - std::floor(a); };
    float x = frac(-u) * (width - 3);
    float y = frac(-v) * (height - 3);
    if (!std::isfinite(x)) x = 0;
    if (!std::isfinite(y)) y = 0;
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    float fx = x - ix, fy = y - iy;
    return (1 - fx) * (1 - fy) * get_pixel(ix, iy) + fx * (1 - fy) * get_pixel(ix + 1, iy) +
           (1 - fx) * fy * get_pixel(ix, iy + 1) + fx * fy * get_pixel(ix + 1, iy + 1);
}
