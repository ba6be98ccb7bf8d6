// What every ray-shape intersection shares.
#pragma once

// Smallest ray parameter of a hit: secondary rays must not meet the surface
// they start on.
constexpr double RAY_T_MIN = 0.00001;
