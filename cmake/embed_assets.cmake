# Compiles a folder of files into the program as a brotli-compressed asset table.
#
# harbrek_embed_assets(<target> SOURCE_DIR <dir> FUNCTION <namespace::name> [LOCK_FILE <file>] [DEPENDS <targets...>])
# defines the static library <target> with the function
#   std::span<const shell::Asset> <namespace::name>();
# (declare it where it is used) whose entries are "/" + each file's path below SOURCE_DIR, sorted.
# The files are read when the library is built, so the folder may be produced by another build
# step (DEPENDS). LOCK_FILE is held while the folder is read, for folders that another build may
# be rewriting at the same time.
#
# harbrek_embed_file(<target> SYMBOL <name> FILE <file>) defines the static library <target>
# with the bytes of FILE between the symbols <name> and <name>_end (extern "C").
enable_language(ASM)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)
set(HARBREK_EMBED_ASSETS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_generate.cmake)

function(harbrek_embed_assets target)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;FUNCTION;LOCK_FILE" "DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  # Runs on every build: the folder's file names are only known once it exists. Unchanged
  # files are not compressed again and unchanged outputs are not rewritten.
  add_custom_target(${target}_generate
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${ARG_SOURCE_DIR} -DOUTPUT_DIR=${out_dir}
            -DFUNCTION=${ARG_FUNCTION} -DBROTLI=${BROTLI_EXECUTABLE} -DLOCK_FILE=${ARG_LOCK_FILE}
            -P ${HARBREK_EMBED_ASSETS_SCRIPT}
    BYPRODUCTS ${out_dir}/assets.S ${out_dir}/table.cpp
    COMMENT "Embedding ${ARG_SOURCE_DIR}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${target}_generate ${ARG_DEPENDS})
  endif()
  add_library(${target} STATIC ${out_dir}/assets.S ${out_dir}/table.cpp)
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC harbrek_shell)
endfunction()

function(harbrek_embed_file target)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE" "" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.S)
  file(CONFIGURE OUTPUT ${source} CONTENT
"/* Generated: the bytes of one file, compiled in. */
    .section .rodata
    .balign 16
    .global ${ARG_SYMBOL}
    .global ${ARG_SYMBOL}_end
${ARG_SYMBOL}:
    .incbin \"${ARG_FILE}\"
${ARG_SYMBOL}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${ARG_FILE})
  add_library(${target} STATIC ${source})
endfunction()
