# Helpers that every area uses to declare its library and its test binary.

# corv_area_library(<name> [NO_UNITY] [DEPS <targets or libraries>...] [PRIVATE_DEPS ...])
# Builds every .cpp/.c in the calling folder (recursively) into one static library, its C++ files
# compiled together in unity files (see corv_unity_sources; NO_UNITY compiles each on its own).
# Includes are written from the checkout root: #include "platform/foundation/Value.h".
function(corv_area_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # An area with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  if(NOT ARG_NO_UNITY)
    set(cpp_srcs ${srcs})
    list(FILTER cpp_srcs INCLUDE REGEX "\\.cpp$")
    list(FILTER srcs EXCLUDE REGEX "\\.cpp$")
    corv_unity_sources(${name} cpp_srcs)
    list(APPEND srcs ${cpp_srcs})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# Most of the build's compile time goes to code every file generates again: the standard library's,
# the test framework's, the shared headers' inline code. So a library or a test binary is compiled
# from a few unity files, each including CORV_UNITY_BATCH of its files by their path from the
# checkout root (not an absolute path, so that ccache hits in any checkout). Names a file keeps to
# itself go in an anonymous namespace, and must not clash with those of the other files of its
# target. -DCORV_UNITY_BATCH=1 compiles every file on its own.
set(CORV_UNITY_BATCH 8 CACHE STRING "Files compiled together in one unity file (1: each on its own)")

# corv_unity_sources(<target> <sources variable>)
# Replaces the list of sources in the variable by the unity files that include them; the files
# stay in the target as headers, so that editors and the build still see them.
function(corv_unity_sources target variable)
  set(srcs ${${variable}})
  if(CORV_UNITY_BATCH LESS_EQUAL 1)
    return()
  endif()
  list(SORT srcs)
  set(unity_files)
  set(content "")
  set(count 0)
  set(batch 0)
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    list(LENGTH srcs total)
    math(EXPR seen "${batch} * ${CORV_UNITY_BATCH} + ${count}")
    if(count EQUAL CORV_UNITY_BATCH OR seen EQUAL total)
      set(unity ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${batch}.cpp)
      file(CONFIGURE OUTPUT ${unity} CONTENT "// Generated: files compiled together.\n${content}")
      list(APPEND unity_files ${unity})
      set(content "")
      set(count 0)
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
  set_source_files_properties(${srcs} PROPERTIES HEADER_FILE_ONLY ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes an included file for a header, where a type in an anonymous namespace would be a
    # fault; in a source file it is what keeps the type to its file.
    set_source_files_properties(${unity_files} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  set(${variable} ${unity_files} ${srcs} PARENT_SCOPE)
endfunction()

# corv_area_tests(<name> [NO_UNITY] DEPS <targets>...)
# One test binary per area: every .cpp in the calling folder, run by CTest as one test. NO_UNITY
# compiles each test file on its own (files whose helpers share names).
function(corv_area_tests name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()  # no tests written yet
  endif()
  if(NOT ARG_NO_UNITY)
    corv_unity_sources(${name} srcs)
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "CORV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT 900)
endfunction()

# corv_nanopb_message(<target> <folder> <name>)
# Generates <folder>/<name>.pb.c/.h from <name>.proto and <name>.options with nanopb's generator at
# build time, into the generated include root under the source's own path, and builds it into <target>.
function(corv_nanopb_message target folder name)
  find_program(NANOPB_GENERATOR NAMES nanopb_generator.py nanopb_generator REQUIRED)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  set(output ${CMAKE_BINARY_DIR}/generated/${relative})
  add_custom_command(
    OUTPUT ${output}/${name}.pb.c ${output}/${name}.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output}
    COMMAND ${NANOPB_GENERATOR} -q -I ${source} -D ${output} -f ${source}/${name}.options ${source}/${name}.proto
    DEPENDS ${source}/${name}.proto ${source}/${name}.options
    COMMENT "Generating the ${name} message"
    VERBATIM)
  target_sources(${target} PRIVATE ${output}/${name}.pb.c)
endfunction()
