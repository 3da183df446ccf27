# The link graph of this project's own libraries.
#
# CMake accepts a cycle between static libraries (it repeats them on the link line), so a library
# that links one above it would still build and the layering (README.md, "Layout") would be gone
# without a word. harbrek_check_link_graph() fails the configure instead, naming the cycle.
include_guard(GLOBAL)

# harbrek_collect_targets(<directory> <out-var>): the targets of a folder and its subfolders.
function(harbrek_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    harbrek_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Depth first from `target`; `path` holds the libraries from the start of the walk to it.
function(harbrek_link_graph_visit target path)
  if(target IN_LIST path)
    list(APPEND path ${target})
    list(FIND path ${target} first)
    list(SUBLIST path ${first} -1 cycle)
    list(JOIN cycle " -> " cycle_text)
    message(FATAL_ERROR "The link lines form a cycle: ${cycle_text}. Move the shared piece down or "
                        "pass an interface in; see README.md, \"Layout\".")
  endif()
  get_property(checked GLOBAL PROPERTY HARBREK_LINK_CHECKED_${target})
  if(checked)
    return()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links)
    list(APPEND path ${target})
    foreach(link IN LISTS links)
      if(link MATCHES "^harbrek_" AND TARGET ${link})
        harbrek_link_graph_visit(${link} "${path}")
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY HARBREK_LINK_CHECKED_${target} TRUE)
endfunction()

# harbrek_check_link_graph(): called once every target of the project exists.
function(harbrek_check_link_graph)
  harbrek_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    harbrek_link_graph_visit(${target} "")
  endforeach()
endfunction()
