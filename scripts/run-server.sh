#!/usr/bin/env bash
# Installs what is needed, builds an optimised `server` and runs it on the world
# in the current directory: `server.toml` (written with the defaults when
# missing), the world in `world/` and mods in `mods/`. Ctrl-C stops it and
# saves the world.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"

build=${VARNOK_RUN_BUILD_DIR:-$repo/build/release}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF > /dev/null
cmake --build "$build" --target server

if [ ! -e server.toml ]; then
  cat > server.toml <<'TOML'
# The Varnok server's configuration. Every key may be left out; these are the
# defaults, but for mods_path: without it the server loads no mods at all.
bind_addr = "0.0.0.0:47811"
world_path = "world"
max_players = 16
view_distance = 8
vertical_view_distance = 12
# Every mod directory inside `mods/` is loaded; list ids in enabled_mods to load fewer.
mods_path = "mods"
TOML
  echo "run-server: wrote server.toml"
fi
mkdir -p mods

exec "$build/server/server" --config server.toml "$@"
