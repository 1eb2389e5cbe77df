// Metadata section: the short codes, the payload forms, the brotli paths of
// the reader and the round trip of APP/COM segments and trailing bytes.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dec/metadata_reader.h"
#include "format/container_format.h"
#include "enc/metadata_section.h"
#include "format/metadata_templates.h"
#include "format/srgb_icc_profile.h"
#include "jpeg/jpeg_image.h"
#include "tests/libjpeg_reference.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

namespace digest {

// The count must lie in 1 to 31: zero would shift the other half by 32, which is undefined for a
// 32-bit value. Md5 passes 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return x << c | x >> (32 - c); }
// Same bound on the count as Rotl. Sha256 passes constants from 2 to 25.
inline uint32_t Rotr(uint32_t x, int c) { return x >> c | x << (32 - c); }

// Two lowercase digits per byte, so the result can be compared directly with the digest literals
// in the tests.
inline std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof(buf), "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

// Message plus 0x80, zeros and the bit length (little- or big-endian).
inline std::string Pad(const uint8_t* data, size_t size, bool big_endian) {
  std::string m(reinterpret_cast<const char*>(data), size);
  // The 0x80 byte goes in before the zeros, even if the message already ends on a block boundary.
  // An empty message becomes 1 + 55 + 8 = 64 bytes; one of 56 bytes no longer leaves room for the
  // length and grows to 128.
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  // Counts the message as it came in, without the padding just added.
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) {
    // MD5 wants the low byte first (shifts 0, 8, ... 56), SHA-256 the high byte first (56, 48, ...
    // 0).
    const int shift = big_endian ? 56 - 8 * i : 8 * i;
    m += static_cast<char>((bits >> shift) & 0xFF);
  }
  return m;
}

// Pads the message, then folds one 64-byte block after another into four state words. A plain
// implementation for checking constants; the unsigned additions are meant to wrap modulo 2^32.
inline std::string Md5(const uint8_t* data, size_t size) {
  // Left-rotation amount per step; the rows are the four rounds of 16 steps.
  static const int kShift[64] = {
      7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t k[64];
  for (int i = 0; i < 64; ++i) {
    // The step constants are the integer part of |sin(i + 1)| * 2^32, with the angle in radians.
    // They are computed here instead of listed, so they rely on the precision of the library's
    // sin.
    k[i] = static_cast<uint32_t>(
        static_cast<uint64_t>(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::string m = Pad(data, size, false);
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(m.data()) + off + 4 * i;
      // Little-endian word. The top byte is widened to unsigned first, because a value of 0x80 or
      // more shifted by 24 would not fit a signed int.
      w[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        // The word index g makes each round visit the 16 words in another order: the first in
        // sequence, the second as 1, 6, 11, ..., the third as 5, 8, 11, ..., the fourth as 0, 7,
        // 14, ...
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The old d is kept because it becomes the next a. The order matters: c takes b before b
      // changes, and the sum for b still needs the old a.
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + k[i] + w[g], kShift[i]);
      a = t;
    }
    // Adding to the state, instead of replacing it, chains this block to the ones before.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  uint8_t out[16];
  // State words leave low byte first: output byte 5 is bits 8 to 15 of h[1].
  for (int i = 0; i < 16; ++i) out[i] = (h[i / 4] >> (8 * (i % 4))) & 0xFF;
  return Hex(out, 16);
}

// Same outline as Md5, but with eight state words, a 64-word message schedule and big-endian byte
// order throughout, including the length that Pad appends.
inline std::string Sha256(const uint8_t* data, size_t size) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
      0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
      0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
      0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
      0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::string m = Pad(data, size, true);
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(m.data()) + off + 4 * i;
      // Big-endian word, the reverse of the order in Md5. Again the byte that reaches bit 31 is
      // widened to unsigned first.
      w[i] = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Extends the 16 message words to 64. w[16], for example, comes from w[0], w[1], w[9] and
      // w[14], so the loop must run upwards.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Working copy of the state, v[0] to v[7] standing for the a to h of the usual description. h
    // itself must stay untouched until the block is done.
    uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    for (int i = 0; i < 64; ++i) {
      const uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
      const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      // t1 and t2 have to be complete before the shift below, since they read the old values, v[7]
      // among them, which the shift discards.
      const uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      const uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
      const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const uint32_t t2 = s0 + maj;
      // Runs from the top down so that a slot is copied before it is overwritten. Afterwards v[4]
      // holds the old v[3], to which t1 is added, and v[0] is stale until it is set.
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) h[i] += v[i];
  }
  uint8_t out[32];
  // State words leave high byte first: output byte 5 is bits 16 to 23 of h[1].
  for (int i = 0; i < 32; ++i) out[i] = (h[i / 4] >> (24 - 8 * (i % 4))) & 0xFF;
  return Hex(out, 32);
}

}  // namespace digest

