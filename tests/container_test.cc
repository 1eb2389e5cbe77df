// Container framing: base128 numbers, the header section, WriteSection, the
// verbatim container and the container reader's framing rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dec/container_reader.h"
#include "dec/decoder.h"
#include "format/container_format.h"
#include "enc/encoder.h"
#include "enc/header_section.h"
#include "enc/metadata_section.h"
#include "enc/quant_section.h"
#include "enc/structure_section.h"
#include "jpeg/jpeg_parser.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

using testing::MetadataContent;
using testing::StructureContent;
using testing::QuantContent;

using Bytes = std::vector<uint8_t>;

// Joins byte strings in order, so that a test can build a container from a valid head and a few
// hand-written bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Six bytes in all, which is why offsets into containers in these tests start from 6.
const Bytes kSignature(kContainerSignature, kContainerSignature + 6);
// One 8x8 component.
const Bytes kHeader8x8 = {0x12, 0x08, 0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00};

// Sets only what the header section is made from: the size and the sampling factors, horizontal
// first. Ids, tables and coefficients keep their defaults, so the result is no image to compress.
JpegImage ImageWithComponents(int width, int height,
                              std::vector<std::pair<int, int>> factors) {
  JpegImage image;
  image.width = width;
  image.height = height;
  for (auto f : factors) {
    JpegFrameComponent c;
    c.h_samp_factor = f.first;
    c.v_samp_factor = f.second;
    image.components.push_back(c);
  }
  return image;
}

