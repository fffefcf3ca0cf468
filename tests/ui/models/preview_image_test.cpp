#include "ui/models/preview_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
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
  // At the limit the header is believed, and the broken data then fails to decode; one pixel more a
  // side is refused.
  EXPECT_EQ(DecodePreview(PngHeaderClaiming(5016, 5016), QSize(100, 100)).status, PreviewStatus::kNotAPicture);
  EXPECT_EQ(DecodePreview(PngHeaderClaiming(5017, 5017), QSize(100, 100)).status, PreviewStatus::kTooLarge);
  EXPECT_EQ(DecodePreview(PngHeaderClaiming(8192, 8192), QSize(100, 100)).status, PreviewStatus::kTooLarge);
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
      // Progressive, coefficients of 6600 x 6600 x 3 (261 MB).
      {"progressive_6600x6600.jpg", PreviewStatus::kTooLarge, QSize(6600, 6600)},
      {"png_100000x100000.png", PreviewStatus::kTooLarge, QSize(100000, 100000)},
      {"gif_65535x65535.gif", PreviewStatus::kTooLarge, QSize(65535, 65535)},
      {"tiff_100000x100000.tif", PreviewStatus::kTooLarge, QSize(100000, 100000)},
      {"webp_16384x16384.webp", PreviewStatus::kTooLarge, QSize(16384, 16384)},
      // WebP of 36 megapixels; lossless needs the picture twice, the decoder's own copy and the one
      // it delivers. The decoder does not tell an animation's size: its canvas header does.
      {"webp_lossless_6000x6000.webp", PreviewStatus::kTooLarge, QSize(6000, 6000)},
      {"webp_animated_lossless_6000x6000.webp", PreviewStatus::kTooLarge, QSize(6000, 6000)},
      {"webp_lossy_6000x6000.webp", PreviewStatus::kTooLarge, QSize(6000, 6000)},
      // The bitmap decoder itself refuses a header this large.
      {"bmp_100000x100000.bmp", PreviewStatus::kNotAPicture, QSize()},
      // Small files of 8000 x 8000 pictures, which decoders make whole (244 MB each) before the
      // first pixel: a GIF of 35 bytes, a bitmap of 100, a run-length coded one of 1.2 KB, a TIFF of
      // deflated zeros (its one strip another 183 MB).
      {"gif_8000x8000.gif", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"bmp_8000x8000.bmp", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"bmp_rle8_8000x8000.bmp", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"tiff_8000x8000_deflated.tif", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      // Within the pixel limit, but its one strip unpacks to 1 GB beside it.
      {"tiff_4000x4000_64_samples.tif", PreviewStatus::kTooLarge, QSize(4000, 4000)},
      // Icon files: each picture's own header tells its size (the directory says 256). The largest is
      // judged, also when a small one comes first.
      {"ico_50x8000x8000_bitmaps.ico", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"ico_30x8000x8000_pngs.ico", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"ico_16_and_8000x8000.ico", PreviewStatus::kTooLarge, QSize(8000, 8000)},
      {"gif_5017x5017.gif", PreviewStatus::kTooLarge, QSize(5017, 5017)},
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
  // sequential one whose components share their scan (decoded straight at the shown size).
  for (const char* name : {"progressive_4720x4720.jpg", "baseline_8000x8000.jpg"}) {
    const PreviewImage preview = DecodePreview(Picture(name), QSize(474, 296));
    EXPECT_EQ(preview.status, PreviewStatus::kDecoded) << name;
    EXPECT_EQ(preview.image.size(), QSize(474, 296)) << name;
  }
}