// Builds a string from numbers and characters alike, keeping the low 8 bits of each value. Zero
// bytes are kept, which a plain string literal passed as a C string would cut at.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// For comparisons of binary segments, so that a failure prints readable digits.
std::string Hex(const std::string& s) {
  return digest::Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// An APP0 segment as JpegImage stores it: marker byte without the 0xFF, then the length. The
// length 0x10 counts itself but not the marker, so the string has 17 bytes. Nonzero thumbnail
// sizes change just their two bytes; no pixels are added.
std::string Jfif(int minor, int units, int x, int y, int thumb_w = 0,
                 int thumb_h = 0, int major = 1) {
  return Bytes({0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, major, minor, units,
                x >> 8, x & 0xFF, y >> 8, y & 0xFF, thumb_w, thumb_h});
}

// The sRGB profile as one APP2 segment, put together from the template constants of the code under
// test. The defaults are the form that has a short code; other chunk numbers do not.
std::string Icc(int intent, int chunk = 1, int chunks = 1) {
  std::string s(reinterpret_cast<const char*>(kIccTemplateHeader),
                kIccHeaderSize);
  s.append(reinterpret_cast<const char*>(kSrgbIccProfile), kSrgbIccProfileSize);
  // Index 15 follows the marker (1), the length (2) and "ICC_PROFILE" with its NUL (12).
  s[15] = static_cast<char>(chunk);
  s[16] = static_cast<char>(chunks);
  // This byte lies inside the profile, so it can be set only after the profile has been appended.
  s[kIccVariableByte] = static_cast<char>(intent);
  return s;
}

// 18 bytes: the marker plus the 17 that the length counts. The quality sits at index 15 and is the
// one byte that the short code 0x81 carries.
std::string Ducky(int quality) {
  return Bytes({0xEC, 0x00, 0x11, 'D', 'u', 'c', 'k', 'y', 0x00, 0x01, 0x00,
                0x04, 0x00, 0x00, 0x00, quality, 0x00, 0x00});
}

// 15 bytes: the marker plus the 14 that the length counts. The short code 0x82 carries
// flags0_high; the transform is part of the fixed template and must be 1.
std::string Adobe(int flags0_high, int transform) {
  return Bytes({0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64,
                flags0_high, 0x00, 0x00, 0x00, transform});
}

// The section content of `image`, written into a roomy buffer.
bool WriteContent(const JpegImage& image, std::string* content) {
  std::vector<uint8_t> buffer(1 << 20);
  // Goes in as the capacity and comes back as the number of bytes written, hence the assign with
  // length below.
  size_t length = buffer.size();
  if (!WriteMetadataSection(image, buffer.data(), &length)) return false;
  content->assign(reinterpret_cast<const char*>(buffer.data()), length);
  return true;
}

// The reader fills `image` without clearing it first, as OneByteSections shows with its old
// trailing bytes. Callers pass a fresh image when they want an exact comparison.
bool ReadContent(const std::string& content, JpegImage* image) {
  return ReadMetadataSection(reinterpret_cast<const uint8_t*>(content.data()),
                             content.size(), image);
}

// Decompresses a section's brotli stream with brotli alone, independent of
// the reader under test.
std::string PayloadOf(const std::string& content) {
  // Sections of zero or one byte are stored raw, with no size and no brotli stream, so the content
  // already is the payload.
  if (content.size() < 2) return content;
  size_t pos = 0;
  uint64_t declared = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(content[pos++]);
    // Base128 puts the low 7 bits first, and the top bit says that more follow: 0x80 0x40 gives 0
    // + (0x40 << 7) = 8192.
    declared |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  std::string payload(declared, '\0');
  // Passed to brotli as the room available and returned as the size produced. A stream longer than
  // declared fails the decode; a shorter one is caught by the comparison after it.
  size_t decoded = payload.size();
  EXPECT_EQ(BROTLI_DECODER_RESULT_SUCCESS,
            BrotliDecoderDecompress(
                content.size() - pos,
                reinterpret_cast<const uint8_t*>(content.data()) + pos,
                &decoded, reinterpret_cast<uint8_t*>(&payload[0])));
  EXPECT_EQ(declared, decoded);
  return payload;
}

// A section content: `declared` as base128, then brotli of `payload`.
std::string Compressed(const std::string& payload, uint64_t declared) {
  // Ten bytes hold any 64-bit value at 7 bits a byte; the resize below drops those not used.
  std::string content(10, '\0');
  size_t pos = 0;
  PutBase128(declared, reinterpret_cast<uint8_t*>(&content[0]), &pos);
  content.resize(pos);
  std::string stream(BrotliEncoderMaxCompressedSize(payload.size()) + 16, '\0');
  size_t size = stream.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      6, 18, BROTLI_MODE_GENERIC, payload.size(),
      reinterpret_cast<const uint8_t*>(payload.data()), &size,
      reinterpret_cast<uint8_t*>(&stream[0])));
  stream.resize(size);
  return content + stream;
}

