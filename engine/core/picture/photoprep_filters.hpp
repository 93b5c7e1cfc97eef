#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The filters of photo preparation on planes of 32-bit grey values. Each reads
// its input and returns a new plane; none changes its input or clamps unless
// it says so.
namespace photoprep {

// Grey values row after row, 0 black to 1 white nominally but not held
// there. The exact sizes are the sizes before rounding: a picture's pixel
// sizes, or a shrunk plane's unrounded ones. Holds width × height values,
// both sides at least 1.
struct Plane {
  std::vector<float> values;
  std::uint64_t width = 1;
  std::uint64_t height = 1;
  double exact_width = 1;
  double exact_height = 1;

  // The same sizes with `f` applied to every value.
  template <class F>
  Plane map(F f) const {
    Plane out = *this;
    for (float& v : out.values) v = f(v);
    return out;
  }
  friend bool operator==(const Plane&, const Plane&) = default;
};

// A plane of the given sizes, every value 0, the exact sizes the pixel ones.
Plane blank(std::uint64_t width, std::uint64_t height);

// The value cut toward zero to the precision of a 16-bit float (the 13 lowest
// fraction bits cleared); the exponent range isn't limited.
float half(float value);

// Stretched so that the darkest and the lightest `fraction` of a sample of at
// most 256 pixels a side fall outside 0..1, then clamped; a plane whose tones
// span 0.02 or less comes back unchanged.
Plane levels(const Plane& plane, double fraction);

// Scaled down by 0 < factor < 1: 2 × 2 means while the factor is below 0.5,
// then bilinear.
Plane shrink(const Plane& plane, double factor);

// Filtered by the kernel along the rows, then along the columns, the edge
// values repeated. An empty kernel gives zeros.
Plane convolve(const Plane& plane, std::span<const float> kernel);

// Blurred by a Gaussian of `sigma` pixels: an exact kernel up to sigma 24,
// three running box blurs above.
Plane gaussian(const Plane& plane, double sigma);

// A running box of 2·radius + 1 samples along every row, then every column,
// the end samples repeated past the ends.
std::vector<float> box_blur(std::span<const float> values, std::uint64_t width, std::uint64_t height,
                            std::uint64_t radius);

// (v − blurred v) · amount + v; not clamped.
Plane unsharp(const Plane& plane, double sigma, double amount);

// The colour dodge of the base by the blend: base / (1 − blend), at most 1; 0
// where the base is 0 or less. As many values as both hold; the rest are 0.
Plane dodge(std::span<const float> blend, const Plane& base);

}  // namespace photoprep
