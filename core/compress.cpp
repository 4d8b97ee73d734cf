/*
 * Wraps zstd's one-shot calls so that failures come back as `ZstdError` values and output stays
 * within the caller's cap. Compression asks zstd for its worst-case size, grows the destination to
 * that and reports the length really written. A single-frame decode first measures the frame and
 * refuses leftovers or a skippable frame, then compares the size in the header with the cap before
 * reserving memory for it. The stream decode repeats the measuring step frame by frame and appends
 * to one output under a single cap. Contexts belong to the calling thread, while dictionary tables
 * are shared read-only through a `shared_ptr`.
 */
#include "core/compress.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cctype>
#include <cstring>

namespace varnok::zstd {

// Owns both digested forms. zstd's free functions accept null, so a half-built pair is released
// correctly when `load` fails midway.
struct Dictionary::Tables {
  ZSTD_CDict* cdict = nullptr;
  ZSTD_DDict* ddict = nullptr;
  ~Tables() {
    ZSTD_freeCDict(cdict);
    ZSTD_freeDDict(ddict);
  }
};

// The friend through which the free functions here reach the private tables and constructor. A
// null dictionary maps to null tables, which callers take to mean plain zstd.
struct DictionaryAccess {
  static const Dictionary::Tables* tables(const Dictionary* d) {
    return d == nullptr ? nullptr : d->tables_.get();
  }
  static Dictionary make(std::shared_ptr<const Dictionary::Tables> t) { return Dictionary(std::move(t)); }
};

namespace {

// Contexts are costly to set up and hold no state between one-shot calls, so
// each thread keeps one of each for its lifetime.
struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Null when zstd could not allocate the context, so callers check before use. The pointer belongs
// to this thread and must not be handed to another.
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  return cctx.get();
}

ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  return dctx.get();
}

// zstd's names read "Unknown frame descriptor"; our texts are lower case.
std::string zstd_text(size_t code) {
  std::string text = ZSTD_getErrorName(code);
  // The cast to `unsigned char` matters because `tolower` is undefined for negative values, which
  // a plain `char` may hold.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

ZstdError make_error(ZstdError::Kind kind, std::string detail = {}) {
  ZstdError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// `limit` is the caller's whole cap, not the room that was left when the frame was refused.
ZstdError too_large(std::size_t limit) {
  ZstdError e;
  e.kind = ZstdError::Kind::TooLarge;
  e.limit = limit;
  return e;
}

// Failure to find where a frame ends: running out of input is told apart from
// input that is not a frame at all.
ZstdError frame_size_error(size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_srcSize_wrong) return make_error(ZstdError::Kind::Incomplete);
  return make_error(ZstdError::Kind::Corrupt, zstd_text(code));
}

bool is_skippable(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return false;
  // The magic is stored low byte first: 50 2A 4D 18 reads as 0x184D2A50. The mask drops the low
  // four bits, so all sixteen values up to 0x184D2A5F match. Widening to `uint32_t` before
  // shifting keeps the top byte out of a signed int's sign bit.
  uint32_t magic = uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16 |
                   uint32_t(frame[3]) << 24;
  return (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// Returns a byte count or a zstd error code in the same `size_t`, so the result must go through
// `ZSTD_isError` before it is used as a length.
size_t run_decompress(ZSTD_DCtx* dctx, uint8_t* dst, size_t capacity, std::span<const uint8_t> frame,
                      const ZSTD_DDict* ddict) {
  // zstd wants a real pointer even for an empty destination.
  uint8_t dummy = 0;
  if (dst == nullptr) dst = &dummy;
  if (ddict != nullptr) return ZSTD_decompress_usingDDict(dctx, dst, capacity, frame.data(), frame.size(), ddict);
  return ZSTD_decompressDCtx(dctx, dst, capacity, frame.data(), frame.size());
}

// Appends the decoded content of `frame`, which must be exactly one data frame,
// to `out`, never letting `out` grow past `max_total` bytes.
Result<void, ZstdError> append_frame(std::vector<uint8_t>& out, std::span<const uint8_t> frame,
                                     std::size_t max_total, const ZSTD_DDict* ddict) {
  ZSTD_DCtx* dctx = thread_dctx();
  if (dctx == nullptr) return make_error(ZstdError::Kind::Setup, "could not create a zstd decompression context");
  // Needs `out.size() <= max_total`, or the unsigned subtraction wraps to a huge room. Callers
  // start with an empty vector, and each success adds at most `room`, so this holds from frame to
  // frame.
  const std::size_t room = max_total - out.size();
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return make_error(ZstdError::Kind::Corrupt, "unreadable frame header");

  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Compared before the resize and before the cast to `size_t`, so a header claiming 2^40 bytes
    // is refused without reserving any of them.
    if (declared > room) return too_large(max_total);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(declared));
    size_t got = run_decompress(dctx, out.data() + start, static_cast<size_t>(declared), frame, ddict);
    if (ZSTD_isError(got) || got != declared) {
      // Drops the bytes added for this frame, leaving `out` as it was on entry.
      out.resize(start);
      if (ZSTD_isError(got)) return make_error(ZstdError::Kind::Corrupt, zstd_text(got));
      return make_error(ZstdError::Kind::Corrupt, "the frame holds less than its header declares");
    }
    return {};
  }

  // No size in the header: decode into a scratch buffer of the remaining room,
  // left uninitialised so that an untouched tail costs no memory.
  std::unique_ptr<uint8_t[]> scratch(room == 0 ? nullptr : new uint8_t[room]);
  size_t got = run_decompress(dctx, scratch.get(), room, frame, ddict);
  if (ZSTD_isError(got)) {
    // The destination was exactly the remaining room, so running out of space means the cap was
    // passed. With a cap of 5000 and 4000 bytes already in `out`, a frame of 1001 bytes ends here.
    if (ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall) return too_large(max_total);
    return make_error(ZstdError::Kind::Corrupt, zstd_text(got));
  }
  out.insert(out.end(), scratch.get(), scratch.get() + got);
  return {};
}

}  // namespace

