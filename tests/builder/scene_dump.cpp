// Loads a scene description with the parser and the scene builder, then prints
// the resulting model one line per object and one indented line per graph
// node. Tests compare its output; it exits as the loading code does on errors.
//   scene_dump FILE [WIDTH HEIGHT]
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "scene/camera.h"
#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/texture.h"
#include "scene/transformations.h"
#include "sdl/scenebuilder.h"
#include "sdl/sdlparser.h"

namespace {

// Null references, such as a shape without a texture, print as "-", so every shape line keeps the
// same four fields.
std::string name_of(const NamedObject* o) { return o ? o->name : "-"; }

// Each dynamic_cast that matches appends its kind and fields; intensity and color follow for every
// light, whatever its kind.
void print_light(const Light* l) {
    std::cout << "light " << l->name << " " << l->light_id << " ";
    if (auto* d = dynamic_cast<const DirectionalLight*>(l)) std::cout << "directional " << d->direction;
    if (auto* p = dynamic_cast<const PointLight*>(l)) std::cout << "point " << p->position;
    if (auto* s = dynamic_cast<const SpotLight*>(l))
        std::cout << "spot " << s->position << " " << s->direction << " " << s->angle;
    std::cout << " intensity " << l->intensity << " color " << l->color << "\n";
}

// A geometry of a kind not tested here prints only its name; for a triangle set only the list
// sizes are printed, so an empty mesh prints zeros.
void print_geometry(const Geometry* g) {
    std::cout << "geometry " << g->name << " ";
    if (auto* s = dynamic_cast<const Sphere*>(g)) std::cout << "sphere " << s->radius;
    if (auto* c = dynamic_cast<const Cylinder*>(g))
        std::cout << "cylinder " << c->radius << " " << c->height << " " << c->capped;
    if (auto* c = dynamic_cast<const Cone*>(g))
        std::cout << "cone " << c->radius << " " << c->height << " " << c->capped;
    if (auto* t = dynamic_cast<const Torus*>(g)) std::cout << "torus " << t->innerRadius << " " << t->outerRadius;
    if (auto* t = dynamic_cast<const Teapot*>(g)) std::cout << "teapot " << t->size;
    if (auto* m = dynamic_cast<const IndexedTriangleSet*>(g))
        std::cout << "triangles " << m->coordinateIndices.size() << " vertices "
                  << m->coordinates.size() << " normals " << m->normals.size() << " texcoords "
                  << m->textureCoordinates.size() << " smooth " << m->smooth;
    std::cout << "\n";
}

void print_material(const Material* m) {
    std::cout << "material " << m->name << " ";
    if (auto* d = dynamic_cast<const DiffuseMaterial*>(m)) std::cout << "diffuse " << d->color;
    if (auto* p = dynamic_cast<const PhongMaterial*>(m)) std::cout << "phong " << p->color << " " << p->shininess;
    if (auto* t = dynamic_cast<const TransparentMaterial*>(m))
        std::cout << "transparent " << t->color << " " << t->density << " " << t->refraction;
    // A combined material prints the names of its two parts and their weights, not the parts' own
    // fields.
    if (auto* c = dynamic_cast<const LinearCombinedMaterial*>(m))
        std::cout << "combined " << c->material1->name << " " << c->weight1 << " "
                  << c->material2->name << " " << c->weight2;
    std::cout << "\n";
}

// Width, height and components are those stored in the texture, which can differ from the file's
// size (300 by 200 prints as 256x128x3 in the tests); environment marks the scene's environment
// texture.
void print_texture(const Texture* t) {
    std::cout << "texture " << t->name << " " << t->width << "x" << t->height << "x"
              << t->components << (t->environment ? " environment" : "") << "\n";
}

// Indents two spaces per level and recurses in child order; Shape nodes can have children too, and
// texture2 is printed as the bump map.
void print_node(const SceneGraphNode* n, int depth) {
    std::cout << std::string(2 * depth, ' ');
    if (auto* t = dynamic_cast<const Translation*>(n)) std::cout << "translate " << t->offset;
    if (auto* r = dynamic_cast<const Rotation*>(n)) std::cout << "rotate " << r->axis << " " << r->angle;
    if (auto* s = dynamic_cast<const Scaling*>(n)) std::cout << "scale " << s->factors;
    if (auto* s = dynamic_cast<const Shape*>(n))
        std::cout << "shape " << name_of(s->geometry) << " material " << name_of(s->material)
                  << " texture " << name_of(s->texture) << " bumpmap " << name_of(s->texture2);
    std::cout << "\n";
    for (const SceneGraphNode* c : n->children) print_node(c, depth + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly FILE, or FILE with both WIDTH and HEIGHT; with FILE alone the builder gets 640 by
    // 480.
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: scene_dump FILE [WIDTH HEIGHT]\n";
        return 2;
    }
    std::string file = argv[1];
    // The tests pass "200 100", which is where the expected "size 200x100" and each camera's
    // aspect of 2 come from.
    unsigned width = argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 640;
    unsigned height = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 480;
    // The directory keeps its trailing slash, so "a/b.sdl" gives "a/" and a bare file name gives
    // ""; texture paths in the document then resolve next to it, as the expected
    // "DIR/textures/wood.jpg" shows.
    std::string::size_type slash = file.rfind('/');
    std::string directory = slash == std::string::npos ? "" : file.substr(0, slash + 1);

    std::unique_ptr<Scene> scene;
    {
        SDLParser parser;
        // The builder is owned by this block and the parser is handed only its raw pointer, so
        // both stay alive together until the block ends.
        auto builder = std::make_unique<SceneBuilder>(nullptr, width, height, directory);
        parser.add_handler(builder.get());
        parser.parse(file);
        // Print the catalogs while the builder is alive, in catalog order
        for (const Camera* c : builder->get_cameras())
            std::cout << "camera " << c->name << " position " << c->position << " look_at "
                      << c->look_at << " up " << c->up << " fovy " << c->fovy << " aspect "
                      << c->aspect << "\n";
        for (const Light* l : builder->get_lights()) print_light(l);
        for (const Geometry* g : builder->geometry.vec()) print_geometry(g);
        for (const Texture* t : builder->textures.vec()) print_texture(t);
        for (const Material* m : builder->materials.vec()) print_material(m);
        // The scene is taken out before the builder is destroyed at the end of the block; it is
        // null when the document has no Scene element, as the no_scene case shows.
        scene = builder->take_scene();
    }
    // The builder and parser are gone; the scene holds everything it needs
    if (!scene) {
        // Without a Scene only the catalogs have been printed, and this still counts as success.
        std::cout << "no scene\n";
        return 0;
    }
    // Active lights by name (the set itself is ordered by address)
    std::set<std::string> light_names;
    // A std::set of names sorts them and drops repeats: lights="x, z, x" prints as "lights x z".
    for (const Light* l : scene->lights) light_names.insert(l->name);
    std::cout << "scene camera " << scene->camera->name << " lights";
    for (const std::string& n : light_names) std::cout << " " << n;
    std::cout << " background " << scene->background << " size " << scene->width << "x"
              << scene->height << "\n";
    // Printed only when the flag is set, so documents without traceAllShapes="true" show nothing
    // here.
    if (scene->trace_all_shapes) std::cout << "ray tracer shows every shape\n";
    if (scene->environment) print_texture(scene->environment);
    // Top-level nodes start at depth 1 and are indented two spaces, which the search for "  shape
    // " in the tests depends on.
    for (const SceneGraphNode* c : scene->children) print_node(c, 1);
    return 0;
}
