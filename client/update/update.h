// Checking for, downloading and staging a newer release for the launcher.
// Every step reports through the shared `UpdateStatus` only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/update/status.h"
#include "core/modload/release_manifest.h"

namespace varnok::client::update {

struct FetchedManifest {
  std::string manifest;
  std::string signature;
};

// The manifest (at most 65536 bytes) and its signature (at most 64) from the
// manifest URL and that URL with ".sig" appended.
Result<FetchedManifest, UpdateError> fetch_manifest(const UpdateSettings& settings);

// Checks the signature against the built-in key, or a key whose pin the
// install record committed in "next_key".
Result<modload::release::Manifest, UpdateError> verify_manifest(
    const UpdateSettings& settings, const std::optional<std::filesystem::path>& install_root,
    std::string_view manifest, std::string_view signature);

// The committed next key: install.json's "next_key" when it is a string.
std::optional<std::string> committed_next_key(const std::optional<std::filesystem::path>& install_root);

// This machine's build in the manifest: the first artifact for our target.
const modload::release::Artifact* this_machine(const modload::release::Manifest& manifest,
                                               const UpdateSettings& settings);

// Whether the bytes are the described file: its length, and its BLAKE3 hash
// equal to `hash` (64 hex digits, either case).
bool download_matches(std::span<const uint8_t> bytes, uint64_t size, std::string_view hash);

// The bodies of the check and download threads.
void check_for_update(std::shared_ptr<UpdateShared> shared, std::optional<std::filesystem::path> install_root);
void download_update(std::filesystem::path install_root, std::shared_ptr<UpdateShared> shared);

// Checks the download against the verified manifest and stages it in
// "staged" under the install root as update.archive, update.sig and
// update.json. The three are written into "staged.tmp" first and only a
// complete set is renamed into place, so the launcher never sees a partial
// or mixed staging.
Result<void, UpdateError> stage_download(const UpdateSettings& settings, const std::filesystem::path& install_root,
                                         std::string_view manifest, std::string_view signature,
                                         std::string_view download);

}  // namespace varnok::client::update
