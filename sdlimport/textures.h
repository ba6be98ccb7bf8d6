// Texture images of an imported model, brought beside the scene file as JPEG
// (the only format scene textures are read in).
#pragma once

#include <map>
#include <string>
#include <vector>

struct aiScene;

class TextureStore {
public:
    // `model_dir`: where the model's texture paths start; `scene_dir`: the
    // folder of the scene file (empty for the working folder), where textures
    // go; `prefix` starts the names of converted files.
    TextureStore(const aiScene* scene, std::string model_dir, std::string scene_dir,
                 std::string prefix);
    ~TextureStore();
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // The file name, relative to the scene folder, of the JPEG for the
    // texture `path` as the model names it (a file, or "*N" for a texture
    // embedded in the model). JPEG files already in the scene folder are used
    // where they are, other JPEG files are copied, PNG images and embedded
    // texel arrays are converted; all new files start as temporary files.
    // Returns an empty string and sets `error` when the texture cannot be
    // found or converted.
    std::string add(const std::string& path, std::string* error);

    // Renames the temporary files to their final names; on failure `error`
    // says which, and nothing is left behind.
    bool commit(std::string* error);
    // Files this store wrote (after commit), relative to the scene folder.
    const std::vector<std::string>& written() const { return final_names; }

private:
    std::string unique_name(const std::string& stem);
    std::string find_file(const std::string& path) const;

    const aiScene* scene;
    std::string model_dir, scene_dir, prefix;
    std::map<std::string, std::string> done;  // source (file or "*N") -> scene-relative name
    std::vector<std::string> temp_paths, final_names;
    bool committed = false;
};

// Decodes a PNG image (from a file or memory) into 8-bit RGB rows, top row
// first; transparent parts are composed onto black. Returns an empty string or
// what went wrong.
std::string decode_png(const unsigned char* data, std::size_t size, std::vector<unsigned char>* rgb,
                       unsigned* width, unsigned* height);
