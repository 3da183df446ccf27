# Every library comes from a Debian package (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Every file compiles with -pthread (as the GLib-based libraries ask in their flags anyway), so that
# all targets agree on _REENTRANT and can share the precompiled headers.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-pthread>)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# Standalone Asio is header-only; C++20 coroutines come with the language standard.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: asio chooses between aligned_alloc/free and operator new/delete
# by a libstdc++ macro that is only defined once some standard header came first, so translation
# units that include asio first would free with one and allocate with the other.
# The definitions apply to every target, those that never include asio too: the precompiled
# headers (cmake/precompiled_headers.cmake) hold asio and serve a target only when its definitions
# are the same.
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio_standalone INTERFACE Threads::Threads)
