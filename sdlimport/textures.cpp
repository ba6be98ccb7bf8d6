/*
 * Brings a model's textures beside the scene file as JPEG. add resolves each texture reference,
 * either to a texture embedded in the Assimp scene or to a file searched for near the model, and
 * returns its scene-relative name; repeats of one source get the same name from the done map. A
 * JPEG already inside the scene folder is named where it lies, and anything else is copied or
 * converted (PNG through libpng, raw texels directly) into a temporary file beside the scene.
 * commit then renames every temporary file to its final name, and a store destroyed without a
 * successful commit deletes the temporaries it still lists.
 */
#include "sdlimport/textures.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <assimp/scene.h>

#include "render/imageio.h"

namespace fs = std::filesystem;

namespace {

// JPEG data starts with the start-of-image marker and another marker byte; the check reads
// content, not the file extension, so a misnamed file is still recognised.
bool is_jpeg(const unsigned char* d, std::size_t n) {
    return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}
// The fixed eight-byte PNG signature; shorter data is never taken as a PNG.
bool is_png(const unsigned char* d, std::size_t n) {
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(d, sig, 8) == 0;
}

bool read_bytes(const fs::path& p, std::vector<unsigned char>* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A name made of letters, digits, '_', '-' and '.' only.
std::string clean(const std::string& s) {
    std::string r;
    for (char c : s)
        r += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') ? c
                                                                                              : '_';
    // Every other character became '_', so "wood grain" gives "wood_grain"; an empty stem becomes
    // "texture", giving e.g. "car_texture.jpg" instead of "car_.jpg".
    return r.empty() ? "texture" : r;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "%20" and the like, as some exporters write file names as URIs.
std::string uri_decoded(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Decodes only a '%' followed by two hex digits, e.g. "Wood%20A.png" becomes "Wood A.png";
        // a lone or malformed '%' is kept as it is.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

// A temporary file beside `final_path`; empty when it cannot be made.
std::string make_temp(const std::string& final_path) {
    std::string tmpl = final_path + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, so the template sits in a writable buffer and
    // the generated name is read back from it.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) return {};
    // mkstemp makes the file private; a texture is as readable as any file
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return buf.data();
}

}  // namespace

std::string decode_png(const unsigned char* data, std::size_t size, std::vector<unsigned char>* rgb,
                       unsigned* width, unsigned* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        std::string why = image.message;
        png_image_free(&image);
        return why;
    }
    // PNG_FORMAT_RGB makes libpng convert palette, grey and 16-bit images to 8-bit RGB, so with a
    // row stride of 0 (packed rows) rgb holds exactly width*height*3 bytes.
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return why;
    }
    *width = image.width;
    *height = image.height;
    return {};
}

TextureStore::TextureStore(const aiScene* scene, std::string model_dir, std::string scene_dir,
                           std::string prefix)
    : scene(scene),
      model_dir(std::move(model_dir)),
      scene_dir(std::move(scene_dir)),
      prefix(std::move(prefix)) {}

TextureStore::~TextureStore() {
    // After commit the files carry their final names and nothing is removed; otherwise each
    // temporary file still listed is deleted, errors ignored.
    if (committed) return;
    std::error_code ec;
    for (const auto& t : temp_paths) fs::remove(t, ec);
}

std::string TextureStore::unique_name(const std::string& stem) {
    // Collisions are checked only against names this store has handed out: under prefix "car" a
    // second "wheel" becomes car_wheel_2.jpg after car_wheel.jpg.
    std::string base = prefix + "_" + clean(stem);
    std::string name = base + ".jpg";
    for (int n = 2; std::find(final_names.begin(), final_names.end(), name) != final_names.end(); ++n)
        name = base + "_" + std::to_string(n) + ".jpg";
    return name;
}

// The model's path as written, then with '\' as '/', URI escapes decoded, and
// last only its file name, in the model's folder and in any letter case.
std::string TextureStore::find_file(const std::string& path) const {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const fs::path dir = model_dir.empty() ? fs::path(".") : fs::path(model_dir);
    std::vector<fs::path> tries;
    // Each spelling is tried as given (under the model folder when relative) and as a bare file
    // name in the model folder, six candidates in all; the first existing regular file wins.
    for (const std::string& q : {path, p, uri_decoded(p)}) {
        fs::path f(q);
        tries.push_back(f.is_absolute() ? f : dir / f);
        tries.push_back(dir / f.filename());
    }
    std::error_code ec;
    for (const auto& t : tries)
        if (fs::is_regular_file(t, ec)) return t.string();
    // Last resort: a case-insensitive match of the decoded file name among the model folder's
    // entries, e.g. "WOOD.PNG" finds wood.png; an unreadable folder yields no entries and an empty
    // result.
    const std::string want = lower(fs::path(uri_decoded(p)).filename().string());
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == want && e.is_regular_file(ec))
            return e.path().string();
    return {};
}

