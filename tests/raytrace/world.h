// Small scenes built in code for the ray tracer's tests.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "scene/camera.h"
#include "scene/lightsources.h"
#include "scene/materials.h"
#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/texture.h"
#include "scene/transformations.h"

using V2 = cgmath::Vec<2, float>;
using V3 = cgmath::Vec<3, float>;
using I3 = cgmath::Vec<3, int>;

// A scene that owns everything added to it. The camera sits at (0, 0, 10)
// looking at the origin with +y up and a 90 degree field of view.
struct World {
    explicit World(unsigned w = 4, unsigned h = 4, V3 background = V3(0.25f, 0.5f, 0.75f)) {
        auto cam = std::make_unique<Camera>("cam", V3(0, 0, 10), V3(0, 0, -1), V3(0, 1, 0), 90.0f,
                                            float(w) / float(h));
        camera = cam.get();
        scene = std::make_unique<Scene>(camera, std::vector<const Light*>{}, background, w, h,
                                        nullptr);
        scene->own(std::move(cam));
    }

    // A named object owned by the scene.
    template <typename T, typename... Args>
    T* make(Args&&... args) {
        auto p = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = p.get();
        scene->own(std::unique_ptr<NamedObject>(std::move(p)));
        return raw;
    }

    // A graph node under `parent` (the scene when null), owned by the scene.
    template <typename T, typename... Args>
    T* node(SceneGraphNode* parent, Args&&... args) {
        auto p = std::make_unique<T>(parent ? parent : scene.get(), std::forward<Args>(args)...);
        T* raw = p.get();
        scene->own(std::unique_ptr<SceneGraphNode>(std::move(p)));
        return raw;
    }

    Shape* shape(SceneGraphNode* parent, const Geometry* g, const Material* m,
                 const Texture* t = nullptr, const Texture* bump = nullptr) {
        return node<Shape>(parent, g, m, t, bump);
    }

    template <typename L, typename... Args>
    L* light(Args&&... args) {
        L* l = make<L>(std::forward<Args>(args)...);
        scene->lights.insert(l);
        return l;
    }

    // A square in the plane z = `z` facing +z, from -s to s in x and y.
    IndexedTriangleSet* square(float s, float z) {
        return make<IndexedTriangleSet>(
            "square", std::vector<V3>{V3(-s, -s, z), V3(s, -s, z), V3(s, s, z), V3(-s, s, z)},
            std::vector<V3>{}, std::vector<V2>{}, std::vector<I3>{I3(0, 1, 2), I3(0, 2, 3)},
            std::vector<I3>{}, std::vector<I3>{}, false);
    }

    std::unique_ptr<Scene> scene;
    Camera* camera;
};
