#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include "ui/models/preview_image.h"

namespace korvane::ui {
namespace {

QByteArray Encoded(const char* format, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(0, 0, size.width() / 2, size.height(), QColor(200, 30, 30));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(QByteArray& bytes, int at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A valid small PNG whose header claims width x height: its pixel data is far too short for that.
QByteArray PngHeaderClaiming(quint32 width, quint32 height) {
  QByteArray png = Encoded("PNG", QSize(4, 4));
  // IHDR follows the 8-byte signature and the chunk's length: type at 12, width at 16, height at
  // 20, its CRC (over type and data) at 29.
  PutBigEndian(png, 16, width);
  PutBigEndian(png, 20, height);
  PutBigEndian(png, 29, Crc32(png.mid(12, 17)));
  return png;
}

TEST(PreviewImage, PicturesAreDecodedAtTheSizeTheyAreShown) {
  for (const char* format : {"PNG", "JPEG", "BMP", "TIFF"}) {
    const PreviewImage preview = DecodePreview(Encoded(format, QSize(100, 50)), QSize(474, 296));
    ASSERT_EQ(preview.status, PreviewStatus::kDecoded) << format;
    EXPECT_EQ(preview.claimedSize, QSize(100, 50)) << format;
    EXPECT_EQ(preview.image.size(), QSize(474, 296)) << format;  // stretched, as the preview draws it
    EXPECT_GT(qRed(preview.image.pixel(10, 148)), 150) << format;
    EXPECT_GT(qBlue(preview.image.pixel(460, 148)), 200) << format;
  }
}

TEST(PreviewImage, BytesThatAreNoPictureShowNothing) {
  EXPECT_EQ(DecodePreview(QByteArray("this is a text file, not a picture\n"), QSize(100, 100)).status,
            PreviewStatus::kNotAPicture);
  EXPECT_EQ(DecodePreview(QByteArray(), QSize(100, 100)).status, PreviewStatus::kNotAPicture);
  QByteArray truncated = Encoded("PNG", QSize(64, 64)).left(40);
  EXPECT_NE(DecodePreview(truncated, QSize(100, 100)).status, PreviewStatus::kDecoded);
}

TEST(PreviewImage, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  QElapsedTimer timer;
  timer.start();
  const PreviewImage preview = DecodePreview(PngHeaderClaiming(100000, 100000), QSize(474, 296));
  EXPECT_EQ(preview.status, PreviewStatus::kTooLarge);
  EXPECT_EQ(preview.claimedSize, QSize(100000, 100000));
  EXPECT_TRUE(preview.image.isNull());
  EXPECT_LT(timer.elapsed(), 2000);
  // Just under the limit the header is believed, and the broken data then fails to decode.
  EXPECT_EQ(DecodePreview(PngHeaderClaiming(8192, 8192), QSize(100, 100)).status, PreviewStatus::kNotAPicture);
}

}  // namespace
}  // namespace korvane::ui
