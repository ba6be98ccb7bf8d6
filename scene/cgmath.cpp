#include "scene/cgmath.h"

using cgmath::Vec;

namespace {

struct Q {
    Vec<3, float> a;
    float s;
};

// Hamilton product (a, s)(b, t) = (a x b + s b + t a, s t - a . b).
Q mul(const Q& p, const Q& q) {
    return Q{cgmath::Vec_Cross(p.a, q.a) + p.s * q.a + q.s * p.a, p.s * q.s - p.a.dot(q.a)};
}

}  // namespace

Vec<3, float> rotate_v(Vec<3, float> v, Vec<3, float> axis, float angle) {
    cgmath::Quat<float> q;
    q.set(axis, angle);
    return rotate_v(v, q);
}

Vec<3, float> rotate_v(const Vec<3, float>& v, const cgmath::Quat<float>& q) {
    Q qq{Vec<3, float>(q.x, q.y, q.z), q.w};
    Q conj{Vec<3, float>(-q.x, -q.y, -q.z), q.w};
    return mul(mul(qq, Q{v, 0.0f}), conj).a;
}

Vec<3, float> rotate(Vec<3, float> point, Vec<3, float> centre, Vec<3, float> axis,
                     float angle) {
    return rotate_v(point - centre, axis, angle) + centre;
}
