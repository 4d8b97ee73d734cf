-- SPDX-FileCopyrightText: Corvantel
-- SPDX-License-Identifier: MIT
--
-- Type stubs for the Varnok mod API, annotated for the Lua Language Server.
-- Unlike the engine, this file is MIT: copy it into your mod, change it, ship it.
--
-- MODS ARE WRITTEN AGAINST LUA 5.4.
-- Integers and floats are distinct, `//` is floor division, and there is no
-- `setfenv`: every mod runs in a sandbox of its own with its own `game`.
--
-- THE ONE RULE THAT IS NOT A STYLE PREFERENCE
-- Do not compute simulation values in Lua. Hand whole buffers to whole-buffer
-- operations (ChunkBuffer, Density, Map) and let the engine do the arithmetic;
-- a mod that loops over cells in Lua runs out of its instruction budget.

---@meta

---@class Varnok.ActionSpec
---@field id string
---@field description string?
---@field default_key string?

---@class Varnok.BadgeSpec
---@field text string

---@class Varnok.BlockSpec
---@field id string
---@field name string?
---@field description string?
---@field textures Varnok.BlockTextures?
---@field light_emit Varnok.LightEmit?
---@field hardness number?
---@field tags string[]?

---@class Varnok.BlockTextures
---@field all string?
---@field top string?
---@field bottom string?
---@field side string?

---@class Varnok.ChunkBuffer

---@class Varnok.ChunkPos
---@field x integer
---@field y integer
---@field z integer

---@class Varnok.CloudMapSpec

---@class Varnok.CloudSpec

---@class Varnok.CloudsSpec

---@class Varnok.Density

---@class Varnok.DialogSpec
---@field player string
---@field form string
---@field tree Varnok.Widget
---@field compact boolean?

---@class Varnok.DigAnswer

---@class Varnok.DigEvent
---@field player string
---@field x integer
---@field y integer
---@field z integer
---@field material integer

---@class Varnok.DismountEvent
---@field player string

---@class Varnok.DomainSkySpec

---@class Varnok.FluidFlowEvent

---@class Varnok.FluidSpec
---@field id string

---@class Varnok.Game
---@field AIR integer
---@field CHUNK_BLOCKS integer
---@field UNITS_PER_BLOCK integer
---@field OCCUPANCY_FULL integer
---@field ITEMS_PER_STACK integer
---@field mod_id string
---@field world_seed integer?
---@field plans table plan functions: capture, stamp and list building plans
---@field storage table this mod's persistent key-value storage, saved with the world

---@class Varnok.Heightmap

---@class Varnok.HudScriptSpec
---@field file string

---@class Varnok.LightEmit
---@field r integer
---@field g integer
---@field b integer

---@class Varnok.Map

---@class Varnok.ModelSpec
---@field id string
---@field file string
---@field scale number?
---@field texture string?

---@class Varnok.MoveEvent
---@field player string

---@class Varnok.NoiseOptions

---@class Varnok.ParticleSpec

---@class Varnok.PathOptions

---@class Varnok.PlaceEvent
---@field player string
---@field domain string
---@field x integer
---@field y integer
---@field z integer
---@field material integer
---@field occupancy integer
---@field units integer

---@class Varnok.PlaySpec
---@field sound string
---@field pos {x: number, y: number, z: number}
---@field radius number?
---@field gain number?
---@field entity integer?
---@field player string?

---@class Varnok.PunchEvent
---@field attacker string
---@field target integer
---@field owner string?

---@class Varnok.Schematic

---@class Varnok.SkyGrade

---@class Varnok.SkyKeyframe

---@class Varnok.SkySpec

---@class Varnok.SoundSpec
---@field id string
---@field file string
---@field gain number?
---@field pitch_variance number?

---@class Varnok.Stream

---@class Varnok.ToolSpec
---@field id string
---@field brush string
---@field speed_multiplier number?
---@field default boolean?

