// Small fixed-size vector and quaternion templates that the whole scene model
// rests on. Everything is single precision; Vec<3,int> carries triangle indices.
#pragma once

#include <cmath>
#include <cstddef>
#include <ostream>
#include <type_traits>

namespace cgmath {

template <std::size_t N, typename T>
struct Vec {
    T v[N];

    Vec() : v{} {}

    // One value per component: Vec<3,float>(1, 2, 3).
    template <typename... Args,
              typename = std::enable_if_t<sizeof...(Args) == N &&
                                          (std::is_arithmetic_v<Args> && ...)>>
    Vec(Args... args) : v{static_cast<T>(args)...} {}

    // One pointer per component, each value copied in order.
    template <typename... Ptrs,
              typename = std::enable_if_t<sizeof...(Ptrs) == N &&
                                          (std::is_convertible_v<Ptrs, const T*> && ...)>,
              typename = void>
    Vec(Ptrs... ptrs) : v{*static_cast<const T*>(ptrs)...} {}

    Vec(const Vec&) = default;
    Vec& operator=(const Vec&) = default;

    void zero() {
        for (std::size_t i = 0; i < N; ++i) v[i] = T(0);
    }

    T& operator[](std::size_t i) { return v[i]; }
    const T& operator[](std::size_t i) const { return v[i]; }

    T dot(const Vec& o) const {
        T s = T(0);
        for (std::size_t i = 0; i < N; ++i) s += v[i] * o.v[i];
        return s;
    }

    Vec operator+(const Vec& o) const {
        Vec r;
        for (std::size_t i = 0; i < N; ++i) r.v[i] = v[i] + o.v[i];
        return r;
    }
    Vec operator-(const Vec& o) const {
        Vec r;
        for (std::size_t i = 0; i < N; ++i) r.v[i] = v[i] - o.v[i];
        return r;
    }
    // Flips the sign of every component, so 0 becomes -0.
    Vec operator-() const {
        Vec r;
        for (std::size_t i = 0; i < N; ++i) r.v[i] = -v[i];
        return r;
    }
    Vec& operator+=(const Vec& o) {
        for (std::size_t i = 0; i < N; ++i) v[i] += o.v[i];
        return *this;
    }
    Vec& operator-=(const Vec& o) {
        for (std::size_t i = 0; i < N; ++i) v[i] -= o.v[i];
        return *this;
    }

    bool operator==(const Vec& o) const {
        for (std::size_t i = 0; i < N; ++i)
            if (!(v[i] == o.v[i])) return false;
        return true;
    }
    bool operator!=(const Vec& o) const { return !(*this == o); }
};

template <std::size_t N, typename T>
Vec<N, T> operator*(float s, const Vec<N, T>& a) {
    Vec<N, T> r;
    for (std::size_t i = 0; i < N; ++i) r.v[i] = s * a.v[i];
    return r;
}

template <typename T>
Vec<3, T> Vec_Cross(const Vec<3, T>& a, const Vec<3, T>& b) {
    return Vec<3, T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                     a[0] * b[1] - a[1] * b[0]);
}

// Length as sqrt of the dot product with itself.
template <std::size_t N>
inline float length(const Vec<N, float>& a) {
    return std::sqrt(a.dot(a));
}

// Multiplication by 1/length; a zero vector is not guarded (non-finite result).
template <std::size_t N>
inline Vec<N, float> normalize(const Vec<N, float>& a) {
    return (1.0f / std::sqrt(a.dot(a))) * a;
}

template <std::size_t N, typename T>
std::ostream& operator<<(std::ostream& os, const Vec<N, T>& a) {
    os << '(';
    for (std::size_t i = 0; i < N; ++i) os << (i ? ", " : "") << a[i];
    return os << ')';
}

template <typename T>
struct Quat {
    T x = 0, y = 0, z = 0, w = 1;  // vector part first, scalar last

    // Rotation quaternion for `angle` radians about `axis` (any length). The
    // half angle is negated, so a positive angle turns clockwise about the axis.
    void set(const Vec<3, T>& axis, T angle) {
        T h = angle * T(-0.5);
        T s = std::sin(h) / std::sqrt(axis.dot(axis));
        x = axis[0] * s;
        y = axis[1] * s;
        z = axis[2] * s;
        w = std::cos(h);
    }
};

using Vec2f = Vec<2, float>;
using Vec3f = Vec<3, float>;
using Vec4f = Vec<4, float>;
using Vec3i = Vec<3, int>;

}  // namespace cgmath

// v turned by a rotation quaternion prepared with Quat::set: the same floats as
// rotate_v(v, axis, angle) with the axis and angle it was set from.
cgmath::Vec<3, float> rotate_v(const cgmath::Vec<3, float>& v, const cgmath::Quat<float>& q);

// v rotated by `angle` about the line through the origin along `axis`:
// the vector part of q (v,0) q*.
cgmath::Vec<3, float> rotate_v(cgmath::Vec<3, float> v, cgmath::Vec<3, float> axis,
                               float angle);

// The same rotation about the line through `centre`.
cgmath::Vec<3, float> rotate(cgmath::Vec<3, float> point, cgmath::Vec<3, float> centre,
                             cgmath::Vec<3, float> axis, float angle);
