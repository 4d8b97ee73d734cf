/*
 * Keeps the domains in maps and sets keyed by id, and answers which ids are live, what spec and
 * position govern them and which have a sky of their own. Templates must be registered before
 * stored instances are put back, and these before their positions and makers, as each step looks
 * up what the one before it added. Instances can still be made and destroyed after the freeze,
 * which stops registration alone. Refusals come back as DomainError values and leave the maps as
 * they were.
 */
#include "core/domain.h"

#include <algorithm>

namespace varnok {

namespace {

// Applies to a registered id and to a key separately, so an instance id may have 64 + 1 + 64 = 129
// bytes.
constexpr size_t kMaxIdBytes = 64;

// Plain comparisons do not depend on the locale and give false for every byte of a non-ASCII
// character.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

DomainError error(DomainError::Kind kind, std::string id) {
  DomainError e;
  e.kind = kind;
  e.id = std::move(id);
  return e;
}

DomainError unusable(std::string id, std::string reason) {
  DomainError e = error(DomainError::Kind::Unusable, std::move(id));
  e.reason = std::move(reason);
  return e;
}

// A registered id: 1 to 64 bytes of letters, digits, `_` and `:`; never a "/",
// which only instance ids hold.
std::optional<DomainError> check_registered_id(const std::string& id) {
  if (id.empty()) return unusable(id, "a domain needs a name");
  if (id.size() > kMaxIdBytes) return unusable(id, "longer than a domain id may be");
  if (id.find('/') != std::string::npos) {
    return unusable(id, "a registered id may not contain `/`, which marks an instance");
  }
  if (!std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == ':'; })) {
    return unusable(id, "a domain id is ASCII letters, digits, `_` and `:`");
  }
  return std::nullopt;
}

// Stricter than a registered id, as `:` is refused too. With `/` also refused, an id made by
// create_instance has exactly one slash.
std::optional<DomainError> check_key(const std::string& key) {
  if (key.empty()) return unusable(key, "an instance needs a key");
  if (key.size() > kMaxIdBytes) return unusable(key, "longer than an instance key may be");
  if (!std::all_of(key.begin(), key.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; })) {
    return unusable(key, "an instance key is ASCII letters, digits and `_`");
  }
  return std::nullopt;
}

}  // namespace

std::string DomainError::message() const {
  switch (kind) {
    case Kind::AlreadyRegistered:
      return "domain `" + id + "` is already registered; a second registration would silently replace the first";
    case Kind::AfterFreeze:
      return "domain `" + id + "` was registered after the registries froze (charter rule 9)";
    case Kind::Unusable:
      return "`" + id + "` is not a usable domain id: " + reason;
    case Kind::NotInstanced:
      return "`" + id + "` is not an instanced template, so it has no instances to create";
    case Kind::TemplateNotDomain:
      return "`" + id + "` is a template rather than a domain; create an instance of it instead";
    case Kind::NoSuchDomain:
      return "there is no domain `" + id + "`";
    case Kind::Occupied:
      return "domain `" + id + "` still holds " + std::to_string(count) +
             " thing(s); taking a room out from under somebody is the same defect as breaking a container they "
             "have open";
    case Kind::NotCreated:
      return "`" + id + "` was registered rather than created, so it cannot be destroyed";
  }
  return "unknown domain error";
}

DomainRegistry::DomainRegistry() { domains_.emplace(std::string(kOverworld), DomainSpec{}); }

// The freeze is checked first, so a late call gets AfterFreeze even with an empty id. Domains and
// templates share one map, so neither can take an id the other has.
Result<void, DomainError> DomainRegistry::register_domain(const std::string& id, DomainSpec spec) {
  if (frozen_) return error(DomainError::Kind::AfterFreeze, id);
  if (auto bad = check_registered_id(id)) return std::move(*bad);
  if (domains_.contains(id)) return error(DomainError::Kind::AlreadyRegistered, id);
  domains_.emplace(id, std::move(spec));
  orphans_.erase(id);
  return {};
}

// Templates must be registered by now, as an instance whose template is not found becomes an
// orphan. If an instance id is repeated, the later template replaces the earlier one.
void DomainRegistry::restore_instances(const std::vector<std::pair<std::string, std::string>>& stored) {
  for (const auto& [instance, template_id] : stored) {
    auto t = domains_.find(template_id);
    if (t != domains_.end() && t->second.instanced) {
      instances_.insert_or_assign(instance, template_id);
    } else {
      orphans_.insert(instance);
    }
  }
}

