#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The JPEG work of USB cameras' pictures.
namespace bridge {

// Many MJPEG cameras leave out the Huffman tables, relying on the standard
// ones every decoder is meant to assume; browsers don't. Answers the picture
// with the standard tables put before its scan when it has none of its own,
// else unchanged.
std::string WithHuffmanTables(std::string_view jpeg);

// Encodes a YUYV (4:2:2, packed Y0 U Y1 V) picture as a 4:2:2 JPEG; none when
// the size doesn't fit the bytes or the encoder fails.
std::optional<std::string> EncodeYUYV(std::string_view yuyv, int width, int height, int quality);

}  // namespace bridge