---@class Varnok.UseEntityEvent
---@field player string

---@class Varnok.UseEvent
---@field player string
---@field domain string
---@field x integer?
---@field y integer?
---@field z integer?
---@field material integer?
---@field held table?

---@class Varnok.Widget
---@field type string
---@field name string?
---@field text string?
---@field children Varnok.Widget[]?

---@class Varnok.WidgetStyle

---@type Varnok.Game
game = {}

--- Binds an engine sound cue (a footstep, a dig) to one of this mod's sounds. Registration window only.
---@param cue string
---@param sound string
function game.bind_sound(cue, sound) end

--- The qualified id of a block or item, or nil.
---@param material integer
---@return string?
function game.block_of(material) end

--- Removes a container and gives the stacks it held; empty while someone holds it open.
---@param name string
---@return table[]
function game.break_container(name) end

--- Sends one chat line (at most 512 bytes) to a player.
---@param player string the player's UUID as 64 hex digits
---@param text string
---@return boolean
function game.chat_to(player, text) end

--- Closes a container; true when that player held it.
---@param name string
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.close_container(name, player) end

--- Closes a dialog of this mod's.
---@param spec {player: string, form: string}
---@return boolean
function game.close_dialog(spec) end

--- The occupied slots' stack tables, each with `slot`.
---@param name string
---@return table[]?
function game.container(name) end

--- Puts units into a container; the units that went in.
---@param name string
---@param spec table
---@return integer
function game.container_give(name, spec) end

--- The UUID of the player holding the container open, or nil.
---@param name string
---@return string?
function game.container_holder(name) end

--- Takes units out of a container; the units that came out.
---@param name string
---@param spec table
---@return integer
function game.container_take(name, spec) end

--- The names starting with the prefix, in byte order.
---@param prefix string
---@return string[]
function game.containers(prefix) end

--- The BLAKE3 hash of one of this mod's files, as clients receive it.
---@param file string
---@return string?
function game.content_hash(file) end

--- Makes an instance of a domain template; the instance's name, or nil.
---@param template string
---@param key string
---@param options table?
---@return string?
function game.create_domain(template, key, options) end

--- Plays an engine sound cue at a position.
---@param spec table
---@return boolean
function game.cue(spec) end

--- A density field for terrain, built from noise.
---@param spec table
---@return Varnok.Density
function game.density(spec) end

--- Removes an entity; whether one was removed. Players' bodies cannot be removed.
---@param id integer
---@return boolean
function game.despawn_entity(id) end

--- Removes a domain instance; true when the removal was queued.
---@param id string
---@return boolean
function game.destroy_domain(id) end

--- Gets a player off what they ride; whether they were riding.
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.dismount(player) end

--- Emits a burst of particles.
---@param spec Varnok.ParticleSpec
---@return boolean
function game.emit_particles(spec) end

--- Entity ids within r blocks, nearest first.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param r number
---@param source string?
---@return integer[]
function game.entities_in_radius(pos, r, source) end

--- The entity's table, or nil.
---@param id integer
---@return table?
function game.entity(id) end

--- Offers a table of functions to other mods under this mod's id.
---@param t table
function game.export(t) end

--- The table another mod exported, or nil.
---@param mod_id string
---@return table?
function game.exports(mod_id) end

--- A route of block centres from one position to another, or nil.
---@param from {x: number, y: number, z: number}
---@param to {x: number, y: number, z: number}
---@param options Varnok.PathOptions?
---@return {x: number, y: number, z: number}[]?
function game.find_path(from, to, options) end

--- Flashes the sky, as lightning does, for the players the spec names.
---@param spec table
---@return integer
function game.flash(spec) end

--- A heightmap of one height.
---@param height integer
---@return Varnok.Heightmap
function game.flat_heightmap(height) end

--- A fluid's number; nil before the numbers are recorded.
---@param name string
---@return integer?
function game.fluid_id(name) end

