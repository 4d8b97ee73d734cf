/*
 * Builds the mod list from a directory scan and a file of switched-off ids, and writes that file
 * back from a list. Loading collects the ids in a set, turns each scanned mod into an entry that
 * is on unless its id is in the set, then sorts the entries. Saving writes the ids of entries that
 * are off, so an id that matches no entry is lost on the next save. A rescan runs the same load
 * but takes the switches from the list in memory.
 */
#include "client/config/mod_selection.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "client/config/toml_in.h"
#include "client/config/toml_out.h"
#include "core/files.h"
#include "core/modload/scan.h"

namespace varnok::client {
namespace fs = std::filesystem;
namespace {

using config::shown;

// The ids that mods.toml switches off; anything unreadable switches nothing off.
std::set<std::string> disabled_ids(const fs::path& path) {
  auto text = config::read_utf8_file(path);
  if (!text.ok()) return {};
  TomlWalker walker(text.value());
  auto root = walker.parse();
  if (!root.ok()) return {};
  const toml::node* disabled = root->get("disabled");
  if (disabled == nullptr) return {};
  auto ids = walker.strings(*disabled);
  if (!ids.ok()) return {};
  // The set absorbs repeated ids, and an id that matches no scanned mod has no effect in `load`.
  return {ids->begin(), ids->end()};
}

}  // namespace

std::vector<std::string> ModList::enabled_names() const {
  std::vector<std::string> out;
  for (const Entry& e : mods)
    if (e.enabled) out.push_back(e.id);
  return out;
}

ModList ModSelection::load(const fs::path& mods_dir, const fs::path& path) {
  std::set<std::string> off = disabled_ids(path);
  ModList list;
  list.dir = mods_dir;
  std::vector<modload::ModManifestError> refused;
  auto scanned = modload::manifest::scan_mods_dir(mods_dir, &refused);
  if (!scanned.ok()) {
    std::error_code ec;
    // A failed scan is a problem only when the directory is there. Otherwise the list stays empty
    // with no problem set; the error_code overload keeps the check itself from throwing.
    if (fs::is_directory(mods_dir, ec)) list.problem = scanned.error().message();
    return list;
  }
  for (const modload::ModManifestError& bad : refused) {
    std::string fault;
    const Error whole = bad.to_error();
    // Joins the error and its causes from the outermost inwards: "a" caused by "b" becomes "a: b".
    // The loop holds pointers into `whole`, so that has to be a named local.
    for (const Error* link = &whole; link != nullptr; link = link->cause()) {
      fault += (fault.empty() ? "" : ": ") + link->message();
    }
    // The refused path may be the folder or the manifest itself; either way the entry names the
    // mod.toml.
    list.broken.push_back({bad.path.filename() == "mod.toml" ? bad.path : bad.path / "mod.toml", std::move(fault)});
  }
  for (modload::ScannedMod& mod : scanned.value()) {
    ModList::Entry e;
    e.id = mod.manifest.id;
    e.reference = mod.manifest.reference;
    e.enabled = !off.contains(e.id);
    // Moved only after the id and the reference flag are copied out, as a moved-from manifest need
    // not hold them.
    e.manifest = std::move(mod.manifest);
    e.dir = std::move(mod.dir);
    list.mods.push_back(std::move(e));
  }
  // With zeta, core_a (reference) and alpha the order becomes alpha, zeta, core_a.
  std::stable_sort(list.mods.begin(), list.mods.end(), [](const ModList::Entry& a, const ModList::Entry& b) {
    if (a.reference != b.reference) return !a.reference;
    return a.id < b.id;
  });
  return list;
}

ModList ModSelection::rescan(const ModList& shown) {
  // No selection file is passed, so the mods come in switched on and the loop below restores the
  // old switches.
  ModList now = load(shown.dir, {});
  for (ModList::Entry& mod : now.mods) {
    // Mods are matched by id, not by folder, so a renamed folder keeps its switch.
    auto before = std::find_if(shown.mods.begin(), shown.mods.end(),
                               [&](const ModList::Entry& e) { return e.id == mod.id; });
    if (before != shown.mods.end()) mod.enabled = before->enabled;
  }
  // `load` leaves `hosted` empty, so the report has to be carried over by hand.
  now.hosted = shown.hosted;
  return now;
}

Result<std::string> ModSelection::render(const ModList& list) {
  std::vector<std::string> disabled;
  for (const ModList::Entry& e : list.mods)
    if (!e.enabled) disabled.push_back(e.id);
  config::TomlDocument doc;
  VARNOK_TRY(config::write_str_list(doc.top(), "disabled", disabled));
  return doc.text();
}

Result<void> ModSelection::save(const ModList& list, const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent path, and there is then no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error("could not create `" + shown(parent) + "`: " + ec.message());
  }
  // Rendered in full before the file is touched, so a failure here leaves the old one as it was.
  auto text = render(list);
  if (!text.ok()) return Error("could not write the mod selection: " + text.error().message());
  auto written = replace_file(path, text.value());
  if (!written.ok()) return Error("could not write `" + shown(path) + "`: " + written.error().message());
  return {};
}

}  // namespace varnok::client
