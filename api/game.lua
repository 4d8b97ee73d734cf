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

-- ---------------------------------------------------------------------------
-- Classes: the tables the API reads and the tables it hands back.
-- A field marked `?` may be left out; the engine then uses the default named
-- beside it. Unknown fields are ignored unless a function says otherwise.
-- ---------------------------------------------------------------------------

---@class Varnok.ActionSpec
---@field id string the action's id; it arrives qualified, as `mod_id .. ":" .. id`
---@field description string? one line for the key binding screen; "" when left out
---@field default_key string? a suggested key name such as "KeyJ" or "Space"; the player may bind anything

---@class Varnok.BadgeSpec
---@field picture string the content hash (64 hex digits) of a registered picture, drawn over the entity
---@field count integer? icons in a row, 1..16; 1 when left out
---@field seconds number? how long it stays up, 0..30; 2 when left out
---@field size number? blocks across each icon; 0.4 when left out
---@field colour integer[]? {r, g, b, a}, 0..255 each; white when left out
---@field radius number? players within this many blocks see it; 32 when left out
---@field player string? only this player sees it

---@class Varnok.BlockSpec
---@field id string the block's id inside this mod; other mods see `mod_id:id`
---@field textures Varnok.BlockTextures? the block's texture; only `all` is read
---@field hardness number? seconds to dig with a speed-1 tool; 0.75 when left out
---@field dominance number? which block wins a shared cell face; 1 when left out
---@field friction number? 1 is ordinary ground, lower is slippery
---@field light_falloff integer? 0..15: light levels the block takes out of light passing through
---@field light_emit Varnok.LightEmit? coloured light the block gives off
---@field flicker {depth: number, rate: number}? a flicker of the emitted light; both fields required
---@field transparent boolean? light and sight pass through; faces behind it are drawn
---@field cutout boolean? drawn with holes (leaves, grates)
---@field passable boolean? bodies walk through it (tall grass)
---@field sway boolean? moves in the wind
---@field washes_away boolean? a washing fluid sweeps it away
---@field billboard boolean|"cross"? drawn as a sprite instead of faces
---@field whole boolean? dug and placed as one piece, never cell by cell
---@field sweeps boolean? a whole block that sweeps passable blocks out of the way when placed
---@field model string? a registered model id the block is drawn as (makes it whole)
---@field shape integer? the 27-bit cell mask the block occupies (bit x + 3y + 9z); never 0
---@field absorbs {rate: integer, becomes: string?, fluid: string?}? soaks up fluid, `rate` cells a tick
---@field drops table<string, integer>? what digging it yields: block id -> units per block
---@field tags string[]? tags that tools' `speeds` and `game.tagged` find it by
---@field sounds {step: string?}? the sound id played when walked on
---@field tint table? the chunk tint channel the block follows, kept as given

---@class Varnok.BlockTextures
---@field all string the mod-relative path of a PNG used on every face. Per-face textures are refused.

---@class Varnok.ChunkBuffer
--- The chunk being generated, handed to `register_on_generate` callbacks. Write
--- whole-buffer fills first, then the few direct writes. Do not keep it: after
--- the callback returns, writes land in a buffer nobody reads.
local ChunkBuffer = {}

---@class Varnok.ChunkPos
---@field x integer the chunk's x, in chunks (16 blocks)
---@field y integer the chunk's y, in chunks
---@field z integer the chunk's z, in chunks
---@field seed integer the world seed's 64 bits
---@field domain string "overworld" or the domain being generated

---@class Varnok.CloudMapSpec
---@field origin {x: number, z: number} the world position of the map's first cell
---@field cell number blocks a map cell covers; greater than 0
---@field size integer cells along each edge, 1..16
---@field cover number[] size × size shares 0..1 of sky covered, row by row
---@field darkness number[] size × size shares 0..1 of how dark the cloud is
---@field stratocumulus number[]? size × size shares of each cloud kind
---@field altocumulus number[]?
---@field cumulonimbus number[]?

---@class Varnok.CloudSpec
---@field base number? the deck's base height in blocks
---@field thickness number? the deck's thickness in blocks
---@field cell number? blocks a cloud cell covers
---@field detail integer? 0..255 detail steps of the cloud shapes
---@field frequency number? the cloud noise's frequency
---@field octaves integer? 0..255 octaves of the cloud noise
---@field towers number? how much clouds tower up
---@field drift {x: number, z: number}? blocks a second the deck drifts
---@field evolve number? how fast the shapes change
---@field colour number[][]? up to three {r, g, b} colours, 0..1
---@field shade number[][]? up to three {r, g, b} shade colours, 0..1

---@class Varnok.CloudsSpec
---@field cover number? 0..1 of the sky covered; 0 when left out
---@field darkness number? 0..1; 0 when left out
---@field base number? base height in blocks; the deck's own when left out
---@field ease_ticks integer? ticks over which the change fades in
---@field map Varnok.CloudMapSpec? a grid of covers instead of one value
---@field stratocumulus number? 0..1 share of each cloud kind
---@field altocumulus number?
---@field cumulonimbus number?

---@class Varnok.Density
--- A compiled density program: a field over world positions, evaluated by the
--- engine for whole chunks at a time. Build it once, at the top of init.lua.
local Density = {}

---@class Varnok.DialogSpec
---@field player string the player's UUID as 64 hex digits
---@field form string this mod's name for the dialog; events carry it back
---@field tree Varnok.Widget the root widget
---@field compact boolean? a smaller window

---@class Varnok.DigAnswer
---@field drops table<string, integer> block id -> units per block; replaces what the dug block yields

---@class Varnok.DigEvent
---@field player string the digging player's UUID as 64 hex digits
---@field domain string "overworld" or an instance's name
---@field x integer the dug cell, in cells (three to a block)
---@field y integer
---@field z integer
---@field material integer the dug material, valid this session only
---@field brush "block"|"subnode"|"whole" how much the dig takes

---@class Varnok.DismountEvent
---@field player string the rider's UUID
---@field entity integer the entity ridden
---@field reason "sneak"|"dismount"|"gone"|"leave" why the rider came off
---@field domain string
---@field x number where the rider was put, in blocks
---@field y number
---@field z number

---@class Varnok.DomainSkySpec
---@field keyframes Varnok.SkyKeyframe[] the sky through one day, by `time`
---@field day_length_ticks integer? ticks in one day
---@field start_time number? 0..1, the time of day the domain starts at
---@field cave_fog number[]? {r, g, b}, 0..1

---@class Varnok.FluidFlowEvent
---@field from {x: integer, y: integer, z: integer} the block the fluid flows from
---@field into {x: integer, y: integer, z: integer} the block it could not flow into
---@field fluid string the fluid's qualified id
---@field volume integer cells of fluid, 1..27
---@field occupancy integer the 27-bit mask of solid cells in the way
---@field units integer the solid cells in the way
---@field block string? the qualified id of the block in the way
---@field meets string? the other fluid met, when that is what stopped it

---@class Varnok.FluidSpec
---@field id string the fluid's id inside this mod
---@field material string the qualified id of the block a full block of it is drawn as
---@field waterlogs_at integer? 1..27: terrain cells of a block before the fluid treats it as floor
---@field tick_rate integer? 1..255: ticks between its updates
---@field evaporates integer? one in how many fluid ticks an open block loses a cell; 0 never
---@field opacity number? 0..1
---@field light_falloff integer? 0..15
---@field washes boolean? whether it sweeps away blocks that wash away
---@field color {r: integer, g: integer, b: integer}? 0..255 each

---@class Varnok.Game
---@field AIR integer 0, the material of empty cells
---@field CHUNK_BLOCKS integer 16, blocks along a chunk's edge
---@field UNITS_PER_BLOCK integer 27, cells (units) in a block
---@field OCCUPANCY_FULL integer 0x7FFFFFF, the mask of a whole block
---@field ITEMS_PER_STACK integer 90, items a stack may hold
---@field mod_id string this mod's id
---@field world_seed integer? the world seed's 64 bits; nil while there is no world yet
---@field storage table this mod's persistent key-value storage, saved with the world
---@field plans table named plans: capture a region once, stamp it again elsewhere

---@type Varnok.Game
game = {}

---@class Varnok.Heightmap
--- 256 world block heights, one per column of a chunk (x + 16 z).
local Heightmap = {}

---@class Varnok.HudScriptSpec
---@field file string the mod-relative path of the Lua file clients run
---@field reserve integer? virtual pixels at the bottom of the 1080-pixel canvas the engine keeps clear, 0..540

---@class Varnok.LightEmit
---@field r integer 0..15
---@field g integer 0..15
---@field b integer 0..15

