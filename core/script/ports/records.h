// Values that cross the host ports and are shared by several of them.
//
// The records that a mod's spec tables turn into are declared here only by
// name; the modules that read them from Lua define them. A port takes such a
// record by reference, or by pointer where "none" is a request of its own (a
// null pointer clears the setting).
#pragma once

#include <array>
#include <string_view>

namespace varnok {

struct PlaySpec;
struct LoopSpec;
struct StopLoopSpec;
struct ParticleSpec;
struct BadgeSpec;
namespace ui {
struct UiTree;
}  // namespace ui
using ui::UiTree;
struct SkyModifier;
struct FlashSpec;
struct LightningSpec;
struct Precipitation;
struct Rainbow;
struct CloudsSpec;
struct CloudMapSpec;
struct Plan;

}  // namespace varnok

namespace varnok::script {

// A point in a domain, in world blocks.
using Point = std::array<double, 3>;

// The domain a call names when the mod names none.
inline constexpr std::string_view kDefaultDomain = "overworld";

}  // namespace varnok::script
