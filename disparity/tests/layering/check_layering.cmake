# Builds the probes of tests/layering in the build tree: the one that includes
# headers of its own layer and below must build; each one that includes a
# header of a higher layer (or another layer's private header) must fail
# because the header is not found, not for any other reason. PROBES names
# the list of the other folders' probes (cmake/Layering.cmake).
include(${PROBES})
list(APPEND GOOD ${MORE_GOOD})
list(APPEND BAD ${MORE_BAD})
foreach(target IN LISTS GOOD)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${target} should build:\n${out}")
  endif()
endforeach()
foreach(probe IN LISTS BAD)
  string(REPLACE ":" ";" pair ${probe})
  list(GET pair 0 target)
  list(GET pair 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${target} built, but it includes ${header} from a higher layer")
  endif()
  if(NOT out MATCHES "${header}[^\n]*(No such file|file not found)")
    message(FATAL_ERROR "${target} failed for another reason than a missing ${header}:\n${out}")
  endif()
  message(STATUS "${target}: ${header} is out of reach, as it should be")
endforeach()
