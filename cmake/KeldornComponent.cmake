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

set(KELDORN_TEST_BATCH 16 CACHE STRING
    "Test files compiled together as one translation unit (1 compiles each alone)")
set(KELDORN_SOURCE_BATCH 16 CACHE STRING
    "Library files compiled together as one translation unit (1 compiles each alone)")
include(${CMAKE_CURRENT_LIST_DIR}/UnbatchedTests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/UnbatchedSources.cmake)

# Source properties that give a file flags of its own, which a batch cannot keep.
set(KELDORN_OWN_FLAG_PROPERTIES COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
    INCLUDE_DIRECTORIES)

# keldorn_batches(<out_var> <batch size> <sources...>)
#
# Sets <out_var> to what a target compiles in place of <sources>: each folder's files,
# sorted, in batches of <batch size>, one generated source including a batch's files.
# Parsing the standard library, fmt and the engine's headers is most of a small file's
# compile, so a batch costs little more than its largest file compiled alone. A batch
# includes its files by their paths from the repository root, so the generated source
# and its object are the same in every clone and hit the compiler cache of another,
# and a diagnostic names the file and line it is about. Files in
# KELDORN_UNBATCHED_TESTS or KELDORN_UNBATCHED_SOURCES, and files that already carry
# flags of their own (KELDORN_OWN_FLAG_PROPERTIES), compile alone; each leaves a gap in
# its batch, so excluding one does not move the others into new batches. Sources are
# taken relative to the current source folder (absolute paths below it are accepted).
#
# The files of a batch share one translation unit: two of them must not define one
# file-scope name (an anonymous-namespace or static helper, a constant, a file-local
# type) two ways. Give such a helper a name of its own file, or move one that several
# files spell alike into a header they share.
function(keldorn_batches out_var batch_size)
  set(sources "")
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE "${src}")
      file(RELATIVE_PATH src ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    endif()
    list(APPEND sources ${src})
  endforeach()
  if(batch_size LESS_EQUAL 1)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  # Test batches keep the folder and the first line they always had, so their objects
  # stay in every compiler cache that holds them.
  if(sources MATCHES "(^|;|/)tests/")
    set(kind test_batches)
    set(what "test files")
  else()
    set(kind batches)
    set(what "files")
  endif()
  file(RELATIVE_PATH component_dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  # A file at the component's root is in folder "." (a CMake list cannot hold "").
  set(folders "")
  foreach(src IN LISTS sources)
    get_filename_component(folder ${src} DIRECTORY)
    if(folder STREQUAL "")
      set(folder .)
    endif()
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)

  set(result "")
  set(batched "")
  foreach(folder IN LISTS folders)
    set(in_folder "")
    foreach(src IN LISTS sources)
      get_filename_component(src_folder ${src} DIRECTORY)
      if(src_folder STREQUAL "")
        set(src_folder .)
      endif()
      if(src_folder STREQUAL folder)
        list(APPEND in_folder ${src})
      endif()
    endforeach()
    list(SORT in_folder)
    if(folder STREQUAL .)
      set(batch_stem ${component_dir})
    else()
      string(REPLACE "/" "_" batch_stem "${component_dir}/${folder}")
    endif()
    set(position 0)
    set(batch_files "")
    list(LENGTH in_folder count)
    foreach(src IN LISTS in_folder)
      set(repo_path "${component_dir}/${src}")
      set(alone FALSE)
      if(repo_path IN_LIST KELDORN_UNBATCHED_TESTS OR repo_path IN_LIST KELDORN_UNBATCHED_SOURCES)
        set(alone TRUE)
      endif()
      foreach(property IN LISTS KELDORN_OWN_FLAG_PROPERTIES)
        get_source_file_property(value ${src} ${property})
        if(value)
          set(alone TRUE)
        endif()
      endforeach()
      if(alone)
        list(APPEND result ${src})
      else()
        list(APPEND batch_files ${repo_path})
      endif()
      math(EXPR position "${position} + 1")
      math(EXPR at_end "${position} % ${batch_size}")
      if(at_end EQUAL 0 OR position EQUAL count)
        math(EXPR batch "(${position} - 1) / ${batch_size}")
        list(LENGTH batch_files files_in_batch)
        if(files_in_batch EQUAL 1)
          list(APPEND result ${PROJECT_SOURCE_DIR}/${batch_files})
        elseif(files_in_batch GREATER 1)
          set(content "// Generated by keldorn_${kind}: these ${what} compile as one unit.\n")
          foreach(file IN LISTS batch_files)
            string(APPEND content "#include \"${file}\"\n")
          endforeach()
          set(batch_source ${PROJECT_BINARY_DIR}/${kind}/${batch_stem}-${batch}.cc)
          file(CONFIGURE OUTPUT ${batch_source} CONTENT "${content}")
          list(APPEND result ${batch_source})
          foreach(file IN LISTS batch_files)
            list(APPEND batched ${PROJECT_SOURCE_DIR}/${file})
          endforeach()
        endif()
        set(batch_files "")
      endif()
    endforeach()
  endforeach()
  # Flags given to a batched file after this point would be lost without a word; the
  # check at the end of the folder's CMakeLists turns that into an error.
  set_property(DIRECTORY APPEND PROPERTY KELDORN_BATCHED_SOURCES ${batched})
  get_property(checking DIRECTORY PROPERTY KELDORN_BATCH_CHECK_DEFERRED)
  if(NOT checking)
    set_property(DIRECTORY PROPERTY KELDORN_BATCH_CHECK_DEFERRED TRUE)
    cmake_language(DEFER CALL keldorn_check_batched_flags)
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(keldorn_check_batched_flags)
  get_property(batched DIRECTORY PROPERTY KELDORN_BATCHED_SOURCES)
  foreach(src IN LISTS batched)
    foreach(property IN LISTS KELDORN_OWN_FLAG_PROPERTIES)
      get_source_file_property(value ${src} ${property})
      if(value)
        file(RELATIVE_PATH repo_path ${PROJECT_SOURCE_DIR} ${src})
        message(FATAL_ERROR "${repo_path} compiles in a batch, which cannot keep its own "
                            "${property}: set the property before the target takes the file, "
                            "or list the file in KELDORN_UNBATCHED_SOURCES")
      endif()
    endforeach()
  endforeach()
endfunction()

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
    keldorn_batches(compiled_lib_sources ${KELDORN_SOURCE_BATCH} ${lib_sources})
    add_library(${name} STATIC ${compiled_lib_sources})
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
    keldorn_batches(compiled_sources ${KELDORN_TEST_BATCH} ${test_sources})
    add_executable(${target} ${compiled_sources})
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

# keldorn_include_check(<target> COMPONENT <folder> MODULE <name> DIR <folder checked>
#                       ALLOWED <folders...> [HEADERS <folder/name.h...>])
#
# Makes <target> wait for cmake/CheckModuleIncludes.cmake over the .h and .cc files
# below DIR (tests/ folders aside): the build stops when one of them includes a folder
# of COMPONENT outside ALLOWED and is not one of HEADERS. Layered components check each
# folder against the folders below it; a caller above a component checks itself
# against the component's public headers.
function(keldorn_include_check target)
  cmake_parse_arguments(ARG "" "COMPONENT;MODULE;DIR" "ALLOWED;HEADERS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIR}/*.h ${ARG_DIR}/*.cc)
  list(FILTER files EXCLUDE REGEX "/tests/")
  string(REPLACE ";" "," allowed "${ARG_ALLOWED}")
  string(REPLACE ";" "," headers "${ARG_HEADERS}")
  string(MAKE_C_IDENTIFIER "${ARG_COMPONENT}-${ARG_MODULE}" stem)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${stem}.includes-checked)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${ARG_DIR})
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCOMPONENT=${ARG_COMPONENT} -DMODULE=${ARG_MODULE}
            -DDIR=${ARG_DIR} -DALLOWED=${allowed} -DHEADERS=${headers} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckModuleIncludes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckModuleIncludes.cmake
    COMMENT "Checking the includes of ${shown}"
    VERBATIM)
  add_custom_target(${target}-includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}-includes)
endfunction()

# keldorn_layer_reach(<out_var> <prefix> <name> <used...>)
#
# Records and returns the folders layer <name> may include: itself and the reach of each
# layer it uses, which must have been recorded (under <prefix>) before it, so the layers
# are listed from the bottom up.
function(keldorn_layer_reach out_var prefix name)
  set(reach ${name})
  foreach(used IN LISTS ARGN)
    get_property(used_reach GLOBAL PROPERTY ${prefix}_REACH_${used})
    if(NOT used_reach)
      message(FATAL_ERROR "${name} uses ${used}, which is not listed before it")
    endif()
    list(APPEND reach ${used_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY ${prefix}_REACH_${name} ${reach})
  set(${out_var} ${reach} PARENT_SCOPE)
endfunction()
