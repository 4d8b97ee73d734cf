/*
 * Pins the wire format from both sides. Tables of named cases run small lambdas against a Writer
 * and compare bytes, or feed hand-written bytes to a Reader and compare the value or the error.
 * Whole records then travel through encode_record, decode_all with decode_record, and expect_same,
 * which also lets the tests cut a body short at each length. The remaining tests cover left-over
 * bytes, list counts larger than the body, and the texts of WireError.
 */
#include "core/wire/compact.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace varnok::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// Each call starts from an empty Writer, so an expected byte list holds just what the one lambda
// wrote.
Bytes written(const std::function<void(Writer&)>& write) {
  Writer w;
  write(w);
  return w.take();
}

// Drops the value so that reads of different types share one table.
template <typename T>
Result<void, WireError> discard(Result<T, WireError> r) {
  // The error is moved out of the result, while a good value is simply dropped. A test that uses
  // this can therefore tell success from failure but not which value was read.
  if (!r.ok()) return std::move(r).error();
  return {};
}

struct EncodeCase {
  const char* name;
  std::function<void(Writer&)> write;
  Bytes expected;
};

// Unsigned integers go out seven bits at a time, lowest first, with the top bit set on each byte
// but the last. For 300 the low seven bits are 0x2C, sent as 0xAC because more follows, and 300 >>
// 7 leaves 0x02.
TEST(CompactEncoding, WritesTheDocumentedBytes) {
  const EncodeCase cases[] = {
      {"u32 0", [](Writer& w) { w.write_u32(0); }, {0x00}},
      {"u32 127", [](Writer& w) { w.write_u32(127); }, {0x7F}},
      {"u32 128", [](Writer& w) { w.write_u32(128); }, {0x80, 0x01}},
      {"u32 300", [](Writer& w) { w.write_u32(300); }, {0xAC, 0x02}},
      {"u32 1048576", [](Writer& w) { w.write_u32(1048576); }, {0x80, 0x80, 0x40}},
      {"u16 max", [](Writer& w) { w.write_u16(65535); }, {0xFF, 0xFF, 0x03}},
      {"u32 max", [](Writer& w) { w.write_u32(4294967295u); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"u64 max",
       [](Writer& w) { w.write_u64(std::numeric_limits<uint64_t>::max()); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"zig-zag 0 -1 1 -2 2",
       [](Writer& w) {
         // Zig-zag interleaves the signs, so -1 becomes 1, 1 becomes 2 and -2 becomes 3, which
         // keeps small negative numbers in one byte. In the position cases 300 becomes 600, sent
         // as 0xD8 0x04.
         for (int32_t v : {0, -1, 1, -2, 2}) w.write_i32(v);
       },
       {0x00, 0x01, 0x02, 0x03, 0x04}},
      {"i32 min", [](Writer& w) { w.write_i32(std::numeric_limits<int32_t>::min()); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"i32 max", [](Writer& w) { w.write_i32(std::numeric_limits<int32_t>::max()); }, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"i64 min",
       [](Writer& w) { w.write_i64(std::numeric_limits<int64_t>::min()); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"i8 -1 is not zig-zagged", [](Writer& w) { w.write_i8(-1); }, {0xFF}},
      {"bools", [](Writer& w) { w.write_bool(false), w.write_bool(true); }, {0x00, 0x01}},
      {"f32 1.0 little-endian", [](Writer& w) { w.write_f32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"f64 -2.0 little-endian",
       [](Writer& w) { w.write_f64(-2.0); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}},
      {"ChunkPos (1, -2, 300)", [](Writer& w) { encode_chunk_pos(w, {1, -2, 300}); }, {0x02, 0x03, 0xD8, 0x04}},
      {"BlockPos (1, -2, 300)", [](Writer& w) { encode_block_pos(w, {1, -2, 300}); }, {0x02, 0x03, 0xD8, 0x04}},
      {"string air", [](Writer& w) { w.write_string("air"); }, {0x03, 0x61, 0x69, 0x72}},
      {"empty string", [](Writer& w) { w.write_string(""); }, {0x00}},
      {"absent optional", [](Writer& w) { w.write_presence(false); }, {0x00}},
      {"present empty string", [](Writer& w) { w.write_presence(true), w.write_string(""); }, {0x01, 0x00}},
      {"list of u16 1, 200, 40000",
       [](Writer& w) {
         // Only the count precedes the items, and nothing separates them. 40000 takes three bytes:
         // 0xC0 (64 plus the continuation bit), 0xB8 (56 plus the bit) and 0x02, since 64 + 56 *
         // 128 + 2 * 16384 = 40000.
         w.write_list_len(3);
         for (uint16_t v : {1, 200, 40000}) w.write_u16(v);
       },
       {0x03, 0x01, 0xC8, 0x01, 0xC0, 0xB8, 0x02}},
      {"empty list", [](Writer& w) { w.write_list_len(0); }, {0x00}},
      {"byte string", [](Writer& w) { w.write_bytes(Bytes{0xDE, 0xAD}); }, {0x02, 0xDE, 0xAD}},
      {"raw array has no length", [](Writer& w) { w.write_raw(Bytes{0xDE, 0xAD}); }, {0xDE, 0xAD}},
      {"message of variant 6 holding a ChunkPos",
       [](Writer& w) { w.write_variant(6), encode_chunk_pos(w, {1, -2, 300}); },
       {0x06, 0x02, 0x03, 0xD8, 0x04}},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.write), c.expected) << c.name;
}

// A Writer built from a buffer appends to it rather than overwriting it, and take() leaves the
// Writer empty, as the size check after it shows.
TEST(CompactEncoding, WriterContinuesAfterExistingBytes) {
  Writer w(Bytes{0xAA});
  w.write_u32(300);
  EXPECT_EQ(w.take(), (Bytes{0xAA, 0xAC, 0x02}));
  EXPECT_EQ(w.size(), 0u);
}

// Padding with empty continuation groups is accepted up to the longest form of the type: three
// bytes for u16, five for u32 and ten for u64. So 0x80 0x00 reads as 0 although the writer sends
// 0x00, and decoding then encoding again need not give back the same bytes.
TEST(CompactEncoding, ReadsLongerThanShortestVarintsWithinTheirLength) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t value;
    std::function<Result<uint64_t, WireError>(Reader&)> read;
  };
  // Widening to uint64_t lets all widths share one table. VARNOK_TRY unwraps the value or returns
  // the error from the lambda, which is why the return type is spelled out.
  auto u16 = [](Reader& r) -> Result<uint64_t, WireError> { return uint64_t{VARNOK_TRY(r.read_u16())}; };
  auto u32 = [](Reader& r) -> Result<uint64_t, WireError> { return uint64_t{VARNOK_TRY(r.read_u32())}; };
  auto u64 = [](Reader& r) { return r.read_u64(); };
  const Case cases[] = {
      {"u16 80 00", {0x80, 0x00}, 0, u16},
      {"u16 three bytes", {0x80, 0x80, 0x00}, 0, u16},
      {"u16 max", {0xFF, 0xFF, 0x03}, 65535, u16},
      {"u32 five bytes", {0x80, 0x80, 0x80, 0x80, 0x00}, 0, u32},
      {"u32 max", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295u, u32},
      {"u64 ten bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, u64},
      {"u64 max",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       std::numeric_limits<uint64_t>::max(),
       u64},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto v = c.read(r);
    ASSERT_TRUE(v.ok()) << c.name;
    EXPECT_EQ(*v, c.value) << c.name;
    // The padding bytes must be consumed too, otherwise the next field would start in the middle
    // of this one.
    EXPECT_TRUE(r.at_end()) << c.name;
  }
}

// The last permitted byte of a varint has only a few usable bits. The third byte of a u16 supplies
// bits 14 and 15, so 0x03 is its largest value and 0x04 would set bit 16. By the same count the
// fifth byte of a u32 stops at 0x0F and the tenth byte of a u64 at 0x01.
TEST(CompactEncoding, RefusesMalformedInput) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<Result<void, WireError>(Reader&)> read;
  };
  auto u16 = [](Reader& r) { return discard(r.read_u16()); };
  auto u32 = [](Reader& r) { return discard(r.read_u32()); };
  auto u64 = [](Reader& r) { return discard(r.read_u64()); };
  auto i32 = [](Reader& r) { return discard(r.read_i32()); };
  // In the utf-8 cases the length prefix matches the bytes that follow, so the refusal has to come
  // from the text check and not from running out of input.
  auto str = [](Reader& r) { return discard(r.read_string()); };
  const Case cases[] = {
      {"u16 third byte above 03", {0xFF, 0xFF, 0x04}, u16},
      {"u16 continues past 3 bytes", {0x80, 0x80, 0x80, 0x00}, u16},
      {"u32 fifth byte above 0F", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, u32},
      {"u32 continues past 5 bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, u32},
      {"i32 fifth byte above 0F", {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, i32},
      {"u64 tenth byte above 01", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, u64},
      {"u64 continues past 10 bytes", Bytes(10, 0xFF), u64},
      {"varint ends early", {0x80}, u32},
      {"varint of nothing", {}, u64},
      {"u8 of nothing", {}, [](Reader& r) { return discard(r.read_u8()); }},
      {"i8 of nothing", {}, [](Reader& r) { return discard(r.read_i8()); }},
      {"bool 2", {0x02}, [](Reader& r) { return discard(r.read_bool()); }},
      {"bool FF", {0xFF}, [](Reader& r) { return discard(r.read_bool()); }},
      {"presence 2", {0x02}, [](Reader& r) { return discard(r.read_presence()); }},
      {"variant index of a 3-variant enum", {0x03}, [](Reader& r) { return discard(r.read_variant(3)); }},
      {"variant index overflowing u32", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, [](Reader& r) {
         // The bound is as large as it can be, so that it cannot hide a lost high bit. These bytes
         // encode 2^32 + 2^28 - 1; cut to 32 bits that would be 2^28 - 1, which lies below the
         // bound and would pass.
         return discard(r.read_variant(std::numeric_limits<uint32_t>::max()));
       }},
      {"f32 of 3 bytes", {0, 0, 0}, [](Reader& r) { return discard(r.read_f32()); }},
      {"f64 of 7 bytes", Bytes(7, 0), [](Reader& r) { return discard(r.read_f64()); }},
      {"32-byte array of 31 bytes", Bytes(31, 0), [](Reader& r) {
         // read_raw takes the number of bytes from the array it fills, and its result carries no
         // value, so discard is not needed here.
         std::array<uint8_t, 32> hash{};
         return r.read_raw(hash);
       }},
      {"string longer than the body", {0x04, 'a', 'i', 'r'}, str},
      {"byte string longer than the body", {0x03, 1, 2}, [](Reader& r) { return discard(r.read_bytes()); }},
      {"string length overflowing u64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, str},
      {"utf-8 lone continuation byte", {0x01, 0x80}, str},
      {"utf-8 overlong NUL", {0x02, 0xC0, 0x80}, str},
      {"utf-8 overlong three-byte", {0x03, 0xE0, 0x9F, 0xBF}, str},
      {"utf-8 surrogate", {0x03, 0xED, 0xA0, 0x80}, str},
      {"utf-8 above U+10FFFF", {0x04, 0xF4, 0x90, 0x80, 0x80}, str},
      {"utf-8 byte F5", {0x01, 0xF5}, str},
      {"utf-8 truncated sequence", {0x02, 0xE2, 0x82}, str},
      {"utf-8 bad continuation", {0x03, 0xE2, 0x28, 0xA1}, str},
      {"utf-8 fault after an ascii run", {0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xFF}, str},
      {"ChunkPos cut short", {0x02, 0x03}, [](Reader& r) { return discard(decode_chunk_pos(r)); }},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto result = c.read(r);
    ASSERT_FALSE(result.ok()) << c.name;
    // Each kind of damage gives the same error, so a caller cannot learn from it which check
    // failed.
    EXPECT_EQ(result.error(), WireError::malformed()) << c.name;
    EXPECT_EQ(result.error().message(), "malformed message") << c.name;
  }
}

TEST(CompactEncoding, AcceptsWellFormedUtf8) {
  // Several samples sit right beside a refused range: ED 9F BF is U+D7FF, the last code point
  // before the surrogates, and F4 8F BF BF is U+10FFFF, the highest there is. The long ASCII text
  // is the counterpart of the refused string whose fault follows an ASCII run.
  for (std::string_view s : {"", "plain ascii text longer than eight", "caf\xC3\xA9", "\xE2\x82\xAC 5",
                             "\xF0\x9D\x84\x9E", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", "\xED\x9F\xBF"}) {
    Writer w;
    w.write_string(s);
    Reader r(w.bytes());
    auto got = r.read_string();
    ASSERT_TRUE(got.ok()) << s;
    EXPECT_EQ(*got, s);
  }
}

// One value of every kind, with boundary values where the encoding has edges.
struct Record {
  bool flag = false;
  uint8_t byte = 0;
  int8_t small = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  // The size is fixed by the type, so no length is sent for it, unlike the blob below.
  std::array<uint8_t, 32> hash{};
  std::string name;
  std::vector<uint8_t> blob;
  std::vector<BlockPos> path;
  // Absent and empty are different values on the wire: 0x00 against 0x01 0x00.
  std::optional<std::string> detail;
  uint32_t shape = 0;  // variant index of a 4-variant enum
  ChunkPos chunk;
};

// The bytes carry no field names or tags, so position alone tells fields apart. A field added here
// must be read at the same place in decode_record and compared in expect_same, or the round trip
// misreads it or fails to notice its loss.
void encode_record(Writer& w, const Record& r) {
  w.write_bool(r.flag);
  w.write_u8(r.byte);
  w.write_i8(r.small);
  w.write_u16(r.u16);
  w.write_u32(r.u32);
  w.write_u64(r.u64);
  w.write_i32(r.i32);
  w.write_i64(r.i64);
  w.write_f32(r.f32);
  w.write_f64(r.f64);
  w.write_raw(r.hash);
  w.write_string(r.name);
  w.write_bytes(r.blob);
  w.write_list_len(r.path.size());
  for (const BlockPos& p : r.path) encode_block_pos(w, p);
  // The flag is written in both cases and the text only when there is one, so the reader knows
  // whether to expect a string.
  w.write_presence(r.detail.has_value());
  if (r.detail) w.write_string(*r.detail);
  w.write_variant(r.shape);
  encode_chunk_pos(w, r.chunk);
}

// The first read that fails returns its error at once, so a half-filled record never reaches the
// caller.
Result<Record, WireError> decode_record(Reader& in) {
  Record r;
  r.flag = VARNOK_TRY(in.read_bool());
  r.byte = VARNOK_TRY(in.read_u8());
  r.small = VARNOK_TRY(in.read_i8());
  r.u16 = VARNOK_TRY(in.read_u16());
  r.u32 = VARNOK_TRY(in.read_u32());
  r.u64 = VARNOK_TRY(in.read_u64());
  r.i32 = VARNOK_TRY(in.read_i32());
  r.i64 = VARNOK_TRY(in.read_i64());
  r.f32 = VARNOK_TRY(in.read_f32());
  r.f64 = VARNOK_TRY(in.read_f64());
  VARNOK_TRY(in.read_raw(r.hash));
  r.name = VARNOK_TRY(in.read_string());
  r.blob = VARNOK_TRY(in.read_bytes());
  r.path = VARNOK_TRY(in.read_list<BlockPos>(decode_block_pos));
  // Without a look at the flag first, an absent detail would make the shape byte be taken for a
  // string length.
  if (VARNOK_TRY(in.read_presence())) r.detail = VARNOK_TRY(in.read_string());
  // The argument is the number of variants, not the highest index: 0 to 3 pass and 4 is refused.
  r.shape = VARNOK_TRY(in.read_variant(4));
  r.chunk = VARNOK_TRY(decode_chunk_pos(in));
  return r;
}

// Comparing field by field makes a failure name the field that differs. A plain == on the floats
// would reject an intact NaN, which is unequal to itself, and would accept -0.0 turned into 0.0.
void expect_same(const Record& a, const Record& b) {
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.byte, b.byte);
  EXPECT_EQ(a.small, b.small);
  EXPECT_EQ(a.u16, b.u16);
  EXPECT_EQ(a.u32, b.u32);
  EXPECT_EQ(a.u64, b.u64);
  EXPECT_EQ(a.i32, b.i32);
  EXPECT_EQ(a.i64, b.i64);
  // Floats travel bit for bit: NaN payloads, infinities and -0 included.
  EXPECT_EQ(std::bit_cast<uint32_t>(a.f32), std::bit_cast<uint32_t>(b.f32));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.f64), std::bit_cast<uint64_t>(b.f64));
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.blob, b.blob);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.detail, b.detail);
  EXPECT_EQ(a.shape, b.shape);
  EXPECT_EQ(a.chunk, b.chunk);
}