// Values on both sides of the points where another byte is needed: 7 bits per byte, low group
// first, bit 7 set on all but the last. 300 is 2 x 128 + 44, so it becomes 0x2C | 0x80 = 0xAC,
// then 0x02.
TEST(Base128Test, MinimalAndPaddedForms) {
  struct Case {
    uint64_t value;
    Bytes minimal;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {1000, {0xE8, 0x07}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base128Length(c.value), c.minimal.size()) << c.value;
    // The fill differs from the expected bytes at each place compared, so a byte that PutBase128
    // skipped would show.
    Bytes out(16, 0xEE);
    size_t pos = 0;
    PutBase128(c.value, out.data(), &pos);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + pos), c.minimal) << c.value;
    // And the reader takes it back.
    uint32_t value = 0;
    size_t rpos = 0;
    ASSERT_TRUE(ReadBase128(c.minimal.data(), c.minimal.size(), &rpos, &value));
    EXPECT_EQ(value, c.value);
    // The reader must stop right behind the number, since the section content starts there.
    EXPECT_EQ(rpos, c.minimal.size());
  }
  Bytes out(8, 0xEE);
  // The padded form keeps the continuation bit on every byte but the last, so 5 in three bytes is
  // 85 80 00 and reads back as 5. WriteSection relies on this to fill in a size field of fixed
  // width.
  PutBase128Padded(5, 3, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x85, 0x80, 0x00}));
  // At exactly the minimal width, padded and minimal forms are the same.
  PutBase128Padded(300, 2, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0xAC, 0x02}));
  // Five bytes carry 35 bits, enough for any 32-bit value; the last one holds the top 4 bits.
  PutBase128Padded(0xFFFFFFFFu, 5, out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(Base128Test, ReaderLimits) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint32_t value;
  };
  // Byte number k, counted from 0, adds its low 7 bits at position 7k. In the case ending in 0x10
  // the set bit lands at 28 + 4 = 32, outside the result, so the value is 0 and the read still
  // succeeds.
  const Case cases[] = {
      // Redundant continuation bytes up to 9 in all.
      {{0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 5},
      {{0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0},
      // Bits above 32 fall off: the fifth byte keeps its low 4 bits.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFFu},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, true, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, true, 0},
      // Cut off by the end.
      {{0x80}, false, 0},
      {{}, false, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    uint32_t value = 0;
    EXPECT_EQ(ReadBase128(c.bytes.data(), c.bytes.size(), &pos, &value), c.ok)
        << c.bytes.size();
    // The value is compared only after a success; what a failed read leaves in it is not part of
    // the contract tested here.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  // A section length must be followed by that many bytes.
  const Bytes three = {0x03, 1, 2, 3};
  size_t pos = 0;
  uint32_t value = 0;
  // The length byte says 3 and exactly 3 bytes follow, so the section may end flush with the data.
  EXPECT_TRUE(ReadSectionLength(three.data(), three.size(), &pos, &value));
  pos = 0;
  // The same bytes with the end one earlier: 2 bytes are left for a length of 3.
  EXPECT_FALSE(ReadSectionLength(three.data(), 3, &pos, &value));
  // The largest 32-bit length with nothing behind it. A bound check done in 32 bits would wrap, 5
  // + 0xFFFFFFFF giving 4, and let it through.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  pos = 0;
  EXPECT_FALSE(ReadSectionLength(huge.data(), huge.size(), &pos, &value));
}

TEST(HeaderSectionTest, Vectors) {
  struct Case {
    JpegImage image;
    Bytes section;
  };
  // In the second case 640 is 5 x 128 + 0, written 80 05, and 480 is 3 x 128 + 96, written E0 03.
  // The 0x18 field holds the component count less one, here 2. The 0x20 field holds the factors
  // less one, so 2x2 gives 0x11 in the low byte and the 1x1 components add only zeros above it.
  const Case cases[] = {
      {ImageWithComponents(8, 8, {{1, 1}}), kHeader8x8},
      {ImageWithComponents(640, 480, {{2, 2}, {1, 1}, {1, 1}}),
       {0x12, 0x0A, 0x08, 0x80, 0x05, 0x10, 0xE0, 0x03, 0x18, 0x02, 0x20, 0x11}},
  };
  for (const Case& c : cases) {
    Bytes buffer(64, 0);
    // Starts where the signature would end, to check that the section is appended at pos and not
    // written at the front.
    size_t pos = 6;
    ASSERT_TRUE(WriteHeaderSection(c.image, buffer.size(), buffer.data(), &pos));
    EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.begin() + pos), c.section);
  }
}

TEST(HeaderSectionTest, Refusals) {
  uint8_t out[64];
  size_t size = 0;
  EXPECT_FALSE(WriteHeaderFields(ImageWithComponents(0, 8, {{1, 1}}), out, &size));
  EXPECT_FALSE(WriteHeaderFields(ImageWithComponents(8, 0, {{1, 1}}), out, &size));
  EXPECT_FALSE(WriteHeaderFields(ImageWithComponents(8, 8, {}), out, &size));
  // The count less one has two bits in the header, with the storage mode above them, so 4
  // components are the most it can describe.
  EXPECT_FALSE(WriteHeaderFields(
      ImageWithComponents(8, 8, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), out,
      &size));
  // A verbatim file need not have a readable frame, so mode 1 allows width and height 0. It still
  // needs one component, as the count field cannot express none.
  JpegImage verbatim = ImageWithComponents(0, 0, {{1, 1}});
  verbatim.storage_mode = 1;
  EXPECT_TRUE(WriteHeaderFields(verbatim, out, &size));
  verbatim.components.clear();
  EXPECT_FALSE(WriteHeaderFields(verbatim, out, &size));
  // A buffer one byte short of the section is not written past.
  Bytes buffer(kHeader8x8.size() - 1, 0);
  size_t pos = 0;
  // The failed call must leave pos alone, so that the caller's position still marks the end of
  // what was written before.
  EXPECT_FALSE(WriteHeaderSection(ImageWithComponents(8, 8, {{1, 1}}),
                                  buffer.size(), buffer.data(), &pos));
  EXPECT_EQ(pos, 0u);
}

// A stand-alone content writer that shows the callback contract: *length comes in as the room
// available and goes out as the bytes written, and false means that nothing usable was written.
bool WriteFiveBytes(const JpegImage&, CompressionState*, uint8_t* out,
                    size_t* length) {
  if (*length < 5) return false;
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(i + 1);
  *length = 5;
  return true;
}

// Its size of 200 is above 127, the most that one base128 byte can express, so it tells a size
// field of width 1 from a wider one.
bool WriteTwoHundredBytes(const JpegImage&, CompressionState*, uint8_t* out,
                          size_t* length) {
  if (*length < 200) return false;
  memset(out, 7, 200);
  *length = 200;
  return true;
}

// Lets the test see that a failing callback makes WriteSection fail too.
bool FailToWrite(const JpegImage&, CompressionState*, uint8_t*, size_t*) {
  return false;
}

TEST(WriteSectionTest, ReservesThePaddedSizeField) {
  JpegImage image;
  Bytes buffer(300, 0);
  size_t pos = 0;
  // The compression state may be null here because these callbacks do not look at it. The 3 is the
  // width of the size field in bytes.
  ASSERT_TRUE(WriteSection(image, nullptr, kMetadataSection, WriteFiveBytes, 3,
                           buffer.size(), buffer.data(), &pos));
  // 1 tag byte + 3 bytes of size + 5 of content. The content starts at offset 4 although the size
  // 5 would fit one byte, as the field's width is set before the size is known.
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 9),
            (Bytes{0x1A, 0x85, 0x80, 0x00, 1, 2, 3, 4, 5}));
  pos = 0;
  EXPECT_FALSE(WriteSection(image, nullptr, kMetadataSection, FailToWrite, 3,
                            buffer.size(), buffer.data(), &pos));
  // 200 does not fit one byte: reported, refused.
  pos = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteSection(image, nullptr, kMetadataSection,
                            WriteTwoHundredBytes, 1, buffer.size(),
                            buffer.data(), &pos));
  // The text is compared whole, and it has no newline at its end.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Section 0x1a size 200 too large for 1 bytes base128 number.");
  // Width 5 takes any 32-bit size.
  pos = 0;
  ASSERT_TRUE(WriteSection(image, nullptr, kMetadataSection,
                           WriteTwoHundredBytes, 5, buffer.size(),
                           buffer.data(), &pos));
  // 200 is 1 x 128 + 72, so the first two bytes are 72 | 0x80 = 0xC8 and 1 | 0x80 = 0x81; the rest
  // is padding up to the width of 5.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6),
            (Bytes{0x1A, 0xC8, 0x81, 0x80, 0x80, 0x00}));
}

TEST(WriteSectionTest, SignatureAndVerbatimContent) {
  Bytes buffer(32, 0);
  size_t pos = 2;
  // From position 2 the six bytes end at 8, so a capacity of 7 is one short and 8 is just enough.
  // The refused call must not move pos, or the next one would start in the wrong place.
  EXPECT_FALSE(WriteSignature(7, buffer.data(), &pos));
  ASSERT_TRUE(WriteSignature(8, buffer.data(), &pos));
  EXPECT_EQ(pos, 8u);
  EXPECT_EQ(Bytes(buffer.begin() + 2, buffer.begin() + 8), kSignature);

  const Bytes file = {1, 2, 3};
  JpegImage image;
  // The image only points at the bytes, so file has to outlive its use.
  image.verbatim_jpeg = file.data();
  image.verbatim_jpeg_size = 3;
  pos = 0;
  // Needs 1 + 1 + 3 = 5 bytes of the 6 allowed.
  ASSERT_TRUE(WriteSection(image, nullptr, kVerbatimSection, WriteVerbatimContent, 1,
                           6, buffer.data(), &pos));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + pos), (Bytes{0x4A, 0x03, 1, 2, 3}));
  pos = 0;
  // One byte less than the 5 needed, so the section is refused.
  EXPECT_FALSE(WriteSection(image, nullptr, kVerbatimSection, WriteVerbatimContent, 1,
                            4, buffer.data(), &pos));
}