// Pins the embedded profile with two independent digests, so a single changed byte in the table is
// noticed.
TEST(SrgbIccProfile, IsTheStandardProfile) {
  EXPECT_EQ("1d3fda2edb4a89ab60a23c5f7c7d81dd",
            digest::Md5(kSrgbIccProfile, kSrgbIccProfileSize));
  EXPECT_EQ("2b3aa1645779a9e634744faf9b01e9102b0c9b88fd6deced7934df86b949af7e",
            digest::Sha256(kSrgbIccProfile, kSrgbIccProfileSize));
  // The digest helpers themselves, on the empty message.
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", digest::Md5(nullptr, 0));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            digest::Sha256(nullptr, 0));
  // The size the profile declares, and the template around it.
  const uint8_t* p = kSrgbIccProfile;
  EXPECT_EQ(kSrgbIccProfileSize,
            static_cast<size_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]));
  // Bytes 4 to 7 of an ICC header name the preferred colour module.
  EXPECT_EQ("Lino", std::string(reinterpret_cast<const char*>(p) + 4, 4));
  // The OR is zero only if the four bytes all are. The profile is stored with intent 0, and the
  // short code's second byte supplies the actual one.
  EXPECT_EQ(0, p[64] | p[65] | p[66] | p[67]);  // rendering intent
  // The segment size includes the marker byte, which a JPEG length field leaves out.
  EXPECT_EQ(kIccSegmentSize - 1,
            static_cast<size_t>(kIccTemplateHeader[1] << 8 | kIccTemplateHeader[2]));
}

