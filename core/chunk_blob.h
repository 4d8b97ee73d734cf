// The byte form of a chunk's blocks, shared by the world store and the wire:
//
//   byte 0  format version (1 when written; 0 is still read)
//   byte 1  dictionary id (0: compressed without a dictionary)
//   then    one zstd frame at level 3 of the compact payload
//
// The payload holds the palette (every slot, free ones included, with its
// reference count), the index width, the packed index words, every mixed slot's
// 27 cells and the mixed free list, in that order. Materials are written in the
// world's numbering, so a stored chunk keeps its meaning when the running
// numbering changes; the client decodes the server's blobs with an identity
// translation. Everything a blob holds is checked before a chunk is built from
// it: blobs come from disk and from the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/chunk.h"
#include "core/compress.h"
#include "core/error.h"
#include "core/persist/idmap.h"
#include "core/pos.h"
#include "core/wire/error.h"

namespace varnok {

// Why an older payload could not be carried forward to the current form.
struct MigrationError {
  enum class Kind : uint8_t { Decode, NoStep };

  Kind kind = Kind::Decode;
  uint8_t version = 0;     // Decode: the version it was read as; NoStep: the version it came from
  wire::WireError source;  // Decode

  static MigrationError decode(uint8_t version, wire::WireError source);
  static MigrationError no_step(uint8_t from);

  std::string message() const;
  Error to_error() const;
  friend bool operator==(const MigrationError&, const MigrationError&) = default;
};

struct ChunkBlobError {
  enum class Kind : uint8_t {
    Truncated,
    FutureVersion,
    MissingDictionary,
    Decompress,
    Compress,
    Payload,
    Materials,
    Invalid,
    Migration,
  };

  Kind kind = Kind::Truncated;
  size_t len = 0;     // Truncated: the blob's length
  uint8_t found = 0;  // FutureVersion: the version byte
  uint8_t id = 0;     // MissingDictionary: the dictionary byte
  uint8_t from = 0;   // Migration: the version migrated from
  // Causes; the one matching `kind` is set.
  std::optional<zstd::ZstdError> zstd;         // Decompress, Compress
  std::optional<wire::WireError> payload;      // Payload
  std::optional<IdMapError> materials;         // Materials
  std::optional<PaletteError> invalid;         // Invalid
  std::optional<MigrationError> migration;     // Migration

  static ChunkBlobError truncated(size_t len);
  static ChunkBlobError future_version(uint8_t found);
  static ChunkBlobError missing_dictionary(uint8_t id);
  static ChunkBlobError decompress(zstd::ZstdError source);
  static ChunkBlobError compress(zstd::ZstdError source);
  static ChunkBlobError malformed_payload(wire::WireError source);
  static ChunkBlobError unmapped_materials(IdMapError source);
  static ChunkBlobError invalid_parts(PaletteError source);
  static ChunkBlobError migration_failed(uint8_t from, MigrationError source);

  // The text alone; the cause, where there is one, is only in `to_error`.
  std::string message() const;
  Error to_error() const;
};

// A zstd dictionary chunk blobs may be compressed with, prepared once.
class BlobDictionary {
 public:
  // `id` names the dictionary in blob headers and must not be 0, which means
  // "no dictionary"; the bytes are raw content or a trained zstd dictionary.
  static Result<BlobDictionary, zstd::ZstdError> load(uint8_t id, std::vector<uint8_t> bytes);

  uint8_t id() const { return id_; }
  std::span<const uint8_t> bytes() const { return *bytes_; }
  const zstd::Dictionary& prepared() const { return prepared_; }

 private:
  BlobDictionary(uint8_t id, std::shared_ptr<const std::vector<uint8_t>> bytes, zstd::Dictionary prepared)
      : id_(id), bytes_(std::move(bytes)), prepared_(std::move(prepared)) {}

  uint8_t id_;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  zstd::Dictionary prepared_;
};

namespace chunk {

inline constexpr uint8_t kBlobVersion = 1;
inline constexpr size_t kBlobHeaderBytes = 2;
// No valid payload comes near this (4097 slots, 1024 words and a few thousand
// mixed slots); it only bounds what a hostile frame can make us allocate.
inline constexpr size_t kMaxBlobPayloadBytes = 4194304;

// The chunk's blob, with `dictionary` when given. Fails with `Materials` when
// a material (free slots and stale mixed cells included) has no world id, or
// `Compress`. The chunk is not changed.
Result<std::vector<uint8_t>, ChunkBlobError> encode_blob(const Chunk& chunk, const MaterialTranslation& translation,
                                                         const BlobDictionary* dictionary = nullptr);

// The chunk a blob holds, placed at `pos`. `dictionaries` are those a blob may
// name, searched in order. Nothing is built until every check has passed.
Result<Chunk, ChunkBlobError> decode_blob(ChunkPos pos, std::span<const uint8_t> blob,
                                          const MaterialTranslation& translation,
                                          std::span<const BlobDictionary> dictionaries);

// The parts held by a decompressed payload of an older format version, carried
// forward to the current form (an empty mixed free list for version 0).
Result<ChunkParts, MigrationError> decode_payload(uint8_t version, std::span<const uint8_t> payload);

}  // namespace chunk
}  // namespace varnok