---@class Varnok.Map
--- A persistent 2D field of floats, side × side samples, `scale` blocks apart,
--- saved with the world. Shape it in the world pre-pass, read it per chunk.
local Map = {}

---@class Varnok.ModelSpec
---@field id string the model's id inside this mod
---@field file string the mod-relative path of a glTF (.glb) file
---@field scale number? 1 when left out
---@field texture string? a mod-relative PNG drawn on the model

---@class Varnok.MoveEvent
---@field player string the player's UUID
---@field x integer the block the player moved into
---@field y integer
---@field z integer
---@field domain string

---@class Varnok.NoiseOptions
---@field octaves integer? layers of noise summed; 1 when left out
---@field frequency number? cycles per block of the first layer; 1 when left out
---@field lacunarity number? frequency step from one layer to the next; 2 when left out
---@field gain number? amplitude step from one layer to the next; 0.5 when left out
---@field amplitude number? the heightmap's height range, for `game.noise_heightmap`
---@field base integer? the height the noise varies around, for `game.noise_heightmap`

---@class Varnok.ParticleSpec
---@field pos {x: number, y: number, z: number} the burst's centre, in blocks
---@field domain string? "overworld" when left out
---@field count integer? particles, 0..256
---@field colour integer[]? {r, g, b, a}, 0..255 each; white when left out
---@field size number? blocks across; 0.1 when left out
---@field lifetime number? seconds each particle lives; 1 when left out
---@field velocity {x: number, y: number, z: number}? blocks a second
---@field spread number? random extra speed in blocks a second
---@field area {x: number, y: number, z: number}? half extents of the box they start in
---@field gravity number? downward acceleration; negative rises
---@field texture string? a picture's content hash in hex, drawn instead of a dot
---@field collide boolean? vanish on reaching a solid cell; true when left out
---@field radius number? players within this many blocks see it; 32, at most 128
---@field player string? only this player sees it

---@class Varnok.PathOptions
---@field budget integer? expansions the search may use; 2000 when left out, at most 10000
---@field height integer? the walker's height in blocks
---@field step_up integer? blocks the walker can step up
---@field max_drop integer? blocks the walker may drop

---@class Varnok.PlaceEvent
---@field player string the placing player's UUID
---@field domain string
---@field x integer the cell placed at
---@field y integer
---@field z integer
---@field material integer
---@field occupancy integer the 27-bit mask placed
---@field units integer units taken from the stack
---@field swept boolean whether the place swept passable blocks away

---@class Varnok.PlaySpec
---@field sound string a qualified sound id
---@field pos {x: number, y: number, z: number} where it plays, in blocks
---@field radius number? players within this many blocks hear it
---@field gain number? loudness, 0..1
---@field entity integer? follows this entity instead of staying at `pos`
---@field player string? only this player hears it

---@class Varnok.PunchEvent
---@field player string the attacker's UUID
---@field attacker string the attacker's UUID
---@field target integer the entity punched
---@field owner string? the player the target belongs to, when it is a player's body

---@class Varnok.Schematic
--- A fixed list of block entries around a root, from `game.schematic` or
--- `game.schematic_shapes`; stamped by `game.stamp_schematic` and scattered by
--- `ChunkBuffer:scatter`.
local Schematic = {}

---@class Varnok.SkyGrade
---@field exposure number? 1 when left out
---@field contrast number? 1 when left out
---@field saturation number? 1 when left out
---@field gamma number? 1 when left out
---@field tint number[]? {r, g, b} multipliers
---@field offset number[]? {r, g, b} added

---@class Varnok.SkyKeyframe
---@field time number 0..1, the time of day of this keyframe
---@field sky number[] {r, g, b}, 0..1, the sky's colour
---@field sun number[] {r, g, b}, 0..1, the sunlight's colour
---@field intensity number the sun's strength
---@field grade Varnok.SkyGrade? the colour grade at this time
---@field stars number? 0..1, how bright the stars are

---@class Varnok.SkySpec
---@field keyframes Varnok.SkyKeyframe[] the sky through one day
---@field day_length_ticks integer ticks in one day, at least 1
---@field domain string? the domain this sky is for; the mod's default sky when left out
---@field start_time number? 0..1, the time a new world starts at
---@field cave_fog number[]? {r, g, b}, 0..1

---@class Varnok.SoundSpec
---@field id string the sound's id inside this mod
---@field file string the mod-relative path of an Ogg Vorbis or WAV file
---@field gain number? 1 when left out
---@field pitch_variance number? random pitch change per play, 0 when left out

---@class Varnok.Stream
--- A deterministic random stream: the same position and name give the same
--- numbers on every machine and every run.
local Stream = {}

---@class Varnok.ToolSpec
---@field id string the tool's id inside this mod
---@field brush "block"|"subnode" the whole aimed block, or the aimed cell only
---@field name string? the display name
---@field speed_multiplier number? dig speed; 1 when left out
---@field speeds table<string, number>? per-block speeds: "mod:block", "block" (this mod) or "#tag"
---@field default boolean? the tool a player digs with when holding nothing

---@class Varnok.UseEntityEvent
---@field player string the player's UUID
---@field target integer the entity used
---@field owner string? the player the target belongs to

---@class Varnok.UseEvent
---@field player string the player's UUID
---@field domain string
---@field x integer? the used cell; absent for a use into the air
---@field y integer?
---@field z integer?
---@field material integer? the used cell's material
---@field held table? the stack in the player's hand

---@class Varnok.Widget
---@field type "container"|"label"|"button"|"image"|"text_input"|"checkbox"|"slider"|"dropdown"|"item_slot"|"item_grid"|"scroll"|"spacer"|"progress"|"shape_editor"
---@field name string? what the widget's events carry back
---@field text string? the text of a label or button
---@field tooltip string? shown on hover
---@field style Varnok.WidgetStyle?
---@field grow integer? share of the parent's leftover space
---@field size integer? fixed extent along the parent's direction
---@field cross_size integer? fixed extent across it
---@field direction "row"|"column"? a container's direction
---@field gap integer? space between a container's children
---@field padding integer? space inside a container's edge
---@field align string? how children line up across the direction
---@field children Varnok.Widget[]? a container's or scroll's children

---@class Varnok.WidgetStyle
---@field background integer[]? {r, g, b[, a]}
---@field border integer[]? {r, g, b[, a]}
---@field nine_slice string? a picture's content hash, drawn under background and border
---@field text_colour integer[]? {r, g, b[, a]}
---@field text_size integer?
---@field font string? a registered font id, qualified

-- ---------------------------------------------------------------------------
-- The game table: one function per entry, in name order
-- ---------------------------------------------------------------------------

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

--- Sends one private chat line (at most 512 bytes) to a player; whether the
--- player was there.
---@param player string the player's UUID as 64 hex digits
---@param text string
---@return boolean
function game.chat_to(player, text) end

--- Closes a container; true when that player held it.
---@param name string
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.close_container(name, player) end

--- Closes a dialog of this mod's. True when it was open; the client is told
--- either way. A form so long that the message would be over 1,048,576 bytes
--- fails with an error naming its size, and nothing is sent.
---@param spec {player: string, form: string}
---@return boolean
function game.close_dialog(spec) end

--- The occupied slots' stack tables, each with `slot`.
---@param name string
---@return table[]?
function game.container(name) end

--- Puts units into a container (into `spec.slot`, from 1, or wherever they
--- fit); answers the units that went in. The rest is the mod's to place.
---@param name string
---@param spec table a stack table with an optional `slot`
---@return integer
function game.container_give(name, spec) end

--- The UUID of the player holding the container open, or nil.
---@param name string
---@return string?
function game.container_holder(name) end

--- Takes up to `spec.units` units of the described stack out of a container
--- (from `spec.slot` or any slot); answers the units that came out.
---@param name string
---@param spec table a stack table with an optional `slot`
---@return integer
function game.container_take(name, spec) end

--- The names starting with the prefix, in byte order.
---@param prefix string
---@return string[]
function game.containers(prefix) end

--- The content hash (64 hex digits) of one of this mod's pushed files, as
--- clients receive it; files nothing. Use it for `hud.image`, dialog images
--- and particle textures when the file was not registered as a picture.
---@param file string a mod-relative path
---@return string
function game.content_hash(file) end

--- Makes an instance of an instanced domain template, named after the
--- template and `key` (a ship, a pocket dimension); answers the instance's
--- name, or nil. Making an instance that exists answers its name and changes
--- nothing. A mod keeps at most 256 instances it made; a new one past that
--- fails with an error until it destroys some.
---@param template string a qualified template id
---@param key string
---@param options {position: {x: integer, y: integer, z: integer}?, sky: Varnok.DomainSkySpec?}?
---@return string?
function game.create_domain(template, key, options) end

