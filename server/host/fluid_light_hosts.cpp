#include "server/host/fluid_light_hosts.h"

namespace varnok::host {

FluidWord FluidHost::fluid_at(std::string_view domain, BlockPos pos) {
  auto store = store_->read();
  if (!store.ok()) return {};
  auto it = (*store)->domains().find(std::string(domain));
  if (it == (*store)->domains().end()) return {};
  return it->second.fluid_at(pos);
}

bool FluidHost::set_fluid(std::string_view domain, BlockPos pos, FluidWord word) {
  auto store = store_->write();
  if (!store.ok()) return false;
  return fluid::set_fluid_cell((*store)->domain_fluid(std::string(domain)), pos, word);
}

std::optional<uint8_t> FluidHost::fluid_id(std::string_view fluid) {
  auto store = store_->read();
  if (!store.ok()) return std::nullopt;
  return (*store)->fluid_table().id_of(fluid);
}

uint16_t LightHost::light_at(std::string_view domain, BlockPos pos) {
  auto store = store_->read();
  if (!store.ok()) return 0;
  return (*store)->light_at(domain, pos);
}

}  // namespace varnok::host
