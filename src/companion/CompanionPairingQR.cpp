/*
 * Builds and reads the pairing URL and draws it as a QR code. payload percent-encodes both values
 * into the URL, and parse takes them back out through URLComponents. image encodes the payload
 * bytes with libqrencode at error correction H, adds a white quiet zone and maps pixels to modules
 * by sampling. Bitmap::png then writes the grey pixels through libpng into a string.
 */
#include "companion/CompanionPairingQR.h"

#include <png.h>
#include <qrencode.h>

#include <cmath>
#include <csetjmp>
#include <memory>
#include <stdexcept>

#include "platform/URLComponents.h"
#include "platform/Unicode.h"

namespace marlowick::CompanionPairingQR {

namespace {

const std::string* findValue(const std::vector<URLComponents::QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    // The first item of that name decides: one without "=" gives null, so parse rejects the URL
    // even when a later duplicate has a value.
    if (item.name == name) return item.value ? &*item.value : nullptr;
  }
  return nullptr;
}

void appendPNG(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Kept free of objects with destructors between setjmp and a longjmp out of
// libpng, which would skip them.
bool writePNG(png_structp png, png_infop info, std::string* out, png_uint_32 width, png_uint_32 height,
              png_bytepp rows) {
  // libpng reports errors by longjmp back to this point, so a failure returns false and the caller
  // still frees the structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, appendPNG, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> payload(std::string_view token, std::string_view workspaceID) {
  if (!unicode::isValidUTF8(token) || !unicode::isValidUTF8(workspaceID)) return std::nullopt;
  std::string url(scheme);
  url.append("://").append(host);
  url.append("?token=").append(URLComponents::percentEncoded(token));
  url.append("&workspaceID=").append(URLComponents::percentEncoded(workspaceID));
  return url;
}

std::optional<Pairing> parse(std::string_view text) {
  std::optional<URLComponents> url = URLComponents::parse(text);
  if (!url || url->scheme != scheme || url->host != host || !url->hasQuery) return std::nullopt;
  std::vector<URLComponents::QueryItem> items = url->queryItems();
  const std::string* token = findValue(items, "token");
  const std::string* workspaceID = findValue(items, "workspaceID");
  if (!token || !workspaceID) return std::nullopt;
  return Pairing{*token, *workspaceID};
}

std::optional<Bitmap> image(std::string_view payload, double scale) {
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  // Version 0 lets libqrencode pick the smallest symbol that fits; the unique_ptr frees the code
  // with QRcode_free on every return.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                        QR_ECLEVEL_H),
      QRcode_free);
  if (!code) return std::nullopt;

  const auto modules = static_cast<std::size_t>(code->width);
  const std::size_t edgeModules = modules + 2 * quietZoneModules;
  // Example: a 25-module code is 33 modules wide with its quiet zone, so scale 4 gives a 132-pixel
  // edge and scale 2.5 gives ceil(82.5) = 83.
  const double edge = std::ceil(static_cast<double>(edgeModules) * scale);
  if (edge < 1 || edge > static_cast<double>(maxImageEdge)) return std::nullopt;

  Bitmap bitmap;
  bitmap.width = bitmap.height = static_cast<std::size_t>(edge);
  // Starts all white, so the quiet zone and light modules need no writing.
  bitmap.pixels.assign(bitmap.width * bitmap.height, 255);
  // Each pixel takes the module under its top-left corner, so a whole scale
  // gives every module exactly `scale` pixels.
  for (std::size_t y = 0; y < bitmap.height; ++y) {
    // At scale 4, pixel rows 0 to 15 fall in quiet-zone rows 0 to 3 and are skipped.
    const auto row = static_cast<std::size_t>(static_cast<double>(y) / scale);
    if (row < quietZoneModules || row >= quietZoneModules + modules) continue;
    for (std::size_t x = 0; x < bitmap.width; ++x) {
      const auto column = static_cast<std::size_t>(static_cast<double>(x) / scale);
      if (column < quietZoneModules || column >= quietZoneModules + modules) continue;
      // Bit 0 of each module says whether it is dark.
      if (code->data[(row - quietZoneModules) * modules + (column - quietZoneModules)] & 1) {
        bitmap.pixels[y * bitmap.width + x] = 0;
      }
    }
  }
  return bitmap;
}

std::string Bitmap::png() const {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Row pointers point into pixels; the const_cast only suits libpng's non-const row type.
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + y * width);
  std::string out;
  // writePNG is skipped when either struct could not be created, and the structs are destroyed
  // before any throw.
  bool written =
      info && writePNG(png, info, &out, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), rows.data());
  png_destroy_write_struct(&png, &info);
  // A failure throws instead of returning nothing, unlike the optional results above.
  if (!written) throw std::runtime_error("The QR code image could not be encoded as PNG.");
  return out;
}

}  // namespace marlowick::CompanionPairingQR
