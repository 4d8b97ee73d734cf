// The entities the server shows this client, by id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/app/snapshot.h"

namespace varnok::client {

struct EntityRecord {
  SnapshotTrack track;
  // The model it is drawn with, when it has one.
  std::optional<std::string> model;
};

struct EntityTable {
  std::map<uint64_t, EntityRecord> entries;
};

}  // namespace varnok::client