// Call it after restore_instances: before that the id is unknown and the position is dropped
// without a sign.
void DomainRegistry::restore_position(const std::string& id, DomainPosition position) {
  if (instances_.contains(id) || orphans_.contains(id)) positions_.insert_or_assign(id, position);
}

void DomainRegistry::set_maker(const std::string& id, std::string mod_id) {
  if (instances_.contains(id) || orphans_.contains(id)) makers_.insert_or_assign(id, std::move(mod_id));
}

Result<std::string, DomainError> DomainRegistry::create_instance(const std::string& template_id,
                                                                 const std::string& key,
                                                                 std::optional<DomainPosition> position) {
  auto t = domains_.find(template_id);
  if (t == domains_.end()) return Err{error(DomainError::Kind::NoSuchDomain, template_id)};
  if (!t->second.instanced) return Err{error(DomainError::Kind::NotInstanced, template_id)};
  if (auto bad = check_key(key)) return Err{std::move(*bad)};
  std::string id = template_id + "/" + key;
  // emplace reports true just for a new entry, so making an instance again ignores the position
  // passed. An orphan has no entry yet, so it is adopted: a position passed replaces its stored
  // one, and with none the stored one stays.
  if (instances_.emplace(id, template_id).second && position) positions_.insert_or_assign(id, *position);
  orphans_.erase(id);
  return id;
}

// The count of things inside comes from the caller and is taken as given. Orphans are live but not
// in instances_, so they end in NoSuchDomain.
Result<void, DomainError> DomainRegistry::destroy(const std::string& id, uint64_t things_inside) {
  if (instances_.contains(id)) {
    if (things_inside > 0) {
      DomainError e = error(DomainError::Kind::Occupied, id);
      e.count = things_inside;
      return e;
    }
    instances_.erase(id);
    positions_.erase(id);
    makers_.erase(id);
    if (skies_.erase(id) > 0) ++sky_version_;
    return {};
  }
  if (domains_.contains(id)) return error(DomainError::Kind::NotCreated, id);
  return error(DomainError::Kind::NoSuchDomain, id);
}

// The version rises only when the stored skies change, so a reader can compare it with the number
// it saw last. Setting an equal sky or clearing an absent one returns true and leaves it alone.
bool DomainRegistry::set_sky(const std::string& id, std::optional<DomainSkySpec> sky) {
  if (!is_live(id)) return false;
  if (!sky) {
    if (skies_.erase(id) > 0) ++sky_version_;
    return true;
  }
  auto it = skies_.find(id);
  if (it == skies_.end()) {
    skies_.emplace(id, std::move(*sky));
    ++sky_version_;
  } else if (!(it->second == *sky)) {
    it->second = std::move(*sky);
    ++sky_version_;
  }
  return true;
}

bool DomainRegistry::is_live(const std::string& id) const {
  if (auto d = domains_.find(id); d != domains_.end() && !d->second.instanced) return true;
  return instances_.contains(id) || orphans_.contains(id);
}

std::vector<std::string> DomainRegistry::live_ids() const {
  std::set<std::string> ids;
  for (const auto& [id, spec] : domains_) {
    if (!spec.instanced) ids.insert(id);
  }
  for (const auto& [id, template_id] : instances_) ids.insert(id);
  ids.insert(orphans_.begin(), orphans_.end());
  return {ids.begin(), ids.end()};
}

// An orphan is live yet has no spec, as it is tied to no template here.
std::optional<DomainSpec> DomainRegistry::spec_of(const std::string& id) const {
  if (auto d = domains_.find(id); d != domains_.end()) {
    if (d->second.instanced) return std::nullopt;
    return d->second;
  }
  if (auto i = instances_.find(id); i != instances_.end()) {
    if (auto t = domains_.find(i->second); t != domains_.end()) return t->second;
  }
  return std::nullopt;
}

// An id's own stored position comes first, then its template's, then that of a registered id.
// Unlike spec_of, this answers for a template id too.
std::optional<DomainPosition> DomainRegistry::position_of(const std::string& id) const {
  if (auto p = positions_.find(id); p != positions_.end()) return p->second;
  if (auto i = instances_.find(id); i != instances_.end()) {
    auto t = domains_.find(i->second);
    return t != domains_.end() ? t->second.position : std::nullopt;
  }
  if (auto d = domains_.find(id); d != domains_.end()) return d->second.position;
  return std::nullopt;
}

}  // namespace varnok
