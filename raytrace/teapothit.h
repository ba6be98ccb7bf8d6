// Ray intersection of the teapot in its own space, as the preview draws it
// (glutSolidTeapot): Newell's teapot of Bezier patches, cut into triangles,
// standing on +y with the spout towards +x; at size 1 it reaches from
// x = -1.5 (the handle) to 1.72 (the spout), from y = -0.75 (the bottom) to
// 0.825 (the lid's knob) and from z = -1 to 1.
#pragma once

#include "scene/mesh.h"
#include "scene/objects.h"
#include "scene/rayhit.h"

// The patch data: control point numbers (from 1) of each patch, four rows of
// four, and the control points, in the teapot's own frame (z up).
namespace teapot_data {
extern const int PATCHES[32][16];
extern const float POINTS[306][3];
}  // namespace teapot_data

// Fills the record with the nearest hit, as the other shapes do (point,
// normal, distance and u, v only when the record asks for details); with
// `below` >= 0, a shadow query for [0, below) that may stop at any blocker.
// Returns whether there is a hit.
bool hit_teapot(const Teapot& teapot, RayHit& h, float below);

// A box holding the whole teapot.
BBox teapot_bounds(const Teapot& teapot);

// The teapot of size 1 as triangles with the patches' own normals and their
// u, v as texture coordinates; built on first use, shared by every thread.
const IndexedTriangleSet& teapot_triangles();