std::vector<Record> sample_records() {
  Record low;
  low.small = std::numeric_limits<int8_t>::min();
  low.i32 = std::numeric_limits<int32_t>::min();
  low.i64 = std::numeric_limits<int64_t>::min();
  low.f32 = -std::numeric_limits<float>::infinity();
  low.f64 = -0.0;
  // Present but empty, in contrast to the default record, where detail is absent.
  low.detail = "";
  low.chunk = {std::numeric_limits<int32_t>::min(), -1, 0};

  Record high;
  high.flag = true;
  high.byte = 255;
  high.small = 127;
  high.u16 = 65535;
  high.u32 = 4294967295u;
  high.u64 = std::numeric_limits<uint64_t>::max();
  high.i32 = std::numeric_limits<int32_t>::max();
  high.i64 = std::numeric_limits<int64_t>::max();
  high.f32 = std::bit_cast<float>(0x7FC01234u);  // a NaN with a payload
  high.f64 = std::numeric_limits<double>::infinity();
  high.hash.fill(0xAB);
  high.name = "stone \xE2\x9B\x8F";
  high.blob = {0, 1, 0x80, 0xFF};
  high.path = {{1, -2, 300}, {-30000000, 319, 30000000}};
  high.detail = "engraved";
  high.shape = 3;
  high.chunk = {std::numeric_limits<int32_t>::max(), 64, -65};

  Record mid = high;
  // These values sit at the points where the encoded length changes. 128 is the first to need two
  // bytes, 16384 the first to need three, and 2^63 the first to need ten. Zig-zag turns -64 into
  // 127, the last one-byte value, and 64 into 128, the first two-byte one.
  mid.u16 = 128;
  mid.u32 = 16384;
  mid.u64 = uint64_t{1} << 63;
  mid.i32 = -64;
  mid.i64 = 64;
  mid.path.assign(200, BlockPos{7, 8, 9});  // a count that needs two bytes
  mid.detail.reset();
  // The truncation test picks the third record by its index, so keep the order or change that
  // index with it.
  return {Record{}, low, high, mid};
}

