// The routing table of an endpoint: which connection a datagram belongs to,
// by the connection id it carries. Every datagram looks one up, so the table
// is one open array: a lookup reads the slot its hash names and the few after
// it, instead of a bucket, a node and the key behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnok::transport::detail {

// A connection id as a key, without an allocation.
struct CidKey {
  static constexpr std::size_t kMaxSize = 20;
  std::uint8_t size = 0;
  std::array<std::uint8_t, kMaxSize> bytes{};

  bool operator==(const CidKey&) const = default;
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), size}; }
};

// The id's first kMaxSize bytes (ids are never longer).
CidKey cid_key(const std::uint8_t* data, std::size_t size);

class CidTable {
 public:
  // The owner `key` routes to; null when none.
  void* find(const CidKey& key) const;
  // Routes `key` to `owner` (not null), replacing an earlier route.
  void insert(const CidKey& key, void* owner);
  // Drops the route of `key`, if there is one.
  void erase(const CidKey& key);
  void clear();
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    CidKey key;
    void* owner = nullptr;  // null: the slot is free
  };
  static std::size_t hash_of(const CidKey& key);
  // The slot holding `key`, or the free slot that ends its run.
  std::size_t slot_of(const CidKey& key, std::size_t hash) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  std::size_t used_ = 0;
};

}  // namespace varnok::transport::detail
