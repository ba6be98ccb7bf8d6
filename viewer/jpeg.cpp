#include "viewer/jpeg.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg's error manager with error_exit turned into a jump back to the
// writer, so that an encoder error is reported instead of ending the process.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Compresses the image into `out`; false with `message` filled on an encoder
// error. Only plain C objects live in this frame, as longjmp requires.
bool compress(std::FILE* out, const unsigned char* data, int height, int width, int quality,
              char* message) {
    jpeg_compress_struct cinfo;
    JpegErrors jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpeg_error_exit;
    if (setjmp(jerr.jump)) {
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(data) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool write_JPEG_file(unsigned char* data, int height, int width, const char* filename,
                     int quality) {
    if (!data || height <= 0 || width <= 0) {
        std::fprintf(stderr, "can't write %s: no image (%d x %d)\n", filename, width, height);
        return false;
    }
    std::FILE* out = std::fopen(filename, "wb");
    if (!out) {
        std::fprintf(stderr, "can't open %s\n", filename);
        return false;
    }
    char message[JMSG_LENGTH_MAX] = "";
    bool ok = compress(out, data, height, width, quality, message);
    bool written = !std::ferror(out);
    if (std::fclose(out) != 0) written = false;
    if (!ok || !written) {
        std::fprintf(stderr, "can't write %s: %s\n", filename,
                     ok ? "write error" : message);
        // Remove what was written, if it is a file of ours (not a device)
        struct stat st;
        if (stat(filename, &st) == 0 && S_ISREG(st.st_mode)) std::remove(filename);
        return false;
    }
    return true;
}
