// Ray intersection of a cylinder in its own space, as the preview draws it:
// the tube of `radius` around the z axis from z = 0 to z = height, closed by
// two discs when capped.
#pragma once

#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/rayhit.h"

// Fills the record with the nearest hit beyond the smallest ray parameter,
// as the other shapes do (point, normal, distance and u, v only when the
// record asks for details). Returns whether there is one.
bool hit_cylinder(const Cylinder& cylinder, RayHit& h);

// A box holding the whole cylinder.
BBox cylinder_bounds(const Cylinder& cylinder);