std::string ZstdError::message() const {
  switch (kind) {
    case Kind::Setup:
      return detail;
    case Kind::Compress:
      return "zstd compression failed: " + detail;
    case Kind::Corrupt:
      return detail;
    case Kind::Incomplete:
      return "incomplete frame";
    case Kind::TooLarge:
      return "the data decompresses to more than " + std::to_string(limit) + " bytes";
    case Kind::TrailingData:
      return std::to_string(count) + " trailing bytes after the zstd frame";
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return detail;
}

Result<Dictionary, ZstdError> Dictionary::load(std::span<const uint8_t> bytes) {
  auto tables = std::make_shared<Tables>();
  // The level is fixed into the compression tables here, which is why the dictionary call in
  // `compress_into` takes none. zstd copies the content into both tables, so `bytes` need not
  // outlive this call.
  tables->cdict = ZSTD_createCDict(bytes.data(), bytes.size(), kLevel);
  tables->ddict = ZSTD_createDDict(bytes.data(), bytes.size());
  if (tables->cdict == nullptr || tables->ddict == nullptr)
    return make_error(ZstdError::Kind::Setup, "the zstd dictionary could not be loaded");
  return DictionaryAccess::make(std::move(tables));
}

Result<size_t, ZstdError> compress_into(std::span<const uint8_t> input, std::vector<uint8_t>& buffer, size_t offset,
                                        const Dictionary* dictionary) {
  ZSTD_CCtx* cctx = thread_cctx();
  if (cctx == nullptr) return make_error(ZstdError::Kind::Setup, "could not create a zstd compression context");
  const size_t bound = ZSTD_compressBound(input.size());
  if (ZSTD_isError(bound)) return make_error(ZstdError::Kind::Compress, zstd_text(bound));
  // Must come before `out` is taken, since growing may move the storage. For the same reason
  // `input` must not point into `buffer`.
  if (buffer.size() < offset + bound) buffer.resize(offset + bound);
  uint8_t* out = buffer.data() + offset;
  const auto* tables = DictionaryAccess::tables(dictionary);
  size_t written = tables != nullptr
                       ? ZSTD_compress_usingCDict(cctx, out, bound, input.data(), input.size(), tables->cdict)
                       : ZSTD_compressCCtx(cctx, out, bound, input.data(), input.size(), kLevel);
  if (ZSTD_isError(written)) return make_error(ZstdError::Kind::Compress, zstd_text(written));
  return written;
}

Result<std::vector<uint8_t>, ZstdError> compress(std::span<const uint8_t> input, const Dictionary* dictionary) {
  std::vector<uint8_t> out;
  const size_t written = VARNOK_TRY(compress_into(input, out, 0, dictionary));
  // `compress_into` left the vector at the worst-case size; this cuts it to the frame.
  out.resize(written);
  return out;
}

namespace {

// The checks every single-frame decode makes before decoding: one data frame
// and nothing after it.
Result<void, ZstdError> check_one_frame(std::span<const uint8_t> frame) {
  // Finds the end of the first frame from its headers without decoding it. Empty input fails here
  // and becomes `Incomplete`.
  const size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frame_size)) return frame_size_error(frame_size);
  // Tested before the skippable check, so a skippable frame with bytes after it is reported as
  // `TrailingData`.
  if (frame_size < frame.size()) {
    ZstdError e = make_error(ZstdError::Kind::TrailingData);
    e.count = frame.size() - frame_size;
    return e;
  }
  if (is_skippable(frame)) return make_error(ZstdError::Kind::Corrupt, "a skippable frame holds no data");
  return {};
}

}  // namespace

