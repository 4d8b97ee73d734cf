/*
 * Finds out whether a newer signed release exists for this machine and publishes the answer in the
 * shared status. The manifest and its signature are fetched as raw bytes and verified before any
 * field of the manifest is used; only then are the version and the artifact looked at. The
 * download path calls the same fetch, verify and lookup functions. spawn_update_check claims the
 * check and runs it on an updater thread.
 */
#include "client/update/update.h"

#include <nlohmann/json.hpp>

#include "client/update/http.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/modload/unicode.h"

namespace varnok::client::update {
namespace {

using modload::release::Manifest;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Gives nothing unless the trimmed setting decodes to 32 bytes that pass the public key check;
// verify_manifest reports that as NotConfigured, not as a rejected release.
std::optional<std::array<uint8_t, 32>> trusted_key(const UpdateSettings& settings) {
  const auto key = modload::release::decode_hex32(modload::trim_white_space(settings.trusted_key));
  if (!key || ed25519::check_public_key(*key) != ed25519::PointCheck::Valid) return std::nullopt;
  return key;
}

}  // namespace

Result<FetchedManifest, UpdateError> fetch_manifest(const UpdateSettings& settings) {
  FetchedManifest out;
  out.manifest = VARNOK_TRY(get_bounded(http_agent(settings, false, 0), settings.manifest_url, kManifestLimit));
  const std::string signature_url = settings.manifest_url + ".sig";
  if (!signature_url.starts_with("https://"))
    return UpdateError::rejected("`" + signature_url + "` is not an https URL");
  out.signature = VARNOK_TRY(get_bounded(http_agent(settings, false, 0), signature_url, kSignatureLimit));
  return out;
}

// A missing root, unreadable file, broken JSON or absent or non-string field all give nullopt, and
// verification then goes on without a next key.
std::optional<std::string> committed_next_key(const std::optional<std::filesystem::path>& install_root) {
  if (!install_root) return std::nullopt;
  auto text = read_file(*install_root / "install.json");
  if (!text) return std::nullopt;
  const auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  auto it = record.find("next_key");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Manifest, UpdateError> verify_manifest(const UpdateSettings& settings,
                                              const std::optional<std::filesystem::path>& install_root,
                                              std::string_view manifest, std::string_view signature) {
  const auto key = trusted_key(settings);
  if (!key) return UpdateError::not_configured();
  const auto next_key = committed_next_key(install_root);
  auto verified = Manifest::verify(bytes_of(manifest), bytes_of(signature), *key,
                                   next_key ? std::optional<std::string_view>(*next_key) : std::nullopt);
  if (!verified) return UpdateError::rejected(verified.error().to_string());
  return std::move(verified).value();
}

// The first artifact with a matching target wins. The pointer leads into `manifest` and lasts only
// as long as it does.
const modload::release::Artifact* this_machine(const Manifest& manifest, const UpdateSettings& settings) {
  for (const auto& artifact : manifest.artifacts)
    if (artifact.target == settings.target) return &artifact;
  return nullptr;
}

void check_for_update(std::shared_ptr<UpdateShared> shared, std::optional<std::filesystem::path> install_root) {
  const UpdateSettings& settings = shared->settings;
  auto fetched = fetch_manifest(settings);
  // An abandoned fetch is not shown as a failure; the status stays as it was.
  if (!fetched && fetched.error().kind == UpdateError::Kind::Abandoned) return;
  if (!fetched) return UpdateStatus::set(*shared, UpdateStatus::failed(fetched.error().to_string()));
  auto manifest = verify_manifest(settings, install_root, fetched->manifest, fetched->signature);
  if (!manifest) return UpdateStatus::set(*shared, UpdateStatus::failed(manifest.error().to_string()));
  if (!manifest->check_newer(settings.version)) return UpdateStatus::set(*shared, UpdateStatus::up_to_date());
  const auto* artifact = this_machine(*manifest, settings);
  if (artifact == nullptr || artifact->size == 0)
    return UpdateStatus::set(*shared,
                             UpdateStatus::failed("version " + manifest->version + " has no build for this machine"));
  UpdateStatus::set(*shared, UpdateStatus::available(manifest->version, artifact->size));
}

void spawn_update_check(const UpdateHandle& handle) {
  if (!handle.install_root) return;
  // exchange returns the old value, so of several simultaneous callers only the first gets false
  // and goes on.
  if (handle.shared->check_started.exchange(true)) return;
  // Set before the thread starts, so that Checking cannot overwrite the thread's result.
  UpdateStatus::set(*handle.shared, UpdateStatus::checking());
  spawn_update_thread([shared = handle.shared, root = handle.install_root] { check_for_update(shared, root); });
}

}  // namespace varnok::client::update
