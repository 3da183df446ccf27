# The self-updater engine, a library of its own so that the shell and its tests link the same code.
# Needs cmake/updater.cmake (included from the top level) for its settings and library targets.
add_library(harbrek_updater STATIC ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_include_directories(harbrek_updater PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(harbrek_updater
  PUBLIC harbrek_error harbrek_update_settings
  PRIVATE harbrek_net harbrek_log harbrek_json PkgConfig::SODIUM)
