# Build-wide checks: warnings are errors in our own targets, and the sanitizer builds of the
# unit tests (scripts/run-tests configures them in build-asan and build-tsan).
#
#   -DCORVESSA_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DCORVESSA_SANITIZE=thread              ThreadSanitizer
#
# A sanitizer build instruments every target of the tree and compiles for speed of the build:
# it exists to run tests, not to ship. Measured with GCC 12 on our sources, an instrumented -O0
# compile takes about 55% of the time of an -O1 one, and the tests still run in seconds; line
# tables (-g1) keep file and line in the reports.

# Our own targets only: third-party headers come in through imported targets, whose include
# directories CMake passes as system directories, so their warnings never reach -Werror.
set(CORVESSA_WARNINGS -Wall -Wextra -Werror)

set(CORVESSA_SANITIZE "" CACHE STRING "Sanitizers for a test build (address,undefined or thread)")
if(CORVESSA_SANITIZE)
  if(NOT CORVESSA_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
    message(FATAL_ERROR "CORVESSA_SANITIZE: expected address,undefined or thread, got ${CORVESSA_SANITIZE}")
  endif()
  # The main build is the warning gate. GCC's flow-based warnings change with the optimisation
  # level and the instrumentation (false positives under -fsanitize are common), so here they
  # are reported but do not stop the build.
  set(CORVESSA_WARNINGS -Wall -Wextra)
  # Replaces the build type's optimisation and debug flags.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(CMAKE_CXX_FLAGS_${build_type} "")
  set(CMAKE_C_FLAGS_${build_type} "")
  add_compile_options(-O0 -g1 -fno-omit-frame-pointer -fsanitize=${CORVESSA_SANITIZE})
  if(CORVESSA_SANITIZE MATCHES "undefined")
    # A finding fails the test that made it instead of scrolling past in the output.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${CORVESSA_SANITIZE})
endif()

# A build that runs only some of the unit tests compiles only their files (a regular expression
# over the paths under tests/unit; scripts/run-sanitizers names the concurrency tests' files).
set(CORVESSA_TEST_FILES "" CACHE STRING "Only the unit-test files matching this expression")
if(CORVESSA_TEST_FILES)
  function(corvessa_select_test_files)
    if(TARGET corvessa_tests)
      get_target_property(sources corvessa_tests SOURCES)
      list(FILTER sources INCLUDE REGEX "${CORVESSA_TEST_FILES}")
      set_target_properties(corvessa_tests PROPERTIES SOURCES "${sources}")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvessa_select_test_files)
endif()

# Compile cost. Measured per translation unit with GCC 12: full debug information (-g) is about
# 30% of the time of an optimised compile, and test code spends most of its time in the
# optimiser for code nobody needs fast. So outside the sanitizer builds:
#   - the default build type (RelWithDebInfo) keeps -O2 but carries line tables only (-g1):
#     backtraces and profiles still name functions, files and lines. A Debug build is unchanged;
#   - in the optimised build types the tests, the stand-in services and the tools the tests run
#     compile with -Og, the level meant for code that is debugged rather than shipped. The app
#     and the benchmarks keep -O2.
if(NOT CORVESSA_SANITIZE)
  foreach(config RELWITHDEBINFO)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_${config}}")
  endforeach()
  function(corvessa_test_code_flags)
    foreach(target corvessa_tests corvessa_contract_probe corvessa_logcat corvessa_firstframe
                   testbed_core_tests panel_standin_tests corvessa_panel_standin corvessa-panel mihomo)
      if(TARGET ${target})
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
      endif()
    endforeach()
  endfunction()
  # The targets are defined further on, some in other directories.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvessa_test_code_flags)
endif()
