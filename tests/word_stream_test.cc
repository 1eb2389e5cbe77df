// The word stream that the arithmetic coder, raw bits and rANS symbols
// share: its exact bytes at the edges, and writer and reader in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dec/word_stream_reader.h"
#include "enc/rans_pass_internal.h"
#include "enc/word_stream_writer.h"
#include "format/bit_model.h"
#include "tests/stream_test_util.h"

namespace vorpex {
namespace {

using Bytes = std::vector<uint8_t>;

// Room for every entry the test appends.
WordStreamWriter SizedWriter(size_t entries) {
  // The writer does not grow this vector in these tests, so callers size it for the worst case:
  // three slots are reserved from the start, and events add more behind them.
  WordStreamWriter w;
  w.entries.resize(entries);
  return w;
}

// Runs the finishing pass into a buffer with two bytes for each entry, four for the final rANS
// state and eight to spare, then trims it to the returned byte count. The writer is passed by
// pointer and may be changed, so a test that needs it again copies it first.
Bytes Finish(WordStreamWriter* w, const std::vector<int32_t>& context_map,
             const std::vector<RansEncodeTable>& tables) {
  Bytes out(2 * (w->entries.size() + 2) + 8);
  const size_t n = FinishWordStream(w, context_map.data(), tables.data(),
                                    out.data(), out.size());
  out.resize(n);
  return out;
}

// Gives a reader set to the first word but not yet started; tests that decode call StartWordStream
// next, which takes the first five words.
WordStreamReader ReaderOver(const Bytes& payload) {
  WordStreamReader r;
  InitWordStreamReader(payload.data(), payload.size(), &r);
  return r;
}

// Five little-endian 16-bit words: the rANS state with its high half first (0x0013, 0x0000), one
// raw-bit word, and the two words of the coder value.
const Bytes kEmptyStream = {0x13, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(WordStreamTest, EmptyWriterFinishesIntoTenBytes) {
  // The allocated size must not show in the output: unused entries produce no words.
  for (size_t entries : {size_t{0}, size_t{3}, size_t{100}}) {
    WordStreamWriter w = SizedWriter(entries);
    EXPECT_EQ(Finish(&w, {}, {}), kEmptyStream) << entries << " entries";
  }
}

TEST(WordStreamTest, EmptyStreamStartsAndPassesTheEndCheck) {
  WordStreamReader r = ReaderOver(kEmptyStream);
  uint32_t state = 0;
  BitRangeDecoder d;
  StartWordStream(&r, &state, &d);
  EXPECT_EQ(state, 0x130000u);
  EXPECT_EQ(r.raw_bits, 0u);
  EXPECT_EQ(r.raw_bit_pos, 0);
  EXPECT_EQ(d.value, 0xFFFFFFFFu);
  EXPECT_EQ(d.low, 0u);
  EXPECT_EQ(d.high, 0xFFFFFFFFu);
  EXPECT_TRUE(WordStreamEndOk(r, state));
}

// Nine bytes hold four whole words; the odd last byte is dropped, so the low half of the coder
// value is missing. The state itself is intact, so only the past-end flag makes the end check
// fail.
TEST(WordStreamTest, NineBytePayloadReadsPastItsEnd) {
  const Bytes nine(kEmptyStream.begin(), kEmptyStream.end() - 1);
  WordStreamReader r = ReaderOver(nine);
  EXPECT_EQ(r.size, 4);
  uint32_t state = 0;
  BitRangeDecoder d;
  StartWordStream(&r, &state, &d);
  EXPECT_EQ(state, kRansStartState);
  EXPECT_EQ(d.value, 0xFFFF0000u);  // the missing fifth word reads as 0
  EXPECT_TRUE(r.past_end);
  EXPECT_FALSE(WordStreamEndOk(r, state));
}

TEST(WordStreamTest, ReadingPastTheEndYieldsZerosAndStaysFlagged) {
  const Bytes payload = {0x34, 0x12};
  WordStreamReader r = ReaderOver(payload);
  EXPECT_EQ(ReadStreamWord(&r), 0x1234);
  EXPECT_FALSE(r.past_end);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadStreamWord(&r), 0);
  EXPECT_TRUE(r.past_end);
  // The state passed in is the correct final one, so the flag alone must cause the refusal.
  EXPECT_FALSE(WordStreamEndOk(r, kRansStartState));
}

TEST(WordStreamTest, SixteenRawBitsStayPendingAndTheSeventeenthStoresAWord) {
  WordStreamWriter w = SizedWriter(16);
  WriteRawBits(&w, 0xA5, 8);
  WriteRawBits(&w, 0x3C, 8);
  // The first bits written sit lowest: 0xA5 fills bits 0 to 7 and 0x3C bits 8 to 15, giving
  // 0x3CA5. The full word is held back because storing it would reserve the next raw slot before
  // any event needs it.
  EXPECT_EQ(w.raw_bit_count, 16);
  EXPECT_EQ(w.num_entries, 3);

  WriteRawBits(&w, 0xFFFF, 1);  // only the low bit counts
  EXPECT_TRUE(EntryHoldsWord(w.entries[0]));
  EXPECT_EQ(EntryWord(w.entries[0]), 0x3CA5);
  // Storing the word fills slot 0, reserved from the start, and reserves slot 3 behind the coder's
  // slots 1 and 2. A raw word therefore stands where its first bit was written, not where its last
  // one was.
  EXPECT_EQ(w.raw_slot, 3);
  EXPECT_EQ(w.num_entries, 4);
  EXPECT_EQ(w.raw_bit_count, 1);
  EXPECT_EQ(w.raw_bits, 1u);

  // Payload: state, raw word, the two coder words, then the pending bit.
  const Bytes payload = Finish(&w, {}, {});
  EXPECT_EQ(payload, (Bytes{0x13, 0x00, 0x00, 0x00, 0xA5, 0x3C, 0xFF, 0xFF,
                            0xFF, 0xFF, 0x01, 0x00}));
}

TEST(WordStreamTest, RawReadsCrossIntoTheNextWordOnlyWhenNeeded) {
  // Words: state (2), raw word 0xFC00 (top 6 bits set), coder value (2),
  // then the next raw word 0x0001.
  const Bytes payload = {0x13, 0x00, 0x00, 0x00, 0x00, 0xFC,
                         0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
  // Starting leaves the position at 5: two state words, one raw word and two coder words. The next
  // raw word is the sixth.
  WordStreamReader r = ReaderOver(payload);
  uint32_t state;
  BitRangeDecoder d;
  StartWordStream(&r, &state, &d);
  EXPECT_EQ(ReadRawBits(&r, 10), 0u);
  EXPECT_EQ(r.raw_bit_pos, 10);
  EXPECT_EQ(ReadRawBits(&r, 6), 0x3Fu);
  EXPECT_EQ(r.raw_bit_pos, 16);
  // The reader must fetch as late as the writer reserves. Fetching at bit 16 would take a word
  // that the writer may have reserved for another kind of event in between.
  EXPECT_EQ(r.pos, 5);  // reaching 16 reads nothing yet
  EXPECT_EQ(ReadRawBits(&r, 1), 1u);
  EXPECT_EQ(r.pos, 6);
  EXPECT_EQ(r.raw_bit_pos, 1);
  EXPECT_EQ(ReadRawBits(&r, 0), 0u);
  EXPECT_TRUE(WordStreamEndOk(r, state));
}

TEST(WordStreamTest, ModelUpdateHalvesAtCount254) {
  struct Case {
    AdaptiveBitModel before;
    uint32_t bit;
    AdaptiveBitModel after;
  };
  // A 0 adds 256 to the total and a 1 adds 1, so prob tracks the chance of a 0 in 256ths. First
  // row: 402 + 256 = 658, and 658 * 32768 >> 17 = 164. At the halving, 50000 + 256 = 50256 gives
  // 50256 * 516 >> 17 = 197, then 50256 / 2 = 25128.
  const Case cases[] = {
      // prob = (total * floor(2^17 / count)) >> 17 with the new count.
      {{134, 3, 402}, 0, {164, 4, 658}},
      {{134, 3, 402}, 1, {100, 4, 403}},
      // count 253 + 1 = 254: prob from 254, then count 127, total halved.
      {{200, 253, 50000}, 0, {197, 127, 25128}},
      {{200, 253, 50000}, 1, {196, 127, 25000}},
      {{200, 253, 50001}, 1, {196, 127, 25001}},
      {{1, 252, 300}, 1, {1, 253, 301}},
  };
  for (const Case& c : cases) {
    AdaptiveBitModel m = c.before;
    UpdateBitModel(&m, c.bit);
    EXPECT_EQ(m.prob, c.after.prob) << c.before.total << " bit " << c.bit;
    EXPECT_EQ(m.count, c.after.count) << c.before.total << " bit " << c.bit;
    EXPECT_EQ(m.total, c.after.total) << c.before.total << " bit " << c.bit;
  }
  // The models in these tests start at count 3, so the update looks up entry 4 or higher. Entry 3
  // is floor(131072 / 3) = 43690.
  EXPECT_EQ(kRecipTable.v[0], 0);
  EXPECT_EQ(kRecipTable.v[2], 0);
  EXPECT_EQ(kRecipTable.v[3], 43690);
  EXPECT_EQ(kRecipTable.v[255], 514);
}

TEST(WordStreamTest, OneRenormalisationPerCodedBit) {
  // After the shift low and high still agree in their top 16 bits; the
  // second word waits for the next coded bit, on both sides.
  WordStreamWriter w = SizedWriter(16);
  // The interval holds just two values. A 0 keeps the lower part, here the single value
  // 0x12345678, so the top halves agree and 0x1234 goes out; the shift fills low with zeros and
  // high with ones.
  w.low = 0x12345678;
  w.high = 0x12345679;
  AdaptiveBitModel m = {128, 3, 384};
  EncodeBit(&w, &m, 0);
  EXPECT_EQ(w.num_entries, 4);
  EXPECT_EQ(w.entries[1], kStoredWord | 0x1234);
  EXPECT_EQ(w.low, 0x56780000u);
  EXPECT_EQ(w.high, 0x5678FFFFu);
  EncodeBit(&w, &m, 1);
  EXPECT_EQ(w.num_entries, 5);
  EXPECT_EQ(w.entries[2], kStoredWord | 0x5678);
  // Each word sent fills the older of two reserved slots and reserves a new one at the end: slots
  // 1 and 2 become 2 and 3, then 3 and 4. Staying two words ahead matches the decoder, which holds
  // 32 bits of the stream in its value.
  EXPECT_EQ(w.range_slot, 3);
  EXPECT_EQ(w.range_next_slot, 4);

  const Bytes payload(20, 0);
  WordStreamReader r = ReaderOver(payload);
  BitRangeDecoder d;
  d.low = 0x12345678;
  d.high = 0x12345679;
  d.value = 0x12345678;
  AdaptiveBitModel dm = {128, 3, 384};
  // Set by hand to where StartWordStream would leave it, so the single refill shows as a step to
  // 6.
  r.pos = 5;
  EXPECT_EQ(DecodeBit(&r, &d, &dm), 0u);
  EXPECT_EQ(r.pos, 6);
  EXPECT_EQ(d.low, 0x56780000u);
  EXPECT_EQ(d.high, 0x5678FFFFu);
}

TEST(WordStreamTest, SoleSymbolWithFreq1024EmitsNoWord) {
  // A lone symbol gets the whole range of 1024, so coding it leaves the state unchanged and costs
  // nothing.
  SymbolHistogram h = {};
  h.counts[5] = 1;
  h.total = 1;
  std::vector<RansEncodeTable> enc(1);
  std::vector<RansDecodeTable> dec(1);
  MakeTestRansTables(h, &enc[0], &dec[0]);
  ASSERT_EQ(enc[0].symbols[5].freq, 1024);

  // Each symbol still takes an entry, even though the finishing pass turns none of them into a
  // word.
  WordStreamWriter w = SizedWriter(1000 + 3);
  std::vector<SymbolHistogram> histograms(1);
  for (int i = 0; i < 1000; ++i) AddRansSymbol(&w, histograms.data(), 0, 5);
  EXPECT_EQ(histograms[0].counts[5], 1000);
  EXPECT_EQ(histograms[0].total, 1000);
  const Bytes payload = Finish(&w, {0}, enc);
  EXPECT_EQ(payload, kEmptyStream);

  WordStreamReader r = ReaderOver(payload);
  uint32_t state;
  BitRangeDecoder d;
  StartWordStream(&r, &state, &d);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(DecodeRansSymbol(&r, &state, dec[0]), 5u);
    ASSERT_EQ(state, kRansStartState);
  }
  EXPECT_TRUE(WordStreamEndOk(r, state));
}

TEST(WordStreamTest, RansRefillsAtOrBelow0xFFFF) {
  SymbolHistogram h = {};
  h.counts[0] = 1;
  h.total = 1;
  RansEncodeTable enc;
  RansDecodeTable dec;
  MakeTestRansTables(h, &enc, &dec);  // freq 1024: the state maps to itself
  const Bytes payload = {0xCD, 0xAB};
  struct Case {
    uint32_t state_before;
    uint32_t state_after;
    int32_t pos_after;
  };
  // With the state mapped to itself, only the refill can change it: 0xFFFF shifts up by 16 and
  // takes in 0xABCD, while 0x10000 is already large enough and reads nothing.
  const Case cases[] = {
      {0x10000, 0x10000, 0},
      {0xFFFF, 0xFFFFABCD, 1},
  };
  for (const Case& c : cases) {
    WordStreamReader r = ReaderOver(payload);
    uint32_t state = c.state_before;
    EXPECT_EQ(DecodeRansSymbol(&r, &state, dec), 0u);
    EXPECT_EQ(state, c.state_after) << std::hex << c.state_before;
    EXPECT_EQ(r.pos, c.pos_after) << std::hex << c.state_before;
  }
}

// One coder event, and what the decoder must get back.
struct Event {
  enum Kind { kBit, kRaw, kSymbol } kind;
  int index;  // model or context
  uint32_t value;
  int n;  // raw bit count
};

struct MixedCase {
  uint32_t seed;
  int events;
  double zero_bias;  // how likely a modelled bit is 0
};

// Draws straight from the generator, whose sequence the C++ standard fixes, so a seed gives the
// same events on every platform. Half the events are modelled bits; raw bits and symbols take a
// quarter each.
std::vector<Event> RandomEvents(const MixedCase& c) {
  std::mt19937 rng(c.seed);
  std::vector<Event> events;
  for (int i = 0; i < c.events; ++i) {
    const uint32_t pick = rng() % 8;
    Event e{};
    if (pick < 4) {
      e.kind = Event::kBit;
      e.index = static_cast<int>(rng() % 5);
      // With a bias of 0.999 only draws from 9990 to 9999 give a 1, about one in a thousand.
      e.value = (rng() % 10000) >= c.zero_bias * 10000;
    } else if (pick < 6) {
      e.kind = Event::kRaw;
      e.n = static_cast<int>(rng() % 16);
      // A length of 0 masks everything away, so the expected value is 0, as a zero-bit read
      // returns.
      e.value = rng() & ((1u << e.n) - 1);
    } else {
      e.kind = Event::kSymbol;
      e.index = static_cast<int>(rng() % 4);
      // Skewed: small symbols common, a few large ones.
      const uint32_t r = rng() % 100;
      // Draws below 60 give symbols 0 to 2, those from 60 to 94 give 3 to 10, and the last five
      // give 15, 16, 17, 11 and 12.
      e.value = r < 60 ? r % 3 : r < 95 ? 3 + r % 8 : 11 + r % 7;
    }
    events.push_back(e);
  }
  return events;
}

TEST(WordStreamTest, MixedEventsRoundTrip) {
  const MixedCase cases[] = {
      {1, 0, 0.5},      {2, 1, 0.5},      {3, 17, 0.5},
      {4, 5000, 0.5},   {5, 5000, 0.999}, {6, 5000, 0.001},
      {7, 200000, 0.7},
  };
  for (const MixedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
    const std::vector<Event> events = RandomEvents(c);
    // Three slots reserved at the start, plus two for each event.
    WordStreamWriter w = SizedWriter(3 + 2 * events.size());
    std::vector<SymbolHistogram> histograms(4);
    AdaptiveBitModel models[5];
    for (AdaptiveBitModel& m : models) m = {134, 3, 402};
    for (const Event& e : events) {
      switch (e.kind) {
        case Event::kBit: EncodeBit(&w, &models[e.index], e.value); break;
        case Event::kRaw: WriteRawBits(&w, e.value, e.n); break;
        case Event::kSymbol:
          AddRansSymbol(&w, histograms.data(), e.index, e.value);
          break;
      }
    }
    ASSERT_LE(static_cast<size_t>(w.num_entries), w.entries.size());
    std::vector<int32_t> context_map;
    std::vector<RansEncodeTable> enc;
    std::vector<RansDecodeTable> dec;
    // The tables depend on the counts of all symbols, so symbols wait in the entries and are coded
    // only when the stream is finished.
    MakeTestRansTables(histograms, &context_map, &enc, &dec);
    const Bytes payload = Finish(&w, context_map, enc);
    ASSERT_GE(payload.size(), 10u);
    ASSERT_EQ(payload.size() % 2, 0u);

    WordStreamReader r = ReaderOver(payload);
    uint32_t state;
    BitRangeDecoder d;
    StartWordStream(&r, &state, &d);
    // The decoder must begin from the same model values as the encoder; the adapted ones left by
    // encoding would split the range differently from the first bit on.
    for (AdaptiveBitModel& m : models) m = {134, 3, 402};
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      uint32_t got = 0;
      switch (e.kind) {
        case Event::kBit: got = DecodeBit(&r, &d, &models[e.index]); break;
        case Event::kRaw: got = ReadRawBits(&r, e.n); break;
        case Event::kSymbol:
          // Contexts can share a table, so the map picks it, as it does for the encoder.
          got = DecodeRansSymbol(&r, &state, dec[context_map[e.index]]);
          break;
      }
      // Stops at the first difference, since once reader and writer are out of step the later
      // events mean nothing.
      ASSERT_EQ(got, e.value) << "event " << i << " kind " << e.kind;
    }
    EXPECT_TRUE(WordStreamEndOk(r, state));
    // Every word has been reserved for the event that consumes it.
    EXPECT_EQ(r.pos, r.size);
  }
}

TEST(WordStreamTest, FinishRefusesTooLittleRoomWithoutWritingPastIt) {
  // Enough for the 20 rounds: 3 initial slots, at most 20 coder words, 16 stored raw words (260
  // bits, the last few pending) and 20 symbols make 59.
  WordStreamWriter w = SizedWriter(64);
  std::vector<SymbolHistogram> histograms(1);
  AdaptiveBitModel m = {134, 3, 402};
  for (int i = 0; i < 20; ++i) {
    EncodeBit(&w, &m, i % 3 == 0);
    WriteRawBits(&w, 0x5555u * i, 13);
    AddRansSymbol(&w, histograms.data(), 0, i % 18);
  }
  std::vector<int32_t> context_map;
  std::vector<RansEncodeTable> enc;
  std::vector<RansDecodeTable> dec;
  MakeTestRansTables(histograms, &context_map, &enc, &dec);
  WordStreamWriter copy = w;
  const Bytes ample = Finish(&copy, context_map, enc);
  const size_t needed = ample.size();
  ASSERT_GT(needed, 10u);
  // From here on the pass no longer checks the room per word.
  const size_t unchecked = 4 + 2 * static_cast<size_t>(w.num_entries);
  // Keeps the cases at needed and needed + 1 below the unchecked size, so that both ways through
  // the pass are tried. Most symbols yield less than a word each, which leaves this gap.
  ASSERT_GT(unchecked, needed + 1);

  struct Case {
    size_t capacity;
    size_t written;
  };
  const Case cases[] = {
      {0, 0}, {9, 0}, {needed - 2, 0}, {needed - 1, 0},
      {needed, needed}, {needed + 1, needed},
      {unchecked - 2, needed}, {unchecked - 1, needed}, {unchecked, needed},
      {unchecked + 1, needed},
  };
  for (const Case& c : cases) {
    // Finishing may change the writer, so each capacity starts from the same unfinished one.
    WordStreamWriter attempt = w;
    constexpr uint8_t kGuard = 0xA7;
    Bytes out(c.capacity + 16, kGuard);
    EXPECT_EQ(FinishWordStream(&attempt, context_map.data(), enc.data(),
                               out.data(), c.capacity),
              c.written)
        << "capacity " << c.capacity;
    if (c.written != 0) {
      // Spare room must not shift the payload: it begins at the first byte whatever the capacity.
      EXPECT_TRUE(std::equal(ample.begin(), ample.end(), out.begin()))
          << "capacity " << c.capacity;
    }
    // The room is the section's to use even when the payload fails to fit;
    // nothing beyond it may change.
    for (size_t i = std::max(c.written, c.capacity); i < out.size(); ++i) {
      ASSERT_EQ(out[i], kGuard) << "capacity " << c.capacity << " byte " << i;
    }
  }
}

// The backward pass divides by multiplying: for every frequency, at the
// states around multiples of it and at the largest state it can meet.
TEST(WordStreamTest, RansPassQuotientIsTheExactQuotient) {
  std::mt19937 rng(11);
  for (uint32_t freq = 1; freq <= kRansPrecision; ++freq) {
    const RansPassSymbol s =
        MakeRansPassSymbol({static_cast<uint16_t>(freq), 0});
    // A state below freq * 2^22 stays below 2^32 after the coding step multiplies it by about 1024
    // / freq. For 1024 the limit is 2^32 itself, hence the 64-bit type.
    const uint64_t limit = static_cast<uint64_t>(freq) << 22;
    std::vector<uint64_t> states = {0, 1, 0xFFFF, 0x10000, limit - 1};
    // The quotient changes at multiples of the frequency, where a rounded reciprocal would slip
    // first. For frequency 3 the last quotient is 4194303, so states 12582908 to 12582910 must
    // give 4194302, 4194303 and 4194303.
    for (uint64_t q : {uint64_t{1}, uint64_t{2}, uint64_t{1} << 12,
                       (limit - 1) / freq}) {
      for (int64_t d = -1; d <= 1; ++d) {
        states.push_back(q * freq + d);
      }
    }
    for (int i = 0; i < 16; ++i) states.push_back(rng() % limit);
    for (const uint64_t x : states) {
      // Happens only for frequency 1, where the largest multiple plus one equals the limit.
      if (x >= limit) continue;
      const uint32_t x32 = static_cast<uint32_t>(x);
      ASSERT_EQ(RansPassQuotient(x32, s), x32 / freq)
          << "freq " << freq << " state " << x;
    }
    // With q = x / freq, x + q * complement equals q * 1024 + x % freq, so the pass can form the
    // next state without a separate remainder.
    EXPECT_EQ(s.complement + freq, kRansPrecision);
  }
}

}  // namespace
}  // namespace vorpex