TEST(CompactEncoding, RoundTripsEveryKind) {
  for (const Record& original : sample_records()) {
    Writer w;
    encode_record(w, original);
    // decode_all also fails on unread bytes, so this shows that the reader consumes exactly what
    // the writer produced.
    auto decoded = decode_all(w.bytes(), decode_record);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    expect_same(*decoded, original);
  }
}

TEST(CompactEncoding, EveryTruncationOfARecordIsMalformed) {
  // No prefix of a valid body may decode: a cut message is never handed on.
  Writer w;
  // This is the record called high above. Its optional is present and its strings and lists are
  // filled, so the cuts also fall inside lengths, text and list items.
  encode_record(w, sample_records()[2]);
  const Bytes full = w.take();
  // Length 0 covers the empty body. The full length is left out because that one does decode.
  for (size_t len = 0; len < full.size(); ++len) {
    auto decoded = decode_all(std::span(full.data(), len), decode_record);
    ASSERT_FALSE(decoded.ok()) << "prefix of " << len << " bytes";
    EXPECT_EQ(decoded.error(), WireError::malformed()) << "prefix of " << len << " bytes";
  }
}

TEST(CompactEncoding, RefusesLeftOverBytes) {
  // Variant 6, then the position (1, -2, 300) in four bytes, then one byte that nobody reads.
  Bytes body{0x06, 0x02, 0x03, 0xD8, 0x04, 0x00};
  auto decode = [](Reader& r) -> Result<ChunkPos, WireError> {
    // The index is checked against 58 variants and then dropped. 0x3A is 58, the first index
    // refused, which the last case below relies on.
    VARNOK_TRY(r.read_variant(58));
    return decode_chunk_pos(r);
  };
  auto one_extra = decode_all(body, decode);
  ASSERT_FALSE(one_extra.ok());
  EXPECT_EQ(one_extra.error(), WireError::trailing_bytes(1));
  EXPECT_EQ(one_extra.error().message(), "message decoded with 1 trailing bytes");

  body.pop_back();
  auto exact = decode_all(body, decode);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, (ChunkPos{1, -2, 300}));

  // A decoding failure wins over the left-over count.
  auto bad = decode_all(Bytes{0x3A, 0x00, 0x00}, decode);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), WireError::malformed());
}

