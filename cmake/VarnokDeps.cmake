# Every dependency is a Debian package installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(zstd REQUIRED)
find_package(spdlog REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The C++ build of Lua unwinds C++ frames on a Lua error.
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
# X.509 certificates and TLS.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
# QUIC with TLS 1.3: ngtcp2 and its GnuTLS crypto backend.
pkg_check_modules(QUIC REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
# Standalone asio (header-only); slow to compile, so only a few sources include it.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(varnok_asio INTERFACE)
target_include_directories(varnok_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(varnok_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(varnok_asio INTERFACE Threads::Threads)
# PNG reading and writing through libpng's simplified interface, which reads a picture's size
# before it allocates a pixel.
find_package(PNG REQUIRED)
# Command line of the programs (header-only; slow to compile, so only in main.cpp).
find_package(CLI11 REQUIRED)

# The client: window, input and audio device; OpenGL through epoxy; the interface toolkit; models,
# pictures, sounds and fonts; HTTPS for updates.
find_package(SDL2 CONFIG REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
find_package(TinyGLTF CONFIG REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
# Only tests and benchmarks encode Vorbis, to make their own sound files.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
find_package(Freetype REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(CURL REQUIRED)
