# Compresses every file below SOURCE_DIR with brotli and writes OUTPUT_DIR/assets.S (the stored
# bytes, one .incbin each) and OUTPUT_DIR/table.cpp (the shell::Asset table returned by FUNCTION).
# Inputs: SOURCE_DIR, OUTPUT_DIR, FUNCTION (namespace::name), BROTLI, LOCK_FILE (may be empty).
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "${SOURCE_DIR} does not exist: build the page first (npm run build in ui/)")
endif()
if(LOCK_FILE)
  file(LOCK "${LOCK_FILE}" GUARD PROCESS TIMEOUT 900)
endif()

string(FIND "${FUNCTION}" "::" split REVERSE)
if(split EQUAL -1)
  message(FATAL_ERROR "FUNCTION must be namespace::name, got ${FUNCTION}")
endif()
string(SUBSTRING "${FUNCTION}" 0 ${split} namespace)
math(EXPR name_start "${split} + 2")
string(SUBSTRING "${FUNCTION}" ${name_start} -1 function_name)
string(MAKE_C_IDENTIFIER "harbrek_${FUNCTION}" symbol_prefix)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT files)
list(LENGTH files file_count)
if(file_count EQUAL 0)
  message(FATAL_ERROR "${SOURCE_DIR} holds no files")
endif()

set(compressed_dir "${OUTPUT_DIR}/compressed")
file(MAKE_DIRECTORY "${compressed_dir}")
set(assembly "/* Generated from ${SOURCE_DIR} at build time; do not edit. */\n    .section .rodata\n")
set(declarations "")
set(entries "")
set(index 0)
foreach(relative ${files})
  set(source "${SOURCE_DIR}/${relative}")
  set(stored "${compressed_dir}/${index}.br")
  # The source's digest decides whether to compress again; it also goes into the assembly text,
  # so a changed file changes the generated source and the object is rebuilt.
  file(SHA256 "${source}" digest)
  set(recorded "")
  if(EXISTS "${stored}.sha256")
    file(READ "${stored}.sha256" recorded)
  endif()
  if(NOT EXISTS "${stored}" OR NOT recorded STREQUAL digest)
    execute_process(COMMAND "${BROTLI}" --force --best "--output=${stored}" "${source}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "brotli failed on ${source}")
    endif()
    file(WRITE "${stored}.sha256" "${digest}")
  endif()
  file(SIZE "${source}" decoded_size)
  file(SIZE "${stored}" stored_size)
  set(symbol "${symbol_prefix}_${index}")
  string(APPEND assembly "/* /${relative} ${digest} */\n    .balign 16\n    .global ${symbol}\n${symbol}:\n    .incbin \"${stored}\"\n")
  string(APPEND declarations "extern \"C\" const unsigned char ${symbol}[];\n")
  string(APPEND entries "        {\"/${relative}\", {${symbol}, ${stored_size}}, ${decoded_size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND assembly "    .section .note.GNU-stack,\"\",@progbits\n")

set(table "// Generated from ${SOURCE_DIR} at build time; do not edit.
#include <span>

#include \"shell/assets.h\"

${declarations}
namespace ${namespace} {

std::span<const shell::Asset> ${function_name}() {
    static const shell::Asset table[] = {
${entries}    };
    return table;
}

} // namespace ${namespace}
")

foreach(output assets.S table.cpp)
  if(output STREQUAL "assets.S")
    file(WRITE "${OUTPUT_DIR}/${output}.tmp" "${assembly}")
  else()
    file(WRITE "${OUTPUT_DIR}/${output}.tmp" "${table}")
  endif()
  file(COPY_FILE "${OUTPUT_DIR}/${output}.tmp" "${OUTPUT_DIR}/${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT_DIR}/${output}.tmp")
endforeach()