// The expected JFIF codes fit this layout: bit 0 is the minor version less 1, bits 1 and 2 are the
// units, the bits above are a density index. 0x0B is 1, 01, 1: index 1 (72), units 1, version
// 1.02. Near misses of a template must come back unchanged.
TEST(MetadataShortCodes, AppSegmentEntries) {
  std::string icc_changed = Icc(0);
  icc_changed[kIccVariableByte - 1] = 1;  // intent's next-to-low byte
  std::string icc_tail = Icc(0);
  icc_tail.back() ^= 1;
  std::string ducky_other_item = Ducky(85);
  // Byte 10 is fixed in the template, so another value there rules the short form out.
  ducky_other_item[10] = 2;
  std::string adobe_app0 = Adobe(0, 1);
  // The marker byte is part of the match; the right content under another APP number stays plain.
  adobe_app0[0] = static_cast<char>(0xE0);
  const std::string exif = Bytes({0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0});
  struct Case {
    const char* name;
    std::string segment;
    std::string entry;  // empty: the segment itself
  } cases[] = {
      {"jfif 1.01 units 0 1x1", Jfif(1, 0, 1, 1), Bytes({0x00})},
      {"jfif 1.02 units 1 72x72", Jfif(2, 1, 72, 72), Bytes({0x0B})},
      {"jfif 1.01 units 2 300x300", Jfif(1, 2, 300, 300), Bytes({0x3C})},
      {"jfif 1.02 units 3 240x240", Jfif(2, 3, 240, 240), Bytes({0x37})},
      {"jfif 72x96", Jfif(1, 1, 72, 96), ""},
      {"jfif density 200", Jfif(1, 1, 200, 200), ""},
      {"jfif version 1.00", Jfif(0, 1, 72, 72), ""},
      {"jfif version 1.03", Jfif(3, 1, 72, 72), ""},
      {"jfif version 2.01", Jfif(1, 1, 72, 72, 0, 0, 2), ""},
      {"jfif units 4", Jfif(1, 4, 72, 72), ""},
      {"jfif thumbnail width", Jfif(1, 0, 1, 1, 1, 0), ""},
      {"jfif thumbnail height", Jfif(1, 0, 1, 1, 0, 1), ""},
      {"jfif one byte longer", Jfif(1, 0, 1, 1) + Bytes({0}), ""},
      {"icc intent 0", Icc(0), Bytes({0x80, 0x00})},
      {"icc intent 3", Icc(3), Bytes({0x80, 0x03})},
      {"icc other intent byte", icc_changed, ""},
      {"icc last byte", icc_tail, ""},
      {"icc chunk 1 of 2", Icc(0, 1, 2), ""},
      {"ducky quality 85", Ducky(85), Bytes({0x81, 0x55})},
      {"ducky other item", ducky_other_item, ""},
      {"adobe flags 0x8000", Adobe(0x80, 1), Bytes({0x82, 0x80})},
      {"adobe transform 0", Adobe(0, 0), ""},
      {"adobe transform 2", Adobe(0, 2), ""},
      {"adobe bytes under app0", adobe_app0, ""},
      {"exif", exif, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int short_count = 0;
    const std::string entry = ShortenAppSegment(c.segment, &short_count);
    EXPECT_EQ(Hex(c.entry.empty() ? c.segment : c.entry), Hex(entry));
    // The count rises by one for a shortened segment and stays put for a plain one; the writer's
    // limit depends on it.
    EXPECT_EQ(c.entry.empty() ? 0 : 1, short_count);
  }
}

// Every code the reader can expand must shorten back to itself, so the two
// sides hold the same templates.
TEST(MetadataShortCodes, EveryCodeExpandsAndShortensBack) {
  // The end is exclusive: 0x3F is still a JFIF code, while OneByteSections expects 0x40 to be
  // refused.
  for (int code = 0; code < kJfifShortCodeEnd; ++code) {
    int short_count = 0;
    EXPECT_EQ(Bytes({code}),
              ShortenAppSegment(MakeJfifSegment(static_cast<uint8_t>(code)),
                                &short_count))
        << code;
  }
  for (int code : {kIccShortCode, kDuckyShortCode, kAdobeShortCode}) {
    // The second byte is free, so its 256 values must survive, including ones no real file would
    // use.
    for (int byte = 0; byte < 256; ++byte) {
      int short_count = 0;
      const std::string segment = MakeKnownAppSegment(
          static_cast<uint8_t>(code), static_cast<uint8_t>(byte));
      ASSERT_EQ(Bytes({code, byte}), ShortenAppSegment(segment, &short_count))
          << code << " " << byte;
    }
  }
  // The loops above would also pass if both directions shared a wrong template. Comparing with
  // segments built in this test ties the codes to actual bytes.
  EXPECT_EQ(Hex(Icc(0)), Hex(MakeKnownAppSegment(0x80, 0)));
  EXPECT_EQ(Hex(Ducky(100)), Hex(MakeKnownAppSegment(0x81, 100)));
  EXPECT_EQ(Hex(Adobe(0, 1)), Hex(MakeKnownAppSegment(0x82, 0)));
}

TEST(MetadataSection, ContentForms) {
  JpegImage empty;
  // Starts non-empty, so the check below shows that the writer reported a length of zero.
  std::string content = "x";
  ASSERT_TRUE(WriteContent(empty, &content));
  EXPECT_EQ("", content);

  JpegImage one_jfif;
  testing::AppendSpan(&one_jfif.app_segments, Jfif(1, 0, 1, 1));
  ASSERT_TRUE(WriteContent(one_jfif, &content));
  EXPECT_EQ(Bytes({0x00}), content);  // a single raw byte, no brotli

  JpegImage two_jfif = one_jfif;
  testing::AppendSpan(&two_jfif.app_segments, Jfif(2, 1, 72, 72));
  ASSERT_TRUE(WriteContent(two_jfif, &content));
  ASSERT_GT(content.size(), 1u);
  // The declared payload size, 2, fits one base128 byte. The size check before it rules out the
  // raw one-byte form.
  EXPECT_EQ(2, content[0]);
  EXPECT_EQ(Bytes({0x00, 0x0B}), PayloadOf(content));

  JpegImage trailing;
  trailing.trailing_bytes = Bytes({0xFF, 0xD9, 0x00});
  ASSERT_TRUE(WriteContent(trailing, &content));
  // Trailing bytes are entry code 0xD9 and then the bytes as they are, with no length. This is why
  // the entry has to come last.
  EXPECT_EQ(Bytes({0xD9, 0xFF, 0xD9, 0x00}), PayloadOf(content));

  // APP segments first, then COM segments, trailing bytes last, whatever
  // order the file had them in.
  JpegImage mixed;
  mixed.app_segments = testing::SpanList({Bytes({0xE1, 0x00, 0x03, 0x07}), Ducky(85)});
  // COM segments are stored from the length on, without a marker byte; the writer puts 0xFE in
  // front as the entry code.
  mixed.comment_segments =
      testing::SpanList({Bytes({0x00, 0x04, 'h', 'i'}), Bytes({0x00, 0x02})});
  mixed.trailing_bytes = "t";
  ASSERT_TRUE(WriteContent(mixed, &content));
  EXPECT_EQ(Hex(Bytes({0xE1, 0x00, 0x03, 0x07, 0x81, 0x55, 0xFE, 0x00, 0x04,
                       'h', 'i', 0xFE, 0x00, 0x02, 0xD9, 't'})),
            Hex(PayloadOf(content)));
  // An empty COM segment still takes its entry code and length bytes.
  JpegImage only_com;
  only_com.comment_segments = testing::SpanList({Bytes({0x00, 0x02})});
  ASSERT_TRUE(WriteContent(only_com, &content));
  EXPECT_EQ(Bytes({0xFE, 0x00, 0x02}), PayloadOf(content));
}

// 832 shortened segments are the most that the writer accepts. The reader has the same limit,
// tested in MetadataReader below, so what is written can be read back.
TEST(MetadataSection, ShortCodeLimit) {
  for (int count : {832, 833}) {
    JpegImage image;
    image.app_segments =
        testing::SpanList(std::vector<std::string>(count, Jfif(1, 0, 1, 1)));
    std::string content;
    ::testing::internal::CaptureStderr();
    const bool ok = WriteContent(image, &content);
    // Ends the capture, so it must run on both outcomes and before the checks.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (count == 832) {
      EXPECT_TRUE(ok);
      EXPECT_EQ("", err);
      EXPECT_EQ(std::string(832, '\0'), PayloadOf(content));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ("Too many short markers: 833", err);
    }
  }
  // Segments that are not shortened do not count.
  JpegImage image;
  // 1832 segments in total, but transform 2 has no short code, so the count stays at 832 and the
  // write succeeds.
  std::vector<std::string> apps(1000, Adobe(0, 2));
  apps.insert(apps.end(), 832, Adobe(0, 1));
  image.app_segments = testing::SpanList(apps);
  std::string content;
  EXPECT_TRUE(WriteContent(image, &content));
}

