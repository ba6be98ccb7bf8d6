// Ray intersection of a torus in its own space, as the preview draws it: a
// tube of radius innerRadius round the circle of radius outerRadius about the
// z axis in the plane z = 0.
#pragma once

#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/rayhit.h"

// Fills the record with the nearest hit beyond the smallest ray parameter,
// as the other shapes do (point, normal, distance and u, v only when the
// record asks for details). Returns whether there is one. The quartic is
// solved exactly, in double precision: grazing rays and rays from inside
// the tube lose too many digits in single precision.
bool hit_torus(const Torus& torus, RayHit& h);

// A box holding the whole torus.
BBox torus_bounds(const Torus& torus);
