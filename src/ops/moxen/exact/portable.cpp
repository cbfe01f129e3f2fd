// The exact kernels without vector code: the library, element by element.
// The fast paths are never on at this level; these complete the level set.
#include <cmath>
#include <cstring>

#define MOXEN_LEVEL portable
#include "levels/level.hpp"
#include "exact/lanes.hpp"

namespace tarnik::moxen::exact {
namespace {

template <class T>
inline T at(const char *data, int64_t stride, std::size_t i) noexcept
{
    T value;
    std::memcpy(&value, data + int64_t(i) * stride, sizeof value);
    return value;
}

}  // namespace

double MOXEN_LEVEL_NAME(squares_sum)(const char *data, int64_t stride, std::size_t n) noexcept
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s = add_in_order(s, library_square(std::fabs(at<double>(data, stride, i))));
    return s;
}

double MOXEN_LEVEL_NAME(moduli_sum)(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double h = library_modulus(at<Py_complex>(data, stride, i));
        s = add_in_order(s, squared ? library_square(h) : std::fabs(h));
    }
    return s;
}

void MOXEN_LEVEL_NAME(moduli)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = library_modulus(at<Py_complex>(data, stride, i));
}

void MOXEN_LEVEL_NAME(squares)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = library_square(std::fabs(at<double>(data, stride, i)));
}

}  // namespace tarnik::moxen::exact
