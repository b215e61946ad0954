# Install rules of the deliverables, in the usual lib/, bin/, include/ layout.
#
# osp_install_deliverable(<target> [JNI] [HEADERS <folder>...])
#   Call it beside the deliverable's target. Installs the shared object,
#   module or program under its own file name (component "deliverables") and
#   the headers (*.h) of each HEADERS folder into include/ (a folder relative
#   to the calling list's folder, or absolute). A shared library must have an
#   export list (osp_export_list): the install check compares the installed
#   library's dynamic symbols with it. Add the installed file to
#   testing/install/deliverables.txt as well. A HEADERS folder of what the
#   exported headers include (the image descriptor, the camera host's record
#   layouts) is installed with each deliverable that needs it, so that a
#   deliverables-only install compiles. JNI: the exported headers include
#   <jni.h>, so the package's target carries the JDK's include folders; it is
#   a component of the package, imported (and the JDK looked for with FindJNI)
#   only when a consumer asks for it, so the other targets need no JDK.
#
# osp_finish_install()
#   Called once at the end of the top-level list. Installs the stand-in shared
#   libraries the deliverables load at run time on the host (found through
#   their link libraries) into the component "host-stand-ins", so that a
#   target image, which installs only "deliverables", never carries them;
#   writes the CMake package (find_package(osp_native CONFIG): one imported
#   target osp_native::<target> per deliverable, those marked JNI only when
#   named in COMPONENTS) and a pkg-config file per shared library, both
#   relocatable; lists what an install must hold for the install tests; adds
#   the target "deliverables", which builds all that an install holds and
#   nothing else (the install check needs no more).
#
# Installed libraries find each other, and the stand-ins beside them, through
# a run path of $ORIGIN, so a prefix works wherever it is moved. A stand-in
# keeps the run path it sets itself after $ORIGIN: the runtime's names the
# Java VM's library folder, outside the prefix.

get_filename_component(OSP_INSTALL_DIR ${CMAKE_CURRENT_LIST_DIR}/../testing/install ABSOLUTE)

function(osp_install_deliverable target)
  cmake_parse_arguments(ARG "JNI" "" "HEADERS" ${ARGN})
  if(ARG_JNI)
    set_property(TARGET ${target} PROPERTY OSP_INSTALL_JNI ON)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    message(FATAL_ERROR "osp_install_deliverable(${target}): a ${type} is not a deliverable")
  endif()
  if(type STREQUAL "EXECUTABLE")
    set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN/../lib")
  else()
    set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS ${target}
    RUNTIME DESTINATION bin COMPONENT deliverables
    LIBRARY DESTINATION lib COMPONENT deliverables)

  set(headers "")
  foreach(folder IN LISTS ARG_HEADERS)
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
    if(NOT found)
      message(FATAL_ERROR "osp_install_deliverable(${target}): no header in ${folder}")
    endif()
    install(DIRECTORY ${folder}/ DESTINATION include COMPONENT deliverables
      FILES_MATCHING PATTERN "*.h")
    list(APPEND headers ${found})
  endforeach()

  set_property(GLOBAL APPEND PROPERTY OSP_DELIVERABLES ${target})
  set_property(GLOBAL APPEND PROPERTY OSP_INSTALLED_HEADERS ${headers})
endfunction()