Result<std::vector<uint8_t>, ZstdError> decompress(std::span<const uint8_t> frame, std::size_t max_output,
                                                   const Dictionary* dictionary) {
  // Comes first because `append_frame` relies on being given exactly one data frame.
  VARNOK_TRY(check_one_frame(frame));
  const auto* tables = DictionaryAccess::tables(dictionary);
  std::vector<uint8_t> out;
  VARNOK_TRY(append_frame(out, frame, max_output, tables != nullptr ? tables->ddict : nullptr));
  return out;
}

Result<size_t, ZstdError> decompress_into(std::span<const uint8_t> frame, std::size_t max_output,
                                          std::vector<uint8_t>& buffer, const Dictionary* dictionary) {
  VARNOK_TRY(check_one_frame(frame));
  const auto* tables = DictionaryAccess::tables(dictionary);
  const ZSTD_DDict* ddict = tables != nullptr ? tables->ddict : nullptr;
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // An unreadable header takes this path too, and `append_frame` turns it into `Corrupt`.
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    // Rare (our own frames record their size): decoded as `decompress` does.
    std::vector<uint8_t> out;
    VARNOK_TRY(append_frame(out, frame, max_output, ddict));
    if (buffer.size() < out.size()) buffer.resize(out.size());
    // An empty vector may have a null `data()`, which `memcpy` must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(buffer.data(), out.data(), out.size());
    return out.size();
  }
  if (declared > max_output) return too_large(max_output);
  ZSTD_DCtx* dctx = thread_dctx();
  if (dctx == nullptr) return make_error(ZstdError::Kind::Setup, "could not create a zstd decompression context");
  const auto size = static_cast<size_t>(declared);
  if (buffer.size() < size) buffer.resize(size);
  // The capacity is the declared size rather than `buffer.size()`, so stale bytes past the output
  // stay untouched. On failure the front of `buffer` may already be overwritten.
  const size_t got = run_decompress(dctx, buffer.data(), size, frame, ddict);
  if (ZSTD_isError(got)) return make_error(ZstdError::Kind::Corrupt, zstd_text(got));
  if (got != size) return make_error(ZstdError::Kind::Corrupt, "the frame holds less than its header declares");
  return size;
}

Result<std::vector<uint8_t>, ZstdError> decompress_stream(std::span<const uint8_t> input, std::size_t max_output) {
  std::vector<uint8_t> out;
  while (!input.empty()) {
    const size_t frame_size = ZSTD_findFrameCompressedSize(input.data(), input.size());
    if (ZSTD_isError(frame_size)) return frame_size_error(frame_size);
    auto frame = input.first(frame_size);
    // `out` carries over between frames, so the cap covers their sum: with a cap of 19, a second
    // 10-byte frame finds only 9 bytes of room and is refused. Any error discards what earlier
    // frames produced.
    if (!is_skippable(frame)) VARNOK_TRY(append_frame(out, frame, max_output, nullptr));
    input = input.subspan(frame_size);
  }
  return out;
}

}  // namespace varnok::zstd
