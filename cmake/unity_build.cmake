# Unity builds: several .cpp files of a target compiled as one translation unit.
#
# Most of a compile here is not our code: it is parsing nlohmann json, asio and the standard
# library, instantiating the same templates (json conversions, asio coroutine frames, std::function)
# and generating code for them again in every file. Compiled together, a batch of files pays for
# that once. The catch: the files of one batch share one scope, so names in their anonymous
# namespaces (helpers, constants such as log_target) must differ between files of one target.
# When a file cannot follow that, leave it out of the batches:
#   set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
#
# -DHARBREK_UNITY_BUILD=OFF compiles one file per translation unit again: a slower full build,
# but touching one file then rebuilds only that file. Adding a file shifts the batches of the
# files after it, so two files that never met may meet later: -DHARBREK_UNITY_BATCH_SIZE=0 puts
# every file of a target in one unit, a build that shows every such clash at once.
include_guard(GLOBAL)

option(HARBREK_UNITY_BUILD "Compile several source files of a target as one translation unit" ON)
# Eight files per unit keep a change to one file to a recompile of its batch. A whole build pays
# the shared template work once per unit, and on two cores that is most of it: the test run
# (scripts/test.sh) builds every target as one unit (0), a quarter less time than batches of eight
# (the largest test program's objects, one core: 68 s against 153-178 s).
set(HARBREK_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity translation unit (0: all files of a target)")

# Every target created after this point is built so.
set(CMAKE_UNITY_BUILD ${HARBREK_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${HARBREK_UNITY_BATCH_SIZE})
if(HARBREK_UNITY_BUILD)
  # gcc takes a .cpp #included into its batch for a header and then warns about every template
  # instantiated with a type of its own anonymous namespace (coroutine frames of lambdas too),
  # which is a fault only in a header that several files include.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