TEST(MetadataSection, BrotliFailureWhenOutOfSpace) {
  JpegImage image;
  // The length 0x42 is 66: itself plus 64 characters. With the 0xFE code the payload is 67 bytes,
  // the input size in the expected message. 67 is below 128 and takes one size byte, hence pos =
  // 1.
  testing::AppendSpan(&image.comment_segments,
                     Bytes({0x00, 0x42}) + std::string(64, 'c'));
  uint8_t buffer[4] = {};
  size_t length = sizeof(buffer);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteMetadataSection(image, buffer, &length));
  EXPECT_EQ("Brotli compression failed: input size = 67 pos = 1 len = 4",
            ::testing::internal::GetCapturedStderr());
}

// Content of one byte is parsed as the payload itself. That suits entries complete in one byte: a
// JFIF code, or 0xD9 with nothing behind it.
TEST(MetadataReader, OneByteSections) {
  std::string jfif_seg = Jfif(1, 0, 1, 1);
  struct Case {
    int byte;
    bool ok;
    std::string app;  // the one APP segment expected, if any
  } cases[] = {
      {0x00, true, jfif_seg},
      {0x3C, true, Jfif(1, 2, 300, 300)},
      {0x3F, true, Jfif(2, 3, 300, 300)},
      {0xD9, true, ""},
      {0x80, false, ""},  // the variable byte is missing
      {0x82, false, ""},
      {0xFE, false, ""},  // no length bytes
      {0xE1, false, ""},
      {0x40, false, ""},
      {0x83, false, ""},
      {0xFF, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    JpegImage image;
    // Tells two successes apart: 0xD9 replaces the trailing bytes with an empty string, while a
    // payload without that entry leaves them as they were.
    image.trailing_bytes = "old";
    EXPECT_EQ(c.ok, ReadContent(Bytes({c.byte}), &image));
    if (!c.ok) continue;
    EXPECT_TRUE(image.comment_segments.empty());
    if (c.app.empty()) {
      EXPECT_TRUE(image.app_segments.empty());
      EXPECT_EQ("", image.trailing_bytes);
    } else {
      ASSERT_EQ(1u, image.app_segments.size());
      EXPECT_EQ(Hex(c.app), Hex(std::string(image.app_segments[0])));
      EXPECT_EQ("old", image.trailing_bytes);
    }
  }
  JpegImage image;
  // Empty content is valid and means no metadata, matching what the writer produces for an empty
  // image.
  EXPECT_TRUE(ReadContent("", &image));
  EXPECT_TRUE(image.app_segments.empty());
}

// Calls the parser directly, without size field or brotli. In the case of a COM of length 2, the
// zero after it must be read as a JFIF entry, which shows that parsing resumes right behind the
// segment. After 0xD9, bytes that look like entry codes are plain data.
TEST(MetadataReader, PayloadEntries) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
    // APP strings begin with their marker byte, COM strings with their length.
    std::vector<std::string> app, com;
    std::string trailing;
  } cases[] = {
      {"app", Bytes({0xE1, 0x00, 0x04, 0xAA, 0xBB}), true,
       {Bytes({0xE1, 0x00, 0x04, 0xAA, 0xBB})}, {}, ""},
      // A cut segment could only be restored as a broken JPEG file.
      {"app cut by the end", Bytes({0xE1, 0x00, 0x10, 0xAA}), false, {}, {}, ""},
      {"com cut by the end", Bytes({0xFE, 0x00, 0x0A, 1, 2, 3, 4}), false,
       {}, {}, ""},
      {"com one byte short", Bytes({0xFE, 0x00, 0x04, 1}), false, {}, {}, ""},
      {"com exactly whole", Bytes({0xFE, 0x00, 0x04, 1, 2}), true,
       {}, {Bytes({0x00, 0x04, 1, 2})}, ""},
      {"com of length 2", Bytes({0xFE, 0x00, 0x02, 0x00}), true,
       {Jfif(1, 0, 1, 1)}, {Bytes({0x00, 0x02})}, ""},
      {"known entries", Bytes({0x81, 0x55, 0x82, 0x80}), true,
       {Ducky(0x55), Adobe(0x80, 1)}, {}, ""},
      {"trailing entry in the middle",
       Bytes({0x00, 0xD9, 0x00, 0xFE, 0x01, 0x80}), true, {Jfif(1, 0, 1, 1)},
       {}, Bytes({0x00, 0xFE, 0x01, 0x80})},
      {"app length 1", Bytes({0xE1, 0x00, 0x01}), false, {}, {}, ""},
      {"app length 0", Bytes({0xE1, 0x00, 0x00, 0x00}), false, {}, {}, ""},
      {"com length 1", Bytes({0xFE, 0x00, 0x01, 0x00}), false, {}, {}, ""},
      {"app without second length byte", Bytes({0x00, 0xE1, 0x00}), false,
       {}, {}, ""},
      {"known code at the end", Bytes({0x00, 0x81}), false, {}, {}, ""},
      {"no entry code", Bytes({0x00, 0x50}), false, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image;
    const bool ok = ParseMetadata(
        reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(),
        &image);
    EXPECT_EQ(c.ok, ok);
    // After a refusal the image may be partly filled, so its contents are not compared.
    if (!ok) continue;
    EXPECT_EQ(c.app, testing::SpanStrings(image.app_segments));
    EXPECT_EQ(c.com, testing::SpanStrings(image.comment_segments));
    EXPECT_EQ(c.trailing, image.trailing_bytes);
  }
}

