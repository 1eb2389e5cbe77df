// ParseJpeg on small hand-made files: every refusal with its code and its
// exact text, and the records the writer needs to give back the same bytes.
#include "jpeg/jpeg_parser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg/jpeg_image.h"
#include "tests/test_util.h"

namespace vorpex {
namespace {

// ---- Building files ------------------------------------------------------

std::string Bytes(std::initializer_list<int> values) {
  // Values are ints so that callers can write hex bytes without casts; each is cut to its low 8
  // bits. Appending one char at a time keeps zero bytes, which a C string literal would end at.
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Repeat(int value, int count) {
  return std::string(static_cast<size_t>(count), static_cast<char>(value));
}

// FF marker, the length field, the payload.
std::string Segment(int marker, const std::string& payload) {
  // The length field counts its own two bytes but not the marker: a table of 65 payload bytes
  // gives 67, written 00 43. It is big-endian and holds 16 bits, so a payload may have at most
  // 65533 bytes.
  const size_t len = payload.size() + 2;
  return Bytes({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)}) +
         payload;
}

const std::string kSoi = Bytes({0xFF, 0xD8});
const std::string kEoi = Bytes({0xFF, 0xD9});

// One 8-bit table of ones with index tq.
std::string Dqt(int tq = 0) { return Segment(0xDB, Bytes({tq}) + Repeat(1, 64)); }

// The sampling factors share one byte: 0x21 is 2 across and 1 down. tq selects the quantisation
// table by its index.
struct SofComponent {
  int id;
  int factors;  // h << 4 | v
  int tq;
};

// The segment stores height before width, the reverse of the parameter order here. The payload is
// 6 fixed bytes plus 3 per component, so one component gives a length field of 11. Rows that patch
// single bytes of the result rely on this layout.
std::string Sof(int marker, int width, int height,
                const std::vector<SofComponent>& comps = {{1, 0x11, 0}}) {
  std::string p = Bytes({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF,
                         static_cast<int>(comps.size())});
  for (const SofComponent& c : comps) p += Bytes({c.id, c.factors, c.tq});
  return Segment(marker, p);
}

// One table: class/index byte, 16 counts (given as {length, count} pairs),
// the symbols.
std::string HuffmanTable(int tc, std::initializer_list<std::pair<int, int>> counts,
                         const std::string& symbols) {
  std::string t = Bytes({tc});
  std::string c(16, '\0');
  // Length 1 sits in the first count byte, so lengths must be 1 to 16. The counts are not compared
  // with the symbols given, which lets a row announce three symbols and supply one.
  for (const auto& lc : counts) c[lc.first - 1] = static_cast<char>(lc.second);
  return t + c + symbols;
}

// DC table 0 and AC table 0 with one symbol each, both coded as "0".
std::string SimpleDht(int dc_symbol = 0, int ac_symbol = 0) {
  // Both tables travel in one DHT segment. With the default symbols a "0" bit means DC difference
  // 0 in the first table and end of block in the second, so an empty block costs two bits. The
  // code "1" falls to the sentinel that the parser adds.
  return Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({dc_symbol})) +
                           HuffmanTable(0x10, {{1, 1}}, Bytes({ac_symbol})));
}

// The table byte holds the DC index in its high half: 0x10 asks for DC table 1 and AC table 0.
struct SosComponent {
  int id;
  int tables;  // dc << 4 | ac
};

// ah_al packs two numbers as well: 0x01 is a first pass at Al 1, 0x10 the refinement from plane 1
// down to plane 0. The defaults describe a sequential scan over the whole band. One component
// gives a length field of 8.
std::string Sos(const std::vector<SosComponent>& comps, int ss = 0, int se = 63,
                int ah_al = 0) {
  std::string p = Bytes({static_cast<int>(comps.size())});
  for (const SosComponent& c : comps) p += Bytes({c.id, c.tables});
  p += Bytes({ss, se, ah_al});
  return Segment(0xDA, p);
}

// Entropy-coded bytes from a string of '0'/'1' (spaces ignored): the last
// byte is padded with `pad`, and every 0xFF gets its stuffed zero.
std::string ScanBits(const std::string& bits, char pad = '1') {
  // "0 0" becomes 00 and six padding bits, 0x3F with ones and 0x00 with zeros. Dropping the spaces
  // first matters, since the padding depends on the number of real bits.
  std::string clean;
  for (char c : bits) {
    if (c == '0' || c == '1') clean.push_back(c);
  }
  while (clean.size() % 8 != 0) clean.push_back(pad);
  std::string out;
  for (size_t i = 0; i < clean.size(); i += 8) {
    int byte = 0;
    for (size_t j = 0; j < 8; ++j) byte = byte << 1 | (clean[i + j] - '0');
    out.push_back(static_cast<char>(byte));
    // Without the stuffed zero the reader would take the FF and the byte after it for a marker and
    // stop loading data.
    if (byte == 0xFF) out.push_back('\0');
  }
  return out;
}

// Header of a one-component 8x8 grey file up to its tables.
std::string GreyHeader(int sof = 0xC0, int width = 8, int height = 8) {
  // sof selects the coding process: 0xC0 is baseline, 0xC2 progressive. The result ends where an
  // SOS is due, so a scan can be appended directly.
  return kSoi + Dqt() + Sof(sof, width, height) + SimpleDht();
}

// The smallest complete file: one block, DC diff 0, EOB.
std::string MinimalJpeg() {
  return GreyHeader() + Sos({{1, 0x00}}) + ScanBits("0 0") + kEoi;
}

// ---- Running the parser --------------------------------------------------

struct ParseOutcome {
  bool ok = false;
  std::string err;  // everything written to std::cerr
};

// Sends std::cerr into a local stream for the length of one call, so that messages can be compared
// exactly. The image is the caller's and stays readable after a refusal, which is how the tests
// get at parse_error.
ParseOutcome Parse(const std::string& bytes, JpegImage* image,
                   JpegParseMode mode = kParseAll) {
  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  ParseOutcome out;
  out.ok = ParseJpeg(reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()), mode, image);
  // The old buffer must go back before the return: captured dies with this function, and std::cerr
  // would be left pointing at it.
  std::cerr.rdbuf(old);
  out.err = captured.str();
  return out;
}

std::string N(size_t v) { return std::to_string(v); }

// ---- Refusals ------------------------------------------------------------

struct Refusal {
  const char* what;
  std::string bytes;
  // The expected image.parse_error; it also indexes the coverage vector of the second test, so it
  // must stay within 0 to 41.
  int code;
  // Compared with the whole captured output, so a trailing newline or a second message would fail
  // the row.
  std::string text;
};