# The shared libraries of this build that <target> loads at run time, other
# than deliverables: every library reached through link libraries, object and
# static libraries looked through.
function(_osp_stand_ins_of target deliverables out)
  set(queue ${target})
  set(seen ${target})
  set(found "")
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}" OR item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(type ${item} TYPE)
      if(type MATCHES "^(SHARED|MODULE)_LIBRARY$" AND NOT item IN_LIST deliverables)
        list(APPEND found ${item})
      endif()
      list(APPEND queue ${item})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(osp_finish_install)
  set(package ${PROJECT_NAME})
  set(package_dir lib/cmake/${package})
  set(generated ${CMAKE_BINARY_DIR}/install)
  get_property(deliverables GLOBAL PROPERTY OSP_DELIVERABLES)
  get_property(headers GLOBAL PROPERTY OSP_INSTALLED_HEADERS)

  # What an install must hold, one file a line: kind, component, path below
  # the prefix and, for a deliverable library, its export list.
  set(manifest "")
  set(stand_ins "")
  set(targets_file "")
  set(jni_targets_file "")
  set(jni_components "")
  foreach(target IN LISTS deliverables)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(path bin/$<TARGET_FILE_NAME:${target}>)
      set(add "add_executable(${package}::${target} IMPORTED)")
      list(APPEND manifest "binary deliverables ${path}")
    else()
      set(path lib/$<TARGET_FILE_NAME:${target}>)
      string(REPLACE "_LIBRARY" "" kind ${type})
      set(add "add_library(${package}::${target} ${kind} IMPORTED)")
      get_target_property(exports ${target} OSP_EXPORT_LIST)
      if(NOT exports)
        message(FATAL_ERROR "deliverable ${target} has no export list (osp_export_list)")
      endif()
      list(APPEND manifest "binary deliverables ${path} ${exports}")
    endif()
    string(CONCAT target_file
      "if(NOT TARGET ${package}::${target})\n"
      "  ${add}\n"
      "  set_target_properties(${package}::${target} PROPERTIES\n"
      "    IMPORTED_LOCATION \"\${_${package}_prefix}/${path}\"")
    if(type STREQUAL "SHARED_LIBRARY")
      string(APPEND target_file "\n    IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${target}>\"")
    endif()
    get_target_property(jni ${target} OSP_INSTALL_JNI)
    if(jni)
      string(APPEND target_file "\n    INTERFACE_INCLUDE_DIRECTORIES \"\${_${package}_prefix}/include;\${JNI_INCLUDE_DIRS}\"")
    elseif(NOT type STREQUAL "EXECUTABLE")
      string(APPEND target_file "\n    INTERFACE_INCLUDE_DIRECTORIES \"\${_${package}_prefix}/include\"")
    endif()
    string(APPEND target_file ")\nendif()\n")
    if(jni)
      # Imported only when asked for, once the JDK is found.
      string(STRIP "${target_file}" target_file)
      string(REPLACE "\n" "\n      " target_file "${target_file}")
      string(APPEND jni_targets_file
        "    if(${target} IN_LIST _${package}_jni_wanted)\n"
        "      ${target_file}\n"
        "      set(${package}_${target}_FOUND TRUE)\n"
        "    endif()\n")
      list(APPEND jni_components ${target})
    else()
      string(APPEND targets_file "${target_file}")
    endif()

    if(type STREQUAL "SHARED_LIBRARY")
      set(pc ${generated}/$<TARGET_FILE_BASE_NAME:${target}>.pc)
      file(GENERATE OUTPUT ${pc} CONTENT
"prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $<TARGET_FILE_BASE_NAME:${target}>
Description: $<TARGET_FILE_NAME:${target}> of ${package}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:${target}>
Cflags: -I\${includedir}
")
      install(FILES ${pc} DESTINATION lib/pkgconfig COMPONENT deliverables)
      list(APPEND manifest "package deliverables lib/pkgconfig/$<TARGET_FILE_BASE_NAME:${target}>.pc")
    endif()

    _osp_stand_ins_of(${target} "${deliverables}" needed)
    list(APPEND stand_ins ${needed})
  endforeach()

  list(REMOVE_DUPLICATES stand_ins)
  add_custom_target(deliverables DEPENDS ${deliverables} ${stand_ins})
  foreach(target IN LISTS stand_ins)
    get_target_property(own ${target} INSTALL_RPATH)
    if(NOT own)
      set(own "")
    endif()
    set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN" ${own})
    install(TARGETS ${target} LIBRARY DESTINATION lib COMPONENT host-stand-ins)
    list(APPEND manifest "binary host-stand-ins lib/$<TARGET_FILE_NAME:${target}>")
  endforeach()
  list(REMOVE_DUPLICATES headers)
  foreach(header IN LISTS headers)
    list(APPEND manifest "header deliverables include/${header}")
  endforeach()

  # The package: its targets, found from where the file lies. A target whose
  # headers include <jni.h> is a component: a consumer that does not name it
  # never makes CMake look for a JDK.
  string(CONFIGURE [=[
# The installed deliverables of @package@: one imported target
# @package@::<name> per deliverable, with the installed include folder. Every
# path is found from where this file lies, so the prefix may be moved.
# The targets whose headers include <jni.h> (@jni_components@) are
# imported only when named as components, for example
#   find_package(@package@ CONFIG REQUIRED COMPONENTS fp_pq_fpcmd)
# which then finds the JDK with FindJNI (set JAVA_HOME where it is not found);
# the other targets need no JDK.
get_filename_component(_@package@_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
@targets_file@
set(_@package@_jni_components @jni_components@)
set(_@package@_jni_wanted "")
foreach(_@package@_component IN LISTS @package@_FIND_COMPONENTS)
  set(@package@_${_@package@_component}_FOUND FALSE)
  if(_@package@_component IN_LIST _@package@_jni_components)
    list(APPEND _@package@_jni_wanted ${_@package@_component})
  elseif(TARGET @package@::${_@package@_component})
    set(@package@_${_@package@_component}_FOUND TRUE)
  endif()
endforeach()
if(_@package@_jni_wanted)
  if(@package@_FIND_QUIETLY)
    find_package(JNI QUIET)
  else()
    find_package(JNI)
  endif()
  if(JNI_FOUND)
@jni_targets_file@  endif()
endif()
foreach(_@package@_component IN LISTS @package@_FIND_COMPONENTS)
  if(@package@_FIND_REQUIRED_${_@package@_component} AND NOT @package@_${_@package@_component}_FOUND)
    set(@package@_FOUND FALSE)
    if(_@package@_component IN_LIST _@package@_jni_components)
      set(@package@_NOT_FOUND_MESSAGE
        "its component ${_@package@_component} needs the JDK, which FindJNI did not find (set JAVA_HOME)")
    else()
      set(@package@_NOT_FOUND_MESSAGE "it has no component ${_@package@_component}")
    endif()
  endif()
endforeach()
unset(_@package@_component)
unset(_@package@_jni_components)
unset(_@package@_jni_wanted)
unset(_@package@_prefix)
]=] config @ONLY)
  file(GENERATE OUTPUT ${generated}/${package}Config.cmake CONTENT "${config}")
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${generated}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${generated}/${package}Config.cmake ${generated}/${package}ConfigVersion.cmake
    DESTINATION ${package_dir} COMPONENT deliverables)
  list(APPEND manifest "package deliverables ${package_dir}/${package}Config.cmake"
    "package deliverables ${package_dir}/${package}ConfigVersion.cmake")

  list(JOIN manifest "\n" content)
  file(GENERATE OUTPUT ${generated}/expected.txt CONTENT "${content}\n")

  if(OSP_BUILD_TESTS)
    # Install into a temporary prefix, moved once, and compare it with the
    # list above, the checked-in deliverables and the export lists; install
    # the deliverables alone too and compile each of their headers on its own
    # with this build's compiler; on the host also load every installed file
    # and build and run outside consumers against it.
    set(flags ${CMAKE_CXX_FLAGS})
    if(OSP_SANITIZE)
      string(APPEND flags " -fsanitize=${OSP_SANITIZE} -fno-sanitize-recover=all")
    endif()
    string(STRIP "${flags}" flags)
    get_filename_component(jvm_dir ${OSP_JVM_LIBRARY} DIRECTORY)
    set(check bash ${OSP_INSTALL_DIR}/check_install.sh
      --build ${CMAKE_BINARY_DIR} --expected ${generated}/expected.txt
      --deliverables ${OSP_INSTALL_DIR}/deliverables.txt --nm ${CMAKE_NM}
      --cxx ${CMAKE_CXX_COMPILER} --jvm-dir ${jvm_dir})
    if(flags)
      list(APPEND check --cxx-flags "${flags}")
    endif()
    if(NOT CMAKE_CROSSCOMPILING)
      list(APPEND check --consumer ${OSP_INSTALL_DIR}/consumer
        --bridge-consumer ${OSP_INSTALL_DIR}/bridge_consumer --generator ${CMAKE_GENERATOR})
    endif()
    add_test(NAME install_check COMMAND ${check})
    set_tests_properties(install_check PROPERTIES TIMEOUT 600)
  endif()
endfunction()