// A whole container for the file 1, 2, 3. Offsets 0 to 5 are the signature, 6 to 15 the header
// with width and height 0 and 0x18 = 4 (one component, mode 1 << 2), 16 is the verbatim tag, 17
// its length and 18 the first file byte. Later tests cut it at 16 and 17, so a change of layout
// must be followed there.
const Bytes kVerbatim123 = {0x0A, 0x04, 0x56, 0xCF, 0xD2, 0x50, 0x12,
                            0x08, 0x08, 0x00, 0x10, 0x00, 0x18, 0x04,
                            0x20, 0x00, 0x4A, 0x03, 0x01, 0x02, 0x03};

TEST(VerbatimContainerTest, NonJpegBytesGetTheFallbackHeader) {
  const Bytes data = {1, 2, 3};
  Bytes buffer(64, 0);
  size_t length = buffer.size();
  ::testing::internal::CaptureStderr();  // the parser's complaint
  // The data has no frame to describe, so the header falls back to size 0 and one component;
  // storing still succeeds.
  ASSERT_TRUE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(), &length));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), kVerbatim123);

  JpegImage image;
  ASSERT_EQ(DecompressJpegImage(kVerbatim123.data(), kVerbatim123.size(),
                                kDecodeAll, &image, nullptr),
            kDecodeOk);
  EXPECT_EQ(image.storage_mode, 1);
  // The header counts one component, but in mode 1 the reader creates none.
  EXPECT_TRUE(image.components.empty());
  ASSERT_EQ(image.verbatim_jpeg_size, 3u);
  EXPECT_EQ(Bytes(image.verbatim_jpeg, image.verbatim_jpeg + 3), data);
  // The image points into the container and holds no copy of the file, so the container must stay
  // alive and unchanged as long as verbatim_jpeg is used.
  EXPECT_EQ(image.verbatim_jpeg, kVerbatim123.data() + 18);
}

TEST(VerbatimContainerTest, SizeFieldAndCapacity) {
  const Bytes data(1000, 0x55);
  Bytes buffer(2000, 0);
  size_t length = buffer.size();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(), &length));
  // Signature 6, header 10, tag 1, size field 2 and the data: 1019 bytes. The size field has its
  // minimal width here: 1000 is 7 x 128 + 104, hence E8 07 at offsets 17 and 18.
  EXPECT_EQ(length, 6u + 10 + 1 + 2 + 1000);
  EXPECT_EQ(buffer[16], 0x4A);
  EXPECT_EQ(buffer[17], 0xE8);
  EXPECT_EQ(buffer[18], 0x07);
  // Room for the header but not the whole file: false, length unchanged.
  size_t short_length = 1018;
  // 1018 is one byte short of the 1019 needed. The length must survive the failure, so a caller
  // cannot take it for a written size.
  EXPECT_FALSE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(),
                                 &short_length));
  EXPECT_EQ(short_length, 1018u);
  size_t exact = 1019;
  EXPECT_TRUE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(), &exact));
  // Too small even for the 6-byte signature.
  size_t tiny = 5;
  EXPECT_FALSE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(), &tiny));
  // Signature and header take 16 bytes, so the header lacks one.
  size_t no_header = 15;
  EXPECT_FALSE(StoreJpegVerbatim(data.data(), data.size(), buffer.data(),
                                 &no_header));
  // There is plenty of room, so the refusal comes from the null input alone.
  size_t null_data = buffer.size();
  EXPECT_FALSE(StoreJpegVerbatim(nullptr, 0, buffer.data(), &null_data));
  ::testing::internal::GetCapturedStderr();
}