// Both kinds of short code share one count: 831 JFIF codes and one Adobe code reach 832 and pass,
// one more JFIF code fails.
TEST(MetadataReader, ShortCodeLimit) {
  struct Case {
    std::string payload;
    bool ok;
  } cases[] = {
      {std::string(832, '\0'), true},
      {std::string(833, '\0'), false},
      {std::string(831, '\0') + Bytes({0x82, 0x00}), true},
      {std::string(832, '\0') + Bytes({0x82, 0x00}), false},
      // Plain segments do not count.
      {std::string(832, '\0') + Bytes({0xE1, 0x00, 0x02}), true},
  };
  for (const Case& c : cases) {
    JpegImage image;
    EXPECT_EQ(c.ok, ParseMetadata(
                        reinterpret_cast<const uint8_t*>(c.payload.data()),
                        c.payload.size(), &image))
        << c.payload.size();
  }
}

// Both the one-shot path and the counting pass must see exactly the
// declared size come out and all input used up.
TEST(MetadataReader, DeclaredSizeMustMatchTheStream) {
  // Six bytes that barely compress: two JFIF codes and a COM segment holding one character.
  const std::string small = Bytes({0x00, 0x0B, 0xFE, 0x00, 0x03, 'x'});
  // Far beyond 4096 bytes per compressed byte: the counting pass runs.
  const std::string large =
      Bytes({0xFE, 0x00, 0x02, 0xD9}) + std::string(1 << 20, 'z');
  for (const std::string* payload : {&small, &large}) {
    SCOPED_TRACE(payload->size());
    const uint64_t n = payload->size();
    const std::string good = Compressed(*payload, n);
    if (payload == &large) {
      // Confirms that the input really takes the intended path. n is 1048580, and n >> 12 is 256,
      // so the stream without its size field must be shorter than 256 bytes. For the small payload
      // the shift gives 0.
      ASSERT_GT(n >> 12, good.size() - Base128Length(n));
    } else {
      ASSERT_LE(n >> 12, good.size() - Base128Length(n));
    }
    JpegImage image;
    ASSERT_TRUE(ReadContent(good, &image));
    EXPECT_EQ(payload == &small ? 2u : 0u, image.app_segments.size());
    EXPECT_EQ(1u, image.comment_segments.size());
    // In turn: declared one too many, declared one too few, a byte left over after the stream, and
    // a stream missing its last byte.
    for (const std::string& bad :
         {Compressed(*payload, n + 1), Compressed(*payload, n - 1),
          good + Bytes({0x00}), good.substr(0, good.size() - 1)}) {
      JpegImage image2;
      EXPECT_FALSE(ReadContent(bad, &image2));
    }
  }
}

