# Helpers that every area uses to declare its library and its test binary.

# corv_area_library(<name> [DEPS <targets or libraries>...] [PRIVATE_DEPS ...])
# Builds every .cpp/.c in the calling folder (recursively) into one static library.
# Includes are written from the checkout root: #include "platform/foundation/Value.h".
function(corv_area_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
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
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# corv_area_tests(<name> DEPS <targets>...)
# One test binary per area: every .cpp in the calling folder, run by CTest as one test.
function(corv_area_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()  # no tests written yet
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