// One row for each way a file is refused, grouped mostly by code. A row must pass every check that
// comes before the one it aims at, which is why many carry valid tables or spare bytes. The order
// of checks is part of what the rows pin: where a file has two defects, the expected code shows
// which is tested first.
std::vector<Refusal> Refusals() {
  const std::string grey = GreyHeader();
  const std::string sos = Sos({{1, 0x00}});
  const std::string block = ScanBits("0 0");
  const std::string prog = GreyHeader(0xC2);
  std::vector<Refusal> rows;

  // Markers appear in decimal in the messages: 217 is 0xD9.
  rows.push_back({"second byte not SOI", Bytes({0xFF, 0xD9}), 1,
                  "Did not find expected SOI marker, actual=217"});
  rows.push_back({"EOI before any SOF", kSoi + kEoi, 2, "Missing SOF marker."});

  {
    // Position 4 is just behind SOI and the SOF marker. The 8 bytes needed are length, precision,
    // height, width and component count; the file has only 7 bytes in all.
    const std::string b = kSoi + Bytes({0xFF, 0xC0, 0x00, 0x0B, 0x08});
    rows.push_back({"SOF shorter than its fixed fields", b, 3,
                    "Unexpected end of input: pos=4 need=8 len=7"});
  }
  {
    // The fixed fields end at 4 + 8 = 12. One component takes 3 bytes, and only the byte at
    // position 12 is left.
    const std::string b = kSoi + Bytes({0xFF, 0xC0, 0x00, 0x0B, 8, 0, 8, 0, 8, 1, 1});
    rows.push_back({"SOF component list cut short", b, 3,
                    "Unexpected end of input: pos=12 need=3 len=13"});
  }
  {
    // The declared 16 includes the length field, which leaves 14 payload bytes from position 6.
    const std::string b = kSoi + Bytes({0xFF, 0xE1, 0x00, 0x10, 'a', 'b'});
    rows.push_back({"APP1 running past the data", b, 3,
                    "Unexpected end of input: pos=6 need=14 len=8"});
  }
  {
    // A table opens with its class/index byte and 16 counts, 17 bytes that are asked for together.
    const std::string b = kSoi + Bytes({0xFF, 0xC4, 0x00, 0x20, 0x00, 0x01});
    rows.push_back({"DHT table header cut short", b, 3,
                    "Unexpected end of input: pos=6 need=17 len=8"});
  }
  {
    // The table header begins at 6 and takes 17 bytes, so the symbols start at 23. Three are
    // announced and one is there.
    const std::string b = kSoi + Bytes({0xFF, 0xC4, 0x00, 0x20}) +
                          HuffmanTable(0x00, {{2, 3}}, Bytes({0}));
    rows.push_back({"DHT symbols cut short", b, 3,
                    "Unexpected end of input: pos=23 need=3 len=24"});
  }
  {
    // Position 6 holds the precision and index byte, so the 64 one-byte values start at 7.
    const std::string b = kSoi + Bytes({0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 1});
    rows.push_back({"DQT values cut short", b, 3,
                    "Unexpected end of input: pos=7 need=64 len=9"});
  }
  {
    const std::string b = kSoi + Bytes({0xFF, 0xDD, 0x00, 0x04, 0x00});
    rows.push_back({"DRI cut short", b, 3,
                    "Unexpected end of input: pos=4 need=4 len=7"});
  }
  {
    // Three bytes are asked for at once: the length field and the component count.
    const std::string b = grey + Bytes({0xFF, 0xDA, 0x00});
    rows.push_back({"SOS length field cut short", b, 3,
                    "Unexpected end of input: pos=" + N(grey.size() + 2) +
                        " need=3 len=" + N(b.size())});
  }

  // With no byte to read the message reports 0 as found; pos equal to len tells this apart from a
  // real zero byte.
  rows.push_back({"empty input", "", 4,
                  "Marker byte (0xff) expected, found: 0 pos=0 len=0"});
  // The first byte is tested as a marker prefix, which gives code 4. Only a wrong second byte
  // gives code 1, as in the first row.
  rows.push_back({"not starting with FF", Bytes({0x89, 'P', 'N', 'G'}), 4,
                  "Marker byte (0xff) expected, found: 137 pos=0 len=4"});
  {
    const std::string b = kSoi + Dqt();
    rows.push_back({"file ending after a segment", b, 4,
                    "Marker byte (0xff) expected, found: 0 pos=" + N(b.size()) +
                        " len=" + N(b.size())});
  }
  {
    // The last gap is stored, then the data ends where a marker must start.
    const std::string b = kSoi + Dqt() + "junk";
    // 107 is the 'k' of "junk", the last byte of the file.
    rows.push_back({"file ending in junk", b, 4,
                    "Marker byte (0xff) expected, found: 107 pos=" +
                        N(b.size() - 1) + " len=" + N(b.size())});
  }
  {
    // Two blocks with a restart interval of 1 put RST0 directly after the first block's data. The
    // extra 0x00 stands at head.size(), where the marker's FF is due. After the last block of a
    // scan the same kind of byte is accepted as a gap.
    const std::string head = kSoi + Dqt() + Sof(0xC0, 16, 8) + SimpleDht() +
                             Segment(0xDD, Bytes({0, 1})) + sos + block;
    const std::string b = head + Bytes({0x00, 0xFF, 0xD0}) + block + kEoi;
    rows.push_back({"unused byte before a restart marker", b, 4,
                    "Marker byte (0xff) expected, found: 0 pos=" + N(head.size()) +
                        " len=" + N(b.size())});
  }

  // All the bytes that the length claims are present, so the fixed size of 4 is what refuses it,
  // not the end of the data.
  rows.push_back({"DRI length 5", kSoi + Bytes({0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00}), 6,
                  "Invalid marker length: declared=5 actual=4"});
  {
    // The indexes run 0, 1, 2, 3, 0, so none is out of range and only the number of tables is at
    // fault. Five tables declare 2 + 5 * 65 = 327 bytes; reading stops after four, at 2 + 4 * 65 =
    // 262.
    std::string tables;
    for (int t = 0; t < 5; ++t) tables += Bytes({t & 3}) + Repeat(1, 64);
    rows.push_back({"fifth quantisation table", kSoi + Segment(0xDB, tables), 6,
                    "Invalid marker length: declared=327 actual=262"});
  }
  {
    // The limit of four counts tables over the whole file, not per segment. The last DQT is
    // refused with only its 2 length bytes read.
    const std::string b = kSoi + Dqt() + Dqt(1) + Dqt(2) + Dqt(3) + Dqt(0);
    rows.push_back({"fifth quantisation table in a later DQT", b, 6,
                    "Invalid marker length: declared=67 actual=2"});
  }
  // The length field counts itself, so 2 is the least it can say.
  rows.push_back({"DQT length below 2", kSoi + Bytes({0xFF, 0xDB, 0x00, 0x01}), 6,
                  "Invalid marker length: declared=1 actual=2"});
  rows.push_back({"DHT length below 2", kSoi + Bytes({0xFF, 0xC4, 0x00, 0x00}), 6,
                  "Invalid marker length: declared=0 actual=2"});
  {
    // The segment is 2 + 1 + 16 + 1 = 20 bytes long, and byte 3 is the low half of its length
    // field. The segment itself stays complete, so the mismatch is found instead of the end of the
    // data.
    std::string dht = Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})));
    dht[3] = static_cast<char>(dht[3] - 1);  // one byte short of its table
    rows.push_back({"DHT table running past its length", kSoi + dht + kEoi, 6,
                    "Invalid marker length: declared=19 actual=20"});
  }
  {
    // The added zero byte supplies the twelfth byte that the length now claims.
    std::string sof = Sof(0xC0, 8, 8);
    sof[3] = static_cast<char>(sof[3] + 1);
    rows.push_back({"SOF length one too long", kSoi + sof + Bytes({0, 0xFF, 0xD9}), 6,
                    "Invalid marker length: declared=12 actual=11"});
  }
  {
    std::string s = sos;
    s[3] = static_cast<char>(s[3] + 1);
    rows.push_back({"SOS length one too long", grey + s + block + kEoi, 6,
                    "Invalid marker length: declared=9 actual=8"});
  }

  {
    // Byte 4 is the sample precision, the first byte after the marker and the length.
    std::string sof = Sof(0xC0, 8, 8);
    sof[4] = 12;
    rows.push_back({"12-bit samples", kSoi + sof, 7, "Invalid precision: 12"});
  }
  rows.push_back({"width 0", kSoi + Sof(0xC0, 0, 8), 8, "Invalid width: 0"});
  // Width and height are both 0 here, and the height's code wins.
  rows.push_back({"height 0 is tested first", kSoi + Sof(0xC0, 0, 0), 9, "Invalid height: 0"});
  rows.push_back({"five components",
                  kSoi + Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0},
                                          {4, 0x11, 0}, {5, 0x11, 0}}),
                  10, "Invalid num_components: 5"});
  rows.push_back({"no components", kSoi + Sof(0xC0, 8, 8, {}), 10,
                  "Invalid num_components: 0"});
  rows.push_back({"horizontal factor 0", kSoi + Sof(0xC0, 8, 8, {{1, 0x01, 0}}), 11,
                  "Invalid h_samp_factor: 0"});
  rows.push_back({"vertical factor 0", kSoi + Sof(0xC0, 8, 8, {{1, 0x10, 0}}), 11,
                  "Invalid v_samp_factor: 0"});

  // The frame is baseline, so the band limits are checked even where decoding ignores them. Both
  // ends are 64 in this row, and Ss is reported first.
  rows.push_back({"Ss 64", grey + Sos({{1, 0x00}}, 64, 64) + block + kEoi, 12,
                  "Invalid scan_info.Ss: 64"});
  rows.push_back({"Se 64", grey + Sos({{1, 0x00}}, 0, 64) + block + kEoi, 13,
                  "Invalid scan_info.Se: 64"});
  rows.push_back({"Se below Ss", grey + Sos({{1, 0x00}}, 5, 4) + block + kEoi, 13,
                  "Invalid scan_info.Se: 4"});

  rows.push_back({"SOS with no components", grey + Sos({}) + kEoi, 15,
                  "Invalid comps_in_scan: 0"});
  // Component 2 does not exist either, but the count is tested before the ids are looked up; an
  // unknown id alone gives code 33.
  rows.push_back({"SOS with more components than the frame",
                  grey + Sos({{1, 0x00}, {2, 0x00}}) + kEoi, 15, "Invalid comps_in_scan: 2"});
  // Without a frame there are no components, so even one is too many.
  rows.push_back({"SOS before any SOF", kSoi + SimpleDht() + sos + block + kEoi, 15,
                  "Invalid comps_in_scan: 1"});

  rows.push_back({"DHT class/index 0x04",
                  kSoi + Segment(0xC4, HuffmanTable(0x04, {{1, 1}}, Bytes({0}))), 16,
                  "Invalid huffman_index: 4"});
  // The class bit is taken off before the range test, so 0x14 is reported as 4. In the next row
  // 0x20 is not a class bit that can be removed, and the whole value 32 is reported.
  rows.push_back({"DHT class/index 0x14",
                  kSoi + Segment(0xC4, HuffmanTable(0x14, {{1, 1}}, Bytes({0}))), 16,
                  "Invalid huffman_index: 4"});
  rows.push_back({"DHT class 2",
                  kSoi + Segment(0xC4, HuffmanTable(0x20, {{1, 1}}, Bytes({0}))), 16,
                  "Invalid huffman_index: 32"});
  rows.push_back({"SOS DC table 4", grey + Sos({{1, 0x40}}) + block + kEoi, 16,
                  "Invalid dc_tbl_idx: 4"});
  rows.push_back({"SOS AC table 4", grey + Sos({{1, 0x04}}) + block + kEoi, 16,
                  "Invalid ac_tbl_idx: 4"});

  rows.push_back({"DQT index 4", kSoi + Segment(0xDB, Bytes({0x04}) + Repeat(1, 64)), 17,
                  "Invalid quant_table_index: 4"});
  // 10 ones, the zero and 53 ones make the full 64 values, so the zero is met in the middle of a
  // complete table.
  rows.push_back({"DQT value 0",
                  kSoi + Segment(0xDB, Bytes({0x00}) + Repeat(1, 10) + Bytes({0}) + Repeat(1, 53)),
                  18, "Invalid quant_val: 0"});
  rows.push_back({"16-bit DQT value 0",
                  kSoi + Segment(0xDB, Bytes({0x10}) + Repeat(0, 128)), 18,
                  "Invalid quant_val: 0"});

  // APPn and COM segments have a code of their own for a length below 2; DQT and DHT give code 6
  // for the same defect.
  rows.push_back({"APP0 length 1", kSoi + Bytes({0xFF, 0xE0, 0x00, 0x01}) + kEoi, 19,
                  "Invalid marker_len: 1"});
  rows.push_back({"COM length 0", kSoi + Bytes({0xFF, 0xFE, 0x00, 0x00}) + kEoi, 19,
                  "Invalid marker_len: 0"});

  // The largest horizontal factor is 3, and 3 is not a multiple of the second component's 2.
  rows.push_back({"factors 3 and 2",
                  kSoi + Sof(0xC0, 8, 8, {{1, 0x31, 0}, {2, 0x21, 0}}), 20,
                  "Non-integral subsampling ratios."});

  // Thirteen codes of 4 bits fit the code space, and the symbols are all equal, yet the count is
  // what gets reported: it is tested before the symbols are looked at.
  rows.push_back({"DC table of 13 symbols",
                  kSoi + Segment(0xC4, HuffmanTable(0x00, {{4, 13}}, Repeat(0, 13))), 21,
                  "Invalid total_count: 13"});
  {
    std::string symbols;
    // A count byte holds at most 255, so the 257 symbols are spread over lengths 9 and 10.
    for (int i = 0; i < 257; ++i) symbols.push_back(static_cast<char>(i));
    std::string t = HuffmanTable(0x10, {{9, 255}, {10, 2}}, symbols);
    rows.push_back({"AC table of 257 symbols", kSoi + Segment(0xC4, t), 21,
                    "Invalid total_count: 257"});
  }
  // The message streams the value as a character, so byte 12 appears as itself and not as the
  // digits "12".
  rows.push_back({"DC symbol 12 (written as a raw byte)",
                  kSoi + Segment(0xC4, HuffmanTable(0x00, {{2, 1}}, Bytes({12}))), 21,
                  "Invalid value: \x0C"});
  rows.push_back({"duplicate symbol (written as a raw byte)",
                  kSoi + Segment(0xC4, HuffmanTable(0x10, {{2, 2}}, Bytes({0x41, 0x41}))), 21,
                  "Duplicate Huffman code value A"});
  // Sixteen codes of 4 bits use up all of the code space, and the sentinel needs a code as well.
  // The symbols 0 to 15 are distinct so that the duplicate test does not fire first.
  rows.push_back({"complete code leaves no room for the sentinel",
                  kSoi + Segment(0xC4, HuffmanTable(0x10, {{4, 16}}, [] {
                    std::string s;
                    for (int i = 0; i < 16; ++i) s.push_back(static_cast<char>(i));
                    return s;
                  }())),
                  21, "Invalid Huffman code lengths."});
  rows.push_back({"two codes of length 1",
                  kSoi + Segment(0xC4, HuffmanTable(0x00, {{1, 2}}, Bytes({0, 1}))), 21,
                  "Invalid Huffman code lengths."});

  {
    // DC symbol 0 coded "00", sentinel "01", nothing at "1x".
    const std::string dht = Segment(0xC4, HuffmanTable(0x00, {{2, 1}}, Bytes({0})) +
                                              HuffmanTable(0x10, {{1, 1}}, Bytes({0})));
    // 65535 is the lookup's 0xFFFF for bits that match no code. The sentinel does have a code and
    // reads as 256, so the two rows fail on different paths with the same error code.
    rows.push_back({"DC bits with no code",
                    kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + sos + ScanBits("10") + kEoi, 22,
                    "Invalid Huffman symbol 65535 for DC coefficient."});
    rows.push_back({"DC sentinel read",
                    kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + sos + ScanBits("01") + kEoi, 22,
                    "Invalid Huffman symbol 256 for DC coefficient."});
  }
  {
    // DC table 0 redefined with an incomplete code: the code points the
    // first definition covered ("1" was its sentinel) must now read as none.
    const std::string dht =
        Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                          HuffmanTable(0x10, {{1, 1}}, Bytes({0}))) +
        Segment(0xC4, HuffmanTable(0x00, {{2, 1}}, Bytes({0})));
    rows.push_back({"code point of an earlier table in the same slot",
                    kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + sos + ScanBits("10") + kEoi, 22,
                    "Invalid Huffman symbol 65535 for DC coefficient."});
  }
  {
    // An AC table without symbols holds only the sentinel.
    const std::string dht = Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                                              HuffmanTable(0x10, {}, ""));
    // The "0" is spent on the DC difference, so the failure comes at the first AC coefficient.
    rows.push_back({"AC table of the sentinel alone",
                    kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + sos + ScanBits("0") + kEoi, 22,
                    "Invalid Huffman symbol 256 for AC coefficient 1"});
  }
  {
    // A refinement scan takes only s = 0 or 1.
    const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0x02})));
    // The symbol 0x02 has run 0 and size 2. No first pass precedes this refinement, and the parser
    // still gets as far as decoding it.
    rows.push_back({"refinement symbol with s = 2",
                    kSoi + Dqt() + Sof(0xC2, 8, 8) + dht + Sos({{1, 0x00}}, 1, 63, 0x10) +
                        ScanBits("0") + kEoi,
                    22, "Invalid Huffman symbol 2 for AC coefficient 1"});
  }

  {
    // DC of 32 at Al = 10 is 32768.
    const std::string dht = Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({6})));
    // The six bits 100000 are 32, and 32 << 10 = 32768 is one more than int16_t can hold.
    rows.push_back({"DC coefficient beyond 16 bits",
                    kSoi + Dqt() + Sof(0xC2, 8, 8) + dht + Sos({{1, 0x00}}, 0, 0, 0x0A) +
                        ScanBits("0 100000") + kEoi,
                    23, "Invalid DC coefficient 32768"});
  }

  {
    // Size 11 is accepted at Al 0; at Al 1 the sum of 12 goes past the limit of 11.
    const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0x0B})));
    rows.push_back({"AC magnitude 11 at Al 1",
                    kSoi + Dqt() + Sof(0xC2, 8, 8) + dht + Sos({{1, 0x00}}, 1, 63, 0x01) +
                        ScanBits("0 10000000000") + kEoi,
                    24, "Out of range AC coefficient value: s = 11 Al = 1 k = 1"});
  }
  // Al 10 passes this test, as the row on the 16-bit DC limit shows.
  rows.push_back({"Al 11", prog + Sos({{1, 0x00}}, 0, 0, 0x0B) + block + kEoi, 24,
                  "Scan parameter Al = 11 is not supported in vorpex."});

  {
    // The 11 extra bits of the only DC value run into the EOI marker.
    const std::string dht = Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({11})));
    // The byte 0x00 supplies the 1-bit code and 7 of the 11 bits; the other 4 come from the
    // marker's FF.
    rows.push_back({"scan data using the marker's bits",
                    kSoi + Dqt() + Sof(0xC2, 8, 8) + dht + Sos({{1, 0x00}}, 0, 0, 0) +
                        Bytes({0x00}) + kEoi,
                    25, "Unexpected end of scan."});
  }

  // A sequential scan claims all 16 bit planes of a coefficient, mask 65535, so a second one must
  // overlap.
  rows.push_back({"component in two sequential scans",
                  grey + sos + block + sos + block + kEoi, 26,
                  "Overlapping scans: component = 0 k = 0 prev_mask: 65535 cur_mask: 65535"});
  // The refinement claims plane 0, mask 1. The later scan at Al 1 claims planes 1 to 15, mask
  // 65534. The masks share no bit, so this is not an overlap; it fails because a finer plane is
  // already there.
  rows.push_back({"refinement of a plane already refined",
                  prog + Sos({{1, 0x00}}, 0, 0, 0x10) + ScanBits("1") +
                      Sos({{1, 0x00}}, 0, 0, 0x01) + block + kEoi,
                  27,
                  "Invalid scan order, a more refined scan was already done: component = 0 "
                  "k = 0 prev_mask: 1 cur_mask: 65534"});

  {
    // ZRL skips 16 zeros, which is exactly the band 1 to 16, so the block ends on a zero run with
    // no coefficient or end-of-block after it.
    const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0xF0})));
    const std::string head = kSoi + Dqt() + Sof(0xC2, 8, 8) + dht;
    rows.push_back({"refinement band ending in a ZRL",
                    head + Sos({{1, 0x00}}, 1, 16, 0x10) + ScanBits("0") + kEoi, 28,
                    "Extra zero run before end-of-block."});
  }

  // The first DRI leaves the interval at 0, so the duplicate has to be detected from the marker
  // having been seen, not from a non-zero interval.
  rows.push_back({"second DRI, the first of value 0",
                  kSoi + Segment(0xDD, Bytes({0, 0})) + Segment(0xDD, Bytes({0, 1})), 29,
                  "Duplicate DRI marker."});
  // The second frame uses another SOF type; the two still count as duplicates.
  rows.push_back({"second SOF", kSoi + Sof(0xC0, 8, 8) + Sof(0xC1, 8, 8), 30,
                  "Duplicate SOF marker."});

  {
    // RST0 to RST7 are 208 to 215 in decimal, and each scan starts counting at RST0.
    const std::string b = kSoi + Dqt() + Sof(0xC0, 16, 8) + SimpleDht() +
                          Segment(0xDD, Bytes({0, 1})) + sos + block +
                          Bytes({0xFF, 0xD1}) + block + kEoi;
    rows.push_back({"RST1 where RST0 is due", b, 31,
                    "Did not find expected restart marker 208 actual=209"});
  }
  {
    // Unused bytes FF 00 go back as one stuffed pair: the FF is then taken
    // for the restart marker.
    const std::string b = kSoi + Dqt() + Sof(0xC0, 16, 8) + SimpleDht() +
                          Segment(0xDD, Bytes({0, 1})) + sos + block +
                          Bytes({0xFF, 0x00, 0xFF, 0xD0}) + block + kEoi;
    rows.push_back({"unused FF 00 before a restart marker", b, 31,
                    "Did not find expected restart marker 208 actual=0"});
  }

  rows.push_back({"component id twice in SOF",
                  kSoi + Sof(0xC0, 8, 8, {{7, 0x11, 0}, {7, 0x11, 0}}), 32,
                  "Duplicate ID 7 in SOF."});
  {
    const std::string head =
        kSoi + Dqt() + Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}) + SimpleDht();
    rows.push_back({"component id twice in SOS",
                    head + Sos({{2, 0x00}, {2, 0x00}}) + block + kEoi, 32,
                    "Duplicate ID 2 in SOS."});
  }
  rows.push_back({"SOS component not in the frame", grey + Sos({{9, 0x00}}) + block + kEoi,
                  33, "SOS marker: Could not find component with id 9"});
  // Index 1 is within the allowed 0 to 3 but was never defined. An index of 4 is refused earlier
  // with code 16.
  rows.push_back({"SOS DC table never defined", grey + Sos({{1, 0x10}}) + block + kEoi, 34,
                  "SOS marker: Could not find DC Huffman table with index 1"});
  rows.push_back({"SOS AC table never defined", grey + Sos({{1, 0x01}}) + block + kEoi, 34,
                  "SOS marker: Could not find AC Huffman table with index 1"});

  rows.push_back({"no DHT at all", kSoi + Dqt() + Sof(0xC0, 8, 8) + kEoi, 35,
                  "Need at least one Huffman code table."});
  {
    std::string tables;
    // At 18 bytes each the tables take 9216 bytes, which still fits one segment's 16-bit length.
    // All of them define slot 0, so the limit counts definitions, not slots.
    for (int i = 0; i < 512; ++i) tables += HuffmanTable(0x00, {{1, 1}}, Bytes({0}));
    // Refused while still inside the segment, long before EOI.
    rows.push_back({"512th Huffman table", kSoi + Segment(0xC4, tables), 35,
                    "Too many Huffman tables."});
  }
  {
    std::string b = kSoi;
    for (int i = 0; i < 512; ++i) b += Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})));
    rows.push_back({"512 DHT segments", b, 35, "Too many Huffman tables."});
  }
  rows.push_back({"quantisation selector without a table",
                  kSoi + Dqt(0) + Sof(0xC0, 8, 8, {{1, 0x11, 1}}) + SimpleDht() + kEoi, 36,
                  "Quantization table with index 1 not found."});
  // Both kinds of table are missing here, and code 36 is expected rather than 35.
  rows.push_back({"no DQT, no DHT: the quantisation test comes first",
                  kSoi + Sof(0xC0, 8, 8) + kEoi, 36,
                  "Quantization table with index 0 not found."});
  // A length of exactly 2 is well formed, so an empty segment has its own code and text, different
  // from a length below 2.
  rows.push_back({"empty DHT", kSoi + Segment(0xC4, ""), 37,
                  "DHT marker: no Huffman table found"});
  rows.push_back({"empty DQT", kSoi + Segment(0xDB, ""), 38,
                  "DQT marker: no quantization table found"});

  {
    // 0x51 is a run of 5 and size 1. From k = 1 the run leads to 6, one past the band's end.
    const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0x51})));
    const std::string head = kSoi + Dqt() + Sof(0xC2, 8, 8) + dht;
    rows.push_back({"run past the end of the band",
                    head + Sos({{1, 0x00}}, 1, 5, 0) + ScanBits("0 1") + kEoi, 39,
                    "Out-of-band coefficient 6 band was 1-5"});
    rows.push_back({"refinement run past the end of the band",
                    head + Sos({{1, 0x00}}, 1, 5, 0x10) + ScanBits("0 1") + kEoi, 39,
                    "Out-of-band coefficient 6 band was 1-5"});
  }
  // Run 15 four times from zigzag 1: code and magnitude in 2 bits, decoded
  // in one step, and in 9 bits, decoded by symbol.
  for (const int symbol : {0xF1, 0xF8}) {
    // Each symbol skips 15 places and fills one: the coefficients land at 16, 32 and 48, and the
    // fourth would be 64.
    const std::string dht = Segment(0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                                              HuffmanTable(0x10, {{1, 1}}, Bytes({symbol})));
    const std::string ac = symbol == 0xF1 ? "0 1" : "0 10000000";
    rows.push_back({symbol == 0xF1 ? "sequential run past the band, short code"
                                   : "sequential run past the band, long code",
                    kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + sos +
                        ScanBits("0" + ac + ac + ac + ac) + kEoi,
                    39, "Out-of-band coefficient 64 band was 1-63"});
  }
  // 0x10 starts an end-of-block run over several blocks. A sequential block begins with a DC
  // value, which such a run would skip.
  rows.push_back({"EOB run in a sequential scan",
                  kSoi + Dqt() + Sof(0xC0, 8, 8) + SimpleDht(0, 0x10) + sos +
                      ScanBits("0 0 0") + kEoi,
                  40, "End-of-block run crossing DC coeff."});
  {
    // 0x10 reads one more bit: 2 + 0 = 2 blocks. The scan has one, so a block of the run is left
    // over at the end.
    const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0x10})));
    const std::string head = kSoi + Dqt() + Sof(0xC2, 8, 8) + dht;
    rows.push_back({"EOB run of 2 in a one-block scan",
                    head + Sos({{1, 0x00}}, 1, 63, 0) + ScanBits("0 0") + kEoi, 40,
                    "End-of-block run too long."});
    // Two blocks would satisfy the run of 2, but the restart after the first one cuts it. A run
    // must be used up at a restart just as at the end of the scan.
    const std::string rst_head = kSoi + Dqt() + Sof(0xC2, 16, 8) + dht +
                                 Segment(0xDD, Bytes({0, 1})) + Sos({{1, 0x00}}, 1, 63, 0);
    rows.push_back({"EOB run open at a restart marker",
                    rst_head + ScanBits("0 0") + Bytes({0xFF, 0xD0}) + ScanBits("0 0") + kEoi,
                    40, "End-of-block run too long."});
  }

  // 2048 x 1025 = 2,099,200 blocks, one row of blocks more than the largest grid that a later test
  // accepts.
  rows.push_back({"16384 x 8200 grey", kSoi + Sof(0xC0, 16384, 8200), 41, "Image too large."});
  rows.push_back({"65535 x 65535", kSoi + Sof(0xC0, 65535, 65535), 41, "Image too large."});
  return rows;
}

