#include "ui/models/preview_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <vector>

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

// The pictures of tests/fixtures/make_hostile_pictures.py.
QByteArray Picture(const char* name) {
  QFile file(QStringLiteral(KORVANE_FIXTURE_SOURCE_DIR "/pictures/") + QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

std::span<const std::uint8_t> Span(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

TEST(PreviewImage, HostilePicturesAreRefusedBeforeTheyAreDecoded) {
  struct Case {
    const char* name;
    PreviewStatus status;
    QSize claimed;
  };
  const Case cases[] = {
      // Progressive: the decoder would hold 30000 x 30000 x 3 coefficients of two bytes (5.4 GB).
      {"progressive_30000x30000.jpg", PreviewStatus::kTooLarge, QSize(30000, 30000)},
      {"progressive_65000x64000.jpg", PreviewStatus::kTooLarge, QSize(65000, 64000)},
      {"progressive_20000x20000_500_scans.jpg", PreviewStatus::kTooLarge, QSize(20000, 20000)},
      // Sequential: every block is decoded even at an eighth of the size.
      {"baseline_30000x30000.jpg", PreviewStatus::kTooLarge, QSize(30000, 30000)},
      // Sequential whose components come in scans of their own: held whole, like a progressive one.
      {"sequential_8000x8000_separate_scans.jpg", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"png_100000x100000.png", PreviewStatus::kTooLarge, QSize(100000, 100000)},
      {"gif_65535x65535.gif", PreviewStatus::kTooLarge, QSize(65535, 65535)},
      {"tiff_100000x100000.tif", PreviewStatus::kTooLarge, QSize(100000, 100000)},
      {"webp_16384x16384.webp", PreviewStatus::kTooLarge, QSize(16384, 16384)},
      // Lossless WebP needs the picture twice, the decoder's own copy and the one it delivers; lossy
      // once (this one has no data, so it is no picture).
      {"webp_lossless_6000x6000.webp", PreviewStatus::kTooLarge, QSize(6000, 6000)},
      {"webp_animated_lossless_6000x6000.webp", PreviewStatus::kTooLarge, QSize(6000, 6000)},
      {"webp_lossy_6000x6000.webp", PreviewStatus::kNotAPicture, QSize(6000, 6000)},
      // The bitmap decoder itself refuses a header this large.
      {"bmp_100000x100000.bmp", PreviewStatus::kNotAPicture, QSize()},
  };
  for (const Case& c : cases) {
    const PreviewImage preview = DecodePreview(Picture(c.name), QSize(474, 296));
    EXPECT_EQ(preview.status, c.status) << c.name;
    EXPECT_EQ(preview.claimedSize, c.claimed) << c.name;
    EXPECT_TRUE(preview.image.isNull()) << c.name;
  }
}

TEST(PreviewImage, JpegsWithinTheLimitStillDecode) {
  // Every scan whole: flat red.
  const PreviewImage whole = DecodePreview(Picture("progressive_64x48.jpg"), QSize(474, 296));
  ASSERT_EQ(whole.status, PreviewStatus::kDecoded);
  EXPECT_EQ(whole.image.size(), QSize(474, 296));
  for (const QPoint at : {QPoint(0, 0), QPoint(473, 295)}) {
    const QColor colour = whole.image.pixelColor(at);
    EXPECT_NEAR(colour.red(), 200, 12);
    EXPECT_NEAR(colour.green(), 30, 12);
    EXPECT_NEAR(colour.blue(), 30, 12);
  }
  // Cut short, so mostly grey, but decoded: just under the limit progressive, and a large
  // sequential one whose components share their scan.
  for (const char* name : {"progressive_6600x6600.jpg", "baseline_8000x8000.jpg"}) {
    const PreviewImage preview = DecodePreview(Picture(name), QSize(474, 296));
    EXPECT_EQ(preview.status, PreviewStatus::kDecoded) << name;
    EXPECT_EQ(preview.image.size(), QSize(474, 296)) << name;
  }
}

TEST(PreviewImage, AnAbandonedDecodeEndsWithoutAPicture) {
  const std::atomic<bool> abandon{true};
  for (const char* name : {"progressive_64x48.jpg", "progressive_6600x6600.jpg"}) {
    EXPECT_EQ(DecodePreview(Picture(name), QSize(474, 296), &abandon).status, PreviewStatus::kNotAPicture) << name;
  }
  const std::atomic<bool> kept{false};
  EXPECT_EQ(DecodePreview(Picture("progressive_64x48.jpg"), QSize(474, 296), &kept).status, PreviewStatus::kDecoded);
}

// A JPEG made of segments: SOI, then each (marker, payload), then whatever `tail` adds.
QByteArray Jpeg(const std::vector<std::pair<std::uint8_t, QByteArray>>& segments, const QByteArray& tail = {}) {
  QByteArray out("\xFF\xD8", 2);
  for (const auto& [marker, payload] : segments) {
    out += char(0xFF);
    out += char(marker);
    const int length = int(payload.size()) + 2;
    out += char(length >> 8);
    out += char(length & 0xFF);
    out += payload;
  }
  return out + tail;
}

// A frame header's payload: 8-bit precision, and (id, sampling) per component.
QByteArray Frame(int width, int height, const std::vector<std::pair<int, int>>& components) {
  QByteArray out;
  out += char(8);
  out += char(height >> 8);
  out += char(height & 0xFF);
  out += char(width >> 8);
  out += char(width & 0xFF);
  out += char(components.size());
  for (const auto& [id, sampling] : components) {
    out += char(id);
    out += char(sampling);
    out += char(0);
  }
  return out;
}

QByteArray Scan(const std::vector<int>& ids) {
  QByteArray out;
  out += char(ids.size());
  for (const int id : ids) {
    out += char(id);
    out += char(0);
  }
  out += QByteArray("\x00\x3F\x00", 3);
  return out;
}

TEST(PreviewImage, JpegHeadersAreReadByTheirMarkers) {
  const QByteArray yuv420 = Frame(17, 17, {{1, 0x22}, {2, 0x11}, {3, 0x11}});
  const QByteArray grey = Frame(64, 48, {{1, 0x11}});
  const QByteArray app0("JFIF\0\x01\x02", 7);
  struct Case {
    const char* what;
    QByteArray bytes;
    bool found;
    std::uint64_t blocks;
    int scans;
    bool buffered;
  };
  const Case cases[] = {
      // 4:2:0, 17 x 17: luma 3 x 3 blocks padded to 4 x 4 by its 2 x 2 sampling, chroma 2 x 2 each.
      {"4:2:0 padding", Jpeg({{0xC0, yuv420}, {0xDA, Scan({1, 2, 3})}}), true, 24, 1, false},
      {"progressive", Jpeg({{0xC2, grey}, {0xDA, Scan({1})}}), true, 48, 1, true},
      {"arithmetic progressive", Jpeg({{0xCA, grey}}), true, 48, 0, true},
      {"components in scans of their own", Jpeg({{0xC0, yuv420}, {0xDA, Scan({1})}}), true, 24, 1, true},
      // Fill bytes before a marker and stray bytes between segments are stepped over.
      {"fill bytes", QByteArray("\xFF\xD8\xFF\xFF\xFF", 5) + Jpeg({{0xC0, grey}}).mid(3), true, 48, 0, false},
      {"stray bytes", QByteArray("\xFF\xD8\x12\x34", 4) + Jpeg({{0xE0, app0}, {0xC0, grey}}).mid(2), true, 48, 0,
       false},
      // Entropy-coded data with stuffed zeros and restart markers lies between the scans.
      {"scan data",
       Jpeg({{0xC2, grey}, {0xDA, Scan({1})}},
            QByteArray("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xD7", 9) + Jpeg({{0xDA, Scan({1})}}).mid(2)),
       true, 48, 2, true},
      // DHT, JPG and DAC share the frame markers' range but are none.
      {"tables only", Jpeg({{0xC4, QByteArray(17, '\0')}, {0xCC, QByteArray(2, '\0')}}), false, 0, 0, false},
      // The frame header runs past the end of the file, or is shorter than its components.
      {"truncated frame", Jpeg({{0xC0, grey}}).left(12), false, 0, 0, false},
      {"short frame", Jpeg({{0xC0, grey.left(7)}}), false, 0, 0, false},
      {"scan before frame", Jpeg({{0xDA, Scan({1})}, {0xC0, grey}}), false, 0, 0, false},
      {"no start of image", Jpeg({{0xC0, grey}}).mid(2), false, 0, 0, false},
  };
  for (const Case& c : cases) {
    const JpegFrameInfo info = ReadJpegFrame(Span(c.bytes));
    EXPECT_EQ(info.found, c.found) << c.what;
    EXPECT_EQ(info.blocks, c.blocks) << c.what;
    EXPECT_EQ(info.scans, c.scans) << c.what;
    if (c.found) {
      EXPECT_EQ(info.WholeImageBuffered(), c.buffered) << c.what;
    }
  }
  // A height given later (DNL) is not decoded: nothing to show, nothing decoded.
  const QByteArray dnl = Jpeg({{0xC0, Frame(640, 0, {{1, 0x11}})}, {0xDA, Scan({1})}});
  EXPECT_EQ(ReadJpegFrame(Span(dnl)).height, 0);
  EXPECT_EQ(DecodePreview(dnl, QSize(100, 100)).status, PreviewStatus::kNotAPicture);
}

TEST(PreviewImage, ManyScansOfAJpegWithinTheSizeLimitAreCounted) {
  const JpegFrameInfo info = ReadJpegFrame(Span(Picture("progressive_20000x20000_500_scans.jpg")));
  ASSERT_TRUE(info.found);
  EXPECT_TRUE(info.progressive);
  EXPECT_EQ(info.scans, 500);
  // 2,500 x 2,500 blocks a component: the DC scan visits all three, every other scan one.
  EXPECT_EQ(info.scanBlocks, 6250000ull * (3 + 499));
}

}  // namespace
}  // namespace korvane::ui
