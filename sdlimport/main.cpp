// sdlimport: converts a model file (OBJ, PLY, STL, glTF, Collada and the other
// formats Assimp reads) into a scene description file, ready to render.
//   sdlimport [options] MODEL SCENE
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sdlimport/importer.h"
#include "version.h"

namespace {

// Printed on standard output by --help, which then exits with status 0 before any file is read.
const char* USAGE =
    "Usage: sdlimport [options] MODEL SCENE\n"
    "Converts the model file MODEL (OBJ, PLY, STL, glTF, Collada, 3DS, FBX, Blender\n"
    "and the other formats Assimp reads) into the scene description file SCENE:\n"
    "one IndexedTriangleSet per mesh, the model's node tree as Translate, Rotate\n"
    "and Scale elements, its materials, its diffuse textures as JPEG files beside\n"
    "SCENE, two cameras framing the model, two lights and a ground plane.\n"
    "\n"
    "Options:\n"
    "  --scale S      scale the whole model by S (1)\n"
    "  --up y|z       the model's up axis; z turns it so that it stands up (y)\n"
    "  --smooth       compute smooth normals, ignoring the model's own\n"
    "  --flat         compute flat normals (facets), ignoring the model's own\n"
    "                 (default: the model's normals, else smooth)\n"
    "  --name PREFIX  start every name in SCENE with PREFIX_ (letters, digits,\n"
    "                 '_', '-', '.'; default: the model's file name)\n"
    "  --no-ground    leave out the ground plane\n"
    "  --no-textures  leave out textures; textured materials keep their colour\n"
    "  --help         this text\n"
    "  --version      the program's version\n";

// A bad command line: one line saying why, a hint, status 2.
[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "sdlimport: " << message << "\ntry 'sdlimport --help'\n";
    // Status 2 keeps command-line mistakes apart from import failures, which main reports with
    // status 1.
    std::exit(2);
}

// An empty value is refused, so --name "" fails instead of selecting the file-name default that an
// empty ImportOptions::prefix means.
bool valid_prefix(const std::string& p) {
    if (p.empty()) return false;
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ImportOptions opt;
    std::string files[2];
    int nfiles = 0;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances the loop index past it, so
        // it is not parsed again as an option or file; at the end of argv it stops with a usage
        // error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error("option '" + a + "' needs a value");
            return argv[++i];
        };
        // After "--", and for anything not starting with '-', the argument is a file, and a lone
        // "-" is a file name too. The first becomes the model, the second the scene, and a third
        // is an error.
        if (only_files || a.empty() || a[0] != '-' || a == "-") {
            if (nfiles == 2) usage_error("too many arguments: '" + a + "'");
            files[nfiles++] = a;
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--help") {
            std::cout << USAGE;
            return 0;
        } else if (a == "--version") {
            std::cout << "sdlimport " << ZOL_VERSION << "\n";
            return 0;
        } else if (a == "--scale") {
            const std::string v = value();
            char* end = nullptr;
            // strtod sets errno only on range errors, so it is cleared first to tell a fresh
            // ERANGE from an earlier one.
            errno = 0;
            opt.scale = std::strtod(v.c_str(), &end);
            // Rejects an empty value, trailing text such as "2x", overflow, infinity, NaN, and
            // zero or negative scales; !(scale > 0) is true for NaN as well.
            if (v.empty() || *end || errno == ERANGE || !std::isfinite(opt.scale) || !(opt.scale > 0))
                usage_error("--scale needs a positive number, not '" + v + "'");
        } else if (a == "--up") {
            const std::string v = value();
            if (v != "y" && v != "z") usage_error("--up takes y or z, not '" + v + "'");
            // Options may repeat and the last one given wins, as with --smooth and --flat.
            opt.z_up = v == "z";
        } else if (a == "--smooth") {
            opt.normals = ImportOptions::Normals::SMOOTH;
        } else if (a == "--flat") {
            opt.normals = ImportOptions::Normals::FLAT;
        } else if (a == "--name") {
            opt.prefix = value();
            if (!valid_prefix(opt.prefix))
                usage_error("--name takes letters, digits, '_', '-' and '.', not '" + opt.prefix + "'");
        } else if (a == "--no-ground") {
            opt.ground = false;
        } else if (a == "--no-textures") {
            opt.textures = false;
        } else {
            usage_error("unknown option '" + a + "'");
        }
    }
    // Both files are required; options alone, such as --scale 2, end here with status 2.
    if (nfiles < 2) usage_error(nfiles ? "missing the scene file to write" : "missing the model file and the scene file");
    opt.model = files[0];
    opt.scene = files[1];

    ImportSummary s;
    const std::string err = import_model(opt, &s);
    if (!err.empty()) {
        std::cerr << "sdlimport: " << err << "\n";
        return 1;
    }
    // Warnings go to standard error only after a successful import, ahead of the summary on
    // standard output.
    for (const auto& w : s.warnings) std::cerr << "sdlimport: warning: " << w << "\n";
    // Singular or plural per count, e.g. 1 mesh but 3 meshes; the texture count covers every file
    // the scene names, while the lines below list only newly written JPEGs.
    std::cout << "Wrote " << opt.scene << ": " << s.meshes << (s.meshes == 1 ? " mesh, " : " meshes, ")
              << s.triangles << " triangles, " << s.vertices << " vertices, " << s.shapes
              << (s.shapes == 1 ? " shape, " : " shapes, ") << s.materials
              << (s.materials == 1 ? " material, " : " materials, ") << s.textures.size()
              << (s.textures.size() == 1 ? " texture" : " textures") << "\n";
    for (const auto& t : s.texture_files) std::cout << "Wrote texture " << t << "\n";
    return 0;
}
