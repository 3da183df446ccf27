# Precompiled headers: the heavy third-party and standard headers parsed once per build instead of
# once per translation unit.
#
# Nearly every file here includes asio (through the runtime's task type) and nlohmann json, and
# the tests gtest: parsing them is a third of a unity batch's compile. Two holder targets compile
# them once, one with the program's flags and one with the flags of test code
# (harbrek_test_code), and every other C++ target of the build reuses the matching one. A header
# missing from a file's own includes can hide behind them: -DHARBREK_PRECOMPILED_HEADERS=OFF
# builds without (together with -DHARBREK_UNITY_BUILD=OFF, every file then stands alone).
include_guard(GLOBAL)

option(HARBREK_PRECOMPILED_HEADERS "Compile the heavy third-party headers once and reuse them in every target" ON)

set(harbrek_pch_headers
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <expected>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector>
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/bind_cancellation_slot.hpp>
  <asio/cancellation_signal.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/dispatch.hpp>
  <asio/experimental/as_tuple.hpp> <asio/experimental/awaitable_operators.hpp>
  <asio/experimental/concurrent_channel.hpp> <asio/post.hpp> <asio/steady_timer.hpp>
  <asio/strand.hpp> <asio/this_coro.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>
  <nlohmann/json.hpp>)
set(harbrek_pch_test_headers <gtest/gtest.h> <gmock/gmock.h>)

if(HARBREK_PRECOMPILED_HEADERS AND CCACHE_PROGRAM)
  # ccache caches a compile that uses a precompiled header only when the compiler reads it through
  # the preprocessor's output and the header's own time stamps are not held against it.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
endif()

# harbrek_pch_holder(<target> <headers...>): an object library that only compiles the headers.
function(harbrek_pch_holder target)
  set(anchor ${CMAKE_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Compiles ${target}'s precompiled header.\n")
  add_library(${target} OBJECT ${anchor})
  target_link_libraries(${target} PRIVATE asio_standalone nlohmann_json::nlohmann_json)
  list(TRANSFORM ARGN REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>" OUTPUT_VARIABLE headers)
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# harbrek_precompile_headers(): gives every C++ target of the build its holder's header (CMake
# adds -Winvalid-pch, an error under -Werror: a target whose flags differ from its holder's would
# otherwise parse the headers again without a word). Called
# once every target exists; test code is recognised by the HARBREK_TEST_CODE property that
# harbrek_test_code sets.
function(harbrek_precompile_headers)
  if(NOT HARBREK_PRECOMPILED_HEADERS)
    return()
  endif()
  harbrek_collect_targets(${CMAKE_SOURCE_DIR} targets)
  harbrek_pch_holder(harbrek_pch ${harbrek_pch_headers})
  if(COMMAND harbrek_test_code)
    find_package(GTest REQUIRED)
    harbrek_pch_holder(harbrek_pch_test ${harbrek_pch_headers} ${harbrek_pch_test_headers})
    target_link_libraries(harbrek_pch_test PRIVATE GTest::gtest GTest::gmock)
    harbrek_test_code(harbrek_pch_test)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(test_code ${target} HARBREK_TEST_CODE)
    if(test_code)
      target_precompile_headers(${target} REUSE_FROM harbrek_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM harbrek_pch)
    endif()
  endforeach()
endfunction()
