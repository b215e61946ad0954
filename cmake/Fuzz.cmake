# osp_add_fuzz_target(<name> <sources>... [LIBS <libs>...] [RUNS <n>])
#
# A libFuzzer target (LLVMFuzzerTestOneInput) kept in a folder's tests/fuzz/,
# with its seed corpus in tests/fuzz/corpus/<name>/ (in the repository).
# - In the fuzz preset (OSP_FUZZ, clang with ASan and UBSan) it is a libFuzzer
#   program, and a CTest test (label "fuzz") runs it with a fixed seed for a
#   fixed number of runs on top of its seeds. scripts/fuzz.sh runs it at length.
# - In the other builds with tests it is linked to testing/fuzz_replay_main.cpp,
#   and a test replays the seed corpus through it, so that the developer and
#   ARM builds check every seed under their own sanitizers and target.
# Call it outside any OSP_BUILD_TESTS guard: it decides for itself.
set(OSP_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../testing)

function(osp_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "RUNS" "LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${seeds}")
  endif()
  if(OSP_FUZZ)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_${name}
      COMMAND bash ${OSP_FUZZ_DIR}/run_fuzz_target.sh $<TARGET_FILE:${name}> ${seeds}
        ${CMAKE_BINARY_DIR}/fuzz-artifacts -seed=1 -runs=${ARG_RUNS})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
    set_property(GLOBAL APPEND PROPERTY OSP_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY OSP_FUZZ_MANIFEST "${name} $<TARGET_FILE:${name}> ${seeds}")
  elseif(OSP_BUILD_TESTS)
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${OSP_FUZZ_DIR}/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    add_test(NAME fuzz_replay_${name} COMMAND ${name} ${seeds})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

# Called once at the end of the top-level list: a target that builds every fuzz
# program, and the list scripts/fuzz.sh reads (name, program, seed folder).
function(osp_finish_fuzz_targets)
  if(NOT OSP_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY OSP_FUZZ_TARGETS)
  get_property(manifest GLOBAL PROPERTY OSP_FUZZ_MANIFEST)
  add_custom_target(fuzz_targets DEPENDS ${targets})
  list(JOIN manifest "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
endfunction()
