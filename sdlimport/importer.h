// Converts a model file that Assimp reads (OBJ, PLY, STL, glTF, Collada...)
// into a scene description file, ready to render.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ImportOptions {
    std::string model;  // the model file
    std::string scene;  // the scene file to write
    double scale = 1;   // uniform scale of the whole model
    bool z_up = false;  // the model's up axis is +z (else +y, the scene's up)
    // Normals: the model's own when it has them, else computed smooth by the
    // loader; SMOOTH and FLAT drop the model's and let the loader compute them.
    enum class Normals { MODEL, SMOOTH, FLAT } normals = Normals::MODEL;
    std::string prefix;    // starts every name in the file; empty: from the model's file name
    bool ground = true;    // a ground plane under the model
    bool textures = true;  // diffuse textures as Texture elements
};

struct ImportSummary {
    std::size_t meshes = 0;     // triangle sets written
    std::size_t shapes = 0;     // shapes placed in the scene graph
    std::size_t triangles = 0;  // triangles of those sets
    std::size_t vertices = 0;
    std::size_t materials = 0;
    std::vector<std::string> texture_files;  // new JPEG files beside the scene
    std::vector<std::string> textures;       // every texture file the scene names
    std::vector<std::string> warnings;       // what was changed to make a sensible scene
};

// Writes opt.scene (through a temporary file renamed at the end). Returns an
// empty string on success, else the reason; nothing is then left behind.
std::string import_model(const ImportOptions& opt, ImportSummary* summary);

// The prefix used when none is given: the model file's name without its
// extension, with characters other than letters, digits, '_', '-' and '.'
// turned into '_'.
std::string default_prefix(const std::string& model);
