#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "companion/CompanionPairingQR.h"
#include "platform/Crypto.h"
#include "platform/Subprocess.h"

namespace marlowick {
namespace {

namespace QR = CompanionPairingQR;

// Letters, digits, '-' and '_' only, so the token appears in the URL unescaped.
const std::string kToken = "mwq_" + std::string(40, 'A') + "b-_";
const std::string kWorkspace = "ws_Team-1_x";

TEST(CompanionPairingQR, PayloadReadsAsTheContractSaysAndParsesBack) {
  std::optional<std::string> url = QR::payload(kToken, kWorkspace);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "marlowick://pair?token=" + kToken + "&workspaceID=" + kWorkspace);
  EXPECT_EQ(QR::parse(*url), (QR::Pairing{kToken, kWorkspace}));
}

TEST(CompanionPairingQR, ValuesThatNeedEscapingSurviveTheRoundTrip) {
  // Every one of these characters, including both UTF-8 bytes of the accented letter, is
  // percent-encoded; an empty workspace ID is still written.
  const std::string odd = "a&b=c d/é?#%";
  std::optional<std::string> url = QR::payload(odd, "");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "marlowick://pair?token=a%26b%3Dc%20d%2F%C3%A9%3F%23%25&workspaceID=");
  EXPECT_EQ(QR::parse(*url), (QR::Pairing{odd, ""}));
  // Invalid UTF-8 gets no payload at all.
  EXPECT_FALSE(QR::payload("\xff", kWorkspace));
}

TEST(CompanionPairingQR, ParseTakesTheFirstItemsAndRefusesOtherURLs) {
  struct Case {
    std::string url;
    std::optional<QR::Pairing> expected;
  };
  // The first occurrence of each key wins, and key order does not matter. A path after pair and
  // unknown items are ignored, an empty value is accepted, '+' stays literal and %5F decodes.
  // Scheme and host are case-sensitive and the // is required. A missing key, a key without '=',
  // or a bad escape is refused, even when a later token item has a value.
  const Case cases[] = {
      {"marlowick://pair?workspaceID=ws_1&token=mwq_1", QR::Pairing{"mwq_1", "ws_1"}},
      {"marlowick://pair?token=mwq_1&token=mwq_2&workspaceID=ws_1&workspaceID=ws_2", QR::Pairing{"mwq_1", "ws_1"}},
      {"marlowick://pair/some/path?x=1&token=&workspaceID=ws_1", QR::Pairing{"", "ws_1"}},
      {"marlowick://pair?token=mwq%5F1&workspaceID=ws+1", QR::Pairing{"mwq_1", "ws+1"}},
      {"MARLOWICK://pair?token=mwq_1&workspaceID=ws_1", std::nullopt},
      {"marlowick://Pair?token=mwq_1&workspaceID=ws_1", std::nullopt},
      {"marlowick://join?token=mwq_1&workspaceID=ws_1", std::nullopt},
      {"marlowick:pair?token=mwq_1&workspaceID=ws_1", std::nullopt},
      {"marlowick://pair", std::nullopt},
      {"marlowick://pair?", std::nullopt},
      {"marlowick://pair?token=mwq_1", std::nullopt},
      {"marlowick://pair?workspaceID=ws_1", std::nullopt},
      {"marlowick://pair?token&workspaceID=ws_1", std::nullopt},
      {"marlowick://pair?token&token=mwq_1&workspaceID=ws_1", std::nullopt},
      {"marlowick://pair?token=mwq_1&workspaceID=ws_%zz", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QR::parse(c.url), c.expected) << c.url;
}

std::filesystem::path writeTemporary(const std::string& bytes) {
  // A fresh UUID in the name keeps separate runs from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("marlowick-qr-" + crypto::newUUID() + ".png");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Debian's zbar-tools, which scripts/deps installs: a QR reader we did not write.
std::string decodeWithZbar(const QR::Bitmap& bitmap) {
  auto path = writeTemporary(bitmap.png());
  platform::Subprocess::Options options;
  options.output = platform::Subprocess::Output::pipe;
  // --raw prints only the decoded text and -q drops the summary lines, so the output is the
  // payload plus the newline stripped below.
  auto result = platform::Subprocess::run("/usr/bin/zbarimg", {"--raw", "-q", path.string()}, options);
  std::filesystem::remove(path);
  EXPECT_TRUE(result.succeeded()) << "zbarimg exit " << result.exitStatus;
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result.output;
}

TEST(CompanionPairingQR, ARealReaderDecodesTheImageToThePayload) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/zbarimg")) << "scripts/deps installs zbar-tools";
  const std::string url = *QR::payload(kToken, kWorkspace);
  // A fractional scale is tried alongside whole ones.
  for (double scale : {3.0, 10.0, 4.5}) {
    std::optional<QR::Bitmap> bitmap = QR::image(url, scale);
    ASSERT_TRUE(bitmap) << scale;
    EXPECT_EQ(decodeWithZbar(*bitmap), url) << scale;
  }
}

TEST(CompanionPairingQR, TheScaleMultipliesTheEdgeWithinItsBounds) {
  const std::string url = *QR::payload(kToken, kWorkspace);
  std::optional<QR::Bitmap> one = QR::image(url, 1);
  std::optional<QR::Bitmap> ten = QR::image(url, 10);
  ASSERT_TRUE(one && ten);
  EXPECT_EQ(one->width, one->height);
  EXPECT_EQ(ten->width, 10 * one->width);
  EXPECT_EQ(ten->height, 10 * one->height);
  ASSERT_EQ(ten->pixels.size(), ten->width * ten->height);
  // The quiet zone stays light; each module is a solid 10 by 10 block.
  const std::size_t zone = QR::quietZoneModules * 10;
  EXPECT_EQ(ten->at(zone - 1, zone - 1), 255);
  for (std::size_t y = 0; y < 10; ++y) {
    for (std::size_t x = 0; x < 10; ++x) EXPECT_EQ(ten->at(zone + x, zone + y), 0);  // a finder pattern's corner
  }

  const double edge = static_cast<double>(one->width);
  // The scale that makes the edge exactly maxImageEdge is accepted; half a step more, zero,
  // negative, NaN, infinity and a huge value are not.
  EXPECT_TRUE(QR::image(url, static_cast<double>(QR::maxImageEdge) / edge));
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     static_cast<double>(QR::maxImageEdge) / edge + 0.5, 1e300}) {
    EXPECT_FALSE(QR::image(url, bad)) << bad;
  }
}

// 4000 bytes is beyond the capacity of any QR version, so no bitmap is produced.
TEST(CompanionPairingQR, APayloadTooLongForAnyCodeHasNoImage) { EXPECT_FALSE(QR::image(std::string(4000, 'x'), 1)); }

}  // namespace
}  // namespace marlowick
