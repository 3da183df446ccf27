# The self-updater engine, a library of its own so that the shell and its tests link the same code.
# Needs cmake/updater.cmake (included from the top level) for its settings and library targets.
# What it reads of the manifest and the signature is a library below it, without the network.
add_library(harbrek_update_formats STATIC ${CMAKE_CURRENT_LIST_DIR}/update_formats.cpp)
target_include_directories(harbrek_update_formats PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(harbrek_update_formats
  PUBLIC harbrek_error
  PRIVATE harbrek_log harbrek_json PkgConfig::SODIUM)

add_library(harbrek_updater STATIC ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_include_directories(harbrek_updater PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(harbrek_updater
  PUBLIC harbrek_update_formats harbrek_error harbrek_update_settings
  PRIVATE harbrek_net harbrek_log)