--- The block at a position: {material, occupancy} for a whole block or {cells, occupancy} for a mixed one; nil where no chunk is loaded.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return table?
function game.get_block(pos) end

--- The material of a qualified id, taken as written; nil for an unknown id.
---@param id string
---@return integer?
function game.get_block_id(id) end

--- {volume, empty, fluid?}: cells 0..27, and the fluid's number when wet.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return table?
function game.get_fluid(pos) end

--- {sun, r, g, b} at a position, all 0 with no world.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return table
function game.get_light(pos) end

--- The tool in a player's hand, or nil for a bare hand.
---@param player string the player's UUID as 64 hex digits
---@return string?
function game.get_tool(player) end

--- Puts units into a player's inventory: whether all went in, and the units that did not.
---@param player string the player's UUID as 64 hex digits
---@param spec table
---@return boolean
---@return integer
function game.give(player, spec) end

--- Seconds to dig the material (0.75 when the block gave none), or nil.
---@param material integer
---@return number?
function game.hardness(material) end

--- The yaw of a direction across the ground.
---@param dx number
---@param dz number
---@return number
function game.heading(dx, dz) end

--- The stack in the selected hotbar slot, or nil.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.held(player) end

--- The stacks of a player's inventory view ("player:main" by default).
---@param player string the player's UUID as 64 hex digits
---@param view string?
---@return table[]
function game.inventory(player, view) end

--- Whether the player is one of the server's operators.
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.is_operator(player) end

--- Strikes lightning at a position.
---@param spec table
---@return boolean
function game.lightning(spec) end

--- Whether nothing solid lies between two positions; nil with no world.
---@param from {x: number, y: number, z: number}
---@param to {x: number, y: number, z: number}
---@return boolean?
function game.line_of_sight(from, to) end

--- Writes a line to the server's log under this mod's name.
---@param text string
function game.log(text) end

--- {x, y, z, domain} of where a player looks from and the direction.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.look_direction(player) end

--- The cell a player aims at, {x, y, z, domain, material, face}, or an entity, or nil.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.looking_at(player) end

--- Makes a named container of 1..256 slots; true when it was new.
---@param name string
---@param slots integer
---@return boolean
function game.make_container(name, slots) end

--- A named world map built in the pre-pass, or nil.
---@param name string
---@return Varnok.Map?
function game.map(name) end

--- Seats a player on an entity: true, or nil and why not.
---@param player string the player's UUID as 64 hex digits
---@param id integer
---@param options table?
---@return boolean?
---@return string?
function game.mount(player, id, options) end

--- The id of what the player rides, or nil.
---@param player string the player's UUID as 64 hex digits
---@return integer?
function game.mounted(player) end

--- Moves a player; whether the player was moved.
---@param player string the player's UUID as 64 hex digits
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return boolean
function game.move_player(player, pos) end

--- A heightmap made from noise.
---@param options Varnok.NoiseOptions
---@return Varnok.Heightmap
function game.noise_heightmap(options) end

--- Opens a container for a player; true when the player now holds it open.
---@param name string
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.open_container(name, player) end

--- Starts a looping sound under an id of the mod's choosing.
---@param spec table
---@return boolean
function game.play_loop(spec) end

--- Plays one of this mod's sounds at a position.
---@param spec Varnok.PlaySpec
---@return integer
function game.play_sound(spec) end

--- The id of the player's body, or nil.
---@param player string the player's UUID as 64 hex digits
---@return integer?
function game.player_entity(player) end

--- Pushes a player (cells per tick); whether the push landed.
---@param player string the player's UUID as 64 hex digits
---@param impulse {x: number, y: number, z: number}
---@return boolean
function game.push_player(player, impulse) end

--- Registers a named action. The engine owns the keys: `default_key` is a suggestion the player may rebind.
---@param spec Varnok.ActionSpec
function game.register_action(spec) end