// Containers that the reader takes or refuses, before any section reader is
// involved.
TEST(ContainerReaderTest, FramingRules) {
  // The smallest container the reader accepts in mode 0. Most cases below append to it, so that a
  // refusal is due to the appended bytes.
  const Bytes header_only = Concat({kSignature, kHeader8x8});
  struct Case {
    const char* name;
    Bytes container;
    DecodeStatus status;
    const char* message;
  };
  // A section tag is a field number times 8 plus wire type 2, so 0x52 is field 10, which the
  // reader does not know. It skips unknown fields by their length but still holds them to the
  // framing rules: no bit 7, no other wire type, no repeat. The message is the exact text on
  // stderr; an empty one demands that the refusal is silent.
  const Case cases[] = {
      {"empty", {}, kDecodeTooShort, ""},
      {"five bytes", {0x0A, 0x04, 0x56, 0xCF, 0xD2}, kDecodeTooShort, ""},
      {"signature only", kSignature, kDecodeCorrupt, ""},
      {"bad magic", Concat({{0x0A, 0x04, 0x56, 0xCF, 0xD2, 0x51}, kHeader8x8}),
       kDecodeCorrupt, ""},
      {"header only", header_only, kDecodeOk, ""},
      {"unknown section skipped", Concat({header_only, {0x52, 0x02, 0xAA, 0xBB}}),
       kDecodeOk, ""},
      {"verbatim section skipped in mode 0",
       Concat({header_only, {0x4A, 0x01, 0x00}}), kDecodeOk, ""},
      {"length in 9 bytes",
       Concat({header_only,
               {0x52, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0xAA}}),
       kDecodeOk, ""},
      {"length in 10 bytes",
       Concat({header_only, {0x52, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                             0x80, 0x80, 0x00, 0xAA}}),
       kDecodeCorrupt, ""},
      {"section one byte short of the end",
       Concat({header_only, {0x52, 0x02, 0xAA, 0xBB, 0x52}}), kDecodeCorrupt, ""},
      {"section past the end", Concat({header_only, {0x52, 0x03, 0xAA, 0xBB}}),
       kDecodeCorrupt, ""},
      {"tag with bit 7", Concat({header_only, {0xD2, 0x00}}), kDecodeCorrupt, ""},
      {"tag of wire type 0", Concat({header_only, {0x50, 0x00}}), kDecodeCorrupt,
       ""},
      {"tag 2", Concat({header_only, {0x02, 0x00}}), kDecodeCorrupt, ""},
      {"tag at the very end", Concat({header_only, {0x52}}), kDecodeCorrupt, ""},
      {"signature again", Concat({header_only, {0x0A, 0x00}}), kDecodeCorrupt, ""},
      {"header again", Concat({header_only, kHeader8x8}), kDecodeCorrupt, ""},
      {"duplicate skipped section",
       Concat({header_only, {0x52, 0x00, 0x52, 0x00}}), kDecodeCorrupt,
       "Duplicate marker 52"},
      {"duplicate section of another unknown tag",
       Concat({header_only, {0x5A, 0x00, 0x5A, 0x00}}), kDecodeCorrupt,
       "Duplicate marker 5a"},
      {"empty quantisation section", Concat({header_only, {0x2A, 0x00}}),
       kDecodeCorrupt, ""},
      {"empty structure section", Concat({header_only, {0x22, 0x00}}),
       kDecodeCorrupt, ""},
      {"DC section before quantisation", Concat({header_only, {0x3A, 0x01, 0x00}}),
       kDecodeCorrupt, ""},
      {"AC section before DC", Concat({header_only, {0x42, 0x01, 0x00}}),
       kDecodeCorrupt, ""},
      {"verbatim container with trailing byte", Concat({kVerbatim123, {0x00}}),
       kDecodeCorrupt, ""},
      {"verbatim container cut short",
       Bytes(kVerbatim123.begin(), kVerbatim123.end() - 1), kDecodeCorrupt, ""},
      {"verbatim container without its section",
       Bytes(kVerbatim123.begin(), kVerbatim123.begin() + 16), kDecodeCorrupt, ""},
      {"verbatim container with tag only",
       Bytes(kVerbatim123.begin(), kVerbatim123.begin() + 17), kDecodeCorrupt, ""},
      {"verbatim container with another section",
       Concat({Bytes(kVerbatim123.begin(), kVerbatim123.begin() + 16),
               {0x52, 0x00}}),
       kDecodeCorrupt, ""},
      {"empty verbatim section",
       Concat({Bytes(kVerbatim123.begin(), kVerbatim123.begin() + 16),
               {0x4A, 0x00}}),
       kDecodeOk, ""},
  };
  for (const Case& c : cases) {
    JpegImage image;
    ::testing::internal::CaptureStderr();
    // An empty vector may still return a non-null pointer, so the empty case passes null
    // explicitly, with size 0.
    EXPECT_EQ(DecompressJpegImage(c.container.empty() ? nullptr : c.container.data(),
                                  c.container.size(), kDecodeAll, &image, nullptr),
              c.status)
        << c.name;
    // Also ends the capture, which has to happen before the next case starts its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
  }
}

TEST(ContainerReaderTest, HeaderOnlyGivesGeometryAndZeroCoefficients) {
  // Only signature and header. Missing coefficient sections are no error: the image then keeps
  // arrays of the right size that nothing has filled.
  const Bytes container = Concat(
      {kSignature,
       {0x12, 0x0A, 0x08, 0x80, 0x05, 0x10, 0xE0, 0x03, 0x18, 0x02, 0x20, 0x11}});
  JpegImage image;
  ASSERT_EQ(DecompressJpegImage(container.data(), container.size(), kDecodeAll,
                                &image, nullptr),
            kDecodeOk);
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
  EXPECT_EQ(image.storage_mode, 0);
  ASSERT_EQ(image.components.size(), 3u);
  EXPECT_EQ(image.h_samp_max, 2);
  EXPECT_EQ(image.v_samp_max, 2);
  // The largest factors are 2x2, so an MCU covers 16 x 16 pixels: 640 / 16 = 40 across and 480 /
  // 16 = 30 down.
  EXPECT_EQ(image.mcus_across, 40);
  EXPECT_EQ(image.mcus_down, 30);
  // Blocks follow from the MCU grid times the component's own factor: 40 x 2 = 80 across and 30 x
  // 2 = 60 down for the first component, 40 x 30 for the 1x1 ones.
  EXPECT_EQ(image.components[0].blocks_across, 80);
  EXPECT_EQ(image.components[0].block_count, 80 * 60);
  EXPECT_EQ(image.components[1].h_samp_factor, 1);
  EXPECT_EQ(image.components[1].block_count, 40 * 30);
  // 64 coefficients per block.
  EXPECT_EQ(image.components[0].coefficients.size(), 80u * 60 * 64);
  EXPECT_EQ(image.components[2].coefficients.size(), 40u * 30 * 64);

  // Header-only mode stops there and sizes nothing.
  JpegImage header;
  ASSERT_EQ(DecompressJpegImage(container.data(), container.size(),
                                kDecodeHeaderOnly, &header, nullptr),
            kDecodeOk);
  EXPECT_TRUE(header.components[0].coefficients.empty());
}

