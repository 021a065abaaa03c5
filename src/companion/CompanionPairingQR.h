#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick {

// The pairing URL that a phone scans to join this computer's workspace, and
// its QR code: marlowick://pair?token=<token>&workspaceID=<workspace ID>.
// The URL form is the contract with the phone app.
namespace CompanionPairingQR {

inline constexpr std::string_view scheme = "marlowick";
inline constexpr std::string_view host = "pair";

struct Pairing {
  std::string token;
  std::string workspaceID;
  bool operator==(const Pairing&) const = default;
};

// An 8-bit grey bitmap, row by row, 0 black and 255 white.
struct Bitmap {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
  // The bitmap as a PNG file's bytes.
  std::string png() const;
};

// The QR code's modules and quiet zone, one pixel each, at scale 1.
inline constexpr std::size_t quietZoneModules = 4;
// No image is made with an edge longer than this, whatever the scale asks.
inline constexpr std::size_t maxImageEdge = 4096;

// The values are not validated; each is percent-encoded where it holds more
// than unreserved URL characters (the relay's never do). Nothing when a value
// is not UTF-8.
std::optional<std::string> payload(std::string_view token, std::string_view workspaceID);

// The first "token" and "workspaceID" items of a pairing URL, percent-decoded
// and not validated; nothing when the scheme or host differ (letter case
// included), an item is missing or has no "=".
std::optional<Pairing> parse(std::string_view url);

// The payload's UTF-8 bytes as a QR code (byte mode, error correction H),
// every module `scale` pixels wide. Nothing when the code cannot hold the
// payload, or the scale is not a positive number or makes the image wider
// than maxImageEdge.
std::optional<Bitmap> image(std::string_view payload, double scale);

}  // namespace CompanionPairingQR
}  // namespace marlowick
