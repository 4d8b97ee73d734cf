/*
 * Pins the wire format of the client and server messages from both sides: fixed hex strings fix
 * the byte layout, and round trips over sample messages fix that decoding undoes encoding. The
 * sample builders feed the round trips and the cut-short test, so a new kind of message needs a
 * sample there to be covered by either. The remaining tests cover refusals, the texts of reject
 * reasons, deep copies and the rounding of angles to bytes. The tests share no mutable state,
 * since the builders make fresh values on each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/ent/replicate.h"
#include "core/wire/client_message.h"
#include "core/wire/message_size.h"
#include "core/wire/server_message.h"

namespace varnok::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives every byte the same value, so two fields filled with different numbers cannot be swapped
// by a decoder without the re-encoded bytes changing.
Bytes32 filled(uint8_t b) {
  Bytes32 a;
  a.fill(b);
  return a;
}

// A stack with every field set. Cells 0 to 8 are the whole layer z = 0 under x + 3y + 9z, so nine
// cells hold material 7 and the other eighteen stay 0.
WireStack cut_stack() {
  WireStack s{.material = 7, .units = 270, .shape = 0x1FF, .detail = "carved", .cells = {}};
  s.cells.assign(27, 0);
  for (size_t i = 0; i < 9; ++i) s.cells[i] = 7;
  return s;
}

// One message per variant, in tag order: JoinWorld comes fourth and encodes with tag 03, Use comes
// last with tag 15 hex. The tests don't depend on the order, but they do need each variant
// present.
std::vector<ClientMessage> client_samples() {
  using C = ClientMessage;
  Signature sig;
  sig.bytes.fill(0xAB);
  std::vector<ClientMessage> out;
  out.emplace_back(C::Hello{90, filled(1), "Ada"});
  out.emplace_back(C::AuthResponse{sig});
  out.emplace_back(C::ContentRequest{{filled(2), filled(3)}});
  out.emplace_back(C::JoinWorld{});
  out.emplace_back(C::PlayerInput{77, {1.5f, 0, -2}, {0.25f, -0.5f}, 0x13});
  out.emplace_back(C::BlockDelta{BlockChange{BlockChange::Partial{{-1, 64, 3}, 9, 0x1FF}}});
  out.emplace_back(C::Chat{"hello, world"});
  out.emplace_back(C::AddKey{filled(4), filled(5), sig, filled(6)});
  out.emplace_back(C::RotateKey{filled(7), std::nullopt, sig});
  out.emplace_back(C::Disconnect{});
  // Coordinates are zigzagged and then written as varints, so this mixes lengths: 100 becomes 200
  // and 3000 becomes 6000, two bytes each, while -20 becomes 39 and fits in one.
  out.emplace_back(C::StartDig{{100, -20, 3000}});
  out.emplace_back(C::CancelDig{});
  out.emplace_back(C::SelectTool{"base:pick"});
  // 0x7FFFFFF has all 27 mask bits set, the largest shape a cut can have, and the cell list has
  // its full 27 entries.
  out.emplace_back(C::Place{{1, 2, 3}, 12, 0x7FFFFFF, {1, 2, 3}, "dress", std::vector<uint16_t>(27, 4)});
  out.emplace_back(C::ViewDistance{12, 6});
  // An id above 32 bits, so narrowing it anywhere on the way would lose the only set bit.
  out.emplace_back(C::Punch{1ull << 40});
  out.emplace_back(C::Action{"mod:jump", true});
  out.emplace_back(C::DialogEvent{"mod:form", DialogInput{DialogInput::Chiselled{"ed", 0x1FF, {}}}});
  out.emplace_back(C::SwapOffhand{3});
  out.emplace_back(C::SelectSlot{8});
  out.emplace_back(C::SetSetting{"mod:volume", 2});
  out.emplace_back(C::Use{BlockPos{5, 6, 7}});
  return out;
}

// The tree is a flat list in which a parent names its children by position: first_child 1 and
// child_count 2 make nodes 1 and 2 the root's children. Reordering the returned list would break
// those links. The three nodes differ in kind and in which optional settings they fill, so both
// set and unset ones are encoded.
std::vector<WidgetNode> sample_tree() {
  WidgetNode root;
  root.kind = ui::Container{ui::Direction::Column, 4, 2, ui::Align::Stretch};
  root.first_child = 1;
  root.child_count = 2;
  root.style.background = Rgba{1, 2, 3, 4};
  root.style.nine_slice = ContentHash{filled(9)};
  root.style.font = "mod:serif";
  WidgetNode label;
  label.kind = ui::Label{"Hi"};
  label.name = "title";
  label.tooltip = "a tip";
  label.grow = 1;
  label.size = 40;
  WidgetNode editor;
  editor.kind = ui::ShapeEditor{0x1FF, 3, {}};
  editor.cross_size = 12;
  return {root, label, editor};
}

// Used both in a list of bursts and nested inside a precipitation emitter, so the same record is
// read back in two surroundings.
ParticleBurst sample_burst() {
  return ParticleBurst{{1.5, 64, -3}, 12, {255, 0, 0, 128}, 0.5f, 2, {0, 1, 0}, 0.5f, {1, 1, 1}, -9.8f, true,
                       filled(8)};
}

// The server's counterpart to client_samples, again in tag order from ServerHello at 0 to Facing
// at 58 (3A hex). Values are chosen to be told apart after decoding, not to make a plausible game
// state.
std::vector<ServerMessage> server_samples() {
  using S = ServerMessage;
  const PlayerUuid uuid(filled(0x42));
  std::vector<ServerMessage> out;
  out.emplace_back(S::ServerHello{90, filled(1)});
  out.emplace_back(S::AuthChallenge{filled(2)});
  out.emplace_back(S::Welcome{{WelcomeMod{"base", "1.2.0", filled(3)}}, 0x1122334455667788ull});
  out.emplace_back(S::ContentChunk{filled(4), 0, 10, {1, 2, 3}});
  out.emplace_back(S::Joined{uuid, {0, 70, 0}, 1234, true, 99});
  out.emplace_back(S::ChunkData{{1, -2, 3}, {9, 8, 7}, {128, 128, 128}, ChunkFog{{10, 20, 30}, 96, 80, std::nullopt}});
  out.emplace_back(S::ChunkUnload{{1, -2, 300}});
  out.emplace_back(S::BlockChanged{BlockChange{BlockChange::Cell{{-3, 4, 5}, 2}}, uuid});
  out.emplace_back(S::SequencedBytes{5, {0xFF}});
  out.emplace_back(S::Chat{uuid, "hi all", "Ada"});
  out.emplace_back(S::Rejected{RejectReason{RejectReason::NameClaimed{"Ada"}}});
  out.emplace_back(S::Inventory{{cut_stack(), WireStack{1, 27, 0, std::nullopt, {}}}});
  MaterialEntry stone{"base:step", 3, "base:stone", true, filled(5), false, true, false, true, false, true, 0.6f,
                      MaterialTint{200, 16, {100, 110, 120}, {130, 140, 150}}, true, "base:rock", MaterialFlicker{40, 8},
                      "Stone"};
  // A filled entry followed by a default one: if the first were read a byte too long or too short,
  // the second would be misread as well.
  out.emplace_back(S::MaterialTable{{stone, MaterialEntry{}}});
  out.emplace_back(S::PlayerState{
      42, {0, 4, 0}, {1, 2, 3}, {0, -1, 0}, true, 2,
      Riding{9, {0, 4, 1}, {4, 5, 6}, {1, 0, 0}, false, 0, 3, 4.5f, 1.5f, {0, 3, 0}}});
  out.emplace_back(S::DigProgress{{-30, 12, 7}, 0.5f});
  out.emplace_back(S::ToolTable{{ToolEntry{"base:hand", "Hand", "block", true}}});
  out.emplace_back(S::ChunkLight{{0, 0, 0}, {0, 0, 0}});
  SkyKeyframe noon;
  noon.time = 0.5f;
  noon.sky = {0.4f, 0.6f, 1};
  noon.intensity = 1;
  // The first origin number is far beyond 32 bits, so a narrower integer on either side would not
  // bring it back.
  out.emplace_back(S::Sky{24000, {SkyKeyframe{}, noon}, {250000000000000, 0, -7}, {0.05f, 0.05f, 0.06f}});
  out.emplace_back(S::TimeOfDay{0.25f});
  out.emplace_back(S::ChunkFluid{{2, 2, 2}, {1, 1}});
  out.emplace_back(S::FluidTable{{FluidEntry{1, "base:water", 9, {20, 40, 200}, 0.7f}}});
  out.emplace_back(S::GrantedViewDistance{32, 16});
  // 192 and -127 are the bytes AnglesQuantiseToBytes expects for a yaw of minus a quarter turn and
  // a pitch of minus a quarter turn; yaw needs the unsigned range and pitch the signed one. One of
  // the optional stacks is left empty between two present ones.
  EntitySnapshot snap{1, {0, 4, 0}, {1, 2, 3}, {0, 0, 0}, 192, -127, 3, "base:pig", Collider{2, 3},
                      cut_stack(), std::nullopt, WireStack{5, 27, 0, std::nullopt, {}}, "Pig", {255, 200, 100}};
  out.emplace_back(S::EntitySpawn{{snap}});
  out.emplace_back(S::EntityDespawn{{1, 2, 1ull << 50}});
  EntityStateEntry state;
  state.id = 7;
  state.chunk = {1, 1, 1};
  state.offset = {4, 5, 6};
  state.yaw = 10;
  state.pitch = -3;
  state.tint = {1, 2, 3};
  out.emplace_back(S::EntityState{99, {state}});
  out.emplace_back(S::ActionTable{{ActionEntry{"base:jump", "Jump", "base", "Space"}}});
  out.emplace_back(S::SoundTable{{SoundEntry{"base:step", "base", filled(6), 0.8f, 0.1f}}});
  out.emplace_back(S::PlaySound{"base:step", {1, 2, 3}, 16, 1, 55});
  out.emplace_back(S::ShowDialog{"base:menu", sample_tree(), true});
  out.emplace_back(S::UpdateDialog{"base:menu", sample_tree(), false});
  out.emplace_back(S::CloseDialog{"base:menu"});
  out.emplace_back(S::ViewSlots{"player:main", {std::nullopt, cut_stack()}, WireStack{2, 1, 0, "x", {}}});
  out.emplace_back(S::HudScripts{{HudScriptEntry{"base", filled(7), 40}}});
  out.emplace_back(S::SoundBindings{{SoundBinding{"footstep", "base:step", "base"}}});
  out.emplace_back(S::PlayLoop{"rain", "base:rain", {0, 0, 0}, 32, 0.5f, true, 40});
  out.emplace_back(S::StopLoop{"rain", 0});
  out.emplace_back(S::EntityArmed{{ArmedEntity{3, cut_stack(), std::nullopt}}});
  out.emplace_back(S::HudValues{"base",
                                {HudEntry{"hp", HudValue{HudValue::Number{17.5}}},
                                 HudEntry{"name", HudValue{HudValue::Text{"Ada"}}},
                                 HudEntry{"alive", HudValue{HudValue::Flag{true}}}}});
  out.emplace_back(S::DomainChanged{"nether"});
  out.emplace_back(S::ChunkSummary{{5, 0, 5}, {1, 2, 3, 4}});
  out.emplace_back(S::SelectSlot{4});
  out.emplace_back(S::FontTable{{AssetEntry{"base:serif", "base", std::nullopt}}});
  out.emplace_back(S::ModSettings{{ModSettingEntry{"base", "base:diff", "Difficulty", "How hard", kSettingChoice,
                                                   {"easy", "hard"}, 1}}});
  out.emplace_back(S::ParticleBursts{{sample_burst()}});
  out.emplace_back(S::SkyModifier{SkyModifierState{1, {1, 0.5f, 0}, 0.5f, 1, 1, 0.5f, std::nullopt, 600}});
  out.emplace_back(S::Flash{2, {1, 1, 1}, 4, 40});
  out.emplace_back(S::Precipitation{PrecipitationEmitter{sample_burst(), 500, 16, 100}});
  out.emplace_back(S::PictureTable{{AssetEntry{"base:logo", "base", filled(9)}}});
  // Present and absent entries are interleaved, so a value read into a neighbouring slot would
  // change the presence bytes when encoded again.
  out.emplace_back(S::Theme{ThemeEntry{"base", "base:serif", std::nullopt, filled(1), std::nullopt, Rgba{1, 2, 3, 4},
                                       std::nullopt, std::nullopt, Rgba{5, 6, 7, 8}, std::nullopt}});
  out.emplace_back(
      S::CloudDeck{CloudDeckSpec{192, 64, 8, 2, 0.01f, 4, 0.5f, {1, -2}, 0.1f, {1, 1, 1}, {0.5f, 0.5f, 0.5f}}});
  out.emplace_back(S::Clouds{CloudState{0.5f, 0.25f, 200.0f, 100, 0.1f, 0.2f, 0.3f}});
  out.emplace_back(S::ModelTable{{ModelEntry{"base:pig", "base", filled(2), 1, filled(3)}}});
  out.emplace_back(S::PlayerAbilities{true, 2, false, true, 0.5f});
  out.emplace_back(S::CloudMap{CloudGrid{-64, 64, 32, 2, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, {9, 9, 9, 9}, {}}});
  out.emplace_back(S::ShowOver{3, filled(4), 2, 5, 0.5f, {255, 255, 255, 255}});
  out.emplace_back(S::Lightning{LightningBolt{{0, 200, 0}, {10, 64, 5}, 77, {1, 1, 2}, 1, 3, 20}});
  out.emplace_back(S::Rainbow{RainbowState{1, 200}});
  out.emplace_back(S::HoverLines{{HoverLine{3, "Stone"}}});
  out.emplace_back(S::Facing{0.75f, -0.125f});
  return out;
}

// Prints bytes as text so that a failed comparison shows the differing bytes in a readable form.
std::string hex(const Bytes& b) {
  std::string s;
  // Two digits, a space and the terminating zero fill the four bytes exactly; a longer format
  // needs a larger buffer.
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  // Drops the space after the last byte. The check matters because pop_back on an empty string is
  // undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// Hand-written bodies catch what a round trip cannot: a layout change made alike in encoder and
// decoder. The first byte is the message's tag. Changing an expected string here means the wire
// format changed for peers too.
TEST(ServerMessages, ExactBodies) {
  using S = ServerMessage;
  struct Case {
    const char* what;
    ServerMessage message;
    const char* body;
  };
  std::vector<Case> cases;
  // Signed coordinates are zigzagged before the varint: 1 becomes 2, -2 becomes 3, and 300 becomes
  // 600, which is 4 * 128 + 88 and so is written D8 04.
  cases.push_back({"chunk unload", S::ChunkUnload{{1, -2, 300}}, "06 02 03 D8 04"});
  cases.push_back({"granted view distance", S::GrantedViewDistance{32, 16}, "15 20 10"});
  // Floats are four little-endian bytes: 0.5 is 3F000000 and goes out as 00 00 00 3F.
  cases.push_back({"time of day", S::TimeOfDay{0.5f}, "12 00 00 00 3F"});
  cases.push_back({"rejected, full", S::Rejected{RejectReason{RejectReason::ServerFull{16}}}, "0A 04 10"});
  cases.push_back({"rejected, shutting down", S::Rejected{RejectReason{RejectReason::ShuttingDown{}}}, "0A 07"});
  // The 00 after the tag says there is no speaker; the name is then left out entirely, and the
  // text follows as its length and bytes.
  cases.push_back({"chat from nobody", S::Chat{std::nullopt, "hi"}, "09 00 02 68 69"});
  cases.push_back({"block changed", S::BlockChanged{BlockChange{BlockChange::Block{{0, 0, 0}, 3}}, std::nullopt},
                   "07 00 00 00 00 03 00"});
  cases.push_back({"empty tool table", S::ToolTable{}, "0F 00"});
  cases.push_back({"empty fluid table", S::FluidTable{}, "14 00"});
  cases.push_back({"empty action table", S::ActionTable{}, "19 00"});
  cases.push_back({"no theme", S::Theme{}, "30 00"});
  cases.push_back({"no rainbow", S::Rainbow{}, "38 00"});
  // 01 marks the rainbow as present, then comes 1.0 as a float. The 200 is a plain varint without
  // zigzag: 128 + 72 gives C8 01.
  cases.push_back({"rainbow", S::Rainbow{RainbowState{1, 200}}, "38 01 00 00 80 3F C8 01"});
  cases.push_back({"stop loop", S::StopLoop{"rain", 0}, "23 04 72 61 69 6E 00"});
  cases.push_back({"no despawns", S::EntityDespawn{}, "17 00"});
  cases.push_back({"facing", S::Facing{0.75f, -0.125f}, "3A 00 00 40 3F 00 00 00 BE"});
  for (const Case& c : cases) EXPECT_EQ(hex(encode_server_message(c.message)), c.body) << c.what;

  // A player's line carries the speaker's name after the speaker.
  Bytes chat_from = encode_server_message(S::Chat{PlayerUuid(filled(0x11)), "hi", "Ada"});
  // Tag, presence byte, 32-byte uuid, then the name and the text, each with one length byte. It is
  // an ASSERT because the slice from offset 34 (1 + 1 + 32) below is only valid when the body is
  // long enough.
  ASSERT_EQ(chat_from.size(), 1 + 1 + 32 + 4 + 3);
  EXPECT_EQ(chat_from[1], 1);
  EXPECT_EQ(hex(Bytes(chat_from.begin() + 34, chat_from.end())), "03 41 64 61 02 68 69");
}

// Subtracting a sky without keyframes from one with a single keyframe cancels the tag and the
// other fields. Counts 0 and 1 take one varint byte each, so what is left is the keyframe alone.
TEST(ServerMessages, SkyKeyframeTakesSeventySixBytes) {
  using S = ServerMessage;
  const size_t none = encode_server_message(S::Sky{}).size();
  const size_t one = encode_server_message(S::Sky{0, {SkyKeyframe{}}, {}, {}}).size();
  EXPECT_EQ(one - none, 76u);
}

// Encoding a client message gives a result that must be unwrapped with value(), unlike the server
// side, which returns the bytes directly. The Use case shows a presence byte of 01 ahead of the
// position, and SelectTool without a tool is just its 00.
TEST(ClientMessages, ExactBodies) {
  using C = ClientMessage;
  EXPECT_EQ(hex(encode_client_message(C::JoinWorld{}).value()), "03");
  EXPECT_EQ(hex(encode_client_message(C::SelectTool{}).value()), "0C 00");
  EXPECT_EQ(hex(encode_client_message(C::Use{BlockPos{1, -2, 300}}).value()), "15 01 02 03 D8 04");
  Bytes auth = encode_client_message(C::AuthResponse{}).value();
  // The signature is sent as a byte string, so a length byte stands between the tag and the 64
  // bytes.
  ASSERT_EQ(auth.size(), 1 + 1 + 64u);
  EXPECT_EQ(auth[1], 64);
}

// Encoding what was decoded gives the same bytes, so no field was dropped or
// misread on the way; and the size counted ahead of encoding is the body's.
template <typename Message, typename Encode, typename Decode, typename Size>
void expect_round_trips(const std::vector<Message>& samples, Encode encode, Decode decode, Size size) {
  // Collects the distinct variants seen, so that the count at the end fails when a variant has
  // been added to the message type without a sample. Several samples of one variant count once.
  std::set<size_t> tags;
  for (const Message& m : samples) {
    tags.insert(m.index());
    const Bytes body = encode(m);
    EXPECT_EQ(size(m), body.size()) << m.name();
    auto back = decode(body);
    // Stops this helper at the first body that does not decode, because the lines after it read
    // the decoded message.
    ASSERT_TRUE(back.ok()) << m.name() << ": " << back.error().message();
    EXPECT_EQ(back->index(), m.index()) << m.name();
    EXPECT_EQ(hex(encode(*back)), hex(body)) << m.name();
  }
  EXPECT_EQ(tags.size(), Message::kVariantCount);
}

TEST(ClientMessages, EveryVariantRoundTrips) {
  const auto samples = client_samples();
  expect_round_trips(samples, [](const ClientMessage& m) { return encode_client_message(m).value(); },
                     [](const Bytes& b) { return decode_client_message(b); },
                     [](const ClientMessage& m) { return encoded_client_message_size(m); });
  // Compares with the sample itself, which the byte comparison cannot replace: a field the encoder
  // leaves out is missing from both encodings, so they still match.
  for (const ClientMessage& m : samples) EXPECT_EQ(*decode_client_message(encode_client_message(m).value()), m) << m.name();
}

TEST(ServerMessages, EveryVariantRoundTrips) {
  expect_round_trips(server_samples(), [](const ServerMessage& m) { return encode_server_message(m); },
                     [](const Bytes& b) { return decode_server_message(b); },
                     [](const ServerMessage& m) { return encoded_server_message_size(m); });
}

// Changes a string nested in a list inside the copy, which would show up in the original if clone
// shared any of that storage.
TEST(ServerMessages, CloneIsIndependent) {
  ServerMessage original = ServerMessage::Inventory{{cut_stack()}};
  ServerMessage copy = original.clone();
  std::get<ServerMessage::Inventory>(copy.value).stacks[0].detail = "changed";
  EXPECT_EQ(std::get<ServerMessage::Inventory>(original.value).stacks[0].detail, "carved");
}

// Each body breaks one rule, and the exact text is checked because callers see different messages
// for empty, oversized, overlong and malformed input.
TEST(Messages, RefusesBodiesThatAreNotOneMessage) {
  auto client_error = [](const Bytes& b) { return decode_client_message(b).error().message(); };
  auto server_error = [](const Bytes& b) { return decode_server_message(b).error().message(); };
  // 22 is the first number past Use, whose tag 21 is the highest of the client samples.
  EXPECT_EQ(client_error({22}), "malformed message");
  EXPECT_EQ(server_error({58}), "malformed message");
  EXPECT_EQ(client_error({}), "message is empty");
  // Tag 3 is JoinWorld, which has no fields, so the message is complete after one byte and the
  // zero is left over.
  EXPECT_EQ(client_error({3, 0}), "message decoded with 1 trailing bytes");
  // One byte over kMaxMessageBytes. The size is reported rather than anything about the contents,
  // so the limit has to be applied before the body is judged.
  EXPECT_EQ(server_error(Bytes(kMaxMessageBytes + 1, 0)), "message is 1048577 bytes, over the 1048576-byte limit");
  // An AuthResponse whose signature declares 63 bytes.
  Bytes short_sig{1, 63};
  // Supplies all 63 declared bytes, so the refusal comes from the length not being 64 and not from
  // the body ending early.
  short_sig.resize(2 + 63, 0);
  EXPECT_EQ(client_error(short_sig), "malformed message");
  // A dialog event of kind 9, a block change of kind 3, a presence byte of 2.
  EXPECT_EQ(client_error({17, 1, 'f', 9}), "malformed message");
  // Block, Cell and Partial take kinds 0 to 2, so 3 is the first undefined one. The zeros after it
  // would complete a Block change, leaving the kind as the reason to refuse.
  EXPECT_EQ(client_error({5, 3, 0, 0, 0, 0}), "malformed message");
  EXPECT_EQ(client_error({12, 2}), "malformed message");
  // Text that is not UTF-8.
  EXPECT_EQ(client_error({6, 1, 0xFF}), "malformed message");
  // A content request claiming 2^40 hashes in a short body.
  EXPECT_EQ(client_error({2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0, 0, 0}), "malformed message");
  // A widget direction of 2.
  Bytes tree{28, 1, 'f', 1, 0, 2, 0, 0, 0};
  EXPECT_EQ(server_error(tree), "malformed message");
}

// Tries each proper prefix of every sample. This holds only while no message treats missing
// trailing bytes as defaults: a field made optional by leaving it off the end would let a shorter
// body decode and fail here.
TEST(Messages, EveryCutShortBodyIsMalformed) {
  for (const ClientMessage& m : client_samples()) {
    const Bytes body = encode_client_message(m).value();
    // Starts at 1 because an empty body has its own error text. Bodies that are only a tag, such
    // as JoinWorld, have no shorter prefix to try and skip the loop.
    for (size_t n = 1; n < body.size(); ++n) {
      auto r = decode_client_message(std::span(body).first(n));
      ASSERT_FALSE(r.ok()) << m.name() << " cut to " << n;
      EXPECT_EQ(r.error().kind, WireError::Kind::Malformed) << m.name() << " cut to " << n;
    }
  }
  for (const ServerMessage& m : server_samples()) {
    const Bytes body = encode_server_message(m);
    for (size_t n = 1; n < body.size(); ++n) {
      auto r = decode_server_message(std::span(body).first(n));
      ASSERT_FALSE(r.ok()) << m.name() << " cut to " << n;
      EXPECT_EQ(r.error().kind, WireError::Kind::Malformed) << m.name() << " cut to " << n;
    }
  }
}

TEST(Messages, RejectReasonTexts) {
  using R = RejectReason;
  // The server's version comes first and the client's second. Both are taken from the reason
  // itself, so this text does not follow PROTOCOL_VERSION.
  const R mismatch{R::VersionMismatch{90, 89}};
  EXPECT_EQ(mismatch.message(),
            "this server speaks protocol v90 and this client speaks v89. One of you needs updating.");
  EXPECT_EQ(R{R::NameClaimed{"Ada"}}.message(), "`Ada` is already claimed on this server by someone else's identity");
  EXPECT_EQ(R{R::ServerFull{16}}.message(), "the server is full (16 players)");
  EXPECT_EQ(R{R::ProtocolError{"x"}}.message(), "the server rejected something this client sent: x");
}

// A full turn of yaw maps to 256 steps and wraps: minus a quarter turn is three quarters, 0.75 *
// 256 = 192, and a whole turn returns to 0. Pitch does not wrap; a quarter turn up or down gives
// 127 or -127, symmetric around 0.
TEST(Messages, AnglesQuantiseToBytes) {
  constexpr float pi = std::numbers::pi_v<float>;
  EXPECT_EQ(replicate::yaw_byte(-pi / 2), 192);
  EXPECT_EQ(replicate::yaw_byte(2 * pi), 0);
  EXPECT_EQ(replicate::pitch_byte(pi / 2), 127);
  EXPECT_EQ(replicate::pitch_byte(-pi / 2), -127);
}

}  // namespace
}  // namespace varnok::wire
