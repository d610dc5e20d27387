# The test framework's header, precompiled once for every test file of the clang build that includes
# it before anything else. That build compiles each test file on its own (scripts/check_clang), and
# parsing <gtest/gtest.h> with the standard headers it pulls in was most of a test file's compile:
# some 2.5 of 4 CPU-seconds for a small file. A file that starts with that include reads the same
# declarations from the precompiled header as from the text, so what its compile proves (that the
# file brings every include it needs) is unchanged. So does a file that includes it after the
# standard library's or the areas' headers only, which are proven on their own elsewhere; a file
# that includes a test folder's own header first is compiled from the text as before, so that the
# precompiled header cannot supply an include that header lacks.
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

# corv_includes_framework_after_proven_headers(<variable> <text>)
# Whether a test file's text (comments removed) includes <gtest/gtest.h> with nothing before it but
# includes of headers that are proven on their own elsewhere: the standard and outside libraries'
# headers (<...>) and the areas' own headers ("platform/...", "sdk/...", "app/..." in the checkout),
# each of which the clang build compiles on its own (scripts/check_clang) or through a file of its
# own area that includes it first. Loading the framework's declarations before such headers hides
# nothing that this file's compile is there to prove: from the framework's include on, the file
# reads the same declarations either way. A test folder's own header before it (a fixture, a
# support header) is proven by no other compile, so such a file is compiled from the text.
function(corv_includes_framework_after_proven_headers variable text)
  set(${variable} OFF PARENT_SCOPE)
  set(directive "#[ \t]*include[ \t]*")
  string(REGEX REPLACE "${directive}<gtest/gtest\\.h>.*" "" before "${text}")
  if(before STREQUAL text)
    return()
  endif()
  string(REGEX MATCHALL "${directive}\"[^\"\n]*\"" quoted "${before}")
  foreach(include IN LISTS quoted)
    string(REGEX REPLACE "^${directive}\"([^\"]*)\"$" "\\1" header "${include}")
    if(NOT header MATCHES "^(platform|sdk|app)/" OR NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      return()
    endif()
  endforeach()
  string(REGEX REPLACE "${directive}(<[^>\n]*>|\"[^\"\n]*\")" "" rest "${before}")
  if(rest MATCHES "^[ \t\r\n]*$")
    set(${variable} ON PARENT_SCOPE)
  endif()
endfunction()

# corv_use_test_precompiled_header(<target> <sources>...)
# Loads the precompiled header into each of the sources that includes <gtest/gtest.h> first (past
# comments and blank lines) or after proven headers only (above), in the clang build.
function(corv_use_test_precompiled_header target)
  get_property(pch GLOBAL PROPERTY CORV_TEST_PCH)
  if(NOT pch)
    return()
  endif()
  set(users)
  foreach(source IN LISTS ARGN)
    corv_source_head(text ${source})
    corv_includes_framework_after_proven_headers(loads "${text}")
    if(loads)
      list(APPEND users ${source})
    endif()
  endforeach()
  if(NOT users)
    return()
  endif()
  set_source_files_properties(${users} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "-include-pch;${pch}" OBJECT_DEPENDS ${pch})
  add_dependencies(${target} corv_test_pch)
  # The compiler cache keeps a compile that loads a precompiled header only when told that the
  # definitions on the command line and the time macros may differ from the header's, and only in
  # its depend mode, which reads the files a compile opened from the compiler's dependency list:
  # otherwise a lookup that misses preprocesses the file, and the preprocessor, which puts the
  # precompiled header's main file in its place, cannot open one made from standard input, so the
  # cache kept nothing and every such file compiled again on every run. The header's own content
  # is still part of every lookup.
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
                          "env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_DEPEND=1;${launcher}")
  endif()
endfunction()
