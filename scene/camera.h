// Cameras: eye point, look-at point and up vector, with the navigation moves
// of the interactive viewer.
#pragma once

#include "scene/cgmath.h"
#include "scene/namedobject.h"

class Camera;

// Sets up a drawing API's projection and view from a camera. The model knows
// nothing of OpenGL: the viewer's renderer implements this.
class CameraRenderer {
public:
    virtual ~CameraRenderer() = default;
    // Projection (fovy, aspect, near 0.1, far 100) and look-at view.
    virtual void set_view(const Camera* camera) = 0;
    // Marker of the look-at point with three axis segments.
    virtual void draw_axis(const Camera* camera) = 0;
};

class Camera : public NamedObject {
public:
    using vec3 = cgmath::Vec<3, float>;

    // The look-at point is the point of the viewing line nearest to the origin.
    Camera(const std::string& name, const vec3& position, const vec3& direction, const vec3& up,
           float fovy, float aspect);

    void gl_code(CameraRenderer* r) const { r->set_view(this); }
    void gl_axis(CameraRenderer* r) const { r->draw_axis(this); }

    // Navigation; distances in scene units, angles in radians.
    void forward(float d);
    void strafe(float d);
    void pitch(float a);
    void yaw(float a);
    void zoom(float f);
    void orbit_h(float a);
    void orbit_v(float a);

    vec3 position;
    vec3 look_at;
    vec3 up;
    float fovy;    // vertical field of view, degrees
    float aspect;  // width / height
};
