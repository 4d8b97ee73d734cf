/*
 * Downloads a release and leaves it, with its manifest and signature, in the install root's
 * `staged` directory. The worker fetches and verifies the manifest afresh, tries the artifact's
 * addresses in order while publishing progress, and hands the first body it gets to
 * stage_download. Staging verifies the manifest again itself and checks the body against it before
 * touching the disk. The files are gathered in `staged.tmp` and take their final place by a
 * rename.
 */
#include "client/update/update.h"

#include "client/update/http.h"
#include "core/crypto.h"
#include "core/files.h"

namespace varnok::client::update {
namespace {

constexpr std::string_view kStaged = "staged";
constexpr std::string_view kStagedTmp = "staged.tmp";

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The size is compared first, which spares hashing a body of the wrong length. A hash that does
// not decode to 32 bytes matches nothing.
bool download_matches(std::span<const uint8_t> bytes, uint64_t size, std::string_view hash) {
  if (bytes.size() != size) return false;
  const auto expected = modload::release::decode_hex32(hash);
  return expected && blake3::hash(bytes) == *expected;
}

Result<void, UpdateError> stage_download(const UpdateSettings& settings, const std::filesystem::path& install_root,
                                         std::string_view manifest, std::string_view signature,
                                         std::string_view download) {
  const auto verified = VARNOK_TRY(verify_manifest(settings, install_root, manifest, signature));
  const auto* artifact = this_machine(verified, settings);
  if (artifact == nullptr) return UpdateError::rejected("no build for this machine");
  if (!download_matches(bytes_of(download), artifact->size, artifact->hash))
    return UpdateError::rejected("the download is not the file the signed manifest describes");

  const auto tmp = install_root / kStagedTmp;
  const auto staged = install_root / kStaged;
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  // For a directory that already exists the call returns false without an error, so `ec` decides,
  // not the result.
  if (std::filesystem::create_directories(tmp, ec); ec) return UpdateError::write(tmp.string(), ec.message());
  // Manifest and signature are written byte for byte as received, since the signature covers those
  // exact bytes.
  const std::pair<std::string_view, std::string_view> files[] = {
      {"update.archive", download}, {"update.sig", signature}, {"update.json", manifest}};
  for (const auto& [name, bytes] : files) {
    const auto path = tmp / name;
    if (auto written = replace_file(path, bytes); !written)
      return UpdateError::write(path.string(), written.error().message());
  }
  // A rename cannot replace a directory that has files in it, so the old one goes first. This
  // waits until the new files are written: a failed write leaves an earlier `staged` untouched.
  std::filesystem::remove_all(staged, ec);
  if (std::filesystem::rename(tmp, staged, ec); ec) return UpdateError::write(staged.string(), ec.message());
  return {};
}

void download_update(std::filesystem::path install_root, std::shared_ptr<UpdateShared> shared) {
  const UpdateSettings& settings = shared->settings;
  const auto fail = [&](const UpdateError& e) {
    if (e.kind != UpdateError::Kind::Abandoned) UpdateStatus::set(*shared, UpdateStatus::failed(e.to_string()));
  };
  auto fetched = fetch_manifest(settings);
  if (!fetched) return fail(fetched.error());
  auto manifest = verify_manifest(settings, install_root, fetched->manifest, fetched->signature);
  if (!manifest) return fail(manifest.error());
  const auto* artifact = this_machine(*manifest, settings);
  if (artifact == nullptr) return fail(UpdateError::rejected("no build for this machine"));

  const uint64_t size = artifact->size;
  UpdateStatus::set(*shared, UpdateStatus::downloading(0, size));
  std::optional<UpdateError> last_error;
  std::optional<std::string> body;
  for (const auto& url : artifact->urls) {
    if (!url.starts_with("https://")) {
      last_error = UpdateError::rejected("`" + url + "` is not an https URL");
      continue;
    }
    // `size` is both the limit and the basis of the body's time limit. A server that sends more
    // gets its reply rejected, and the next address is tried.
    auto got = get_bounded(http_agent(settings, true, size), url, size, [&](uint64_t done) {
      UpdateStatus::set(*shared, UpdateStatus::downloading(done, size));
    });
    if (!got) {
      last_error = std::move(got).error();
      // Going on would only start the remaining addresses while the program is ending.
      if (last_error->kind == UpdateError::Kind::Abandoned) break;
      continue;
    }
    // A body that ended within the size ends the search, complete or not:
    // staging judges it.
    body = std::move(got).value();
    break;
  }
  // With several failed addresses, the error of the last one is shown.
  if (!body) return fail(last_error.value_or(UpdateError::fetch("the release names nowhere to fetch it from")));

  if (auto staged = stage_download(settings, install_root, fetched->manifest, fetched->signature, *body); !staged)
    return fail(staged.error());
  UpdateStatus::set(*shared, UpdateStatus::staged(manifest->version));
}

void spawn_update_download(const UpdateHandle& handle) {
  if (!handle.install_root) return;
  // Checked before the claim, so a call that comes too early does not use it up. The status stays
  // Available while the worker fetches the manifest; during that time the claim is what stops a
  // second download.
  if (UpdateStatus::get(handle).state != UpdateStatus::State::Available) return;
  if (handle.shared->download_claimed.exchange(true)) return;
  spawn_update_thread([shared = handle.shared, root = *handle.install_root] { download_update(root, shared); });
}

}  // namespace varnok::client::update
