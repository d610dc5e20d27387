# The test framework's header, precompiled once for every test file of the clang build that includes
# it before anything else. That build compiles each test file on its own (scripts/check_clang), and
# parsing <gtest/gtest.h> with the standard headers it pulls in was most of a test file's compile:
# some 2.5 of 4 CPU-seconds for a small file. A file that starts with that include reads the same
# declarations from the precompiled header as from the text, so what its compile proves (that the
# file brings every include it needs) is unchanged. So does a file that reaches it after headers
# that are proven on their own elsewhere only: the standard library's, the areas' and the test
# folders' own headers, which that build compiles one by one (corv_use_test_precompiled_header below). A
# file that includes anything else first is compiled from the text, so that the precompiled header
# cannot supply an include that the earlier header lacks.
#
# The header is compiled from an include read from standard input, in the root folder, and written
# to standard output: the framework's header stays a system header (its warnings stay silent, as
# when a file includes it), and the result names no folder of the checkout or the build, so it is
# the same in every checkout and the compiler cache, which hashes it for each file that loads it,
# serves those files across checkouts. The cache keeps results that load a precompiled header only
# with the sloppiness set below.

# corv_test_precompiled_header(): declares corv_test_pch, which makes the header for the clang
# build (nothing for another compiler). Call once every build-wide compile option is set.
function(corv_test_precompiled_header)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    corv_test_framework_for_batches()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  find_file(CORV_GTEST_HEADER gtest/gtest.h PATHS ${GTEST_INCLUDE_DIRS} REQUIRED)
  set(pch ${CMAKE_BINARY_DIR}/test-pch/gtest.h.pch)
  # Every option that the test files compile with and that changes what a header means: the flags
  # of the build type, the build's own options, the language standard, the test code's own options
  # (cmake/Areas.cmake) and the test framework's definitions. Clang refuses a precompiled header
  # whose language options or definitions differ from the file's.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  get_directory_property(options COMPILE_OPTIONS)
  # The framework's options and definitions (its package gives -DGTEST_HAS_PTHREAD=1 as an option).
  corv_target_lists(GTest::gtest defines INTERFACE_COMPILE_OPTIONS)
  corv_target_lists(GTest::gtest definitions INTERFACE_COMPILE_DEFINITIONS)
  foreach(definition IN LISTS definitions)
    list(APPEND defines -D${definition})
  endforeach()
  add_custom_command(
    OUTPUT ${pch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-pch
    COMMAND ${CORV_TOOL_LAUNCHER} sh -c "cd / && echo '#include <gtest/gtest.h>' | \"$@\" -x c++-header - -o - >\"$0\"" ${pch}.part
            ${CMAKE_CXX_COMPILER} ${flags} ${options} ${CORV_TEST_COMPILE_OPTIONS} ${defines}
            ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -Xclang -fno-pch-timestamp
    COMMAND ${CMAKE_COMMAND} -E rename ${pch}.part ${pch}
    DEPENDS ${CORV_GTEST_HEADER}
    COMMENT "Precompiling the test framework's header"
    VERBATIM)
  add_custom_target(corv_test_pch DEPENDS ${pch})
  set_property(GLOBAL PROPERTY CORV_TEST_PCH ${pch})
endfunction()

# corv_test_file_loads_framework(<variable> <file> <folder root> <proven headers>...)
# Whether a test file (or a test header) reaches <gtest/gtest.h> with nothing before it but includes
# of headers proven on their own elsewhere, so that loading the framework's declarations first hides
# nothing that the file's own compile is there to prove: from the framework's include on, the file
# reads the same declarations either way. Proven headers are the standard and outside libraries'
# (<...>), the areas' own ("platform/...", "sdk/...", "app/..." in the checkout), each of which the
# clang build compiles on its own (scripts/check_clang) or through a file of its own area that
# includes it first, and the test headers compiled on their own above (the proven headers, as
# their include-root paths). The framework is reached when the file includes it, or includes a
# proven test header that reaches it in the same way. Directives are read from the file's start,
# past comments and blank lines (and a header's "#pragma once"); anything else before the framework
# (a definition, code, an unproven header) means the file is compiled from the text. A quoted
# include is looked up as the compiler does: beside the file, in its folder root, in the tests' root.
# <variable>_HEADERS is set to the proven test headers that the way to the framework went through.
function(corv_test_file_loads_framework variable file folder_root)
  set(${variable} OFF PARENT_SCOPE)
  set(used)
  corv_source_head(text ${file})
  get_filename_component(dir ${file} DIRECTORY)
  list(APPEND corv_walked ${file})
  set(directive "^[ \t\r\n]*#[ \t]*")
  while(1)
    if(text MATCHES "${directive}pragma[ \t]+once[ \t]*(\n|$)")
      string(LENGTH "${CMAKE_MATCH_0}" length)
      string(SUBSTRING "${text}" ${length} -1 text)
      continue()
    endif()
    if(NOT text MATCHES "${directive}include[ \t]*(<[^>\n]*>|\"[^\"\n]*\")")
      return()
    endif()
    set(include "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_0}" length)
    string(SUBSTRING "${text}" ${length} -1 text)
    if(include STREQUAL "<gtest/gtest.h>")
      set(${variable} ON PARENT_SCOPE)
      set(${variable}_HEADERS ${used} PARENT_SCOPE)
      return()
    elseif(include MATCHES "^<")
      continue()
    endif()
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" name "${include}")
    if(name MATCHES "^(platform|sdk|app)/" AND EXISTS ${CMAKE_SOURCE_DIR}/${name})
      continue()
    endif()
    set(header "")
    foreach(base IN ITEMS ${dir} ${folder_root} ${CORV_TESTS_ROOT})
      if(EXISTS ${base}/${name})
        set(header ${base}/${name})
        break()
      endif()
    endforeach()
    if(NOT header OR NOT header IN_LIST ARGN OR header IN_LIST corv_walked)
      return()
    endif()
    corv_test_file_loads_framework(through ${header} ${folder_root} ${ARGN})
    list(APPEND used ${header})
    if(through)
      set(${variable} ON PARENT_SCOPE)
      set(${variable}_HEADERS ${used} ${through_HEADERS} PARENT_SCOPE)
      return()
    endif()
  endwhile()
endfunction()

# corv_use_test_precompiled_header(<target> <folder root> LINKS <libraries>... SOURCES <sources>...)
# Loads the precompiled header into each of the target's sources that reaches the framework after
# proven headers only (above), in the clang build. Every test header is offered as proven; those on
# the way of such a file are then compiled on their own in the clang build's header pass
# (scripts/check_clang): each in an object library <target>_headers out of the default build, with
# the test code's options, the folder root first on the include path and the target's links (the
# first target whose files need it), whose files the compile commands list as the areas' are
# (cmake/Areas.cmake). A test header on no such way is left to the files that include it: its own
# compile would cost as much as a file's and spare none. Only where that pass compiles the headers:
# the clang build without the preprocessing.
function(corv_use_test_precompiled_header target folder_root)
  cmake_parse_arguments(ARG "" "" "LINKS;SOURCES" ${ARGN})
  get_property(pch GLOBAL PROPERTY CORV_TEST_PCH)
  if(NOT pch)
    return()
  endif()
  set(offered)
  if(NOT CORV_HEADER_PREPROCESS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.h)
    foreach(header IN LISTS found)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
      list(APPEND offered ${CORV_TESTS_ROOT}/${relative})
    endforeach()
  endif()
  set(users)
  set(needed)
  foreach(source IN LISTS ARG_SOURCES)
    set(corv_walked)
    corv_test_file_loads_framework(loads ${source} ${folder_root} ${offered})
    if(loads)
      list(APPEND users ${source})
      list(APPEND needed ${loads_HEADERS})
    endif()
  endforeach()
  get_property(checked GLOBAL PROPERTY CORV_TEST_CHECKED_HEADERS)
  list(REMOVE_DUPLICATES needed)
  if(checked)
    list(REMOVE_ITEM needed ${checked})
  endif()
  if(needed)
    set_property(GLOBAL APPEND PROPERTY CORV_TEST_CHECKED_HEADERS ${needed})
    set(checks)
    set(check_users)
    foreach(header IN LISTS needed)
      corv_header_check_source(check ${CORV_TESTS_ROOT} ${header} ${target}_headers "what its test program links")
      list(APPEND checks ${check})
      set(corv_walked)
      corv_test_file_loads_framework(loads ${header} ${folder_root} ${offered})
      if(loads)
        list(APPEND check_users ${check})
      endif()
    endforeach()
    add_library(${target}_headers OBJECT ${checks})
    set_target_properties(${target}_headers PROPERTIES EXCLUDE_FROM_ALL ON)
    target_compile_options(${target}_headers PRIVATE ${CORV_TEST_COMPILE_OPTIONS})
    target_include_directories(${target}_headers PRIVATE ${folder_root})
    target_link_libraries(${target}_headers PRIVATE ${ARG_LINKS})
    if(check_users)
      corv_load_test_precompiled_header(${target}_headers ${pch} ${check_users})
    endif()
  endif()
  if(users)
    corv_load_test_precompiled_header(${target} ${pch} ${users})
  endif()
endfunction()

function(corv_load_test_precompiled_header target pch)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-include-pch;${pch}" OBJECT_DEPENDS ${pch})
  add_dependencies(${target} corv_test_pch)
  corv_cache_precompiled_header_compiles(${target})
endfunction()

# The GCC builds compile the test programs from unity batches (cmake/Areas.cmake), and each batch
# parsed the test framework's headers and the standard headers they pull in once more: some 4
# CPU-seconds of each of the sanitized build's test batches. corv_test_framework_for_batches()
# precompiles <gtest/gtest.h> once, in corv_test_framework, with the test code's
# options and the build's own (the sanitizers' among them), and corv_batches_load_test_framework
# loads that copy into a test program's batches. A batch proves nothing about the files in it on
# their own (the clang build, which compiles each file alone, does), so loading the framework
# before its first file hides no missing include that the batch would have shown. GCC checks that
# a precompiled header was made with the same options as the file that loads it, and CMake passes
# -Winvalid-pch along: with warnings as errors a copy that does not fit fails the build instead of
# being skipped in silence. Files compiled on their own (NO_UNITY, or -DCORV_UNITY_BATCH=1) load
# nothing.
function(corv_test_framework_for_batches)
  if(CORV_UNITY_BATCH LESS_EQUAL 1)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/test-pch/framework.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: the precompiled test framework's owner.\n")
  add_library(corv_test_framework OBJECT ${source})
  set_target_properties(corv_test_framework PROPERTIES EXCLUDE_FROM_ALL ON)
  target_compile_options(corv_test_framework PRIVATE ${CORV_TEST_COMPILE_OPTIONS})
  target_link_libraries(corv_test_framework PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(corv_test_framework PRIVATE <gtest/gtest.h>)
  corv_cache_precompiled_header_compiles(corv_test_framework)
endfunction()

# corv_batches_load_test_framework(<target>): a test program whose files are compiled in unity
# batches loads the precompiled test framework into every batch.
function(corv_batches_load_test_framework target)
  if(NOT TARGET corv_test_framework)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM corv_test_framework)
  corv_cache_precompiled_header_compiles(${target})
endfunction()

# The compiler cache keeps a compile that makes or loads a precompiled header only when told that
# the definitions on the command line and the time macros may differ from the header's, and only in
# its depend mode, which reads the files a compile opened from the compiler's dependency list:
# otherwise a lookup that misses preprocesses the file, and the preprocessor, which puts the
# precompiled header's main file in its place, cannot open one made from standard input, so the
# cache kept nothing and every such file compiled again on every run. The header's own content is
# still part of every lookup. Both compilers' builds take their launcher from here.
function(corv_cache_precompiled_header_compiles target)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
                          "env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_DEPEND=1;${launcher}")
  endif()
endfunction()
