# Helpers every component's CMakeLists uses, so that warnings, include roots and
# test labels are the same everywhere.

function(keldorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports these inside the standard library's inlined string and vector code
    # at -O3 (false positives); they stay warnings so an -O3 build still completes.
    target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=stringop-overflow
                                             -Wno-error=stringop-overread -Wno-error=array-bounds)
    # It also reports a std::variant's inactive Value alternative as read uninitialised
    # when the sanitizer build (-O1) inlines Value's move through the variant's storage.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# The roots tests and benchmarks find their fixtures from (testing/source_root.h): one
# generated file holds the absolute paths, so no other object depends on where the
# clone sits and a fresh clone reuses the compiler cache of another.
configure_file(${PROJECT_SOURCE_DIR}/testing/source_root.cc.in
               ${PROJECT_BINARY_DIR}/testing/source_root.cc @ONLY)
add_library(keldorn-source-root STATIC ${PROJECT_BINARY_DIR}/testing/source_root.cc)
target_include_directories(keldorn-source-root PUBLIC ${PROJECT_SOURCE_DIR})
keldorn_warnings(keldorn-source-root)

# keldorn_component(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#                   [TEST_DEPS <targets...>] [EXCLUDE <regex>] [MODULES_ONLY])
#
# One static library per component folder, from every .cc below the folder except
# tests/ folders; headers are included from the repository root
# (#include "keldorn-page/page.h"). Every .cc under a tests/ folder goes into one
# test binary, <name>-tests, whose tests carry the label <name>, so
# `ctest -L <name>` runs that component alone. A component whose folders are built as
# libraries of their own (MODULES_ONLY) is an interface over DEPS, those libraries,
# and only its tests are taken from the folder.
#
# The binary runs as shards (<name>.shard-<i>, gtest's own sharding: every test in
# exactly one shard), one shard per four test files, rather than a process per test:
# starting a sanitizer build of the SQL binary costs about two CPU-seconds, which over
# thousands of tests outweighed the tests themselves. A failing shard's output names
# the failing tests; run one with `<name>-tests --gtest_filter=...`.
function(keldorn_component name)
  cmake_parse_arguments(ARG "MODULES_ONLY" "EXCLUDE" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
    RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(ARG_EXCLUDE AND src MATCHES "${ARG_EXCLUDE}")
      continue()
    endif()
    if(src MATCHES "(^|/)tests/")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(ARG_MODULES_ONLY)
    set(lib_sources "")
  endif()

  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    keldorn_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(KELDORN_BUILD_TESTS AND test_sources)
    set(target ${name}-tests)
    add_executable(${target} ${test_sources})
    target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS} keldorn-source-root
                                            GTest::gmock GTest::gtest_main)
    keldorn_warnings(${target})
    list(LENGTH test_sources file_count)
    math(EXPR shards "(${file_count} + 3) / 4")
    math(EXPR last_shard "${shards} - 1")
    foreach(shard RANGE ${last_shard})
      add_test(NAME ${name}.shard-${shard} COMMAND ${target})
      set_tests_properties(${name}.shard-${shard} PROPERTIES
        LABELS ${name}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  endif()
endfunction()
