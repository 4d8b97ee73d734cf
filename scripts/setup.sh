#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Varnok needs.
# Idempotent and quick when everything is already present. Run as root (or with sudo).
set -euo pipefail

packages=(
  pkg-config cmake ninja-build g++ ccache
  libsqlite3-dev sqlite3 liblua5.4-dev libzstd-dev zstd libsodium-dev librust-blake3-dev b3sum
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev gnutls-bin libasio-dev
  libspdlog-dev libtomlplusplus-dev nlohmann-json3-dev libcli11-dev libcurl4-gnutls-dev
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl1 libegl-mesa0 libgl1 libglx-mesa0
  libimgui-dev libtinygltf-dev libpng-dev libvorbis-dev libfreetype-dev libharfbuzz-dev fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