--- Registers a block under this mod's namespace and gives its material id for this session.
--- Compare materials with the returned id, never with a number written down: ids are handed out afresh at every start.
---@param spec Varnok.BlockSpec
---@return integer the material id (2..65535)
function game.register_block(spec) end

--- Fogs chunks: the callback answers a fog with a `visibility` in blocks, or nil.
---@param callback function
function game.register_chunk_fog(callback) end

--- Tints chunks: the callback answers three colour multipliers in 128ths.
---@param callback function
function game.register_chunk_tint(callback) end

--- Registers this mod's cloud deck.
---@param spec Varnok.CloudsSpec
function game.register_clouds(spec) end

--- Registers a domain: a world of its own (the overworld, a dimension, an instance template).
---@param spec table
function game.register_domain(spec) end

--- Registers a fluid. Volumes are integer cells, 27 to a block.
---@param spec Varnok.FluidSpec
function game.register_fluid(spec) end

--- Registers a font file for HUD scripts and dialogs.
---@param spec {id: string, file: string}
function game.register_font(spec) end

--- Names the Lua file that draws this mod's part of the HUD on the client.
---@param file_or_spec string|Varnok.HudScriptSpec
function game.register_hud_script(file_or_spec) end

--- Registers an item: a material that is held and stacked but never placed.
---@param spec {id: string, name?: string, texture?: string, description?: string}
---@return integer the material id
function game.register_item(spec) end

--- Registers a glTF model for blocks and entities.
---@param spec Varnok.ModelSpec
function game.register_model(spec) end

--- Hears a press or release of an action; actions arrive qualified with their mod's id.
---@param callback fun(event: {player: string, id: string, pressed: boolean}): any
function game.register_on_action(callback) end

--- Hears a chat line; return true to swallow it.
---@param callback fun(event: {player: string, text: string}): any
function game.register_on_chat(callback) end

--- Hears a widget of one of this mod's dialogs being used; only the owning mod hears it.
---@param callback fun(event: {player: string, form: string, kind: string, name: string}): any
function game.register_on_dialog_event(callback) end

--- Hears a dig completing; the answer may change the drops.
---@param callback fun(event: Varnok.DigEvent): any
function game.register_on_dig_complete(callback) end

--- Hears a dig starting; return false to refuse it.
---@param callback fun(event: Varnok.DigEvent): any
function game.register_on_dig_start(callback) end

--- Hears a player getting off what they ride.
---@param callback fun(event: Varnok.DismountEvent): any
function game.register_on_dismount(callback) end

--- Hears a player entering a domain.
---@param callback fun(event: {player: string, domain: string}): any
function game.register_on_domain_enter(callback) end

--- Hears a player leaving a domain.
---@param callback fun(event: {player: string, domain: string}): any
function game.register_on_domain_exit(callback) end

--- Registers the stepper of this mod's entities: called with their ids and the elapsed ticks.
---@param callback fun(ids: integer[], dt: integer)
function game.register_on_entity_step(callback) end

--- Hears a fluid flowing into a block; every mod hears it.
---@param callback fun(event: Varnok.FluidFlowEvent): any
function game.register_on_fluid_flow(callback) end

--- Registers this mod's chunk generator. Describe the field with whole-buffer operations; never sample it cell by cell in Lua.
---@param callback fun(buffer: Varnok.ChunkBuffer, pos: Varnok.ChunkPos, seed: integer)
function game.register_on_generate(callback) end

--- Hears a block being placed; return false to refuse it.
---@param callback fun(event: Varnok.PlaceEvent): any
function game.register_on_place(callback) end

--- Hears a player arriving; every mod hears it.
---@param callback fun(event: {player: string}): any
function game.register_on_player_join(callback) end

--- Hears a player leaving; every mod hears it.
---@param callback fun(event: {player: string}): any
function game.register_on_player_leave(callback) end

--- Hears a player's movement; return false to put them back.
---@param callback fun(event: Varnok.MoveEvent): any
function game.register_on_player_move(callback) end

