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