TEST(MetadataReader, MalformedStreams) {
  // A declared size of 0 takes one byte; dropping it leaves the bare stream, to be paired with
  // other size fields.
  const std::string empty_stream = Compressed("", 0).substr(1);
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  } cases[] = {
      {"declared 0, empty stream", Bytes({0x00}) + empty_stream, true},
      // 8192 >> 12 exceeds one byte of stream: the counting pass refuses.
      {"declared 8192, empty stream", Bytes({0x80, 0x40}) + empty_stream,
       false},
      // 8191 goes straight to the one-shot decode, which must refuse too.
      {"declared 8191, empty stream", Bytes({0xFF, 0x3F}) + empty_stream,
       false},
      {"declared 2^30", Bytes({0x80, 0x80, 0x80, 0x80, 0x04}) + empty_stream,
       false},
      {"declared 2^32 - 1", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) + empty_stream,
       false},
      {"size cut off", Bytes({0x80, 0x80}), false},
      {"size of ten bytes",
       std::string(9, static_cast<char>(0x80)) + Bytes({0x00}) + empty_stream,
       false},
      {"not brotli", Bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"no stream at all", Bytes({0x03, 0x00}) , false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegImage image;
    // The size fields decode low group first: 0x80 0x80 0x80 0x80 0x04 is 4 << 28 = 2^30. The
    // ten-byte field amounts to zero, yet is refused where the one-byte zero is accepted.
    EXPECT_EQ(c.ok, ReadContent(c.content, &image));
  }
  // The two cases around 8192 rest on this: 8192 >> 12 is 2, more than the stream's one byte,
  // while 8191 >> 12 is 1 and is not.
  EXPECT_EQ(1u, empty_stream.size());
}

// The counting pass on its own: exact size, input used up.
TEST(MetadataReader, CheckDecompressedSize) {
  const std::string payload(100000, 'a');
  // The function takes a bare stream, so the one-byte size field is cut off.
  const std::string stream = Compressed(payload, 0).substr(1);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
  EXPECT_TRUE(CheckDecompressedSize(data, stream.size(), payload.size()));
  EXPECT_FALSE(CheckDecompressedSize(data, stream.size(), payload.size() - 1));
  EXPECT_FALSE(CheckDecompressedSize(data, stream.size(), payload.size() + 1));
  EXPECT_FALSE(CheckDecompressedSize(data, stream.size() - 1, payload.size()));
  const std::string longer = stream + "x";
  EXPECT_FALSE(CheckDecompressedSize(
      reinterpret_cast<const uint8_t*>(longer.data()), longer.size(),
      payload.size()));
  // No input is not the same as an empty stream: even for zero bytes of output brotli needs at
  // least one byte.
  EXPECT_FALSE(CheckDecompressedSize(data, 0, 0));
}