--- Raises a mod's own sound cue at a position: every sound bound to it with
--- `game.bind_sound` plays. `engine:` cues are the engine's to raise.
---@param spec {cue: string, pos: {x: number, y: number, z: number}, radius: number?, gain: number?, entity: integer?, player: string?}
---@return integer
function game.cue(spec) end

--- Compiles a density program: a tree of nodes, each `{op = ..., ...}`.
---
--- Operations: `const` {value}; `x`, `y`, `z` (world position in blocks);
--- `noise` {octaves?, frequency?, lacunarity?, gain?, stretch?, seed?};
--- `noise2` and `contour` (2D noise over x and z); `abs` {a}; `clamp` {a,
--- low = -1, high = 1}; `add`, `sub`, `mul`, `div`, `min`, `max` {a, b};
--- `map` {map} (a `Map`'s value at the column). At most 4096 operations.
---
--- Example:
--- ```lua
--- -- hills: noise minus height, positive (solid) below the surface
--- local hills = game.density{op = "sub",
---   a = {op = "noise2", octaves = 5, frequency = 0.005},
---   b = {op = "mul", a = {op = "y"}, b = {op = "const", value = 1 / 48}}}
--- ```
--- Why the list is short: every operation must give the same bits on every
--- machine, so only the deterministic float subset is offered.
---@param spec table the root node
---@return Varnok.Density
function game.density(spec) end

--- Removes an entity; whether one was removed. A connected player's body
--- cannot be removed.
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

--- Emits a burst of particles; answers how many players were told. Numbers
--- out of range are clamped (count to 256, radius to 128), never refused.
---
--- Example: `game.emit_particles{pos = {x = x, y = y + 1, z = z}, count = 24, colour = {90, 220, 230, 255}, spread = 1.5}`
---@param spec Varnok.ParticleSpec
---@return integer
function game.emit_particles(spec) end

--- Entity ids within r blocks, nearest first.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param r number
---@param source string?
---@return integer[]
function game.entities_in_radius(pos, r, source) end

--- The entity's table (position, domain, model, held stack, owner and the
--- fields set on it), or nil when it is gone. A new table every call.
---@param id integer
---@return table?
function game.entity(id) end

--- Offers one table of functions to other mods under this mod's id.
--- Registration window only, once: build the whole table first.
---
--- Dependants read it through `game.exports(id)` as a read-only view whose
--- functions run in this mod's name; when this mod is disabled they refuse.
---@param t table
function game.export(t) end

--- The read-only view of the table another mod exported, or nil when that mod
--- is not a declared dependency (`depends` in mod.toml), is disabled, or
--- exported nothing.
---
--- Example: `local econ = game.exports("economy"); if econ then econ.pay(player, 5) end`
---@param mod_id string
---@return table?
function game.exports(mod_id) end

--- A walking route between two positions: block centres at floor height,
--- start first; or nil and the reason "unreachable", "budget" (the search
--- used its expansions) or "no world". Searches share a pool per tick, so
--- search once and follow the route with `game.steer_entity`.
---@param from {x: number, y: number, z: number, domain: string?}
---@param to {x: number, y: number, z: number}
---@param options Varnok.PathOptions?
---@return {x: number, y: number, z: number}[]? route
---@return string? reason
function game.find_path(from, to, options) end

--- Flashes the sky around `pos`, as lightning does, with `attack_ticks` and
--- `decay_ticks`; answers how many players were told.
---@param spec {pos: {x: number, y: number, z: number, domain: string?}, radius: number?, intensity: number?, attack_ticks: integer?, decay_ticks: integer?, colour: {r: number, g: number, b: number}?}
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

--- The block at a world block position: `{material, occupancy}` for a block of
--- one material, `{cells, occupancy}` for a mixed one (`cells` the 27 material
--- ids, entry i + 1 for cell i). nil where the chunk is not held or there is
--- no world. Read during hooks; generators describe, they do not read.
---@param pos {x: integer, y: integer, z: integer, domain: string?} in blocks
---@return {material: integer?, cells: integer[]?, occupancy: integer}?
function game.get_block(pos) end

--- The material of a qualified id for this session, taken as written. An id
--- no block or item has fails with "no block registered with id `{}`": a
--- typo should stop init.lua, not become air.
---
--- Example: `local sand = game.get_block_id("terrain:sand")`
---@param id string
---@return integer
function game.get_block_id(id) end

--- {volume, empty, fluid?}: cells 0..27, and the fluid's number when wet.
---@param pos {x: number, y: number, z: number} a position in world blocks
---@return table?
function game.get_fluid(pos) end

--- The light at a position: `{sun, r, g, b}`, each 0..15; all 0 with no
--- world. Light is recomputed, never stored, so read it, do not keep it.
---@param pos {x: integer, y: integer, z: integer, domain: string?} in blocks
---@return {sun: integer, r: integer, g: integer, b: integer}
function game.get_light(pos) end

--- The qualified id of the tool in a player's hand, or nil for a bare hand.
---@param player string the player's UUID as 64 hex digits
---@return string?
function game.get_tool(player) end

--- Puts units into a player's inventory. Answers whether everything went in
--- and the units that did not (the mod decides what happens to them).
---
--- A stack table names `material` (a qualified id or a material number) and
--- `units` (27 to a block), or `count` items instead of units; optionally
--- `shape` (the 27-bit mask each item is cut to), `cells` (27 materials) and
--- `detail` (at most 256 bytes). `view` picks the inventory view and `slot`
--- (from 1) the slot. Tables the API reports read back as the same stack.
---
--- Example:
--- ```lua
--- local ok, left = game.give(player, {material = game.mod_id .. ":beacon", units = 27 * 4})
--- if not ok then game.chat_to(player, left .. " units did not fit") end
--- ```
--- Why units: stacks, fluids and block occupancy all count in 27ths of a
--- block, so half a block is 13 units and never a fraction.
---@param player string the player's UUID as 64 hex digits
---@param spec table a stack table, with `view` and `slot`
---@return boolean gave
---@return integer left
function game.give(player, spec) end

--- Seconds to dig the material (0.75 when the block gave none), or nil.
---@param material integer
---@return number?
function game.hardness(material) end

--- The yaw, in radians from -pi to pi, of a direction across the ground;
--- the value `set_entity`'s `yaw` takes, so an entity can face where it goes.
---@param dx number
---@param dz number
---@return number
function game.heading(dx, dz) end

--- The stack in the player's selected hotbar slot, or nil for an empty hand.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.held(player) end

--- The stacks of a player's inventory view ("player:main" when left out), as
--- a new list of stack tables (`material`, `units`, `blocks`, `nodes` and,
--- where they apply, `count`, `shape`, `cells`, `detail`); empty with no world.
---@param player string the player's UUID as 64 hex digits
---@param view string?
---@return table[]
function game.inventory(player, view) end

--- Whether the player is one of the server's operators.
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.is_operator(player) end

--- Strikes a bolt from `from` to `to` (both {x, y, z}, in one domain),
--- drawn alike on every client from its `seed`, with up to 8 `branches`,
--- lasting `ticks` (8 when left out, at most 200).
--- Answers how many players were told. What the bolt does to the world
--- (fire, damage) is the mod's to do.
---@param spec {from: {x: number, y: number, z: number, domain: string?}, to: {x: number, y: number, z: number, domain: string?}, seed: integer?, width: number?, branches: integer?, ticks: integer?, colour: {r: number, g: number, b: number}?, radius: number?}
---@return integer
function game.lightning(spec) end

--- Whether nothing solid lies between two positions (up to 64 blocks apart):
--- true clear, false blocked, nil with no world. Mobs that should not see
--- through walls.
---@param from {x: number, y: number, z: number, domain: string?}
---@param to {x: number, y: number, z: number}
---@return boolean?
function game.line_of_sight(from, to) end

--- Writes an info line to the server's log under this mod's name (the field
--- `mod_id`). The text is written as it is, cut to 1 KiB; a mod writes at
--- most 32 lines or 16 KiB a tick with `game.log` and `print` together, and
--- the first line past that says the rest of the tick's are dropped.
---@param text string
function game.log(text) end

--- Where a player looks: `{x, y, z, domain}`, a unit direction; nil when
--- the player is not connected.
---@param player string the player's UUID as 64 hex digits
---@return {x: number, y: number, z: number, domain: string}?
function game.look_direction(player) end

--- What a player aims at: a cell {x, y, z, domain, material, face = {x, y,
--- z}}, an entity {domain, entity, owner?}, or nil for nothing or no world.
---@param player string the player's UUID as 64 hex digits
---@return table?
function game.looking_at(player) end