TEST(JpegParserTest, RefusalsCarryTheirCodeAndText) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.what);
    // The image is declared inside the loop because a parse adds to the model; one row's tables
    // must not reach the next. The checks are EXPECTs, so a failing row does not hide the others.
    JpegImage image;
    const ParseOutcome out = Parse(r.bytes, &image);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(image.parse_error, r.code);
    EXPECT_EQ(out.err, r.text);
  }
}

TEST(JpegParserTest, EveryReachableCodeHasARefusalRow) {
  // 42 entries let codes 1 to 41 index directly. A new error code needs both a row and a higher
  // bound here and in the loop.
  std::vector<bool> seen(42, false);
  for (const Refusal& r : Refusals()) seen[r.code] = true;
  for (int code = 1; code <= 41; ++code) {
    if (code == 5 || code == 14) continue;  // never produced
    EXPECT_TRUE(seen[code]) << "no row for code " << code;
  }
}

// ---- What a good parse records --------------------------------------------

TEST(JpegParserTest, MinimalFileFillsTheModel) {
  JpegImage image;
  const ParseOutcome out = Parse(MinimalJpeg(), &image);
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 8);
  EXPECT_EQ(image.mcus_across, 1);
  EXPECT_EQ(image.mcus_down, 1);
  ASSERT_EQ(image.components.size(), 1u);
  EXPECT_EQ(image.components[0].block_count, 1);
  EXPECT_EQ(image.components[0].coefficients, std::vector<int16_t>(64, 0));
  // The sequence lists the second byte of each marker in file order and leaves out SOI.
  EXPECT_EQ(image.marker_sequence, (std::vector<uint8_t>{0xDB, 0xC0, 0xC4, 0xDA, 0xD9}));
  ASSERT_EQ(image.huffman_tables.size(), 2u);
  // Both tables came from one DHT segment, so only the second closes it. A separate segment for
  // each would set the flag on both.
  EXPECT_FALSE(image.huffman_tables[0].ends_segment);
  EXPECT_TRUE(image.huffman_tables[1].ends_segment);
  // The sentinel takes the second 1-bit code.
  EXPECT_EQ(image.huffman_tables[0].length_counts[1], 2);
  EXPECT_EQ(image.huffman_tables[0].symbols[1], 256);
  ASSERT_EQ(image.scans.size(), 1u);
  // The block uses 2 bits of its only byte, and the other 6 are kept one by one as padding.
  EXPECT_EQ(image.pad_bits, (std::vector<int32_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(image.pad_bits_irregular);
  EXPECT_EQ(image.parse_error, 0);
}

// A magnitude of s bits with a leading 0 is negative, its value less 2^s - 1: 011 is 3 - 7 = -4
// and 01 is 1 - 3 = -2. With a leading 1 the bits are the value itself. Coefficients are stored in
// natural order, so expected places go through kZigzagToNatural.
TEST(JpegParserTest, CoefficientValuesAndSignExtension) {
  // DC table: symbol 3 ("0"); AC: symbol 0x12 ("0"), EOB is "10".
  const std::string dht = Segment(
      0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({3})) +
                HuffmanTable(0x10, {{1, 1}, {2, 1}}, Bytes({0x12, 0x00})));
  // DC diff 011 = -4; AC run 1, 2 bits 10 = +2 at zigzag 2; 01 = -2 at 4.
  const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + Sos({{1, 0x00}}) +
                        ScanBits("0 011  0 10  0 01  10") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  std::vector<int16_t> expected(64, 0);
  expected[0] = -4;
  expected[kZigzagToNatural[2]] = 2;
  expected[kZigzagToNatural[4]] = -2;
  EXPECT_EQ(image.components[0].coefficients, expected);
}

