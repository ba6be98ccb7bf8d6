#include "raytrace/torushit.h"

#include <algorithm>
#include <cmath>

#include "raytrace/hitlimits.h"

using Vec3f = cgmath::Vec<3, float>;

namespace {

struct D3 {
    double x, y, z;
};
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 scaled(const D3& a, double s) { return D3{a.x * s, a.y * s, a.z * s}; }
// a + s b
D3 along(const D3& a, const D3& b, double s) {
    return D3{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z};
}

// Value of the polynomial c[0] + c[1] x + ... + c[n] x^n.
double eval(const double* c, int n, double x) {
    double v = c[n];
    for (int i = n; i-- > 0;) v = v * x + c[i];
    return v;
}

// The root of c (degree n) in [lo, hi], where it changes sign once: Newton's
// steps kept inside the bracket, halving it when a step would leave it.
double refine(const double* c, int n, double lo, double hi, double flo) {
    double d[4];
    for (int i = 1; i <= n; ++i) d[i - 1] = i * c[i];
    double x = 0.5 * (lo + hi);
    for (int it = 0; it < 100; ++it) {
        double f = eval(c, n, x);
        if (f == 0) return x;
        if ((f < 0) == (flo < 0)) lo = x;
        else hi = x;
        double df = eval(d, n - 1, x);
        double next = df != 0 ? x - f / df : lo;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - x) <= 1e-15 * std::max(1.0, std::fabs(x)) || hi - lo <= 0) return next;
        x = next;
    }
    return x;
}

// The real roots of c (degree n, 1 to 4, c[n] != 0) in [lo, hi], ascending,
// into roots; returns their number. Between neighbouring roots of the
// derivative the polynomial is monotone, so each stretch holds at most one
// root, found where the sign changes. Double roots where the curve only
// touches zero are missed unless hit exactly: rays that touch a surface
// without crossing it.
int roots_in(const double* c, int n, double lo, double hi, double* roots) {
    if (n == 1) {
        double x = -c[0] / c[1];
        if (x >= lo && x <= hi) {
            roots[0] = x;
            return 1;
        }
        return 0;
    }
    double d[4];
    for (int i = 1; i <= n; ++i) d[i - 1] = i * c[i];
    double ends[6];
    int m = 0;
    ends[m++] = lo;
    double crit[4];
    int k = roots_in(d, n - 1, lo, hi, crit);
    for (int i = 0; i < k; ++i) ends[m++] = crit[i];
    ends[m++] = hi;
    int count = 0;
    double f0 = eval(c, n, ends[0]);
    if (f0 == 0) roots[count++] = ends[0];
    for (int i = 0; i + 1 < m; ++i) {
        double f1 = eval(c, n, ends[i + 1]);
        if (f1 == 0) {
            if (count == 0 || roots[count - 1] != ends[i + 1]) roots[count++] = ends[i + 1];
        } else if (f0 != 0 && (f0 < 0) != (f1 < 0)) {
            roots[count++] = refine(c, n, ends[i], ends[i + 1], f0);
        }
        f0 = f1;
    }
    return count;
}

}  // namespace

bool hit_torus(const Torus& torus, RayHit& h) {
    const double R = std::fabs(double(torus.outerRadius)), r = std::fabs(double(torus.innerRadius));
    const D3 o{h.origin[0], h.origin[1], h.origin[2]};
    const D3 dir{h.direction[0], h.direction[1], h.direction[2]};
    const double len = std::sqrt(dot(dir, dir));
    if (!(len > 0) || !(r > 0)) return false;
    const D3 d = scaled(dir, 1 / len);

    // Only where the ray crosses the sphere round the torus can it meet it;
    // starting there keeps the coefficients small for rays from far away
    const double B = R + r;
    double b = dot(o, d), c = dot(o, o) - B * B;
    double disc = b * b - c;
    if (!(disc >= 0)) return false;
    double root = std::sqrt(disc);
    double s_near = -b - root, s_far = root - b;
    if (s_far < 0) return false;
    const double s0 = std::max(s_near, 0.0);
    const D3 q = along(o, d, s0);

    // (|p|^2 + R^2 - r^2)^2 = 4 R^2 (x^2 + y^2) with p = q + s d, |d| = 1
    const double m = dot(q, d);
    const double k = dot(q, q) + R * R - r * r;
    const double R4 = 4 * R * R;
    double coef[5];
    coef[4] = 1;
    coef[3] = 4 * m;
    coef[2] = 4 * m * m + 2 * k - R4 * (d.x * d.x + d.y * d.y);
    coef[1] = 4 * m * k - 2 * R4 * (q.x * d.x + q.y * d.y);
    coef[0] = k * k - R4 * (q.x * q.x + q.y * q.y);

    // Round no circle (R = 0) the quartic is the square of the sphere's
    // quadratic: its roots are double and never change its sign
    int degree = 4;
    if (R == 0) {
        degree = 2;
        coef[0] = dot(q, q) - r * r;
        coef[1] = 2 * m;
        coef[2] = 1;
    }
    double roots[4];
    int n = roots_in(coef, degree, 0, s_far - s0 + 1e-9 * B, roots);
    double t = -1;
    for (int i = 0; i < n; ++i) {
        double tt = (s0 + roots[i]) / len;
        if (tt > RAY_T_MIN) {
            t = tt;
            break;
        }
    }
    if (t < 0) return false;

    // The normal points from the nearest point of the core circle; where the
    // hit lies on the axis (a spindle torus) it points along the axis
    const D3 p = along(q, d, t * len - s0);
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    D3 nv = rho > 0 ? D3{p.x - R * p.x / rho, p.y - R * p.y / rho, p.z} : D3{0, 0, p.z};
    double nlen = std::sqrt(dot(nv, nv));
    if (!(nlen > 0)) nv = D3{0, 0, 1}, nlen = 1;
    nv = scaled(nv, 1 / nlen);

    h.t = float(t);
    h.outside = dot(nv, d) < 0;
    if (h.details) {
        const D3 w = along(o, dir, t);
        h.point = Vec3f(float(w.x), float(w.y), float(w.z));
        h.distance = h.t * cgmath::length(h.direction);
        h.normal = Vec3f(float(nv.x), float(nv.y), float(nv.z));
        // u once round the z axis from +x, v once round the tube from the outside
        const double two_pi = 6.283185307179586;
        double phi = std::atan2(p.y, p.x);
        double theta = std::atan2(p.z, rho - R);
        h.u = float((phi >= 0 ? phi : phi + two_pi) / two_pi);
        h.v = float((theta >= 0 ? theta : theta + two_pi) / two_pi);
    }
    h.hit = true;
    return true;
}

BBox torus_bounds(const Torus& torus) {
    const float r = std::fabs(torus.innerRadius), B = std::fabs(torus.outerRadius) + r;
    return BBox(Vec3f(-B, -B, -r), Vec3f(B, B, r));
}
