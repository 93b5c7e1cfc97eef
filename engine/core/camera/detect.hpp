#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/camera/fit.hpp"
#include "core/camera/model.hpp"
#include "core/camera/pictures.hpp"

namespace camera {

// What became darker between a picture before the burn and one after it;
// `threshold` is raised to the pictures' own noise level.
std::variant<std::vector<Blob>, CameraCalibrationError> dots(const GrayImage& before,
                                                             const GrayImage& after,
                                                             std::int32_t threshold);

// Dark, compact spots on a light surround in one picture.
std::vector<Blob> dots_on_card(const GrayImage& image);

enum class Along : std::uint8_t { rows, columns };

// The running maximum over radius pixels either side along each row or
// column, clipped to the picture; linear whatever the radius.
std::vector<std::uint8_t> sliding_max(std::span<const std::uint8_t> pixels, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t radius, Along along);

}  // namespace camera