// Header fields, each case a header section content (after 0x12 and the
// length byte, which the test adds).
TEST(ContainerReaderTest, HeaderFields) {
  struct Case {
    const char* name;
    Bytes fields;
    DecodeStatus status;
    int width;
    int h_samp;
  };
  // Fields may come in any order. A width of 0 counts as not yet given, so 0 followed by 16 is
  // taken while 16 twice is a repeat. For the factor of 16, F0 01 reads as 0xF0: high nibble 15,
  // plus one, is the horizontal factor. A width of 65536 (80 80 04, or 4 x 16384) is one above the
  // largest accepted. In the grid cases 80 40 is a height of 8192, or 1024 block rows; 81 40 is
  // 8193 and needs a 1025th.
  const Case cases[] = {
      {"plain", {0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00}, kDecodeOk, 8, 1},
      {"height first", {0x10, 0x08, 0x08, 0x09, 0x18, 0x00, 0x20, 0x00}, kDecodeOk,
       9, 1},
      {"width 0 then 16",
       {0x08, 0x00, 0x08, 0x10, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00}, kDecodeOk, 16,
       1},
      {"width 16 twice",
       {0x08, 0x10, 0x08, 0x10, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"unknown varint field skipped",
       {0x28, 0xFF, 0x01, 0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeOk, 8, 1},
      {"unknown length-delimited field skipped",
       {0x2A, 0x02, 0xAA, 0xBB, 0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeOk, 8, 1},
      {"field of wire type 1", {0x09, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"field tag 0", {0x00, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"factor 16", {0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0xF0, 0x01},
       kDecodeOk, 8, 16},
      {"subsampling 255 counts as absent",
       {0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0xFF, 0x01}, kDecodeCorrupt, 0, 0},
      {"no subsampling", {0x08, 0x08, 0x10, 0x08, 0x18, 0x00}, kDecodeCorrupt, 0, 0},
      {"no components_and_mode", {0x08, 0x08, 0x10, 0x08, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"width 0", {0x08, 0x00, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00}, kDecodeCorrupt,
       0, 0},
      {"width 65536", {0x08, 0x80, 0x80, 0x04, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"width 65535", {0x08, 0xFF, 0xFF, 0x03, 0x10, 0x08, 0x18, 0x00, 0x20, 0x00},
       kDecodeOk, 65535, 1},
      {"storage mode 2", {0x08, 0x08, 0x10, 0x08, 0x18, 0x08, 0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      // 2048 x 1024 blocks is exactly the limit; one more row is too many.
      {"grid at the limit", {0x08, 0x80, 0x80, 0x01, 0x10, 0x80, 0x40, 0x18, 0x00,
                             0x20, 0x00},
       kDecodeOk, 16384, 1},
      {"grid over the limit", {0x08, 0x80, 0x80, 0x01, 0x10, 0x81, 0x40, 0x18, 0x00,
                               0x20, 0x00},
       kDecodeCorrupt, 0, 0},
      {"value cut off at the section end",
       {0x08, 0x08, 0x10, 0x08, 0x18, 0x00, 0x20, 0x80}, kDecodeCorrupt, 0, 0},
  };
  for (const Case& c : cases) {
    // The section length is written as one raw byte, so a case's fields must stay below 128 bytes.
    Bytes container = Concat(
        {kSignature, {0x12, static_cast<uint8_t>(c.fields.size())}, c.fields});
    JpegImage image;
    // Header-only mode checks the geometry without sizing coefficients; the case at the grid limit
    // would otherwise ask for 2^21 x 64 of them.
    ASSERT_EQ(DecompressJpegImage(container.data(), container.size(),
                                  kDecodeHeaderOnly, &image, nullptr),
              c.status)
        << c.name;
    // After a refusal the fields of the image mean nothing, so only accepted headers are compared.
    if (c.status != kDecodeOk) continue;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.components[0].h_samp_factor, c.h_samp) << c.name;
  }
  // A header section of length 0, or one whose length runs past the data.
  for (const Bytes& header : {Bytes{0x12, 0x00}, Bytes{0x12, 0x09, 0x08, 0x08}}) {
    Bytes container = Concat({kSignature, header});
    JpegImage image;
    EXPECT_EQ(DecompressJpegImage(container.data(), container.size(), kDecodeAll,
                                  &image, nullptr),
              kDecodeCorrupt);
  }
}

TEST(ContainerReaderTest, VerbatimHeaderAcceptsZeroSize) {
  // Mode 1 takes width and height 0 and creates no components, but still
  // needs the subsampling field.
  const Bytes no_subsampling = {0x0A, 0x04, 0x56, 0xCF, 0xD2, 0x50, 0x12, 0x06,
                                0x08, 0x00, 0x10, 0x00, 0x18, 0x04, 0x4A, 0x00};
  // The container above is kVerbatim123 without the 0x20 field, its header length lowered to 6 to
  // match, and with an empty verbatim section. The missing field is thus the only reason to refuse
  // it.
  JpegImage image;
  EXPECT_EQ(DecompressJpegImage(no_subsampling.data(), no_subsampling.size(),
                                kDecodeAll, &image, nullptr),
            kDecodeCorrupt);
  JpegImage mode1;
  ASSERT_EQ(DecompressJpegImage(kVerbatim123.data(), kVerbatim123.size(),
                                kDecodeHeaderOnly, &mode1, nullptr),
            kDecodeOk);
  EXPECT_EQ(mode1.storage_mode, 1);
  // Header-only mode returns before the verbatim section is looked at, so the pointer keeps its
  // null default.
  EXPECT_EQ(mode1.verbatim_jpeg, nullptr);
}

// Every valid file stored verbatim: the header describes its frame, and the
// reader hands back the very bytes.
TEST(VerbatimContainerTest, RealFiles) {
  // A missing corpus only narrows the set of files; the test still runs on the ones in the source
  // tree.
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  for (const std::string& path : testing::ValidJpegFiles()) {
    const std::string bytes = testing::ReadFileBytes(path);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    JpegImage frame;
    // The frame from a direct parse is the reference for what StoreJpegVerbatim must put in the
    // header.
    ASSERT_TRUE(ParseJpeg(data, static_cast<uint32_t>(bytes.size()),
                          kParseFrameOnly, &frame))
        << path;
    // 64 spare bytes are ample: signature 6, header at most 18 (4 components, 3-byte sizes, a
    // 5-byte subsampling code), then a tag and up to 5 bytes of size.
    Bytes buffer(bytes.size() + 64, 0);
    size_t length = buffer.size();
    ASSERT_TRUE(StoreJpegVerbatim(data, bytes.size(), buffer.data(), &length))
        << path;
    JpegImage image;
    ASSERT_EQ(DecompressJpegImage(buffer.data(), length, kDecodeAll, &image, nullptr),
              kDecodeOk)
        << path;
    EXPECT_EQ(image.width, frame.width) << path;
    EXPECT_EQ(image.height, frame.height) << path;
    ASSERT_EQ(image.verbatim_jpeg_size, bytes.size()) << path;
    // Compares contents, as verbatim_jpeg points into buffer and not at the original bytes.
    EXPECT_EQ(memcmp(image.verbatim_jpeg, bytes.data(), bytes.size()), 0) << path;
    // The header carries the frame's component count and factors.
    Bytes fields(64, 0);
    size_t size = 0;
    // The mode shares a field with the component count, so it must be set before the expected
    // fields are written or that byte would differ.
    frame.storage_mode = 1;
    ASSERT_TRUE(WriteHeaderFields(frame, fields.data(), &size));
    // The fields start at 8: 6 bytes of signature, the header tag and its one-byte length.
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.begin() + 8 + size),
              Bytes(fields.begin(), fields.begin() + size))
        << path;
  }
}

// A file whose frame header is fine but whose later segments are broken
// still gets its real frame in the header: the parse stops after SOF.
TEST(VerbatimContainerTest, BrokenFileAfterTheFrameKeepsItsFrame) {
  const std::string bytes =
      testing::ReadFileBytes(testing::TestDataDir() + "/colour_420.jpg");
  // 0xFFC0 is the baseline frame marker, so the fixture has to be a baseline file.
  size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // A JPEG segment length is big-endian and counts its own two bytes but not the marker, so the
  // SOF segment ends at sof + 2 + sof_len.
  const size_t sof_len = (static_cast<uint8_t>(bytes[sof + 2]) << 8) |
                         static_cast<uint8_t>(bytes[sof + 3]);
  std::string broken = bytes.substr(0, sof + 2 + sof_len) + "\xFF\xC4\x00\x01junk";
  JpegImage frame;
  // The expected size is taken from the intact file, not from the broken one under test.
  ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()), kParseFrameOnly,
                        &frame));
  Bytes buffer(broken.size() + 64, 0);
  size_t length = buffer.size();
  ASSERT_TRUE(StoreJpegVerbatim(reinterpret_cast<const uint8_t*>(broken.data()),
                                broken.size(), buffer.data(), &length));
  // Header content: width, height, 3 components | mode 1 << 2, and the 2x2
  // luma factor in the low byte of the subsampling code.
  Bytes expected_header = {0x12, 0x00, 0x08};
  // The second byte of expected_header is a placeholder for the section length, which is known
  // only once width and height have been encoded with their varying number of bytes.
  size_t p = 0;
  uint8_t tmp[8];
  PutBase128(frame.width, tmp, &p);
  expected_header.insert(expected_header.end(), tmp, tmp + p);
  expected_header.push_back(0x10);
  p = 0;
  PutBase128(frame.height, tmp, &p);
  expected_header.insert(expected_header.end(), tmp, tmp + p);
  // The value 0x06 is the count less one, 2, plus mode 1 << 2 = 4.
  for (uint8_t b : {0x18, 0x06, 0x20, 0x11}) expected_header.push_back(b);
  // The length leaves out the tag and the length byte itself.
  expected_header[1] = static_cast<uint8_t>(expected_header.size() - 2);
  EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.begin() + 6 + expected_header.size()),
            expected_header);
}

// Signature, header, then the sections the callbacks write, in that order,
// each with a 5-byte size field.
Bytes BuildContainer(const JpegImage& image,
                     const std::vector<std::pair<uint8_t, SectionContentWriter>>& sections,
                     size_t room) {
  // room is the caller's estimate from the file size; the extra 1 MiB covers small files, whose
  // sections can be larger than the estimate.
  Bytes buffer(room + (1 << 20), 0);
  memcpy(buffer.data(), kContainerSignature, 6);
  size_t pos = 6;
  // A failure here or in a section gives an empty vector. Callers test for that, since a built
  // container has at least its signature and header.
  if (!WriteHeaderSection(image, buffer.size(), buffer.data(), &pos)) return {};
  for (const auto& section : sections) {
    // The state is null, so only content writers that do without a compression state can be passed
    // in.
    if (!WriteSection(image, nullptr, section.first, section.second, 5,
                      buffer.size(), buffer.data(), &pos)) {
      return {};
    }
  }
  // The zero fill must go: the reader would take the next zero byte for a tag and refuse the
  // container.
  buffer.resize(pos);
  return buffer;
}

// What the JPEG syntax needs apart from coefficients. There is no histogram, DC or AC section, so
// a container made from these decodes to coefficient arrays of the right size but without the
// file's values.
const std::vector<std::pair<uint8_t, SectionContentWriter>> kSyntaxSections = {
    {kStructureSection, StructureContent},
    {kMetadataSection, MetadataContent},
    {kQuantSection, QuantContent},
};

using testing::Fnv1a64;

// Our own fixtures' syntax sections, pinned: both builds run this, so g++ and
// clang++ must write these very bytes, and a change of layout shows here.
TEST(ContainerGoldenTest, SyntaxSectionsOfOwnFixturesArePinned) {
  struct Case {
    const char* file;
    size_t size;
    uint64_t digest;
  };
  // Each row holds the container's length and its FNV-1a digest. Signature, header and the 5-byte
  // size fields are part of both, so a change in any of them alters all the rows.
  const Case cases[] = {
      {"colour_411_restart_rows.jpg", 59, 0xdb9279fe3f9ff07cull},
      {"colour_420.jpg", 56, 0x01c99b84b9a5628bull},
      {"colour_422_restart.jpg", 59, 0x5b87b5837bbea01eull},
      {"colour_440_optimized.jpg", 146, 0xa8c37b66478a37dcull},
      {"colour_444_optimized.jpg", 111, 0x0eccd28a285b2724ull},
      {"colour_444_progressive.jpg", 240, 0x15ac40f788dec74aull},
      {"colour_progressive.jpg", 217, 0xaf9297370aca9ee4ull},
      {"colour_sa_deep_restart.jpg", 329, 0xde407c4ae2029ab7ull},
      {"gray_61x37.jpg", 48, 0xa80450fca5c1f7f3ull},
      {"gray_8x8.jpg", 48, 0x54f03be444163113ull},
      {"gray_progressive_restart.jpg", 139, 0x2ec1f6feee7035e6ull},
      {"progressive_dri_after_first_scan.jpg", 222, 0x2a60c52a3a593686ull},
      {"progressive_long_correction_run.jpg", 72, 0x761b1d1470c2dac5ull},
      {"nonstandard/four_components_15x15_dense.jpg", 73, 0x76bae78511f7c8c4ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = testing::ReadFileBytes(testing::TestDataDir() + "/" + c.file);
    // An ASSERT ends the whole test, so a missing fixture stops the cases after it as well.
    ASSERT_FALSE(bytes.empty());
    JpegImage image;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &image));
    const Bytes container = BuildContainer(image, kSyntaxSections, bytes.size());
    // With this variable set, rows are printed in the form of the table above, ready to replace it
    // after an intended change of format. The checks below still run and still fail against the
    // old values.
    if (std::getenv("VORPEX_PRINT_GOLDEN") != nullptr) {
      printf("      {\"%s\", %zu, 0x%016llxull},\n", c.file, container.size(),
             static_cast<unsigned long long>(Fnv1a64(container)));
    }
    EXPECT_EQ(container.size(), c.size);
    EXPECT_EQ(Fnv1a64(container), c.digest);
  }
}