TEST(MetadataRoundTrip, HandBuiltModels) {
  std::vector<JpegImage> images(4);
  images[0].app_segments = testing::SpanList(
      {Jfif(1, 1, 72, 72), Icc(0), Bytes({0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'}),
       Ducky(85), Adobe(0, 1)});
  // The comment's own bytes equal entry codes, so a reader that searched for codes instead of
  // following the length would split it.
  images[0].comment_segments =
      testing::SpanList({Bytes({0x00, 0x05, 0xD9, 0xFE, 0x80})});
  images[0].trailing_bytes = Bytes({0xD9, 0xFE, 0x00, 0x80});
  // The profile split into two chunks travels as plain segments.
  const std::string profile(reinterpret_cast<const char*>(kSrgbIccProfile),
                            kSrgbIccProfileSize);
  for (int i = 0; i < 2; ++i) {
    // Two pieces of up to 1572 bytes; substr clips the second at the end of the profile.
    const std::string part = profile.substr(i * 1572, 1572);
    // The 2 is the length field itself, the 14 is "ICC_PROFILE" (11), its NUL, the chunk number
    // and the chunk count. A full piece gives 1588, or 0x06 0x34.
    const int length = 2 + 14 + static_cast<int>(part.size());
    testing::AppendSpan(&images[1].app_segments,
                        Bytes({0xE2, length >> 8, length & 0xFF}) +
                            "ICC_PROFILE" + Bytes({0, i + 1, 2}) + part);
  }
  // More than a 16-bit length could express, which is possible because trailing bytes carry none.
  images[2].trailing_bytes = std::string(70000, '\x11');
  for (int i = 0; i < 40; ++i) {
    testing::AppendSpan(&images[3].app_segments, Jfif(1 + i % 2, i % 4, 96, 96));
    // Comment i has i bytes of value i, so lengths run from 2 to 41, and a lost, swapped or
    // shifted segment shows in the comparison.
    testing::AppendSpan(&images[3].comment_segments,
                        Bytes({0x00, 2 + i}) + std::string(i, static_cast<char>(i)));
  }
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    std::string content;
    ASSERT_TRUE(WriteContent(images[i], &content));
    // A fresh image, so that whatever it holds afterwards came from the section.
    JpegImage back;
    ASSERT_TRUE(ReadContent(content, &back));
    EXPECT_EQ(images[i].app_segments, back.app_segments);
    EXPECT_EQ(images[i].comment_segments, back.comment_segments);
    EXPECT_EQ(images[i].trailing_bytes, back.trailing_bytes);
  }
}

// Real files: the APP and COM segments libjpeg reads go through the section
// and back; the common kinds among them must shrink to short codes.
TEST(MetadataRoundTrip, RealFilesAsLibjpegReadsThem) {
  const bool have_corpus = !testing::CorpusDir().empty();
  if (!have_corpus) {
    printf("note: shared corpus absent, only tests/data files are used\n");
  }
  // Slot 0 counts JFIF codes; slots 1 to 3 count ICC, Ducky and Adobe.
  int files = 0, short_codes[4] = {};
  size_t segment_bytes = 0, content_bytes = 0;
  for (const std::string& path : testing::ValidJpegFiles()) {
    testing::ReferenceHeader ref;
    // Files that libjpeg refuses are skipped without failing; the check on `files` after the loop
    // catches the case where none is left.
    if (!testing::ReadReferenceHeader(testing::ReadFileBytes(path), &ref)) continue;
    SCOPED_TRACE(path);
    JpegImage image;
    image.app_segments = testing::SpanList(ref.app_segments);
    image.comment_segments = testing::SpanList(ref.comment_segments);
    for (std::string_view segment : image.app_segments) {
      int count = 0;
      const std::string entry = ShortenAppSegment(segment, &count);
      if (count == 0) continue;
      // Without the cast, codes from 0x80 up could be negative where char is signed, and would be
      // counted as JFIF.
      const uint8_t code = static_cast<uint8_t>(entry[0]);
      // 0x80 - 0x80 + 1 = 1 for ICC, up to 3 for Adobe at 0x82.
      ++short_codes[code < kJfifShortCodeEnd ? 0 : code - kIccShortCode + 1];
    }
    for (const auto* list : {&image.app_segments, &image.comment_segments}) {
      for (std::string_view segment : *list) segment_bytes += segment.size();
    }
    std::string content;
    ASSERT_TRUE(WriteContent(image, &content));
    content_bytes += content.size();
    JpegImage back;
    ASSERT_TRUE(ReadContent(content, &back));
    EXPECT_EQ(image.app_segments, back.app_segments);
    EXPECT_EQ(image.comment_segments, back.comment_segments);
    // The image had no trailing bytes, so the section must not bring any.
    EXPECT_EQ("", back.trailing_bytes);
    ++files;
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(short_codes[0], 0);  // cjpeg's JFIF header
  // The files in tests/data are not required to contain these three kinds, so their counts are
  // asserted just when the corpus is there.
  if (have_corpus) {
    EXPECT_GT(short_codes[1], 0) << "the corpus holds the standard sRGB profile";
    EXPECT_GT(short_codes[2], 0) << "and Ducky segments";
    EXPECT_GT(short_codes[3], 0) << "and Adobe segments";
  }
  // The sizes are printed for information and nothing is asserted about their ratio. The segment
  // bytes include the APP marker bytes but none for COM segments, which are stored without one.
  printf("%d files: %zu segment bytes in %zu content bytes; short codes: "
         "%d JFIF, %d ICC, %d Ducky, %d Adobe\n",
         files, segment_bytes, content_bytes, short_codes[0], short_codes[1],
         short_codes[2], short_codes[3]);
}

}  // namespace
}  // namespace vorpex