// A code and magnitude that end within the first 8 bits decode in one step,
// longer ones by symbol: the same values either side of that edge.
TEST(JpegParserTest, AcValuesEitherSideOfTheEighthBit) {
  struct Case {
    int run;
    int s;
    const char* magnitude;
    int value;
  };
  // The code takes 1 bit, so size 7 ends exactly on the eighth bit and size 8 is the first to go
  // past it. All-zero and all-one magnitudes check both ends of a size: 0000000 is 0 - 127 = -127,
  // and 11 ones are 2047.
  const Case cases[] = {
      {0, 1, "1", 1},           {0, 1, "0", -1},          {3, 6, "100000", 32},
      {0, 7, "0000000", -127},  {14, 7, "1111111", 127},  {0, 8, "10000000", 128},
      {14, 8, "01111111", -128}, {0, 11, "00000000000", -2047},
      {2, 11, "11111111111", 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.run << "/" << c.s << " " << c.magnitude);
    // DC: symbol 0 ("0"); AC: the case's symbol ("0"), EOB ("10").
    const std::string dht = Segment(
        0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                  HuffmanTable(0x10, {{1, 1}, {2, 1}}, Bytes({c.run << 4 | c.s, 0x00})));
    const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + Sos({{1, 0x00}}) +
                          ScanBits(std::string("0 0") + c.magnitude + "10") + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    ASSERT_TRUE(out.ok) << out.err;
    std::vector<int16_t> expected(64, 0);
    // The block's AC part starts at zigzag 1, so a run of 14 puts the value at 15.
    expected[kZigzagToNatural[1 + c.run]] = static_cast<int16_t>(c.value);
    EXPECT_EQ(image.components[0].coefficients, expected);
  }
}