--- Makes a named world container of 1..256 slots; true when it was new, false
--- when one of that name exists (its slots are kept). Containers belong to the
--- world, persist with it and are found again by name alone: name them after
--- what they stand for, such as "furnace@12,64,-3".
---
--- Example:
--- ```lua
--- local name = ("chest@%d,%d,%d"):format(e.x // 3, e.y // 3, e.z // 3)
--- game.make_container(name, 27)
--- game.open_container(name, e.player)
--- ```
--- A mod keeps at most 4,096 containers it made; a new one past that fails
--- with an error until it breaks some.
---@param name string not empty
---@param slots integer 1..256
---@return boolean created
function game.make_container(name, slots) end

--- This mod's persistent map `name`: fetched when it exists (saved with the
--- world), made when it does not. `side` samples a side (1..1024, default
--- 256), `scale` blocks a sample (default 16), placed at `origin_x`,
--- `origin_z`. Shape maps in `register_on_world_init`, read them in
--- generators through `Map:heightmap` or a density's `map` node.
---
--- Example:
--- ```lua
--- game.register_on_world_init(function()
---   local continents = game.map{name = "continents", side = 512, scale = 32}
---   continents:noise{octaves = 5, frequency = 0.002, amplitude = 1}
---   continents:blur(2)
--- end)
--- ```
--- Why a pre-pass: a map is built once for the whole world and kept, so
--- every chunk on every worker reads the same continents.
---@param spec {name: string, side: integer?, scale: integer?, origin_x: integer?, origin_z: integer?}
---@return Varnok.Map
function game.map(spec) end

--- Seats a player on an entity: true, or nil and why not (another rider, a
--- player gone, an entity gone). A refusal is an answer, not an error: two
--- players reaching for one mount on the same tick is nobody's fault.
---@param player string the player's UUID as 64 hex digits
---@param id integer
---@param options {seat: {x: number, y: number, z: number}?, sneak_dismounts: boolean?}?
---@return boolean?
---@return string?
function game.mount(player, id, options) end

--- The id of what the player rides, or nil.
---@param player string the player's UUID as 64 hex digits
---@return integer?
function game.mounted(player) end

--- Moves a player; whether the player was moved. `pos` is where the feet go,
--- as `game.entity(game.player_entity(player)).pos` reads them. With `look`
--- (a direction, of any length, as `game.look_direction` answers) the player
--- is turned to face that way too, so a player put back where they left also
--- looks where they looked.
---
--- Example:
--- ```lua
--- local look = game.look_direction(player)        -- {x, y, z}, or nil
--- -- ... later, perhaps after a restart:
--- game.move_player(player, {x = 10.5, y = -4, z = 3.5}, look)
--- ```
---@param player string the player's UUID as 64 hex digits
---@param pos {x: number, y: number, z: number} a position in world blocks
---@param look {x: number, y: number, z: number}? a direction to face; not zero
---@return boolean
function game.move_player(player, pos, look) end

--- A heightmap from 2D fractal noise over one chunk's columns:
--- `base + trunc(noise * amplitude)` per column, seeded by the world seed.
---
--- Example: `buf:fill_below_heightmap(game.noise_heightmap(pos, {octaves = 4, frequency = 0.01, amplitude = 16, base = 64}), dirt)`
---@param pos Varnok.ChunkPos the generator's position table
---@param options Varnok.NoiseOptions
---@return Varnok.Heightmap
function game.noise_heightmap(pos, options) end

--- Opens a container on a player's screen; true when the player now holds it
--- open. One holder at a time; the engine moves stacks and conserves units,
--- the mod decides who may open what.
---@param name string
---@param player string the player's UUID as 64 hex digits
---@return boolean
function game.open_container(name, player) end

--- Starts a looping sound under an id of this mod's choosing (a waterfall, a
--- machine's hum), at `pos` or `everywhere`, optionally for one `player`,
--- fading in over `fade_ticks`. Answers how many players were told. An id
--- or sound so long that the message would be over 1,048,576 bytes fails with
--- an error naming its size; nobody is told.
---@param spec {id: string, sound: string, everywhere: boolean?, pos: {x: number, y: number, z: number}?, radius: number?, gain: number?, player: string?, fade_ticks: integer?}
---@return integer
function game.play_loop(spec) end

--- Plays a registered sound at a position (or following `entity`); answers
--- how many players were told. Out-of-range numbers are clamped, never
--- refused, so a careless 0/0 never reaches a mixer. A sound id so long
--- that the message would be over 1,048,576 bytes fails with an error naming
--- its size; nobody is told.
---
--- Example: `game.play_sound{sound = game.mod_id .. ":ping", pos = {x = x, y = y, z = z}}`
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

--- Registers a named action. The engine owns the keys: `default_key` is a
--- suggestion the player may rebind, and the mod hears the action, never the
--- key, through `register_on_action`.
---
--- Example: `game.register_action{id = "wave", default_key = "KeyJ", description = "Wave"}`
---@param spec Varnok.ActionSpec
function game.register_action(spec) end

--- Registers a block under this mod's namespace and answers its material id
--- for this session. Registration window only (while init.lua runs).
---
--- Every field is checked before an id is taken, so a refused registration
--- files nothing and uses up no id. Ids run from 2 (0 is air, 1 the engine's
--- unknown material) to 65535; blocks and items share them.
---
--- Example:
--- ```lua
--- local stone = game.register_block{id = "stone", textures = {all = "textures/stone.png"},
---                                   hardness = 1.5, tags = {"rock"}}
--- ```
--- Why the number is only for this session: ids are handed out afresh at
--- every start in load order, so a mod added or removed shifts them. Keep the
--- answer in a local, compare materials with it, and store the string id.
---@param spec Varnok.BlockSpec
---@return integer material the material id, 2..65535
function game.register_block(spec) end

--- Fogs chunks: the callback gets the chunk's position table and answers a
--- fog with a `visibility` in blocks, or nil. One per mod; the last mod that
--- answers wins.
---@param callback fun(pos: Varnok.ChunkPos): table?
function game.register_chunk_fog(callback) end

--- Tints chunks by climate: the callback gets the chunk's position table and
--- answers three colour multipliers in 128ths (128 leaves a colour as it is).
--- One per mod; the last mod that answers wins.
---@param callback fun(pos: Varnok.ChunkPos): integer[]?
function game.register_chunk_tint(callback) end

--- Registers this mod's cloud deck; every value is clamped into its range.
---@param spec Varnok.CloudSpec
function game.register_clouds(spec) end

--- Registers a domain under this mod: `kind` "voxel" or "sparse", `scale`,
--- `instanced` (a template that `game.create_domain` makes instances of), an
--- optional `position` in the universe and an optional `generate` function,
--- called like a `register_on_generate` callback for that domain's chunks.
---@param spec {id: string, kind: "voxel"|"sparse"?, scale: number?, instanced: boolean?, position: {x: integer, y: integer, z: integer}?, generate: fun(buffer: Varnok.ChunkBuffer, pos: Varnok.ChunkPos)?}
function game.register_domain(spec) end

--- Registers a fluid. Volumes are whole cells, 1..27 to a block; the server
--- gives the world's fluids their numbers (at most 15) after registration.
--- Out-of-range values are refused; a value that does not convert takes
--- the default.
---@param spec Varnok.FluidSpec
function game.register_fluid(spec) end

--- Registers a font file for HUD scripts and dialogs.
---@param spec {id: string, file: string}
function game.register_font(spec) end

--- Names the Lua file that clients run as this mod's part of the HUD, the only
--- mod code that runs on a player's machine. One per mod; a later call
--- replaces it. The file is checked like every pushed file (inside the mod,
--- a regular file, at most 16 MiB).
---
--- The script runs in its own small sandbox on the client (see AGENTS.md,
--- "HUD scripts"): it calls `hud.on_draw(function(state) ... end)` and draws
--- with `hud.text`, `hud.rect`, `hud.image`, `hud.bar` and `hud.icon`; it gets
--- data only through `game.set_hud`.
---@param file_or_spec string|Varnok.HudScriptSpec
function game.register_hud_script(file_or_spec) end

--- Registers an item: a material that is held and stacked but never placed
--- (a gem, a key). It takes its id from the same counter as blocks.
---@param spec {id: string, name: string?, texture: string?, description: string?}
---@return integer material
function game.register_item(spec) end

--- Registers a glTF model for blocks and entities.
---@param spec Varnok.ModelSpec
function game.register_model(spec) end