// Pictures at the pixel limit, or within it, still show, and so do photos of the usual sizes.
TEST(PreviewImage, PicturesWithinTheLimitsStillShow) {
  struct Case {
    const char* name;
    QSize claimed;
  };
  const Case cases[] = {
      {"gif_5016x5016.gif", QSize(5016, 5016)},
      {"png_6000x4000.png", QSize(6000, 4000)},
      // A multi-page TIFF shows its first page, whatever the later ones claim.
      {"tiff_two_pages_64_then_8000.tif", QSize(64, 64)},
  };
  for (const Case& c : cases) {
    const PreviewImage preview = DecodePreview(Picture(c.name), QSize(474, 296));
    ASSERT_EQ(preview.status, PreviewStatus::kDecoded) << c.name;
    EXPECT_EQ(preview.claimedSize, c.claimed) << c.name;
    EXPECT_EQ(preview.image.size(), QSize(474, 296)) << c.name;
  }
  // A 24-megapixel photo as a camera writes it: a sequential JPEG, decoded at the shown size.
  const PreviewImage photo = DecodePreview(Encoded("JPEG", QSize(6000, 4000)), QSize(474, 296));
  ASSERT_EQ(photo.status, PreviewStatus::kDecoded);
  EXPECT_EQ(photo.claimedSize, QSize(6000, 4000));
  EXPECT_EQ(photo.image.size(), QSize(474, 296));
  EXPECT_GT(qRed(photo.image.pixel(10, 148)), 150);
  EXPECT_GT(qBlue(photo.image.pixel(460, 148)), 200);
}

// An icon file of a 16 x 16 red picture and a 48 x 48 blue one: the blue one shows.
TEST(PreviewImage, AnIconShowsItsLargestPicture) {
  const auto flat = [](QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
  };
  const QByteArray small = flat(QSize(16, 16), Qt::red);
  const QByteArray large = flat(QSize(48, 48), Qt::blue);
  QByteArray icon("\0\0\1\0\2\0", 6);
  const auto put = [&icon](quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) icon += char(value >> (8 * i));
  };
  quint32 offset = 6 + 2 * 16;
  for (const auto& [side, data] : {std::pair{16, small}, std::pair{48, large}}) {
    icon += char(side);
    icon += char(side);
    put(0, 2);
    put(1, 2);
    put(32, 2);
    put(quint32(data.size()), 4);
    put(offset, 4);
    offset += quint32(data.size());
  }
  icon += small + large;
  const PreviewImage preview = DecodePreview(icon, QSize(100, 100));
  ASSERT_EQ(preview.status, PreviewStatus::kDecoded);
  EXPECT_EQ(preview.claimedSize, QSize(48, 48));
  EXPECT_EQ(preview.image.size(), QSize(100, 100));
  EXPECT_EQ(preview.image.pixelColor(50, 50), QColor(Qt::blue));
}

// A picture that says it is to be shown turned: decoded at the shown size turned back, then turned,
// so it fills the preview the right way up.
TEST(PreviewImage, ATurnedPictureIsTurnedAfterScaling) {
  QImage image(QSize(100, 50), QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter painter(&image);
  painter.fillRect(0, 0, 50, 50, QColor(200, 30, 30));  // the left half red
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "TIFF");
  ASSERT_TRUE(writer.supportsOption(QImageIOHandler::ImageTransformation));
  writer.setTransformation(QImageIOHandler::TransformationRotate90);
  ASSERT_TRUE(writer.write(image));
  const PreviewImage preview = DecodePreview(bytes, QSize(474, 296));
  ASSERT_EQ(preview.status, PreviewStatus::kDecoded);
  EXPECT_EQ(preview.image.size(), QSize(474, 296));
  // Turned a quarter clockwise, the left half is the top half.
  EXPECT_GT(qRed(preview.image.pixel(237, 20)), 150);
  EXPECT_GT(qBlue(preview.image.pixel(237, 275)), 200);
}

TEST(PreviewImage, AnAbandonedDecodeEndsWithoutAPicture) {
  const std::atomic<bool> abandon{true};
  for (const char* name : {"progressive_64x48.jpg", "progressive_4720x4720.jpg"}) {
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
