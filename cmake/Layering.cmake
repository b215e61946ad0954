# Include probes of the layers, built by the test
# Layering.AnUpwardIncludeDoesNotBuild.
#
# osp_layering_probe(<name> LINKS <target>... SEES <header>...)
#   A probe that includes each header with the include folders of the linked
#   targets: it must build.
# osp_layering_probe(<name> LINKS <target>... OUT_OF_REACH <header>)
#   A probe that includes one header of a higher layer (or another folder's
#   private one): it must fail because that header is not found.
#
# Each probe is an object library outside the default build. osp_finish_layering()
# writes every probe to a list the test reads.
function(osp_layering_probe name)
  cmake_parse_arguments(ARG "" "OUT_OF_REACH" "LINKS;SEES" ${ARGN})
  if(NOT OSP_BUILD_TESTS)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/layering/${name}.cpp)
  set(content "")
  foreach(header IN LISTS ARG_SEES ARG_OUT_OF_REACH)
    string(APPEND content "#include \"${header}\"\n")
  endforeach()
  file(GENERATE OUTPUT ${source} CONTENT "${content}")
  add_library(layering_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(layering_${name} PRIVATE ${ARG_LINKS})
  if(ARG_OUT_OF_REACH)
    set_property(GLOBAL APPEND PROPERTY OSP_LAYERING_BAD layering_${name}:${ARG_OUT_OF_REACH})
  else()
    set_property(GLOBAL APPEND PROPERTY OSP_LAYERING_GOOD layering_${name})
  endif()
endfunction()

function(osp_finish_layering)
  get_property(good GLOBAL PROPERTY OSP_LAYERING_GOOD)
  get_property(bad GLOBAL PROPERTY OSP_LAYERING_BAD)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layering/probes.cmake
    CONTENT "set(MORE_GOOD \"${good}\")\nset(MORE_BAD \"${bad}\")\n")
endfunction()