--- Hears presses and releases of actions. Actions arrive qualified with their
--- mod's id and releases arrive too, so compare both:
---
--- ```lua
--- game.register_on_action(function(e)
---   if e.id == game.mod_id .. ":wave" and e.pressed then ... end
--- end)
--- ```
---@param callback fun(event: {player: string, id: string, pressed: boolean}): boolean|string|nil
function game.register_on_action(callback) end

--- Hears a chat line before it is sent on; answer false or a text to stop it
--- (the text is told to the sender), anything else lets it through.
---@param callback fun(event: {player: string, text: string}): boolean|string|nil
function game.register_on_chat(callback) end

--- Hears players using this mod's dialogs; only the owning mod hears them.
--- The event has `player`, `form` and `kind`, and by kind:
--- "pressed" {name, click = "left"|"right"|"double"}, "submitted" {name, text},
--- "toggled" {name, checked}, "slid" {name, value}, "chose" {name, index from 1},
--- "clicked" {view, index, click} on an item slot, "chiselled" {name, shape},
--- "dropped" {click} and "closed".
---
--- "closed" is the player closing the dialog (its Close button, or Escape):
--- the mod hears it, then the server closes the window whatever the mod did,
--- so a player is never held behind a dialog; answering with
--- `game.close_dialog` changes nothing, and showing it again from here does
--- not keep it open: the player's closing wins. When a mod fails and is disabled, the server closes its open
--- dialogs and tells each player why in the chat. Clicks on item slots move stacks by themselves: the engine carries
--- them out and sends the changed slots back; the event only tells the mod.
---
--- Example:
--- ```lua
--- game.register_on_dialog_event(function(e)
---   if e.form == "wave" and e.kind == "pressed" and e.name == "done" then
---     game.close_dialog{player = e.player, form = "wave"}
---   end
--- end)
--- ```
---@param callback fun(event: table): any
function game.register_on_dialog_event(callback) end

--- Hears a dig completing, before the cells are taken off. Answer false to
--- refuse (the block stays), a text to refuse with that message to the
--- player ("" refuses silently), or a table `{drops = {["mod:block"] = units}}`
--- to replace what the block yields. Anything else allows.
---
--- Example:
--- ```lua
--- game.register_on_dig_complete(function(e)
---   if e.material == ore then return {drops = {[game.mod_id .. ":gem"] = 27}} end
--- end)
--- ```
--- Handlers are asked in load order and the first refusal ends the asking; a
--- handler that fails is disabled and never refuses the dig.
---@param callback fun(event: Varnok.DigEvent): boolean|string|Varnok.DigAnswer|nil
function game.register_on_dig_complete(callback) end

--- Hears a dig starting; answer false or a text to refuse it (see
--- `register_on_dig_complete` for the answers).
---@param callback fun(event: Varnok.DigEvent): boolean|string|nil
function game.register_on_dig_start(callback) end

--- Hears a player getting off what they ride.
---@param callback fun(event: Varnok.DismountEvent): any
function game.register_on_dismount(callback) end

--- Hears an entity (a player's body included) entering a domain; answer
--- false or a text to refuse the move.
---@param callback fun(event: {entity: integer, from: string, to: string}): boolean|string|nil
function game.register_on_domain_enter(callback) end

--- Hears an entity (a player's body included) leaving a domain; answer false
--- or a text to refuse the move.
---@param callback fun(event: {entity: integer, from: string, to: string}): boolean|string|nil
function game.register_on_domain_exit(callback) end

--- Registers the stepper of this mod's entities: called once per entity the
--- mod spawned, with its id and the ticks elapsed. One per mod. A stepper
--- that fails is disabled at once, so its other entities do not each fail.
---@param callback fun(id: integer, dt: integer)
function game.register_on_entity_step(callback) end

--- Hears a fluid that could not flow into a block (a block in the way, or
--- another fluid); every mod hears it. Lava meeting water is a mod's rule.
---@param callback fun(event: Varnok.FluidFlowEvent)
function game.register_on_fluid_flow(callback) end

--- Registers this mod's chunk generator (one per mod; a second call replaces
--- it). In "overworld" every mod's generator runs in load order, each seeing
--- what the ones before it wrote; another domain runs only its template's.
---
--- Describe the terrain with whole-buffer operations (fills, densities,
--- scatter); never read cells back and decide in Lua. A generator that fails
--- is disabled and the chunk is retried later, never handed out half made.
---
--- Example:
--- ```lua
--- local ground = game.density{op = "sub", a = {op = "noise", octaves = 4, frequency = 0.01},
---                             b = {op = "mul", a = {op = "y"}, b = {op = "const", value = 0.02}}}
--- game.register_on_generate(function(buf, pos)
---   buf:fill_density(ground, stone, {detail = "smooth"})
---   buf:fill_cover(grass)
--- end)
--- ```
--- Why: generation runs on several workers at once, each with its own VM, and
--- must give the same chunk on every run; whole-buffer operations are
--- deterministic and run in native code, Lua loops over 110,592 cells are not
--- affordable within the instruction budget.
---@param callback fun(buffer: Varnok.ChunkBuffer, pos: Varnok.ChunkPos)
function game.register_on_generate(callback) end

--- Hears a block being placed; answer false or a text to refuse it.
---@param callback fun(event: Varnok.PlaceEvent): boolean|string|nil
function game.register_on_place(callback) end

--- Hears a player arriving. Every mod hears it whatever the others answer:
--- joins happen regardless, and the answer is ignored.
---
--- Example: `game.register_on_player_join(function(e) game.chat_to(e.player, "welcome, " .. e.name) end)`
---@param callback fun(event: {player: string, name: string})
function game.register_on_player_join(callback) end

--- Hears a player leaving; every mod hears it whatever the others answer, so
--- saving a player's state here is safe. The server's stop says goodbye to
--- every player still there through this hook too, before it saves the mods'
--- storage.
---
--- A player who left has gone by the time the hook runs: `game.player_entity`,
--- `game.look_direction` and the other calls on connected players answer nil
--- or false. Note what you want to keep (where they stood, say) while they
--- play, from a tick hook or as things happen, and store it here.
---@param callback fun(event: {player: string, name: string})
function game.register_on_player_leave(callback) end

--- Hears a player moving into another block; answer false or a text to put
--- them back.
---@param callback fun(event: Varnok.MoveEvent): boolean|string|nil
function game.register_on_player_move(callback) end

--- Hears an entity being hit; answer false or a text to refuse the hit.
---@param callback fun(event: Varnok.PunchEvent): boolean|string|nil
function game.register_on_punch(callback) end

--- Registers a function called once a simulation tick (20 a second) with the
--- number of ticks the call covers (more than 1 after the server fell behind,
--- or after the mod waited: once the tick's calls of all mods took 30 ms, the
--- mods not yet called wait for the next tick, which calls them first).
--- One per mod; a second call replaces it.
---
--- Keep it short: every tick of every mod shares the tick's 50 ms. Work on
--- what changed (events) rather than scanning the world each tick.
---@param callback fun(ticks: integer)
function game.register_on_tick(callback) end

--- Hears a player using a block (right click) or the held stack. Answer a
--- value (a text, "" for nothing to say) to mark the use handled; false or nil
--- lets the engine place the held block.
---
--- `options.materials` scopes the handler to those blocks (ids or numbers),
--- asked before unscoped handlers; `options.anywhere` also hears uses into the
--- air, which have no `x`, `y`, `z` or `material`.
---
--- Example:
--- ```lua
--- game.register_on_use(function(e)
---   game.chat_to(e.player, "the beacon hums")
---   return ""
--- end, {materials = {beacon}})
--- ```
---@param callback fun(event: Varnok.UseEvent): boolean|string|nil
---@param options {anywhere: boolean?, materials: (integer|string)[]?}?
function game.register_on_use(callback, options) end

--- Hears a use of an entity.
---@param callback fun(event: Varnok.UseEntityEvent): any
function game.register_on_use_entity(callback) end

--- Registers the world pre-pass: run once in a world's life, before any chunk
--- is generated, with a larger budget. Build and shape maps there
--- (`game.map`); they are saved with the world and every generator reads them.
---@param callback fun()
function game.register_on_world_init(callback) end

--- Registers a picture (PNG) for dialogs, badges and HUD scripts. The file
--- is read and hashed now; the answer is its content hash in hex, which is
--- how dialogs and `hud.image` name it. At most 512 pictures per server.
---
--- Example: `local heart = game.register_picture{file = "textures/heart.png"}`
---@param spec {file: string, id: string?}
---@return string hash
function game.register_picture(spec) end

--- Calls `callback` for blocks of `material` that the tick picks at random, a
--- few each tick: growth, decay, spreading. The event is `{x, y, z, material}`
--- in blocks. One handler per material across all mods; a second is refused.
---@param material integer|string
---@param callback fun(event: {x: integer, y: integer, z: integer, material: integer})
function game.register_random_tick(material, callback) end

--- Declares a per-player setting (as `[[setting]]` in mod.toml does): a
--- checkbox without `options`, a dropdown with them. `default` is 0/1 for a
--- checkbox and a zero-based option index for a dropdown. Registration window only.
---@param spec {id: string, name: string?, description: string?, options: string[]?, default: integer?}
function game.register_setting(spec) end

--- Registers this mod's sky (for one `domain`, or the default): colour
--- keyframes over the day, the day's length in ticks, and the cave fog.
--- Keyframes are checked now; a bad one refuses the registration.
---@param spec Varnok.SkySpec
function game.register_sky(spec) end

--- Registers a sound file. The server only ever names the sound; clients download the file with the mod's other assets.
---@param spec Varnok.SoundSpec
function game.register_sound(spec) end

--- Registers a tool: how the held hand shapes the world. `brush` "block"
--- digs the whole aimed block, "subnode" only the aimed cell. `speeds` gives
--- per-block speeds by id or by "#tag"; blocks of mods loaded later are found
--- too. `default = true` is the tool a player digs with when holding nothing.
---
--- Example: `game.register_tool{id = "chisel", brush = "subnode", speeds = {["#rock"] = 2}}`
---@param spec Varnok.ToolSpec
function game.register_tool(spec) end

--- Registers an inventory view (a row of slots players carry besides the
--- main one) of 1..256 slots. Every slot of every view goes to the client
--- whenever one changes, hence the cap.
---@param spec {id: string, slots: integer}
function game.register_view(spec) end

--- A deterministic random stream for one position and purpose: the same
--- position, name and world seed give the same numbers on every machine.
---
--- Example: `local r = game.rng_stream(pos, "ore"); if r:below(100) < 3 then ... end`
--- Why not math.random: it differs between runs and workers, so a chunk
--- would come out different each time it is generated.
---@param pos {x: integer, y: integer, z: integer, seed: integer?} usually the generator's position table
---@param name string names the purpose, so two uses at one place differ
---@return Varnok.Stream
function game.rng_stream(pos, name) end

--- A schematic from a list of block entries `{dx, dy, dz, material, mask}`,
--- all integers: offsets from the root (at most 128 each way), the
--- material, and the 27-bit cell mask (`game.OCCUPANCY_FULL` for a whole block).
---
--- Example:
--- ```lua
--- local post = game.schematic{{0, 0, 0, log, game.OCCUPANCY_FULL}, {0, 1, 0, log, game.OCCUPANCY_FULL}}
--- ```
---@param blocks integer[][]
---@return Varnok.Schematic
function game.schematic(blocks) end

--- A schematic built from shapes: a list of tables each with `kind`
--- ("ellipsoid" or "path"), `material`, `centre` and `radii` (an ellipsoid) or
--- `points` (a path), and optional `priority` and `rough`. Boulders, tree
--- crowns and roots without listing cells by hand.
---@param shapes table[]
---@return Varnok.Schematic
function game.schematic_shapes(shapes) end

--- Selects a hotbar slot (counted from 0); whether the selection was sent.
---@param player string the player's UUID as 64 hex digits
---@param slot integer
---@return boolean
function game.select_slot(player, slot) end

--- Queues a block edit at a world block position; the tick applies it. True
--- when queued; false when no block is registered under `block`, which is a
--- qualified block id as written (not a material number; "engine:air" clears
--- the block). `occupancy` is the 27-bit cell mask (`game.OCCUPANCY_FULL`
--- when left out); `merge` keeps the cells already there that the mask leaves
--- free.
---
--- A mod writing alone may ask for 3,840 block writes a tick; among several
--- mods that write, each gets its share of the server's edit queue (half each
--- for two). Past that the call fails with an error until the next tick
--- (stamp a schematic for a whole build).
---
--- Example: `game.set_block({x = 10, y = 64, z = -3, domain = "overworld"}, "mymod:beacon")`
---@param pos {x: integer, y: integer, z: integer, domain: string?} in blocks
---@param block string
---@param occupancy integer?
---@param options {merge: boolean?}?
---@return boolean queued
function game.set_block(pos, block, occupancy, options) end

