/*
 * Supplies what new designs are built from: layers with fresh ids, picture buffers that copies
 * share, and the random ids themselves.
 */
#include "core/design/design.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace design {

DesignLayer DesignLayer::make(std::string name, std::string color_hex, LayerMode mode,
                              double speed, double power) {
  DesignLayer layer;
  layer.id = new_id();
  layer.name = std::move(name);
  layer.color_hex = std::move(color_hex);
  layer.mode = mode;
  layer.speed = speed;
  layer.power = power;
  return layer;
}

// Each call makes new ids, so the default layers of two designs differ in id although their
// settings agree.
std::vector<DesignLayer> DesignLayer::defaults() {
  return {
      make("Cut", "#E5383B", LayerMode::line, 300, 100),
      make("Score", "#1E88E5", LayerMode::line, 1500, 40),
      make("Fill", "#F59E0B", LayerMode::fill, 3000, 30),
      make("Image", "#2E7D32", LayerMode::image, 3000, 50),
  };
}

bool TextSettings::has_fields() const { return !variables::fields(string).empty(); }

// An empty picture still owns a buffer, which lets bytes() and size() dereference it without a
// null check.
PictureBytes::PictureBytes() : buffer_(std::make_shared<const std::vector<std::uint8_t>>()) {}

PictureBytes::PictureBytes(std::vector<std::uint8_t> bytes)
    : buffer_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

std::string new_id() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is already filled.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  // Only the marked bits are replaced: 0xAB here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC variant

  constexpr char digits[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(digits[bytes[i] >> 4]);
    id.push_back(digits[bytes[i] & 0x0F]);
  }
  return id;
}

}  // namespace design
