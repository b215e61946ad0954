# Finds the OpenCV 4 modules of the system's -dev packages (which ship no CMake
# package of their own unless the whole library is installed) and makes an
# imported target opencv::<module> for each component found.
#
# For the armhf cross build only some modules' -dev packages can be installed
# beside the host's (the image codecs pull in libraries that exist for one
# architecture at a time): the others are linked by their run-time name, with
# the architecture-independent headers of the host's -dev packages.
find_path(OpenCVModules_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(OpenCVModules_LIBRARIES "")
foreach(module IN LISTS OpenCVModules_FIND_COMPONENTS)
  find_library(OpenCVModules_${module}_LIBRARY NAMES opencv_${module} libopencv_${module}.so.406)
  if(OpenCVModules_${module}_LIBRARY AND OpenCVModules_INCLUDE_DIR)
    set(OpenCVModules_${module}_FOUND TRUE)
    if(NOT TARGET opencv::${module})
      add_library(opencv::${module} SHARED IMPORTED)
      set_target_properties(opencv::${module} PROPERTIES
        IMPORTED_LOCATION "${OpenCVModules_${module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCVModules_INCLUDE_DIR}")
      # Mark the headers as system headers so their warnings stay out of ours.
      set_property(TARGET opencv::${module} PROPERTY
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${OpenCVModules_INCLUDE_DIR}")
    endif()
    list(APPEND OpenCVModules_LIBRARIES opencv::${module})
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVModules
  REQUIRED_VARS OpenCVModules_INCLUDE_DIR
  HANDLE_COMPONENTS)
mark_as_advanced(OpenCVModules_INCLUDE_DIR)