--- Changes the clouds one player sees: a cover and darkness, or a `map` of
--- covers over an area, fading over `ease_ticks`. nil returns to the
--- registered deck. Unknown fields are refused, naming the list.
---@param player string the player's UUID as 64 hex digits
---@param spec Varnok.CloudsSpec?
---@return boolean
function game.set_clouds(player, spec) end

--- Sets a domain's sky; true when the sky was set (nil clears it).
---@param id string
---@param spec Varnok.DomainSkySpec?
---@return boolean
function game.set_domain_sky(id, spec) end

--- Changes an entity: only the fields the change names. Answers whether
--- anything changed. Players' bodies are moved with `game.move_player`.
---@param id integer
---@param change table
---@return boolean
function game.set_entity(id, change) end

--- Writes a block's fluid word: `{fluid, volume?}` (27 when left out). A
--- volume of 0 clears the block whatever `fluid` says. The fluid step pours
--- from there; this sets the word and nothing more. A mod may make 4,096
--- fluid writes a tick; past that the call fails with an error until the next
--- tick. Fluid written into a chunk that is not loaded waits for it; a mod's
--- fluid may wait in at most 1,024 such chunks.
---@param pos {x: integer, y: integer, z: integer, domain: string?}
---@param spec {fluid: string, volume: integer?}
---@return boolean written
function game.set_fluid(pos, spec) end

--- Sets the lines shown beside the crosshair when a player aims at blocks:
--- a table material -> text (at most 256 lines of at most 256 bytes each),
--- so a block can show its contents or state. An empty table clears them.
--- Answers whether the player was there.
---
--- Example: `game.set_hover(player, {[furnace] = "smelting: 3 ore left"})`
---@param player string the player's UUID as 64 hex digits
---@param lines table<integer, string>
---@return boolean
function game.set_hover(player, lines) end

--- Hands named values to this mod's HUD script on one player's client: a
--- table name -> number, text or boolean (at most 32 names of at most 32
--- bytes, texts at most 64 bytes). The script reads them as `state.values`;
--- other mods' scripts never see them. True when the player was there.
---
--- Example: `game.set_hud(player, {hp = 14, label = "Poisoned", warn = true})`
---@param player string the player's UUID as 64 hex digits
---@param values table<string, number|string|boolean>
---@return boolean
function game.set_hud(player, values) end

--- Sets how many slots the player's main inventory has (1..256).
---@param slots integer
function game.set_main_slots(slots) end

--- Sets what a player's body may do: a table of `fly`, `operator_fly`,
--- `gravity`, `speed`, `sprint` and `wind_sky`, or nil to reset to the
--- defaults. Answers whether the player was there. The client predicts the
--- player's movement with the same abilities, so changes apply smoothly.
---@param player string the player's UUID as 64 hex digits
---@param abilities table?
---@return boolean
function game.set_player_abilities(player, abilities) end

--- Sets rain or snow over one player, drawn by the client around them; nil
--- stops it. The weather is the mod's: the engine keeps no climate.
---@param player string the player's UUID as 64 hex digits
---@param spec table?
---@return boolean
function game.set_precipitation(player, spec) end

--- Shows a rainbow to one player, {intensity, ease_ticks?} (nil hides it).
---@param player string the player's UUID as 64 hex digits
---@param spec table?
---@return boolean
function game.set_rainbow(player, spec) end

--- Tints or darkens one player's sky: `sky` {r, g, b} mixed in by
--- `sky_mix`, `saturation` (or `grade.saturation`), `intensity`,
--- `fog_distance`, `stars` (0..1) and `light_floor` (0..1, the least the
--- frame is lit at). nil clears it. A dungeon's gloom, a blood moon.
---@param player string the player's UUID as 64 hex digits
---@param modifier table?
---@return boolean
function game.set_sky_modifier(player, modifier) end

--- Sets how many units one click moves between slots (1..27), for the whole
--- server. A second mod may name the same value, never another one.
---@param units integer
function game.set_slot_grain(units) end

--- Sets the time of day, 0..1 from midnight (wrapped into a day). True when
--- the clock moved; false with no world or a world without a day.
---@param t number
---@return boolean
function game.set_time_of_day(t) end

--- Puts a registered tool in a player's hand (nil: the bare hand); whether
--- it was put there.
---@param player string the player's UUID as 64 hex digits
---@param tool string? a qualified tool id
---@return boolean
function game.set_tool(player, tool) end