std::string TextureStore::add(const std::string& path, std::string* error) {
    // Embedded: "*N", or a file name the model stores inside itself
    const aiTexture* embedded = scene->GetEmbeddedTexture(path.c_str());
    std::string found, key;
    if (embedded) {
        key = "*embedded " + path;
    } else {
        found = find_file(path);
        if (found.empty()) {
            *error = "texture \"" + path + "\" not found in \"" + (model_dir.empty() ? "." : model_dir) +
                     "\" (--no-textures leaves textures out)";
            return {};
        }
        // Canonical paths make "./a.png" and "sub/../a.png" one key, so one image reached by
        // different spellings is converted once.
        key = fs::weakly_canonical(found).string();
    }
    auto known = done.find(key);
    if (known != done.end()) return known->second;

    std::vector<unsigned char> bytes;
    std::string stem;
    if (embedded) {
        // mHeight 0 marks a compressed image of mWidth bytes; with mHeight above 0 the texels are
        // read further down and bytes stays empty.
        if (embedded->mHeight == 0) {
            const auto* d = reinterpret_cast<const unsigned char*>(embedded->pcData);
            bytes.assign(d, d + embedded->mWidth);
        }
        // Without a stored file name, "*3" gives the stem "embedded3".
        stem = embedded->mFilename.length ? fs::path(embedded->mFilename.C_Str()).stem().string()
                                          : "embedded" + path.substr(path[0] == '*' ? 1 : 0);
    } else {
        if (!read_bytes(found, &bytes)) {
            *error = "cannot read texture file \"" + found + "\"";
            return {};
        }
        stem = fs::path(found).stem().string();
        // A JPEG already at or under the scene folder is used where it is
        // (when its name is plain ASCII, safe in any XML reader)
        if (is_jpeg(bytes.data(), bytes.size())) {
            std::error_code ec;
            fs::path rel = fs::relative(found, scene_dir.empty() ? "." : scene_dir, ec);
            const std::string r = rel.generic_string();
            const bool plain = std::all_of(r.begin(), r.end(), [](char c) { return c >= ' ' && c <= '~'; });
            // Used in place only inside the scene folder: with scene folder "out", "out/tex/a.jpg"
            // is named "tex/a.jpg", while a path starting with ".." or holding non-ASCII
            // characters is copied instead.
            if (!ec && !rel.empty() && *rel.begin() != ".." && plain) {
                done[key] = rel.generic_string();
                return rel.generic_string();
            }
        }
    }

    const std::string name = unique_name(stem);
    const std::string final_path = scene_dir.empty() ? name : (fs::path(scene_dir) / name).string();
    const std::string temp = make_temp(final_path);
    if (temp.empty()) {
        *error = "cannot create a file beside \"" + final_path + "\": " + std::strerror(errno);
        return {};
    }
    // Recorded before anything is written, so a failure below leaves the temporary file to the
    // destructor's cleanup and later names still avoid this one.
    temp_paths.push_back(temp);
    final_names.push_back(name);

    const std::string what = embedded ? "embedded texture \"" + path + "\"" : "texture \"" + found + "\"";
    std::string fail;
    if (embedded && embedded->mHeight > 0) {
        // Uncompressed texels (b, g, r, a), top row first
        std::vector<unsigned char> rgb;
        const std::size_t n = std::size_t(embedded->mWidth) * embedded->mHeight;
        rgb.reserve(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            const aiTexel& t = embedded->pcData[i];
            // Alpha is dropped, as JPEG has no transparency.
            rgb.insert(rgb.end(), {t.r, t.g, t.b});
        }
        fail = write_jpeg(temp, rgb.data(), embedded->mWidth, embedded->mHeight);
    } else if (is_jpeg(bytes.data(), bytes.size())) {
        // A JPEG file from outside the scene folder, or an embedded compressed JPEG, is copied
        // byte for byte without re-encoding.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) fail = std::string("cannot write \"") + temp + "\"";
    } else if (is_png(bytes.data(), bytes.size())) {
        std::vector<unsigned char> rgb;
        unsigned w = 0, h = 0;
        std::string why = decode_png(bytes.data(), bytes.size(), &rgb, &w, &h);
        if (!why.empty()) {
            *error = "cannot convert " + what + ": " + why;
            return {};
        }
        fail = write_jpeg(temp, rgb.data(), w, h);
    } else {
        *error = "cannot convert " + what + ": only JPEG and PNG images are read"
                 " (--no-textures leaves textures out)";
        return {};
    }
    if (!fail.empty()) {
        *error = "cannot write the texture for " + what + ": " + fail;
        return {};
    }
    // Cached only on success, so a texture that failed is attempted again on its next add.
    done[key] = name;
    return name;
}

bool TextureStore::commit(std::string* error) {
    // Renames in the order the files were added; a failure stops there, with earlier files already
    // under their final names.
    for (std::size_t i = 0; i < temp_paths.size(); ++i) {
        const std::string final_path =
            scene_dir.empty() ? final_names[i] : (fs::path(scene_dir) / final_names[i]).string();
        if (std::rename(temp_paths[i].c_str(), final_path.c_str()) != 0) {
            *error = "cannot rename \"" + temp_paths[i] + "\" to \"" + final_path +
                     "\": " + std::strerror(errno);
            return false;
        }
        // The emptied entry no longer names the temporary file, which the rename has moved.
        temp_paths[i].clear();
    }
    committed = true;
    return true;
}
