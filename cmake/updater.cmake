# Self-updater build settings (release manifest URL, signing key, extra CA) and the libraries it needs.
#
# The settings are compiled into the generated header "shell/update_build_settings.h", which the
# target harbrek_update_settings puts on the include path (harbrek_updater links it publicly).
include_guard(GLOBAL)

# GLOBAL: the tests link it too, wherever this file was included from.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)

set(HARBREK_UPDATE_ENDPOINT "https://releases.harbrekterminal.com/latest.json"
  CACHE STRING "URL of the release manifest (https only)")
# Base64 of keys/update.pub, the project's minisign public key; its secret key never enters the repository.
set(HARBREK_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjIxN0MwREY3MjY5MzE3RApSV1I5TVdseTM4QVg4cXh5cDVWbFFzaUZ4dTZITEhZRkhDeHV6THpwejJJWlJzYkZobmtVUm40UAo="
  CACHE STRING "Base64 of the minisign public key file that verifies update packages")
set(HARBREK_UPDATE_CA_FILE ""
  CACHE FILEPATH "PEM file of certificate authorities trusted for updates besides the system's (empty: none)")

if(NOT HARBREK_UPDATE_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "HARBREK_UPDATE_ENDPOINT must be an https URL: ${HARBREK_UPDATE_ENDPOINT}")
endif()
if(NOT HARBREK_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "HARBREK_UPDATE_PUBKEY must be the Base64 text of a minisign public key file")
endif()
if(HARBREK_UPDATE_CA_FILE MATCHES "\\)harbrek\"")
  message(FATAL_ERROR "HARBREK_UPDATE_CA_FILE cannot contain the text )harbrek\"")
endif()

set(HARBREK_UPDATE_SETTINGS_DIR ${CMAKE_BINARY_DIR}/generated/update_settings)
file(CONFIGURE OUTPUT ${HARBREK_UPDATE_SETTINGS_DIR}/shell/update_build_settings.h @ONLY CONTENT
[=[// The self-updater's settings chosen when this program was built (written by cmake/updater.cmake).
#pragma once

#include <string_view>

namespace shell::updater::build {

inline constexpr std::string_view endpoint = R"harbrek(@HARBREK_UPDATE_ENDPOINT@)harbrek";
inline constexpr std::string_view public_key_base64 = R"harbrek(@HARBREK_UPDATE_PUBKEY@)harbrek";
inline constexpr std::string_view extra_ca_file = R"harbrek(@HARBREK_UPDATE_CA_FILE@)harbrek";

} // namespace shell::updater::build
]=])

add_library(harbrek_update_settings INTERFACE)
target_include_directories(harbrek_update_settings INTERFACE ${HARBREK_UPDATE_SETTINGS_DIR})