--- A player's answer to one of the settings: a boolean for a checkbox, the
--- chosen option's text for a dropdown, the default for a player who never
--- answered, nil for an id nothing declared.
---@param player string the player's UUID as 64 hex digits
---@param id string a qualified setting id
---@return boolean|string|nil
function game.setting(player, id) end

--- Shows a dialog to a player: a widget tree that the client lays out and
--- draws. The mod hears back through `register_on_dialog_event`, by `form` and
--- widget `name`. True when the player was there to see it.
--- A dialog whose message would be over 1,048,576 bytes (the most one message
--- to a player carries; 1,100 labels of 1,000 bytes are more) fails with an
--- error naming its size and the limit; nothing is sent and the player stays.
---
--- Example:
--- ```lua
--- game.show_dialog{player = e.player, form = "wave", tree = {type = "container", direction = "column",
---   gap = 8, padding = 12, children = {
---     {type = "label", text = "Hello"},
---     {type = "button", name = "done", text = "Close"}}}}
--- ```
--- Why a tree and not pixels: the client owns layout, scaling and input, so
--- a dialog works at every window size and with every key binding.
---@param spec Varnok.DialogSpec
---@return boolean
function game.show_dialog(spec) end

--- Shows a row of picture icons over an entity for a few seconds (hearts,
--- a warning); answers how many players were told.
---@param entity integer
---@param spec Varnok.BadgeSpec
---@return integer
function game.show_over(entity, spec) end

--- The stack in slot `n` of a view, counted from 1 as the screens number
--- them (0 is refused), or nil for an empty slot.
---@param player string the player's UUID as 64 hex digits
---@param view string
---@param n integer
---@return table?
function game.slot(player, view, n) end

--- Spawns an entity owned by this mod; answers its id, or nil when there is
--- no world. The spec gives `pos` (world blocks, finite and inside the
--- world's edge) and optionally `model` (a registered model id), `item` (a
--- stack table the entity holds, drawn as a dropped stack), `health`,
--- `speed`, `nametag` (a text) or `nametag_player` (a UUID whose name is
--- shown) and `collider` {width, height} in blocks.
---
--- Example (from the template):
--- ```lua
--- game.spawn_entity{pos = {x = p.x, y = p.y + 1, z = p.z},
---                   item = {material = game.mod_id .. ":beacon", units = 27},
---                   collider = {width = 0.5, height = 0.5}}
--- ```
--- Why the position is checked: a broken record would reach physics, the
--- save and every client, so NaN and positions past the world's edge are refused.
--- A mod has at most 4,096 of its entities in the world at once; past that the
--- call fails with an error until it despawns some. A `nametag` or `model` so
--- long that the entity's spawn message would be over 1,048,576 bytes fails
--- with an error naming its size.
---@param spec table
---@return integer?
function game.spawn_entity(spec) end

--- Queues a schematic to be written into the running world with its root at
--- `pos`, turned `turn` quarter turns (0..3) about the vertical axis.
---
--- The server paces a stamp's blocks over the following ticks, so true means
--- accepted, not landed; false means no world or too many stamps waiting (ask
--- again later). Every argument is checked first, whatever the answer.
---@param schematic Varnok.Schematic
---@param pos {x: integer, y: integer, z: integer, domain: string?} in blocks
---@param options {domain: string?, turn: integer?}?
---@return boolean accepted
function game.stamp_schematic(schematic, pos, options) end

--- The catalogue star nearest a player's look, seen from the player's domain
--- at this time of day: `{id, alignment}` (alignment 1 is dead centre), or nil.
---@param player string the player's UUID as 64 hex digits
---@return {id: integer, alignment: number}?
function game.star_in_view(player) end

--- The world's star catalogue, a list of star tables in catalogue order;
--- nil until the world seed is known. The same for every mod and run.
---@return table[]?
function game.stars() end

--- Walks an entity one step towards a target: true while on the way, false
--- once there, nil when the entity is gone or nothing could be looked at.
--- It writes only the entity's drive; call it each tick from the stepper.
---@param id integer
---@param target {x: number, y: number, z: number}
---@param gait "walk"|"sneak"|"sprint"?
---@return boolean?
function game.steer_entity(id, target, gait) end

--- Stops a loop by its id, or `{id, fade_ticks?, player?}` to fade it out or
--- stop it for one player. Answers how many players were told; an id so long
--- that the message would be over 1,048,576 bytes fails with an error.
---@param spec string|{id: string, fade_ticks: integer?, player: string?}
---@return integer
function game.stop_loop(spec) end

--- The top surface of a column: `{y, material, occupancy}`, and for a fluid's
--- surface also `fluid` and `volume`; nil when nothing is found, the chunk is
--- not held or there is no world. Spawning on the ground, placing a sign.
---@param spec {x: integer, z: integer, from: integer, depth: integer?, domain: string?, skip_passable: boolean?, skip_fluid: boolean?} searches down from `from`
---@return table?
function game.surface_at(spec) end

--- A new list of the qualified ids of every block whose tags include `tag`,
--- in material (registration) order. Items carry no tags.
---@param tag string
---@return string[]
function game.tagged(tag) end

--- A new list of the block's tags, or nil.
---@param material integer
---@return string[]?
function game.tags(material) end

--- Removes up to `spec.units` units of the described stack from a player's
--- inventory; answers the units removed. A take and a give make crafting: the
--- engine holds no recipes and only conserves units.
---@param player string the player's UUID as 64 hex digits
---@param spec table a stack table, with `view` and `slot`
---@return integer removed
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

--- Replaces the tree of a dialog the player has open. True as for
--- `show_dialog`, and refused past 1,048,576 bytes the same way.
---@param spec Varnok.DialogSpec
---@return boolean
function game.update_dialog(spec) end

--- The value a world option was given when the world was made: the chosen
--- option's text, or a boolean for a toggle; nil for an unknown id.
--- World options never change for a world's life, so generation may depend on them.
---@param id string a qualified option id
---@return string|boolean|nil
function game.world_option(id) end

--- Where the overworld sits in the universe, `{x, y, z}` in whole blocks;
--- nil until the world seed is known.
---@return {x: integer, y: integer, z: integer}?
function game.world_position() end

-- ---------------------------------------------------------------------------
-- game.storage: this mod's own keys, kept with the world
-- ---------------------------------------------------------------------------

game.storage = {}

--- Reads one of this mod's stored values.
---
--- Numbers always come back as floats: store 3 and you read 3.0, so compare
--- with `==` (3 == 3.0 is true in Lua 5.4) or convert with `math.tointeger`.
--- While the world is not running (during init.lua, in generation workers)
--- nothing is stored and every read finds nothing.
---
--- Example:
--- ```lua
--- local visits = game.storage.get("visits") or 0
--- game.storage.set("visits", visits + 1)
--- ```
---@param key string
---@return string|number|boolean|nil value nil when the key was never set or was cleared
function game.storage.get(key) end

--- Stores or clears one of this mod's values; it is saved with the world.
---
--- Only strings, numbers and booleans can be stored: a table, function or
--- userdata fails with "storage.set: a table cannot be stored; use a string, a
--- number or a boolean". Serialise a table yourself if you must, but prefer
--- several keys with a shared prefix, which `keys` lists back.
--- Why no tables: a stored value must read back the same after a restart and
--- on any server, and a Lua table can hold things that cannot (functions,
--- cycles, other mods' views).
--- A mod stores at most 65,536 keys and 16 MiB of keys and values; a write
--- past either fails with an error (clearing a key always works).
---@param key string
---@param value string|number|boolean|nil nil clears the key
function game.storage.set(key, value) end

--- This mod's keys that start with `prefix`, in byte order.
---
--- Example: `for _, key in ipairs(game.storage.keys("home:")) do ... end`
---@param prefix string? the empty text (every key) when left out
---@return string[]
function game.storage.keys(prefix) end

-- ---------------------------------------------------------------------------
-- game.plans: capture a region once, stamp it again elsewhere
-- ---------------------------------------------------------------------------

game.plans = {}

--- Captures the blocks between two corners (inclusive) as this mod's plan
--- `name`, replacing a plan of that name. The plan is saved with the world.
---
--- Answers a summary table `{size = {x, y, z}, blocks, materials}`: the side
--- lengths, the filled blocks and the units (27 a block) per material name. On a refusal it answers
--- nil and a reason: "no world" while nothing runs, "not saved" when the
--- world store refused, or the capture's own reason (a region too large, a
--- region not loaded).
---
--- Example:
--- ```lua
--- local summary, why = game.plans.capture("hut", {x = 0, y = 64, z = 0}, {x = 6, y = 70, z = 6})
--- if not summary then game.log("no hut: " .. why) end
--- ```
---@param name string
---@param from {x: integer, y: integer, z: integer, domain: string?} a corner, in blocks
---@param to {x: integer, y: integer, z: integer} the opposite corner, in blocks
---@return table? summary
---@return string? reason
function game.plans.capture(name, from, to) end

