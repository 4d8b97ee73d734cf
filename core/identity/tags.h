// Every domain-separation tag of player identity, in one place. Each signed
// or hashed byte string starts with its own fixed ASCII tag (no terminator),
// so a signature or digest made for one purpose can never be replayed as
// another. The server and the client must use exactly these bytes: changing
// one breaks every stored UUID, commitment or signature made with it.
#pragma once

#include <string_view>

namespace varnok::identity::tags {

// BLAKE3(tag ‖ root public key) is the player's UUID.
inline constexpr std::string_view kPlayerUuid = "varnok:player-uuid:v1";
// BLAKE3(tag ‖ successor public key) is a pre-rotation commitment.
inline constexpr std::string_view kKeyCommitment = "varnok:key-commitment:v1";
// Leads the message an existing key signs to add a new one.
inline constexpr std::string_view kAddKey = "varnok:add-key:v1";
// Leads the message a key signs to rotate to its committed successor.
inline constexpr std::string_view kRotateKey = "varnok:rotate-key:v1";
// Leads the login proof over the server's challenge.
inline constexpr std::string_view kLogin = "varnok:auth-challenge:v1";

// The message layouts depend on these lengths.
static_assert(kPlayerUuid.size() == 21);
static_assert(kKeyCommitment.size() == 24);
static_assert(kAddKey.size() == 17);
static_assert(kRotateKey.size() == 20);
static_assert(kLogin.size() == 24);
static_assert(kKeyCommitment != kLogin, "tags of equal length must still differ");

}  // namespace varnok::identity::tags