TEST(CompactEncoding, HostileListCountReservesNothing) {
  // 2^40 items claimed by a ten-byte body.
  Writer w;
  // The count takes six bytes, and the loop pads with four zeros. Those hold one BlockPos of three
  // single-byte coordinates, and the second one runs out of input, so the list read fails.
  w.write_list_len(uint64_t{1} << 40);
  while (w.size() < 10) w.write_u8(0);
  ASSERT_EQ(w.size(), 10u);

  // A second Reader is used because reading the count moves the position, and read_list below has
  // to start at the count itself.
  Reader peek(w.bytes());
  uint64_t count = *peek.read_list_len();
  EXPECT_EQ(count, uint64_t{1} << 40);
  EXPECT_EQ(peek.reserve_hint(count, sizeof(BlockPos)), 0u);

  // Reserving the count itself would abort the process (and trip ASan).
  Reader r(w.bytes());
  auto list = r.read_list<BlockPos>(decode_block_pos);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), WireError::malformed());
}

TEST(CompactEncoding, ReservationIsCappedAtOneMebibyte) {
  Bytes body(300000, 0);
  Reader r(body);
  struct Case {
    uint64_t count;
    size_t item_size;
    size_t expected;
  };
  // Hints are counted in items, not bytes: 1048576 / 8 = 131072. An item size of 0 must not lead
  // to a division by zero, and the count comes back unchanged. The rows share one Reader, so they
  // rely on its 300000 bytes staying unread.
  const Case cases[] = {
      {1000, 12, 1000},
      {300000, 1, 300000},
      {300000, 8, 131072},  // 1 MiB of 8-byte items
      {300000, 0, 300000},
      {300001, 1, 0},  // more than the bytes left: nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.reserve_hint(c.count, c.item_size), c.expected) << c.count << " x " << c.item_size;
  }
}