--- Hears an entity being hit; return false to refuse it.
---@param callback fun(event: Varnok.PunchEvent): any
function game.register_on_punch(callback) end

--- Registers a function called every tick with the number of ticks the call covers (20 a second).
---@param callback fun(ticks: integer)
function game.register_on_tick(callback) end

--- Hears a use of a block or of the held stack; return a value to say the use was handled. Options: `anywhere`, `materials`.
---@param callback fun(event: Varnok.UseEvent): any
---@param options {anywhere?: boolean, materials?: (integer|string)[]}?
function game.register_on_use(callback, options) end

--- Hears a use of an entity.
---@param callback fun(event: Varnok.UseEntityEvent): any
function game.register_on_use_entity(callback) end

--- Registers the world pre-pass, run once per world before any chunk is made: build maps there.
---@param callback function
function game.register_on_world_init(callback) end

--- Registers a picture for dialogs and the HUD; the file is read and hashed now.
---@param spec {file: string, id?: string}
function game.register_picture(spec) end

--- Calls `callback` for randomly chosen blocks of `material`, a few each tick.
---@param material integer|string
---@param callback fun(pos: {x: number, y: number, z: number}, material: integer)
function game.register_random_tick(material, callback) end

--- Registers a per-player setting; a toggle has no `options`.
---@param spec table
function game.register_setting(spec) end

--- Registers this mod's sky: colour keyframes over the day, sun, moon and stars.
---@param spec Varnok.SkySpec
function game.register_sky(spec) end

--- Registers a sound file. The server only ever names the sound; clients download the file with the mod's other assets.
---@param spec Varnok.SoundSpec
function game.register_sound(spec) end

--- Registers a tool: a way of shaping the world with the held hand. `default = true` hands it to every player who joins.
---@param spec Varnok.ToolSpec
function game.register_tool(spec) end

--- Registers an inventory view with a number of slots (1..256).
---@param spec {id: string, slots: integer}
function game.register_view(spec) end

--- A deterministic random stream for world generation.
---@param seed integer
---@param name string
---@return Varnok.Stream
function game.rng_stream(seed, name) end

--- Reads a schematic from one of this mod's files or a table.
---@param source string|table
---@return Varnok.Schematic
function game.schematic(source) end

--- The shapes a schematic can be stamped with.
---@return string[]
function game.schematic_shapes() end

--- Selects a hotbar slot (counted from 0); whether the selection was sent.
---@param player string the player's UUID as 64 hex digits
---@param slot integer
---@return boolean
function game.select_slot(player, slot) end

--- Queues a block edit; `occupancy` is in units (27 a full block).
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param block integer|string
---@param occupancy integer?
---@param options {merge?: boolean}?
---@return boolean
function game.set_block(pos, block, occupancy, options) end

--- Changes the cloud deck one player sees (nil: back to the registered deck).
---@param player string the player's UUID as 64 hex digits
---@param spec table?
---@return boolean
function game.set_clouds(player, spec) end

--- Sets a domain's sky; true when the sky was set (nil clears it).
---@param id string
---@param spec Varnok.DomainSkySpec?
---@return boolean
function game.set_domain_sky(id, spec) end

--- Changes an entity; whether anything changed.
---@param id integer
---@param change table
---@return boolean
function game.set_entity(id, change) end

--- Writes a block's fluid; whether it was written.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param spec table
---@return boolean
function game.set_fluid(pos, spec) end

--- Sets the hover lines shown beside the crosshair.
---@param spec table
---@return boolean
function game.set_hover(spec) end

--- Sends values to this mod's HUD script on a player's client.
---@param player string the player's UUID as 64 hex digits
---@param values table
---@return boolean
function game.set_hud(player, values) end

--- Sets how many slots the player's main inventory has (1..256).
---@param slots integer
function game.set_main_slots(slots) end