// Every valid file through the structure, metadata and quantisation
// sections of one container and back through the container reader.
TEST(ContainerReaderTest, SyntaxSectionsOfRealFiles) {
  if (testing::CorpusDir().empty()) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  for (const std::string& path : testing::ValidJpegFiles()) {
    const std::string bytes = testing::ReadFileBytes(path);
    JpegImage image;
    ASSERT_TRUE(ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()), kParseAll, &image))
        << path;
    // Twice the file size as the estimate, because syntax data can take more room in the container
    // than in the file.
    const Bytes container = BuildContainer(image, kSyntaxSections, 2 * bytes.size());
    ASSERT_FALSE(container.empty()) << path;
    JpegImage back;
    ::testing::internal::CaptureStderr();
    const DecodeStatus status = DecompressJpegImage(
        container.data(), container.size(), kDecodeAll, &back, nullptr);
    // Taken before the assertion, so that a failure can show what the reader complained about.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, kDecodeOk) << path << ": " << err;
    EXPECT_EQ(back.marker_sequence, image.marker_sequence) << path;
    EXPECT_EQ(back.gap_bytes, image.gap_bytes) << path;
    EXPECT_EQ(back.app_segments, image.app_segments) << path;
    EXPECT_EQ(back.comment_segments, image.comment_segments) << path;
    EXPECT_EQ(back.trailing_bytes, image.trailing_bytes) << path;
    // Scans and Huffman tables are compared by number only, unlike the byte strings above and the
    // quantisation tables below.
    EXPECT_EQ(back.scans.size(), image.scans.size()) << path;
    EXPECT_EQ(back.huffman_tables.size(), image.huffman_tables.size()) << path;
    // ASSERT, since the loop indexes both vectors by the same i; the same holds for the components
    // further down.
    ASSERT_EQ(back.quant_tables.size(), image.quant_tables.size()) << path;
    for (size_t i = 0; i < image.quant_tables.size(); ++i) {
      EXPECT_EQ(back.quant_tables[i].quant_values, image.quant_tables[i].quant_values)
          << path;
      EXPECT_EQ(back.quant_tables[i].precision, image.quant_tables[i].precision);
      EXPECT_EQ(back.quant_tables[i].quant_table_index,
                image.quant_tables[i].quant_table_index);
    }
    ASSERT_EQ(back.components.size(), image.components.size()) << path;
    for (size_t c = 0; c < image.components.size(); ++c) {
      EXPECT_EQ(back.components[c].id, image.components[c].id) << path;
      EXPECT_EQ(back.components[c].quant_ref, image.components[c].quant_ref) << path;
      // Only the sizes can match, as the container carries no coefficients.
      EXPECT_EQ(back.components[c].coefficients.size(),
                image.components[c].coefficients.size())
          << path;
    }
  }
}

