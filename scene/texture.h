// JPEG texture images, reduced to power-of-two sizes at load time, and the
// interface of the renderers that textures hand themselves to.
#pragma once

#include <string>

#include "scene/cgmath.h"
#include "scene/namedobject.h"

class Texture;

class TextureRenderer {
public:
    virtual ~TextureRenderer() = default;
    virtual void init_texture(const Texture* texture) = 0;
    virtual void start_texture(const Texture* texture) = 0;
    virtual void stop_texture(const Texture* texture) = 0;
};

class Texture : public NamedObject {
public:
    using vec3 = cgmath::Vec<3, float>;

    // Loads `file` at once. A file that cannot be opened or decoded throws
    // LoadError naming the file.
    Texture(const std::string& name, const std::string& file, bool environment);
    ~Texture() override;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void load(std::string file);

    // Colour of pixel (x, y) in 0..1; coordinates outside the image are clamped
    // to its edge. A greyscale pixel is grey; a texture without pixel storage is
    // black.
    vec3 get_pixel(int x, int y) const;
    // Bilinear sample with wrap-around at texture coordinates (u, v).
    vec3 get_color(float u, float v) const;

    void gl_init(TextureRenderer* r) const { r->init_texture(this); }
    void gl_start(TextureRenderer* r) const { r->start_texture(this); }
    void gl_stop(TextureRenderer* r) const { r->stop_texture(this); }

    int width = 0, height = 0;
    int components = 0;  // bytes per pixel: 1 (grey) or 3 (RGB)
    int format = 0;      // 0x1906 (alpha) for 1 component, 0x1907 (RGB) for 3
    int type = 0x1401;   // unsigned byte
    bool environment;
    unsigned char* data = nullptr;  // width x height x components bytes, malloc'd, owned

    // Texture object name given by a renderer that uploads the image (0: none).
    mutable unsigned int texture_id = 0;
};