// A first pass at point transform Al: the one-step path must scale like
// the symbol path and leave out what that path refuses (s + Al > 11).
TEST(JpegParserTest, AcFirstPassAtEachPointTransform) {
  struct Case {
    int al;
    int s;
    const char* magnitude;
    int value;  // 0: refused with `text`
    const char* text;
  };
  // Values are multiplied by 2^Al: 127 at Al 4 is 2032, and 128 at Al 3 is 1024. Both have s + Al
  // = 11, the last sum allowed; the refused rows have 12, one with a code and magnitude of 8 bits
  // and one with 9.
  const Case cases[] = {
      {1, 1, "0", -2, ""},
      {4, 7, "1111111", 2032, ""},
      {4, 7, "0000000", -2032, ""},
      {3, 8, "10000000", 1024, ""},
      {5, 7, "1000000", 0, "Out of range AC coefficient value: s = 7 Al = 5 k = 1"},
      {4, 8, "10000000", 0, "Out of range AC coefficient value: s = 8 Al = 4 k = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Al " << c.al << " s " << c.s);
    // AC: the case's symbol ("0"), an end-of-band run of 1 ("10").
    const std::string dht =
        Segment(0xC4, HuffmanTable(0x10, {{1, 1}, {2, 1}}, Bytes({c.s, 0x00})));
    const std::string b = kSoi + Dqt() + Sof(0xC2, 8, 8) + dht + Sos({{1, 0x00}}, 1, 63, c.al) +
                          ScanBits(std::string("0") + c.magnitude + "10") + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    // 0 can serve as the mark for a refusal because a magnitude of one or more bits never decodes
    // to 0.
    if (c.value == 0) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(image.parse_error, 24);
      EXPECT_EQ(out.err, c.text);
      continue;
    }
    ASSERT_TRUE(out.ok) << out.err;
    std::vector<int16_t> expected(64, 0);
    expected[kZigzagToNatural[1]] = static_cast<int16_t>(c.value);
    EXPECT_EQ(image.components[0].coefficients, expected);
  }
}

