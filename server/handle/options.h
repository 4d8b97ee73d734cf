// What a server is started from, and the ways its start can fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/identity/uuid.h"
#include "core/net/socket_addr.h"

namespace varnok {

struct RconOptions {
  net::SocketAddr bind_addr = *net::SocketAddr::parse("127.0.0.1:47812");
  std::string token;
};

// The start only reads it; callers clamp the view distances.
struct ServerOptions {
  // Used when the world has none stored; absent: 8 random bytes.
  std::optional<uint64_t> seed;
  std::filesystem::path world_path = "world";
  // Operator UUIDs as 64 hex characters.
  std::vector<std::string> operators;
  // ("mod:option", value) for a new world; a world keeps the options it was made with.
  std::vector<std::pair<std::string, std::string>> world_options;
  std::vector<std::string> extra_materials;
  // Absent: the world directory.
  std::optional<std::filesystem::path> cert_dir;
  // Absent: no mod loads and no generation worker starts.
  std::optional<std::filesystem::path> mods_path;
  // Absent: every mod found; present but empty: none.
  std::optional<std::vector<std::string>> enabled_mods;
  std::optional<RconOptions> rcon;
  net::SocketAddr bind_addr = *net::SocketAddr::parse("0.0.0.0:47811");
  std::set<PlayerUuid> allowlist;
  bool allowlist_enforced = false;
  uint32_t max_players = 16;
  // Identities kept in memory beside the connected ones (each about 1.5 KiB);
  // the others are read from the world file when they come back.
  std::size_t recent_identities = 4096;
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
};

struct StartError {
  enum class Kind : uint8_t { Store, Certificate, Identities, Endpoint, Mods, MaterialMismatch, Thread };
  Kind kind = Kind::Store;
  std::filesystem::path path;  // Store: the world database
  std::string text;            // Certificate, Endpoint: their own text; Thread: the context
  std::string material;        // MaterialMismatch
  uint64_t engine_id = 0;
  uint64_t vm_id = 0;
  std::optional<Error> cause;

  static StartError store(std::filesystem::path database, Error cause);
  static StartError certificate(Error cert_error);
  static StartError identities(Error cause);
  static StartError endpoint(Error endpoint_error);
  static StartError mods(Error cause);
  static StartError material_mismatch(std::string name, uint64_t engine_id, uint64_t vm_id);
  static StartError thread(std::string context, Error cause);

  // The variant's fixed text; the cause is never repeated in it.
  std::string message() const;
  Error to_error() const;
};

}  // namespace varnok
