#pragma once

#include "scene/cgmath.h"

// A ray: origin and direction. The direction need not be of unit length, and
// range limits travel separately.
struct Ray {
    cgmath::Vec<3, float> origin;
    cgmath::Vec<3, float> direction;
};