--- Sets what a player may do (fly, dig, ...); nil resets. Whether the player was there.
---@param player string the player's UUID as 64 hex digits
---@param t table?
---@return boolean
function game.set_player_abilities(player, t) end

--- Sets rain or snow over one player (nil stops it).
---@param player string the player's UUID as 64 hex digits
---@param spec table?
---@return boolean
function game.set_precipitation(player, spec) end

--- Shows a rainbow to one player, {intensity, ease_ticks?} (nil hides it).
---@param player string the player's UUID as 64 hex digits
---@param spec table?
---@return boolean
function game.set_rainbow(player, spec) end

--- Tints or darkens one player's sky; `light_floor` (0..1) is the least the frame is lit at. Nil clears it.
---@param player string the player's UUID as 64 hex digits
---@param modifier table?
---@return boolean
function game.set_sky_modifier(player, modifier) end

--- Sets how many units make one step when moving a stack between slots (1..27).
---@param units integer
function game.set_slot_grain(units) end

--- Sets the time of day (0..1).
---@param t number
function game.set_time_of_day(t) end

--- Puts a tool in a player's hand (nil: the bare hand).
---@param player string the player's UUID as 64 hex digits
---@param tool string?
---@return boolean
function game.set_tool(player, tool) end

--- A player's value of one of this mod's settings.
---@param player string the player's UUID as 64 hex digits
---@param id string
---@return integer|boolean|nil
function game.setting(player, id) end

--- Shows a dialog (a widget tree the client lays out and draws) to a player under a form id.
---@param spec Varnok.DialogSpec
---@return boolean
function game.show_dialog(spec) end

--- Shows a label or bar over an entity.
---@param entity integer
---@param spec table
---@return boolean
function game.show_over(entity, spec) end

--- The stack in slot n (counted from 1), or nil.
---@param player string the player's UUID as 64 hex digits
---@param view string
---@param n integer
---@return table?
function game.slot(player, view, n) end

--- Spawns an entity; the new id, or nil.
---@param spec table
---@return integer?
function game.spawn_entity(spec) end

--- Queues a schematic stamp; whether it was queued.
---@param schematic Varnok.Schematic
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param options {domain?: string, turn?: integer}?
---@return boolean
function game.stamp_schematic(schematic, pos, options) end

--- {id, alignment} of the catalogue star a player looks at, or nil.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.star_in_view(player) end

--- Lists the world's star catalogue.
---@return table[]
function game.stars() end

--- Walks an entity towards a target: true while on the way, false once there.
---@param id integer
---@param target {x: number, y: number, z: number}
---@param gait string?
---@return boolean
function game.steer_entity(id, target, gait) end

--- Stops a looping sound, optionally fading it out.
---@param spec string|table
---@return boolean
function game.stop_loop(spec) end

--- {y, material, occupancy[, fluid, volume]} of the column's top surface, or nil.
---@param spec table
---@return table?
function game.surface_at(spec) end

--- A new list of the blocks carrying `tag`, by material.
---@param tag string
---@return integer[]
function game.tagged(tag) end

--- A new list of the block's tags, or nil.
---@param material integer
---@return string[]?
function game.tags(material) end

--- Removes units from a player's inventory; the units removed.
---@param player string the player's UUID as 64 hex digits
---@param spec table
---@return integer
function game.take(player, spec) end

--- The time of day, 0..1 from midnight.
---@return number
function game.time_of_day() end

--- Moves an entity into another domain; whether the move was accepted.
---@param id integer
---@param domain string
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return boolean
function game.transfer_entity(id, domain, pos) end

--- Replaces the tree of a dialog the player has open.
---@param spec Varnok.DialogSpec
---@return boolean
function game.update_dialog(spec) end

--- The value a world option of this mod was given when the world was made.
---@param id string
---@return string|boolean|nil
function game.world_option(id) end

--- Where the overworld sits in the star field.
---@return table
function game.world_position() end
