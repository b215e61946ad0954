# osp_export_list(<target> <list file>)
# A shared library exports exactly the names of its list file (one name a line,
# mangled for C++ names, '#' starts a comment): the list becomes the linker's
# version script, so template code that the C++ headers instantiate with default
# visibility stays inside the library, and a test compares the library's
# dynamic symbols with the list (a name that lost its export marker is missing).
function(osp_export_list target list)
  file(STRINGS ${list} lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      string(APPEND names "    ${line};\n")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  file(WRITE ${script} "{\n  global:\n${names}  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  # Every symbol resolved at link time; clang's sanitizer runtimes leave theirs
  # to the program that loads the library, so sanitized clang builds skip it.
  if(NOT (OSP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  # The install check compares the installed library with the same list.
  set_property(TARGET ${target} PROPERTY OSP_EXPORT_LIST ${list})
  if(OSP_BUILD_TESTS)
    add_test(NAME ${target}_exports
      COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_exports.sh $<TARGET_FILE:${target}> ${list})
    set_tests_properties(${target}_exports PROPERTIES ENVIRONMENT "NM=${CMAKE_NM}" TIMEOUT 60)
  endif()
endfunction()