// A small model that the reader accepts when it comes back: the marker sequence lists DHT, DQT,
// SOF0, SOS and EOI, and there is one Huffman table, one quantisation table, one component and one
// scan to go with them. The tests below spoil a single thing in a copy.
JpegImage OneComponentImage() {
  JpegImage image;
  image.width = image.height = 8;
  image.components.resize(1);
  image.components[0].id = 1;
  image.components[0].h_samp_factor = image.components[0].v_samp_factor = 1;
  image.marker_sequence = {0xC4, 0xDB, 0xC0, 0xDA, 0xD9};
  JpegHuffmanTable table;
  const StandardHuffmanTable& standard = kStandardHuffmanTables[0][1];
  for (int i = 0; i < 17; ++i) table.length_counts[i] = standard.length_counts[i];
  for (int k = 0; k < standard.symbol_count; ++k) table.symbols[k] = standard.symbols[k];
  table.ends_segment = true;
  image.huffman_tables.push_back(table);
  image.quant_tables.resize(1);
  // Any nonzero value would do; zeros are what the reader refuses in the next test.
  image.quant_tables[0].quant_values.assign(64, 16);
  JpegScan scan;
  // Takes the scan up to the last coefficient, as a baseline frame requires.
  scan.Se = 63;
  scan.scan_components.resize(1);
  image.scans.push_back(scan);
  return image;
}