TEST(JpegParserTest, PaddingBitsAtEveryRestartAndAtTheEnd) {
  struct Case {
    const char* what;
    char pad;
    bool irregular;
  };
  // Two blocks with a restart after the first give two scan bytes, each with 2 used bits and 6
  // padding bits, hence 12 in all. Only padding made up entirely of ones counts as regular.
  for (const Case& c : {Case{"all ones", '1', false}, Case{"zeros", '0', true}}) {
    SCOPED_TRACE(c.what);
    const std::string block = ScanBits("0 0", c.pad);
    const std::string b = kSoi + Dqt() + Sof(0xC0, 16, 8) + SimpleDht() +
                          Segment(0xDD, Bytes({0, 1})) + Sos({{1, 0x00}}) + block +
                          Bytes({0xFF, 0xD0}) + block + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    ASSERT_TRUE(out.ok) << out.err;
    const int32_t bit = c.pad - '0';
    EXPECT_EQ(image.pad_bits, std::vector<int32_t>(12, bit));
    EXPECT_EQ(image.pad_bits_irregular, c.irregular);
    EXPECT_EQ(image.restart_interval, 1);
    // The restart marker inside the scan is not a marker between segments.
    EXPECT_EQ(image.marker_sequence,
              (std::vector<uint8_t>{0xDB, 0xC0, 0xC4, 0xDD, 0xDA, 0xD9}));
  }
}

// The interval is complete after the only block, but no restart marker follows the last one. The 6
// bits must be recorded once; padding both for the restart and for the end would give 12.
TEST(JpegParserTest, OneBlockWithRestartIntervalOnePadsOnceAtTheEnd) {
  const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + SimpleDht() +
                        Segment(0xDD, Bytes({0, 1})) + Sos({{1, 0x00}}) + ScanBits("0 0", '0') +
                        kEoi;
  JpegImage image;
  ASSERT_TRUE(Parse(b, &image).ok);
  EXPECT_EQ(image.pad_bits, std::vector<int32_t>(6, 0));
  EXPECT_TRUE(image.pad_bits_irregular);
}

// The scan byte is 01000000: one code bit, six magnitude bits for 32, one bit for the end of
// block. An empty list means that no bits were left, not that they were ones.
TEST(JpegParserTest, DataEndingOnAByteBoundaryHasNoPaddingBits) {
  // DC symbol 6 ("0"), its 6 bits and the EOB fill the byte exactly.
  const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + SimpleDht(6) + Sos({{1, 0x00}}) +
                        ScanBits("0 100000 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_TRUE(image.pad_bits.empty());
  EXPECT_EQ(image.components[0].coefficients[0], 32);
}

// Baseline blocks whose ZRL symbols no later coefficient needs.
TEST(JpegParserTest, SurplusZeroRunsInSequentialBlocks) {
  // AC: EOB "0", ZRL "10".
  const std::string dht = Segment(
      0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                HuffmanTable(0x10, {{1, 1}, {2, 1}}, Bytes({0x00, 0xF0})));
  struct Case {
    const char* what;
    std::string ac_bits;
    int zrl_count;
  };
  // Each ZRL moves k on by 16. From 1, four of them lead to 17, 33, 49 and 65, which is past 63
  // and ends the block without an EOB. No coefficient is set in these blocks, so every ZRL counts
  // as surplus.
  const Case cases[] = {
      {"ZRL ZRL EOB", "10 10 0", 2},
      {"four ZRLs run past the band, no EOB", "10 10 10 10", 4},
      {"EOB alone", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + Sos({{1, 0x00}}) +
                          ScanBits("0 " + c.ac_bits) + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    ASSERT_TRUE(out.ok) << out.err;
    EXPECT_EQ(image.components[0].coefficients, std::vector<int16_t>(64, 0));
    const std::vector<SurplusZeroRun> runs = testing::Runs(image.scans[0].surplus_zero_runs);
    // A block with nothing surplus leaves no entry at all, rather than one with a count of 0.
    if (c.zrl_count == 0) {
      EXPECT_TRUE(runs.empty());
    } else {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].block_index, 0);
      EXPECT_EQ(runs[0].zrl_count, c.zrl_count);
    }
  }
}

TEST(JpegParserTest, SurplusZeroRunsCountOnlyAfterTheLastCoefficient) {
  // AC: EOB "00", ZRL "01", 0x01 "10" (then one bit).
  const std::string dht = Segment(
      0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({0})) +
                HuffmanTable(0x10, {{2, 3}}, Bytes({0x00, 0xF0, 0x01})));
  // ZRL, coefficient at k=17, ZRL, EOB: only the second ZRL is surplus.
  const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8) + dht + Sos({{1, 0x00}}) +
                        ScanBits("0 01 10 1 01 00") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  // The first ZRL moves k from 1 to 17, where the coefficient goes. It follows from that position
  // and needs no record; the one after the coefficient does not.
  EXPECT_EQ(image.components[0].coefficients[kZigzagToNatural[17]], 1);
  EXPECT_EQ(testing::Runs(image.scans[0].surplus_zero_runs),
            (std::vector<SurplusZeroRun>{{0, 1}}));
}

// An AC first scan over a row of blocks, all zero.
struct EobCase {
  const char* what;
  int blocks;
  std::string bits;
  // Indexes of the blocks where a new end-of-block run starts although the previous run ended just
  // before.
  std::vector<int32_t> flush_blocks;
};

TEST(JpegParserTest, EobFlushBlocksMarkRunsThatEndedRightBefore) {
  // AC: EOB0 "00", EOB1 "01", 0x01 "10" + bit, EOB2 "110".
  const std::string dht = Segment(
      0xC4, HuffmanTable(0x10, {{2, 3}, {3, 1}}, Bytes({0x00, 0x10, 0x01, 0x20})));
  const std::string full_block = [] {
    std::string s;  // 63 coefficients of +1, no EOB
    for (int i = 0; i < 63; ++i) s += "10 1 ";
    return s;
  }();
  // EOB1 covers 2 plus its extra bit, and EOB2 4 plus its two bits. In the last case blocks 0 to 3
  // form one run, then blocks 4 and 5 each start another, so both are listed. After a full band no
  // run came before, so the EOB0 behind it is not listed.
  const EobCase cases[] = {
      {"two EOB0", 2, "00 00", {1}},
      {"one EOB1 of two blocks", 2, "01 0", {}},
      {"EOB1 of two then EOB0", 3, "01 0 00", {2}},
      {"a full band then EOB0", 2, full_block + "00", {}},
      {"EOB2 of four then two EOB0", 6, "110 00 00 00", {4, 5}},
  };
  for (const EobCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = kSoi + Dqt() + Sof(0xC2, 8 * c.blocks, 8) + dht +
                          Sos({{1, 0x00}}, 1, 63, 0) + ScanBits(c.bits) + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    ASSERT_TRUE(out.ok) << out.err;
    EXPECT_EQ(image.scans[0].eob_flush_blocks, c.flush_blocks);
  }
}