// The number given to encode does not show in its text, and invalid passes its text through
// unchanged. Each text must also survive to_error.
TEST(WireError, PrintsItsTexts) {
  struct Case {
    WireError error;
    const char* text;
  };
  const Case cases[] = {
      {WireError::too_large(1048577), "message is 1048577 bytes, over the 1048576-byte limit"},
      {WireError::empty(), "message is empty"},
      {WireError::malformed(), "malformed message"},
      {WireError::trailing_bytes(3), "message decoded with 3 trailing bytes"},
      {WireError::invalid("chiselled `knob`: cells disagree"), "chiselled `knob`: cells disagree"},
      {WireError::field_too_large("player_input", 0, 0), "player_input is 0 bytes, over the 0-byte limit"},
      {WireError::field_too_large("chat", 513, 512), "chat is 513 bytes, over the 512-byte limit"},
      {WireError::encode(7), "could not encode message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.to_error().message(), c.text);
  }
}

TEST(WireError, ConvertsThroughTry) {
  // The lambda returns a Result with the default error type, so VARNOK_TRY has to convert the
  // WireError on its way out. 0x80 announces another byte that never comes, which triggers the
  // failure.
  auto decode = [](std::span<const uint8_t> body) -> Result<uint32_t> {
    Reader r(body);
    return VARNOK_TRY(r.read_u32());
  };
  auto failed = decode(Bytes{0x80});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "malformed message");
}

}  // namespace
}  // namespace varnok::wire