--- Queues a stamp of this mod's plan `name` with its lowest corner at `at`.
--- The server writes the blocks over the following ticks, so true means
--- accepted, not landed. False with no world, no such plan, or too many
--- stamps waiting: ask again later.
---@param name string
---@param at {x: integer, y: integer, z: integer, domain: string?}
---@return boolean accepted
function game.plans.stamp(name, at) end

--- The summary of this mod's plan `name` (as `capture` answers it), or nil.
---@param name string
---@return table?
function game.plans.info(name) end

--- This mod's plan names, in name order; empty with no world.
---@return string[]
function game.plans.list() end

--- Deletes this mod's plan `name`; whether there was one.
---@param name string
---@return boolean
function game.plans.forget(name) end

-- ---------------------------------------------------------------------------
-- ChunkBuffer: the chunk being generated
-- ---------------------------------------------------------------------------

--- Every block becomes the whole block of `material`; the buffer is coarse
--- (one material per block) afterwards. The cheapest way to start a chunk.
---@param material integer
function ChunkBuffer:fill_all(material) end

--- Fills every block below each column's height with `material`.
---
--- Example:
--- ```lua
--- game.register_on_generate(function(buf, pos)
---   buf:fill_below_heightmap(game.noise_heightmap(pos, {octaves = 4, frequency = 0.01, amplitude = 24, base = 64}), stone)
--- end)
--- ```
---@param heightmap Varnok.Heightmap
---@param material integer
function ChunkBuffer:fill_below_heightmap(heightmap, material) end

--- Fills every open cell below world height `level` (exclusive) with the fluid.
---@param level integer a world block height
---@param fluid string the fluid's qualified id
function ChunkBuffer:fill_fluid_below(level, fluid) end

--- Writes `material` where the density is above zero.
---
--- `options.detail` picks the resolution: left out, whole blocks; "smooth"
--- interpolates each block's 27 cells from its corners; "sampled" evaluates
--- every cell. Sub-block detail costs more and expands the buffer.
--- Why a field and not a loop: the engine evaluates the whole chunk in one go
--- and skips the parts whose bounds show they are all solid or all empty;
--- the same work in Lua would cost the whole instruction budget.
---@param density Varnok.Density
---@param material integer
---@param options {detail: "smooth"|"sampled"|nil}?
function ChunkBuffer:fill_density(density, material, options) end

--- Writes materials by depth code: each layer `{code, from?, to, material}`
--- applies where the `code` density rounds to `code` and the `depth` density
--- lies between `from` and `to`. Strata, soil over rock, sand by the sea.
---@param depth Varnok.Density
---@param code Varnok.Density
---@param layers {code: integer, from: number?, to: number, material: integer}[]
function ChunkBuffer:fill_layers(depth, code, layers) end

--- Lays `material` on every top surface: `cells` deep (1..9 cells, 1 when
--- left out), only where the optional `take` density is above zero. Grass,
--- snow, moss.
---@param material integer
---@param options {cells: integer?, take: Varnok.Density?}?
function ChunkBuffer:fill_cover(material, options) end

--- Writes the material of the band the density's value falls in: each band
--- `{above, material}` applies above its threshold, the highest matching band
--- winning. One density, many materials.
---@param density Varnok.Density
---@param bands {above: number, material: integer}[]
---@param options {detail: "smooth"|"sampled"|nil}?
function ChunkBuffer:fill_palette(density, bands, options) end

--- Places schematics over the chunk on a jittered grid, deterministically
--- from the world seed: trees, boulders, ruins. Answers the placements that
--- wrote at least one block into this chunk; structures that cross chunk
--- edges are completed by the neighbours' generation.
---@param spec {depth: Varnok.Density?, stand: Varnok.Density?, schematics: Varnok.Schematic[], cell: integer?, chance: number?, salt: integer?, sink: integer?}
---@return integer placements
function ChunkBuffer:scatter(spec) end

--- Fills terraced lakes: fluid up to the `level` density's height, only where
--- `within` is above zero, with `lip` blocks where a terrace would spill.
--- Answers the lip blocks written. A `within` that reads y is refused: it
--- would answer differently at the plane where levels are decided.
---@param spec {level: Varnok.Density, within: Varnok.Density?, fluid: string, lip: integer?}
---@return integer lips
function ChunkBuffer:fill_fluid_terraced(spec) end

--- Writes one whole block at a chunk-local position (0..15 on each axis).
---@param x integer
---@param y integer
---@param z integer
---@param material integer
function ChunkBuffer:set_block(x, y, z, material) end

--- Writes one whole block at a world block position; true when it lies in
--- this chunk (a write outside it is dropped, not an error).
---@param x integer
---@param y integer
---@param z integer
---@param material integer
---@return boolean landed
function ChunkBuffer:set_world(x, y, z, material) end

--- Writes one cell at a world cell position (three cells to a block); true
--- when it lies in this chunk. Expands the buffer to cells.
---@param x integer
---@param y integer
---@param z integer
---@param material integer
---@return boolean landed
function ChunkBuffer:set_subnode_world(x, y, z, material) end

--- Writes one cell: block (bx, by, bz), 0..15, and cell (sx, sy, sz) in it,
--- 0..2. Expands the buffer to cells.
---@param bx integer
---@param by integer
---@param bz integer
---@param sx integer
---@param sy integer
---@param sz integer
---@param material integer
function ChunkBuffer:set_subnode(bx, by, bz, sx, sy, sz, material) end

--- Whether the buffer holds cells (27 a block) rather than whole blocks.
---@return boolean
function ChunkBuffer:is_expanded() end

-- ---------------------------------------------------------------------------
-- Map: a persistent 2D field
-- ---------------------------------------------------------------------------

--- Samples along each edge.
---@return integer
function Map:side() end

--- World blocks per sample.
---@return integer
function Map:scale() end

--- Adds `by` to every sample.
---@param by number
function Map:offset(by) end

--- Multiplies every sample by `by`.
---@param by number
function Map:scale_by(by) end

--- The map's heights over one chunk's columns, for `fill_below_heightmap`.
---@param pos Varnok.ChunkPos
---@return Varnok.Heightmap
function Map:heightmap(pos) end

--- Every sample becomes fractal noise times `options.amplitude`.
---@param options Varnok.NoiseOptions
function Map:noise(options) end

--- Every sample becomes the density's value at its column, on the plane of
--- height `options.y`.
---@param density Varnok.Density
---@param options {y: number?, seed: integer?}?
function Map:fill(density, options) end

--- Bounds every sample to low..high. Fails with "min > max, or either was
--- NaN" when the bounds are crossed.
---@param low number
---@param high number
function Map:clamp(low, high) end

--- One box blur of `radius` samples; smooths coasts and rivers.
---@param radius integer smaller than the side
function Map:blur(radius) end

--- Every sample becomes this sample combined with the other map's: "add",
--- "mul", "min" or "max". The maps must have the same side, and a map cannot
--- be combined with itself (use `scale_by` or `offset`).
---@param other Varnok.Map
---@param how "add"|"mul"|"min"|"max"
function Map:combine(other, how) end

-- ---------------------------------------------------------------------------
-- Density, Stream, Heightmap, Schematic
-- ---------------------------------------------------------------------------

--- The number of operations in the compiled program (at most 4096).
---@return integer
function Density:len() end

--- Bounds of the field over one chunk: `{low, high, all_solid, all_empty}`.
--- A generator can skip a chunk the field cannot touch.
---@param pos Varnok.ChunkPos
---@return {low: number, high: number, all_solid: boolean, all_empty: boolean}
function Density:bounds(pos) end

--- The field's value at one world position. For spot checks and tests, not
--- for loops: a loop over cells is what `fill_density` is for.
---@param x number
---@param y number
---@param z number
---@param seed integer the world seed (`pos.seed` or `game.world_seed`)
---@return number
function Density:at(x, y, z, seed) end

--- A whole number from 0 to bound - 1 (0 when bound is 0).
---@param bound integer
---@return integer
function Stream:below(bound) end

--- A fair coin.
---@return boolean
function Stream:next_bool() end

--- The number of heights: 256.
---@return integer
function Heightmap:len() end

--- The number of block entries (entries, not distinct positions).
---@return integer
function Schematic:len() end
