// The window's pictures in the formats it is designed for: the background a 640 x 480 BMP at
// 8 bits per pixel with 65 colours, rows bottom-up, 307,514 bytes; the icon an ICO of a 32 x 32
// and a 16 x 16 image at 4 bits per pixel, 1,078 bytes.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> read_asset(const char* name) {
  std::ifstream in(std::string(PROBIX_VIEWER_ASSETS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(Assets, BackgroundBitmap) {
  const std::vector<unsigned char> bmp = read_asset("background.bmp");
  ASSERT_EQ(bmp.size(), 307514u);
  EXPECT_EQ(std::memcmp(bmp.data(), "BM", 2), 0);
  EXPECT_EQ(le32(bmp, 2), 307514u);             // file size
  EXPECT_EQ(le32(bmp, 10), 14u + 40 + 65 * 4);  // pixels follow the colour table
  EXPECT_EQ(le32(bmp, 14), 40u);                // BITMAPINFOHEADER
  EXPECT_EQ(static_cast<std::int32_t>(le32(bmp, 18)), 640);
  EXPECT_EQ(static_cast<std::int32_t>(le32(bmp, 22)), 480);  // positive: bottom-up
  EXPECT_EQ(le16(bmp, 28), 8);                               // bits per pixel
  EXPECT_EQ(le32(bmp, 30), 0u);                              // BI_RGB, uncompressed
  EXPECT_EQ(le32(bmp, 46), 65u);                             // colours used

  const QImage image(QStringLiteral(":/probix/background.bmp"));
  EXPECT_EQ(image.size(), QSize(640, 480));
  EXPECT_EQ(image.colorCount(), 65);
}

TEST(Assets, IconOfTwoSixteenColourImages) {
  const std::vector<unsigned char> ico = read_asset("probix.ico");
  ASSERT_EQ(ico.size(), 1078u);
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);  // icon
  ASSERT_EQ(le16(ico, 4), 2);
  const int sizes[] = {32, 16};
  for (int i = 0; i < 2; ++i) {
    const size_t entry = 6 + 16 * static_cast<size_t>(i);
    EXPECT_EQ(ico[entry], sizes[i]);
    EXPECT_EQ(ico[entry + 1], sizes[i]);
    EXPECT_EQ(ico[entry + 2], 16);  // colours
    EXPECT_EQ(le16(ico, entry + 6), 4);
    const size_t image = le32(ico, entry + 12);
    EXPECT_EQ(image + le32(ico, entry + 8), i == 0 ? le32(ico, 6 + 16 + 12) : ico.size());
    EXPECT_EQ(le32(ico, image + 4), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(le16(ico, image + 14), 4);  // bits per pixel of the image itself
  }

  QImageReader reader(QStringLiteral(":/probix/probix.ico"));
  EXPECT_EQ(reader.imageCount(), 2);
  const QImage first = reader.read();
  EXPECT_EQ(first.size(), QSize(32, 32));
  EXPECT_TRUE(first.hasAlphaChannel());  // the mask leaves the corners clear
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);
}

}  // namespace