TEST(JpegParserTest, EobRunEndingExactlyAtARestartIsAccepted) {
  const std::string dht = Segment(0xC4, HuffmanTable(0x10, {{1, 1}}, Bytes({0x10})));
  // Two blocks per interval, one EOB1 run of 2 each.
  const std::string b = kSoi + Dqt() + Sof(0xC2, 32, 8) + dht + Segment(0xDD, Bytes({0, 2})) +
                        Sos({{1, 0x00}}, 1, 63, 0) + ScanBits("0 0") + Bytes({0xFF, 0xD0}) +
                        ScanBits("0 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_TRUE(image.scans[0].eob_flush_blocks.empty());
}

TEST(JpegParserTest, ProgressiveScansCombineIntoFullValues) {
  // DC first scan at Al 1, DC refinement, AC first at Al 1, AC refinement.
  const std::string dht = Segment(
      0xC4, HuffmanTable(0x00, {{1, 1}}, Bytes({2})) +
                HuffmanTable(0x10, {{2, 3}}, Bytes({0x00, 0x01, 0x11})));
  // The scans cover DC and AC separately, each with a first pass before its refinement. Plane 0
  // may come only after plane 1: a first pass at Al 1 after the refinement would be refused with
  // code 27.
  const std::string head = kSoi + Dqt() + Sof(0xC2, 8, 8) + dht;
  // DC: diff 11 = 3 -> 6; refinement bit 1 -> 7.
  // AC first: 0x01 "01" + 1 at k=1 -> +2; 0x11 "10" + 0 at k=3 -> -2; EOB "00".
  // AC refinement: 0x01 "01" with sign 1; the walk corrects k=1 (bit 1:
  // 2 -> 3) and places +1 at the first zero, k=2; EOB0, whose correction
  // pass gives k=3 the bit 0.
  const std::string b = head + Sos({{1, 0x00}}, 0, 0, 0x01) + ScanBits("0 11") +
                        Sos({{1, 0x00}}, 0, 0, 0x10) + ScanBits("1") +
                        Sos({{1, 0x00}}, 1, 63, 0x01) + ScanBits("01 1 10 0 00") +
                        Sos({{1, 0x00}}, 1, 63, 0x10) + ScanBits("01 1 1 00 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  // The scans build up the same array in place. k = 1 goes from 0 to 2 and then to 3, while k = 3
  // stays at -2 because its correction bit is 0.
  const std::vector<int16_t>& coef = image.components[0].coefficients;
  EXPECT_EQ(coef[0], 7);
  EXPECT_EQ(coef[kZigzagToNatural[1]], 3);
  EXPECT_EQ(coef[kZigzagToNatural[2]], 1);
  EXPECT_EQ(coef[kZigzagToNatural[3]], -2);
  EXPECT_EQ(image.scans.size(), 4u);
}

TEST(JpegParserTest, SequentialFramesDecodeTheWholeBandWhateverTheHeaderSays) {
  // Ss 1, Se 5, Al 3 in a baseline header: still one full block at Al 0.
  const std::string b = GreyHeader() + Sos({{1, 0x00}}, 1, 5, 0x03) + ScanBits("0 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  // The scan record keeps the numbers as the header gave them, although decoding did not use them.
  // Values out of range, such as Ss 64, are still refused in a baseline frame.
  EXPECT_EQ(image.scans[0].Ss, 1);
  EXPECT_EQ(image.scans[0].Se, 5);
  EXPECT_EQ(image.scans[0].Al, 3);
}

TEST(JpegParserTest, OddSuccessiveApproximationWarnsAndParsesOn) {
  // 0x20 is Ah 2 and Al 0, a refinement that skips a plane. It is only reported, so text on
  // std::cerr does not by itself mean failure; the return value and parse_error decide.
  const std::string b = GreyHeader(0xC2) + Sos({{1, 0x00}}, 0, 0, 0x20) + ScanBits("1") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.err, "Invalid progressive parameters:  Al = 0 Ah = 2");
  EXPECT_EQ(image.parse_error, 0);
}

TEST(JpegParserTest, LoneComponentScanSkipsThePaddingBlocks) {
  // Width 8 with h_samp_max 2: component 1 has blocks_across 2 but a scan of
  // it alone codes one block per row.
  const std::string b = kSoi + Dqt() + Sof(0xC0, 8, 8, {{1, 0x21, 0}, {2, 0x11, 0}}) +
                        SimpleDht(3) + Sos({{1, 0x00}}) + ScanBits("0 001 0") +
                        Sos({{2, 0x00}}) + ScanBits("0 001 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  // An MCU is 16 pixels wide here, so the array has two blocks per row while the image covers one.
  // The bits hold one block: 001 gives 1 - 7 = -6. Walking both blocks would read padding as a
  // second one.
  const JpegFrameComponent& c = image.components[0];
  EXPECT_EQ(c.blocks_across, 2);
  EXPECT_EQ(c.coefficients[0], -6);
  EXPECT_EQ(c.coefficients[64], 0);  // the second block is never coded
}

TEST(JpegParserTest, InterleavedScanWalksBlocksInsideEachMcu) {
  // Component 1 is 2x1, component 2 is 1x1: MCU = Y0 Y1 C. DC symbol 3
  // with diffs 4, 5, 6; the second Y block is predicted from the first.
  const std::string b = kSoi + Dqt() + Sof(0xC0, 16, 8, {{1, 0x21, 0}, {2, 0x11, 0}}) +
                        SimpleDht(3) + Sos({{1, 0x00}, {2, 0x00}}) +
                        ScanBits("0 100 0  0 101 0  0 110 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_EQ(image.components[0].coefficients[0], 4);
  // The differences 4 and 5 add up to 9. The second component starts its own prediction at 0, so
  // its 6 stays 6.
  EXPECT_EQ(image.components[0].coefficients[64], 9);  // predicted from the first
  EXPECT_EQ(image.components[1].coefficients[0], 6);
}

// ---- Gaps, markers, modes --------------------------------------------------

TEST(JpegParserTest, StrayBytesBecomeGaps) {
  struct Case {
    const char* what;
    std::string stray;
  };
  // The stray bytes are put between DQT and SOF in each case, so one expected sequence serves them
  // all. A marker that the parser does not know is not split up: its FF, code, length and payload
  // are kept together in one gap.
  const Case cases[] = {
      {"fill bytes", Bytes({0xFF, 0xFF, 0xFF})},
      {"junk", "junk"},
      {"unknown marker FF C8 with its segment", Segment(0xC8, "abc")},
      {"unknown marker FF F0", Segment(0xF0, "xyz")},
      {"reserved FF DC", Segment(0xDC, Bytes({0, 0}))},
      {"FF FF before a marker: one byte", Bytes({0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = kSoi + Dqt() + c.stray + Sof(0xC0, 8, 8) + SimpleDht() +
                          Sos({{1, 0x00}}) + ScanBits("0 0") + kEoi;
    JpegImage image;
    const ParseOutcome out = Parse(b, &image);
    ASSERT_TRUE(out.ok) << out.err;
    // 0xFF in the sequence stands for a gap, whose bytes are in gap_bytes. A run of stray bytes
    // makes one entry however long it is.
    EXPECT_EQ(image.marker_sequence,
              (std::vector<uint8_t>{0xDB, 0xFF, 0xC0, 0xC4, 0xDA, 0xD9}));
    ASSERT_EQ(image.gap_bytes.size(), 1u);
    EXPECT_EQ(image.gap_bytes[0], c.stray);
  }
}

TEST(JpegParserTest, UnusedBytesAfterTheScanBecomeAGap) {
  // The scan's single byte is used up before these two, so they belong to no block. Ahead of a
  // restart marker inside a scan such bytes are refused instead.
  const std::string b = GreyHeader() + Sos({{1, 0x00}}) + ScanBits("0 0") + "\x12\x34" + kEoi;
  JpegImage image;
  ASSERT_TRUE(Parse(b, &image).ok);
  EXPECT_EQ(image.marker_sequence, (std::vector<uint8_t>{0xDB, 0xC0, 0xC4, 0xDA, 0xFF, 0xD9}));
  EXPECT_EQ(testing::SpanStrings(image.gap_bytes), (std::vector<std::string>{"\x12\x34"}));
}

TEST(JpegParserTest, RestartMarkerBetweenSegmentsIsKept) {
  const std::string b = kSoi + Dqt() + Bytes({0xFF, 0xD3}) + Sof(0xC0, 8, 8) + SimpleDht() +
                        Sos({{1, 0x00}}) + ScanBits("0 0") + kEoi;
  JpegImage image;
  ASSERT_TRUE(Parse(b, &image).ok);
  // Between segments a restart marker has no payload and goes into the sequence under its own
  // code, not into a gap.
  EXPECT_EQ(image.marker_sequence,
            (std::vector<uint8_t>{0xDB, 0xD3, 0xC0, 0xC4, 0xDA, 0xD9}));
  EXPECT_TRUE(image.gap_bytes.empty());
}

TEST(JpegParserTest, EverythingAfterEoiIsTrailingBytes) {
  // The tail begins with a complete second JPEG. If parsing went on past the first EOI, its SOF
  // would be refused as a duplicate.
  const std::string tail = MinimalJpeg() + "\x00\xFF";
  JpegImage image;
  ASSERT_TRUE(Parse(MinimalJpeg() + tail, &image).ok);
  EXPECT_EQ(image.trailing_bytes, tail);
  EXPECT_EQ(image.marker_sequence.back(), 0xD9);
}

TEST(JpegParserTest, AppAndComSegmentsAreStored) {
  // The length is given because the text contains zero bytes, where a plain literal would stop.
  const std::string app = Segment(0xE1, std::string("Exif\0\0x", 7));
  const std::string com = Segment(0xFE, "hello");
  const std::string b = kSoi + app + com + Segment(0xEF, "") + MinimalJpeg().substr(2);
  JpegImage image;
  ASSERT_TRUE(Parse(b, &image).ok);
  ASSERT_EQ(image.app_segments.size(), 2u);
  // An APP entry starts at the marker code, since the list holds different APPn types; a comment
  // entry starts at the length field. Both keep that field, so even the empty APP15 has three
  // bytes.
  EXPECT_EQ(image.app_segments[0], app.substr(1));
  EXPECT_EQ(image.app_segments[1], Bytes({0xEF, 0x00, 0x02}));
  ASSERT_EQ(image.comment_segments.size(), 1u);
  EXPECT_EQ(image.comment_segments[0], com.substr(2));
}

TEST(JpegParserTest, QuantisationTables) {
  // Pq 5 reads 16-bit values; two tables with index 0: components use the first.
  std::string values16;
  for (int k = 0; k < 64; ++k) values16 += Bytes({0x01, k});
  const std::string dqt = Segment(0xDB, Bytes({0x50}) + values16 + Bytes({0x00}) + Repeat(9, 64));
  const std::string b = kSoi + dqt + Dqt(0) + Sof(0xC0, 8, 8) + SimpleDht() +
                        Sos({{1, 0x00}}) + ScanBits("0 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  // The list keeps every definition, in file order and with repeated indexes. Precision 5 is
  // stored as it was read; here and in the 0x10 refusal row a non-zero value means two bytes per
  // entry. 01 k gives 256 + k, stored in natural order.
  ASSERT_EQ(image.quant_tables.size(), 3u);
  EXPECT_EQ(image.quant_tables[0].precision, 5);
  EXPECT_FALSE(image.quant_tables[0].ends_segment);
  EXPECT_TRUE(image.quant_tables[1].ends_segment);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(image.quant_tables[0].quant_values[kZigzagToNatural[k]], 256 + k);
  }
  EXPECT_EQ(image.components[0].quant_ref, 0);
}

TEST(JpegParserTest, HuffmanTableWithoutCodesHoldsTheSentinel) {
  // The table is AC number 1, which the scan does not use. A table without symbols is refused only
  // when a scan reads its sentinel.
  const std::string b = GreyHeader() + Segment(0xC4, HuffmanTable(0x11, {}, "")) +
                        Sos({{1, 0x00}}) + ScanBits("0 0") + kEoi;
  JpegImage image;
  const ParseOutcome out = Parse(b, &image);
  ASSERT_TRUE(out.ok) << out.err;
  ASSERT_EQ(image.huffman_tables.size(), 3u);
  const JpegHuffmanTable& t = image.huffman_tables[2];
  EXPECT_EQ(t.class_and_index, 0x11);
  EXPECT_EQ(t.length_counts[1], 1);
  EXPECT_EQ(t.symbols[0], 256);
}

TEST(JpegParserTest, ModesStopWhereTheySay) {
  // The file has no Huffman table, which parsing to the end refuses with code 35. Stopping behind
  // the SOF never gets to that check, so the same bytes pass, and no coefficient arrays are
  // filled.
  const std::string no_dht = kSoi + Dqt() + Sof(0xC0, 8, 8) + kEoi;
  {
    JpegImage image;
    EXPECT_FALSE(Parse(no_dht, &image, kParseAll).ok);
    EXPECT_EQ(image.parse_error, 35);
  }
  {
    JpegImage image;
    const ParseOutcome out = Parse(no_dht, &image, kParseFrameOnly);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.marker_sequence, (std::vector<uint8_t>{0xDB, 0xC0}));
    EXPECT_TRUE(image.components[0].coefficients.empty());
  }
  {
    // Skipping payloads: the COM bytes are a gap, and a marker hidden inside
    // them is found as a marker.
    const std::string com = Segment(0xFE, std::string("ab") + kEoi.substr(0, 1) + "\xD3" + "cd");
    // The comment is FF FE 00 08 a b FF D3 c d. FE is recorded, the length and "ab" become the
    // first gap, D3 is taken for a marker, and "cd" is the second gap. The SOS header and data
    // become the third.
    const std::string b = kSoi + com + MinimalJpeg().substr(2);
    JpegImage image;
    const ParseOutcome out = Parse(b, &image, kParseSkipPayloads);
    ASSERT_TRUE(out.ok) << out.err;
    EXPECT_TRUE(image.comment_segments.empty());
    EXPECT_EQ(image.marker_sequence,
              (std::vector<uint8_t>{0xFE, 0xFF, 0xD3, 0xFF, 0xDB, 0xC0, 0xC4, 0xDA, 0xFF,
                                    0xD9}));
    // Four bytes from the length field on: 00 08 and "ab".
    EXPECT_EQ(image.gap_bytes[0], com.substr(2, 4));
    EXPECT_TRUE(image.scans.empty());
  }
}

TEST(JpegParserTest, LargestGridIsAccepted) {
  // 16384 x 8192 grey is exactly 2,097,152 blocks.
  JpegImage image;
  // 2048 x 1024 blocks. Frame-only mode checks the size without the coefficients, which at 64
  // values of 2 bytes per block would need 256 MiB.
  const ParseOutcome out = Parse(kSoi + Sof(0xC0, 16384, 8192) + kEoi, &image, kParseFrameOnly);
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_EQ(image.components[0].block_count, 2097152);
}

// ---- Real files -------------------------------------------------------------

// kParseSkipPayloads is left out: it parses marker-like bytes inside APPn
// payloads (an Exif thumbnail's tables, say) as segments, by design.
TEST(JpegParserTest, ParsesEveryValidFileFrameOnlyAndWhole) {
  // A missing shared corpus is not a failure; the note shows that the run covered fewer files.
  if (testing::CorpusDir().empty()) {
    std::printf("note: shared corpus absent; parsing tests/data only\n");
  }
  for (const std::string& path : testing::ValidJpegFiles()) {
    SCOPED_TRACE(path);
    const std::string bytes = testing::ReadFileBytes(path);
    for (JpegParseMode mode : {kParseFrameOnly, kParseAll}) {
      // Each mode gets a fresh image, so the frame-only result cannot carry over into the whole
      // parse.
      JpegImage image;
      const ParseOutcome out = Parse(bytes, &image, mode);
      EXPECT_TRUE(out.ok) << "mode " << mode << ": " << out.err;
      EXPECT_GT(image.width, 0);
    }
  }
}

}  // namespace
}  // namespace vorpex