// Containers whose model the JPEG writer could not write are refused after
// the section loop, though every section reads.
TEST(ContainerReaderTest, UnwritableQuantTablesAreRefused) {
  JpegImage image = OneComponentImage();
  Bytes good = BuildContainer(image, kSyntaxSections, 4096);
  ASSERT_FALSE(good.empty());
  JpegImage back;
  // The control: the unspoiled image is accepted, so the refusals that follow come from the
  // changed tables.
  ASSERT_EQ(DecompressJpegImage(good.data(), good.size(), kDecodeAll, &back, nullptr),
            kDecodeOk);

  // No quantisation section: the tables the structure section announces
  // hold only zeros.
  Bytes no_quant = BuildContainer(image, {{kStructureSection, StructureContent}}, 4096);
  JpegImage back2;
  // The marker sequence still names a DQT segment, and a table of zeros is not valid in one.
  EXPECT_EQ(DecompressJpegImage(no_quant.data(), no_quant.size(), kDecodeAll, &back2,
                                nullptr),
            kDecodeCorrupt);

  // A 16-bit table with a value of 300, its structure header claiming
  // 8-bit precision: no DQT segment can hold it.
  JpegImage wide = image;
  wide.quant_tables[0].precision = 1;
  // 300 is above 255, the most that an 8-bit table entry can hold.
  wide.quant_tables[0].quant_values[5] = 300;
  // The contradiction takes two images: this one supplies the structure section with precision 0,
  // while wide supplies the quantisation section with the value 300.
  JpegImage narrow_header = wide;
  narrow_header.quant_tables[0].precision = 0;
  Bytes mixed = BuildContainer(narrow_header, {{kStructureSection, StructureContent}},
                               4096);
  Bytes quant_only = BuildContainer(wide, {{kQuantSection, QuantContent}}, 4096);
  ASSERT_FALSE(mixed.empty());
  ASSERT_FALSE(quant_only.empty());
  // The quantisation section of the wide table after the structure
  // section, and before it: the precision then comes only afterwards.
  const size_t header_end = 6 + 2 + quant_only[7];
  // Both containers have the same 8x8 header, so one header_end fits both. It is the signature,
  // the header's tag and length byte, and the length read from offset 7.
  const Bytes quant_section(quant_only.begin() + header_end, quant_only.end());
  const Bytes structure_section(mixed.begin() + header_end, mixed.end());
  const Bytes head(mixed.begin(), mixed.begin() + header_end);
  // Neither section is wrong by itself, and whichever comes second completes the contradiction. A
  // check made only while reading the quantisation section would miss the second order, where the
  // precision is not known yet.
  for (const Bytes& container : {Concat({head, structure_section, quant_section}),
                                 Concat({head, quant_section, structure_section})}) {
    JpegImage back3;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DecompressJpegImage(container.data(), container.size(), kDecodeAll,
                                  &back3, nullptr),
              kDecodeCorrupt);
    ::testing::internal::GetCapturedStderr();
  }
  // The same table with its 16-bit header passes.
  Bytes wide_ok = BuildContainer(wide, kSyntaxSections, 4096);
  // The second control: the value 300 is fine once the precision agrees, so the refusal above is
  // due to the mismatch and not to the size of the value.
  JpegImage back4;
  EXPECT_EQ(DecompressJpegImage(wide_ok.data(), wide_ok.size(), kDecodeAll, &back4,
                                nullptr),
            kDecodeOk);
}

TEST(ContainerReaderTest, DuplicateMetadataSection) {
  // Two empty sections of a known tag, where the framing cases repeat unknown ones. The message
  // shows that the first was read without complaint and that the repeat, not the empty content, is
  // the reason for refusal.
  const Bytes container = Concat({kSignature, kHeader8x8, {0x1A, 0x00, 0x1A, 0x00}});
  JpegImage image;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DecompressJpegImage(container.data(), container.size(), kDecodeAll, &image,
                                nullptr),
            kDecodeCorrupt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Duplicate marker 1a");
}

}  // namespace
}  // namespace vorpex
