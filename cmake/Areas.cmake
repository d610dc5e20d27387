# Helpers that every area uses to declare its library and its test binary, and the include roots
# through which the compiler holds the layers.
#
# Include roots. Includes are written from the checkout root ("platform/foundation/Value.h"), but
# the checkout root is on no include path. Each area gets a root of its own in the build folder,
# CORV_ROOTS/<target>, in which the area's C and C++ files appear at their checkout paths (real
# folders, each file a link to its source); generated sources of the area go there too. A target
# sees its own root and the roots of the areas it links (public DEPS reach whoever links the area),
# and compiles its sources through its root. So an include of an area the target does not link
# finds no file whatever its spelling ("./sdk/...", "sdk//...", "platform/../sdk/..."), and a
# relative "../../sdk/..." from a file's own folder stays inside the root, where no other area's
# files are. What the compiler cannot see (a path that climbs out of the build folder itself, an
# absolute path, an include through a macro) scripts/check_layers.py refuses by its spelling.
set(CORV_ROOTS ${CMAKE_BINARY_DIR}/roots)

# The C and C++ files an include root mirrors.
set(CORV_ROOT_SUFFIXES h hpp inc def c cc cpp)

# corv_layer(<rank> <title> <area targets>...)
# Puts areas in a layer (cmake/Layers.cmake holds the table). An area links only areas of lower
# ranks: an upward or same-layer edge in DEPS or PRIVATE_DEPS stops the configuration.
function(corv_layer rank title)
  foreach(area IN LISTS ARGN)
    set_property(GLOBAL PROPERTY CORV_LAYER_RANK_${area} ${rank})
    set_property(GLOBAL PROPERTY CORV_LAYER_TITLE_${area} "${title}")
  endforeach()
endfunction()

# corv_check_layer(<area target> <linked targets>...)
# Stops the configuration when the area has no layer or links an area of its own layer or above.
# Linked names without a layer are outside libraries (an area without one stops at its own check).
function(corv_check_layer name)
  get_property(rank GLOBAL PROPERTY CORV_LAYER_RANK_${name})
  if("${rank}" STREQUAL "")
    message(FATAL_ERROR "${name} has no layer: give it one in cmake/Layers.cmake")
  endif()
  get_property(title GLOBAL PROPERTY CORV_LAYER_TITLE_${name})
  foreach(dep IN LISTS ARGN)
    get_property(dep_rank GLOBAL PROPERTY CORV_LAYER_RANK_${dep})
    if(NOT "${dep_rank}" STREQUAL "" AND dep_rank GREATER_EQUAL rank)
      get_property(dep_title GLOBAL PROPERTY CORV_LAYER_TITLE_${dep})
      message(FATAL_ERROR "${name} (layer ${rank}, ${title}) links ${dep} (layer ${dep_rank}, ${dep_title}): "
                          "an area links only areas of lower layers (cmake/Layers.cmake)")
    endif()
  endforeach()
endfunction()

# corv_check_link_graph(<folder>)
# The ranks applied to the link graph as configured: every target_link_libraries edge of every
# area target of the folder and below it, public, private or interface, whether the area helper or
# a plain call made it. A target without a layer between two areas (an interface library, an
# imported target) passes on what it links, so the areas behind it count as the area's own links.
# Run once every target is declared.
function(corv_check_link_graph folder)
  corv_targets_below(${folder} targets)
  foreach(target IN LISTS targets)
    get_property(rank GLOBAL PROPERTY CORV_LAYER_RANK_${target})
    if("${rank}" STREQUAL "")
      continue()
    endif()
    set(layered)
    set(visited ${target})
    set(pending ${target})
    while(pending)
      list(POP_FRONT pending current)
      corv_linked_targets(${current} names)
      foreach(name IN LISTS names)
        if(name IN_LIST visited)
          continue()
        endif()
        list(APPEND visited ${name})
        get_property(name_rank GLOBAL PROPERTY CORV_LAYER_RANK_${name})
        if("${name_rank}" STREQUAL "")
          list(APPEND pending ${name})
        else()
          list(APPEND layered ${name})
        endif()
      endforeach()
    endwhile()
    corv_check_layer(${target} ${layered})
  endforeach()
endfunction()

# corv_targets_below(<folder> <variable>)
# Sets the variable to every target declared in the folder and the folders below it.
function(corv_targets_below folder variable)
  corv_folders_below(${folder} folders)
  set(targets)
  foreach(one IN LISTS folders)
    get_property(more DIRECTORY ${one} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${more})
  endforeach()
  set(${variable} ${targets} PARENT_SCOPE)
endfunction()

# corv_target_lists(<target> <variable> <property>...)
# Sets the variable to the items of the target's list properties, those that are set, in order.
function(corv_target_lists target variable)
  set(items)
  foreach(property IN LISTS ARGN)
    get_target_property(more ${target} ${property})
    if(more)
      list(APPEND items ${more})
    endif()
  endforeach()
  set(${variable} ${items} PARENT_SCOPE)
endfunction()

# corv_include_root(<root name> <folder> <sources variable> [WHOLE])
# Mirrors the C and C++ files of the folder into CORV_ROOTS/<root name> at their paths from the
# checkout root and sets the variable to the mirrored .c/.cc/.cpp files (and <variable>_HEADERS to
# the mirrored .h/.hpp files). Folders inside it that
# hold an area of their own (a CMakeLists.txt) are left to that area, unless WHOLE is given.
# Links of files that are gone are removed; what else is in the root (generated files) stays.
function(corv_include_root root_name folder sources_var)
  cmake_parse_arguments(ARG "WHOLE" "" "" ${ARGN})
  set(root ${CORV_ROOTS}/${root_name})
  set(patterns)
  foreach(suffix IN LISTS CORV_ROOT_SUFFIXES)
    list(APPEND patterns ${folder}/*.${suffix})
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${patterns})
  if(NOT ARG_WHOLE)
    file(GLOB_RECURSE nested_lists LIST_DIRECTORIES false ${folder}/*/CMakeLists.txt)
    foreach(nested_list IN LISTS nested_lists)
      get_filename_component(nested ${nested_list} DIRECTORY)
      set(kept)
      foreach(file IN LISTS files)
        string(FIND "${file}" "${nested}/" at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${file})
        endif()
      endforeach()
      set(files ${kept})
    endforeach()
  endif()
  list(SORT files)
  set(links)
  set(sources)
  set(headers)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
    set(link ${root}/${relative})
    list(APPEND links ${link})
    if(NOT IS_SYMLINK ${link})
      get_filename_component(link_folder ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${link_folder})
      file(CREATE_LINK ${file} ${link} SYMBOLIC)
    endif()
    if(file MATCHES "\\.(c|cc|cpp)$")
      list(APPEND sources ${link})
    elseif(file MATCHES "\\.(h|hpp)$")
      list(APPEND headers ${link})
    endif()
  endforeach()
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${root}/*)
  foreach(entry IN LISTS present)
    if(IS_SYMLINK ${entry} AND NOT entry IN_LIST links)
      file(REMOVE ${entry})
    endif()
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${sources_var}_HEADERS ${headers} PARENT_SCOPE)
endfunction()

# Whether the build preprocesses the headers' generated files (below). scripts/check_clang turns it
# off: it compiles each of those files instead, which finds all that preprocessing would.
option(CORV_HEADER_PREPROCESS "Preprocess every header on its own as part of the build" ON)

# corv_source_head(<variable> <source>)
# Sets the variable to the start of the source with its comments taken out, so that its first
# directive starts the text past blank space.
function(corv_source_head variable source)
  file(READ ${source} text LIMIT 8192)
  # Line comments first: a comment marker inside either kind can then only hide an include.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# corv_first_includes(<variable> <sources>...)
# Sets the variable to the headers (as included, from the include root) that the sources include
# before anything else: the first directive of the file, past comments and blank lines, when it is
# a quoted include.
function(corv_first_includes variable)
  set(found)
  foreach(source IN LISTS ARGN)
    corv_source_head(text ${source})
    if(text MATCHES "^[ \t\r\n]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# corv_header_check_source(<out var> <root> <header> <folder> <what>): writes the generated file
# that compiles <header> on its own, included by its path under <root>, into <folder> of the current
# build folder, and names it in <out var>. <what> says in the file what it is compiled with.
function(corv_header_check_source out root header folder what)
  file(RELATIVE_PATH relative ${root} ${header})
  set(check ${CMAKE_CURRENT_BINARY_DIR}/${folder}/${relative}.cpp)
  file(CONFIGURE OUTPUT ${check} CONTENT "// Generated: the header on its own, with ${what}.\n#include \"${relative}\"\n")
  set(${out} ${check} PARENT_SCOPE)
endfunction()

# corv_header_checks(<area target> <include root> HEADERS <headers>... DEPS ... PRIVATE_DEPS ... LOADED ...
#                    [SOURCES <the area's own files>...])
# Every header of an area is read through the area's include root, with exactly what the area
# links: a generated file per header includes it, in an object library <area>_headers that is part
# of the build. A header that was only ever read inside the files of a higher area that include it
# could otherwise keep an include of that area, or of an area only that one links, unseen: here
# such an include finds no file. The build runs the preprocessor on these files (-E: every include
# resolved, in a tenth of a compile's time); scripts/check_clang compiles each of them as well, so
# that a header that lacks an include of its own fails there.
# A header that one of the area's own SOURCES includes before anything else gets no such file in
# the preprocessing build: that source is compiled by the area itself, through the same root with
# the same include folders, so every include of the header is already resolved there (some 0.2 CPU
# seconds a header, most of it the preprocessor's start, for 540 of the 770 headers). The clang
# build, which compiles the headers (CORV_HEADER_PREPROCESS off), keeps a file for every header and
# proves those headers by the sources it compiles one by one (scripts/check_clang).
function(corv_header_checks name root)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS;PRIVATE_DEPS;LOADED;SOURCES" ${ARGN})
  if(CORV_HEADER_PREPROCESS AND ARG_SOURCES)
    corv_first_includes(proven ${ARG_SOURCES})
    set(unproven)
    foreach(header IN LISTS ARG_HEADERS)
      file(RELATIVE_PATH relative ${root} ${header})
      if(NOT relative IN_LIST proven)
        list(APPEND unproven ${header})
      endif()
    endforeach()
    set(ARG_HEADERS ${unproven})
  endif()
  if(NOT ARG_HEADERS)
    return()
  endif()
  set(checks)
  foreach(header IN LISTS ARG_HEADERS)
    corv_header_check_source(check ${root} ${header} ${name}_headers "what its area links")
    list(APPEND checks ${check})
  endforeach()
  add_library(${name}_headers OBJECT ${checks})
  if(NOT CORV_HEADER_PREPROCESS)
    # Out of the default build; the compile commands still list the files.
    set_target_properties(${name}_headers PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  # The flags of the directory without the sanitizers; preprocessed only. Every include is resolved
  # and every directive read as in a compile (what the dependency list, and so
  # scripts/check_opened_headers.py, sees is the same), but the "object" is only the list of the
  # macros defined (-dM): the full text was some 1.6 MB per header, over a gigabyte for the build,
  # and writing it cost a fifth of the preprocessing.
  get_target_property(options ${name}_headers COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  list(FILTER options EXCLUDE REGEX "sanitize")
  # The compiler cache keeps no preprocessed text: it is left out of these runs, which keep the
  # compilers' memory settings (CORV_TOOL_LAUNCHER).
  set_target_properties(${name}_headers PROPERTIES COMPILE_OPTIONS "${options};-E;-dM"
                        CXX_COMPILER_LAUNCHER "${CORV_TOOL_LAUNCHER}")
  target_include_directories(${name}_headers PRIVATE ${root})
  target_link_libraries(${name}_headers PRIVATE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  foreach(loaded IN LISTS ARG_LOADED)
    target_include_directories(${name}_headers SYSTEM PRIVATE
                               $<TARGET_PROPERTY:${loaded},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  # The area's own definitions, also those its folder adds after declaring it.
  target_compile_definitions(${name}_headers PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  # After the area: its generated headers (messages) are made by its own build.
  add_dependencies(${name}_headers ${name})
endfunction()

# corv_area_library(<name> [NO_UNITY] [SOURCES <file names>...] [EXCLUDED <file names>...]
#                   [DEPS <targets or libraries>...] [PRIVATE_DEPS ...] [LOADED <outside libraries>...])
# Builds every .cpp/.c in the calling folder (recursively, folders of nested areas left out) into
# one static library, its C++ files compiled together in unity files (see corv_unity_sources;
# NO_UNITY compiles each on its own); SOURCES names the only files of the folder to build, EXCLUDED
# files of the folder that are not built into it (another target of the folder builds them). The
# area's include root (above) is public; DEPS are visible to whoever links the area, PRIVATE_DEPS
# to the area alone. LOADED names outside libraries the area loads itself when first needed: the
# area sees their headers and links nothing of them.
function(corv_area_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;PRIVATE_DEPS;SOURCES;EXCLUDED;LOADED" ${ARGN})
  corv_check_layer(${name} ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  set(root ${CORV_ROOTS}/${name})
  corv_include_root(${name} ${CMAKE_CURRENT_SOURCE_DIR} srcs)
  foreach(source IN LISTS ARG_EXCLUDED)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    list(REMOVE_ITEM srcs ${root}/${folder}/${source})
  endforeach()
  if(ARG_SOURCES)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(srcs)
    foreach(source IN LISTS ARG_SOURCES)
      list(APPEND srcs ${root}/${folder}/${source})
    endforeach()
  endif()
  set(headers ${srcs_HEADERS})
  if(ARG_SOURCES)
    # A folder that names its files holds others' too: only the headers beside the named files.
    list(FILTER headers EXCLUDE REGEX "^${root}/${folder}/.*/")
  endif()
  if(NOT srcs)
    # An area with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    corv_header_checks(${name} ${root} HEADERS ${headers} DEPS ${ARG_DEPS})
    return()
  endif()
  set(own_sources ${srcs})
  if(NOT ARG_NO_UNITY)
    set(cpp_srcs ${srcs})
    list(FILTER cpp_srcs INCLUDE REGEX "\\.cpp$")
    list(FILTER srcs EXCLUDE REGEX "\\.cpp$")
    corv_unity_sources(${name} ${root} cpp_srcs)
    list(APPEND srcs ${cpp_srcs})
  endif()
  add_library(${name} STATIC ${srcs})
  if(TARGET corv_sources_checked)
    add_dependencies(${name} corv_sources_checked)
  endif()
  target_include_directories(${name} PUBLIC ${root})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  foreach(loaded IN LISTS ARG_LOADED)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${loaded},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  corv_header_checks(${name} ${root} HEADERS ${headers} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS}
                     LOADED ${ARG_LOADED} SOURCES ${own_sources})
endfunction()

# Most of the build's compile time goes to code every file generates again: the standard library's,
# the test framework's, the shared headers' inline code, and the instantiations of the same templates,
# which each unity file parses, instruments and optimises once more. So a library or a test binary is
# compiled from as few unity files as CORV_UNITY_BATCH allows (at most that many of its files each,
# the files shared evenly between them: with 64, every target so far is one unity file), each
# including its files by their path from its include root (the checkout path, so that ccache hits in
# any checkout). Names a file keeps to itself go in an anonymous namespace and are not used by
# another file of the target; a file names no namespace with a file-scope `using namespace`
# (scripts/check_unity.py holds both over the whole target, so that no batching can change what a
# file means). -DCORV_UNITY_BATCH=1 compiles every file on its own.
set(CORV_UNITY_BATCH 64 CACHE STRING "Most files compiled together in one unity file (1: each on its own)")

# corv_unity_sources(<target> <include root> <sources variable>)
# Replaces the list of sources in the variable (files under the include root) by the unity files
# that include them; the files stay in the target as headers, so that editors and the build still
# see them.
function(corv_unity_sources target root variable)
  set(srcs ${${variable}})
  if(CORV_UNITY_BATCH LESS_EQUAL 1)
    return()
  endif()
  list(SORT srcs)
  list(LENGTH srcs total)
  # The fewest batches that hold every file, of sizes that differ by one at most.
  math(EXPR batches "(${total} + ${CORV_UNITY_BATCH} - 1) / ${CORV_UNITY_BATCH}")
  set(unity_files)
  set(content "")
  set(batch 0)
  set(seen 0)
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH relative ${root} ${src})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR seen "${seen} + 1")
    math(EXPR batch_end "(${batch} + 1) * ${total} / ${batches}")
    if(seen EQUAL batch_end)
      set(unity ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${batch}.cpp)
      file(CONFIGURE OUTPUT ${unity} CONTENT "// Generated: files compiled together.\n${content}")
      list(APPEND unity_files ${unity})
      set(content "")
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

# The test side's include root: every C and C++ file under tests/, shared by the test binaries and
# the benchmark programs (helpers of one area's tests serve others). Test files reach the product
# only through the roots of the areas their binary links.
set(CORV_TESTS_ROOT ${CORV_ROOTS}/tests)

# What the test binaries' own files compile with besides the build's options (the precompiled test
# framework header is made with them too, cmake/TestPrecompiledHeader.cmake). Test code compiles
# without optimisation, under the sanitizers all the same: optimising the test bodies took most of
# the build's time, and their speed is not what the tests measure. The product's code keeps the
# optimisation of the build type. In the sanitized build, test code also leaves out the line tables
# and the undefined-behaviour sanitizer's null and alignment checks, which instrument every access
# through a pointer or reference: together a quarter of a test batch's compile (docs/building.md, "Build
# cost"). The product's own files keep both.
set(CORV_TEST_COMPILE_OPTIONS -O0)

# Every ctest entry's limit: it only stops a test that hangs (each wait inside a test is bounded
# in minutes already, tests/support/TestWait.h), and stops it well inside the 45 minutes of a CI
# run. The slowest entry, the save job over the whole corpus as copies, took 112 s on two cores at a
# load of 11 to 41 (cmake/TestCosts.cmake) and 13 minutes on a machine at a load of 30; the launch
# tests 333 s of a CI run: twenty minutes leave each of them room for a busier machine still.
set(CORV_TEST_TIMEOUT 1200)

# Every test gets that limit where it is made, whoever makes it (a test with no limit of its own
# ran without one, which ctest counts as some four months), and a test's folder may lower it but
# not raise it: the check runs once the folder's list is read, after every property it sets.
function(add_test)
  _add_test(${ARGV})
  if(ARGV0 STREQUAL "NAME")
    set(name "${ARGV1}")
  else()
    set(name "${ARGV0}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${CORV_TEST_TIMEOUT})
  # A deferred call reads its arguments when it runs: the name is written into it now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL corv_check_test_limit [[${name}]])")
endfunction()

function(corv_check_test_limit name)
  get_test_property(${name} TIMEOUT limit)
  if(NOT limit OR limit GREATER CORV_TEST_TIMEOUT)
    message(FATAL_ERROR "The test ${name} has the limit \"${limit}\": every test stops within CORV_TEST_TIMEOUT "
                        "(${CORV_TEST_TIMEOUT} s), inside the CI run's budget (cmake/Areas.cmake)")
  endif()
endfunction()

# The test programs whose tests start processes of their own and judge what those did (crash
# scenarios, the application's runs, next launches, a process's end): ctest's label "children".
# Continuous integration runs them with a busy thread on every core beside them (scripts/test with
# CORV_BUSY_CHILDREN=1, scripts/busy), so that a test that holds only on a quiet machine fails there
# first, not on a loaded machine later.
set(CORV_CHILD_PROCESS_TESTS test_sdk_crash test_app_launch test_sdk_transport test_platform_dispatch
    test_sdk_measurement_engine)
if(CORV_SANITIZE)
  list(APPEND CORV_TEST_COMPILE_OPTIONS -g0 -fno-sanitize=null,alignment)
endif()

# corv_area_tests(<name> [NO_UNITY] DEPS <targets>...)
# One test binary per area: every .cpp in the calling folder, run by CTest as one test. NO_UNITY
# compiles each test file on its own (files whose helpers share names). The calling folder is an
# include root as well, so that its files include each other by their paths below it.
function(corv_area_tests name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT files)
    return()  # no tests written yet
  endif()
  set(srcs)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
    list(APPEND srcs ${CORV_TESTS_ROOT}/${relative})
  endforeach()
  if(NOT ARG_NO_UNITY)
    corv_unity_sources(${name} ${CORV_TESTS_ROOT} srcs)
  endif()
  add_executable(${name} ${srcs})
  if(NOT ARG_NO_UNITY)
    corv_batches_load_test_framework(${name})
  endif()
  target_compile_options(${name} PRIVATE ${CORV_TEST_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${CORV_TESTS_ROOT}/${folder})
  set(links ${ARG_DEPS} corv_test_support GTest::gmock GTest::gtest_main)
  target_link_libraries(${name} PRIVATE ${links})
  corv_use_test_precompiled_header(${name} ${CORV_TESTS_ROOT}/${folder} LINKS ${links} SOURCES ${srcs})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(name IN_LIST CORV_CHILD_PROCESS_TESTS)
    set_tests_properties(${name} PROPERTIES LABELS children)
  endif()
  # What a test does outside a sandbox of its own (a write held past the test that made one, say)
  # lands in a home beside the test binary, never in the user's own (~/.corvantis).
  corv_test_environment(${name} CORV_SOURCE_DIR=${CMAKE_SOURCE_DIR} CORV_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.home)
  corv_test_cost(${name})
endfunction()

# corv_nanopb_message(<target> <folder> <name>)
# Generates <folder>/<name>.pb.c/.h from <name>.proto and <name>.options with nanopb's generator at
# build time, into the target's include root under the source's own path, and builds it into <target>.
function(corv_nanopb_message target folder name)
  find_program(NANOPB_GENERATOR NAMES nanopb_generator.py nanopb_generator REQUIRED)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  set(output ${CORV_ROOTS}/${target}/${relative})
  add_custom_command(
    OUTPUT ${output}/${name}.pb.c ${output}/${name}.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output}
    COMMAND ${NANOPB_GENERATOR} -q -I ${source} -D ${output} -f ${source}/${name}.options ${source}/${name}.proto
    DEPENDS ${source}/${name}.proto ${source}/${name}.options
    COMMENT "Generating the ${name} message"
    VERBATIM)
  target_sources(${target} PRIVATE ${output}/${name}.pb.c)
endfunction()

# corv_linked_targets(<target> <variable>)
# Sets the variable to the targets the target links itself, public, private or interface.
function(corv_linked_targets target variable)
  corv_target_lists(${target} linked LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  set(names)
  foreach(item IN LISTS linked)
    # "$<LINK_ONLY:name>" and other generator expressions: the target names in them.
    string(REGEX REPLACE "\\$<[A-Z_]+:" ";" item "${item}")
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" words "${item}")
    foreach(word IN LISTS words)
      if(TARGET ${word})
        list(APPEND names ${word})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# corv_linked_closure(<target> <variable>)
# Sets the variable to every target the target links, directly or through the targets it links.
function(corv_linked_closure target variable)
  set(closure)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    corv_linked_targets(${current} names)
    foreach(word IN LISTS names)
      if(NOT word IN_LIST closure AND NOT word STREQUAL target)
        list(APPEND closure ${word})
        list(APPEND pending ${word})
      endif()
    endforeach()
  endwhile()
  set(${variable} ${closure} PARENT_SCOPE)
endfunction()

# corv_check_include_paths(<folder>)
# Stops the configuration when a target of the folder or below it has a folder of the checkout on
# its include path: everything of the checkout is reached through the include roots above. A target
# may have on its path only its own root and the roots of the areas it links (a test program, a
# test helper or a benchmark the tests' and benchmarks' roots as well, an area's header checks the
# area's root): a root named by hand would show it another area's headers without the link. Paths
# are compared as the compiler opens them: "." and ".." elements, doubled slashes and symbolic
# links resolved, so that no spelling of a root passes as another folder. What each target may see
# is written to <build>/include-roots.txt, which scripts/check_opened_headers.py holds the build's
# compiles to. The compile options are checked too (corv_check_compile_options).
function(corv_check_include_paths folder)
  file(REAL_PATH ${CMAKE_BINARY_DIR} build_dir)
  file(REAL_PATH ${CMAKE_SOURCE_DIR} source_dir)
  file(REAL_PATH ${CORV_ROOTS} roots_dir)
  corv_targets_below(${folder} targets)
  set(listing "")
  foreach(target IN LISTS targets)
    corv_target_lists(${target} paths INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "[$]<")
        get_source_file_property(more ${source} TARGET_DIRECTORY ${target} INCLUDE_DIRECTORIES)
        if(more)
          list(APPEND paths ${more})
        endif()
      endif()
    endforeach()
    get_property(rank GLOBAL PROPERTY CORV_LAYER_RANK_${target})
    corv_linked_closure(${target} allowed)
    string(REGEX REPLACE "_headers$" "" area "${target}")
    if("${rank}" STREQUAL "")
      # The test side (test programs, their helpers, the benchmarks) has the tests' and the
      # benchmarks' roots as well, and an area's header checks have the area's own.
      list(APPEND allowed tests bench ${area})
    endif()
    get_property(area_rank GLOBAL PROPERTY CORV_LAYER_RANK_${area})
    foreach(path IN LISTS paths)
      if(path MATCHES "[$]<")
        # A generator expression: the folders it spells out, and the targets whose folders it takes.
        string(REGEX MATCHALL "TARGET_PROPERTY:[^,>]+" named "${path}")
        foreach(name IN LISTS named)
          string(REGEX REPLACE "^TARGET_PROPERTY:" "" name "${name}")
          get_property(name_rank GLOBAL PROPERTY CORV_LAYER_RANK_${name})
          if(NOT "${area_rank}" STREQUAL "" AND NOT "${name_rank}" STREQUAL "" AND NOT name STREQUAL area
             AND NOT name IN_LIST allowed)
            message(FATAL_ERROR "${target} takes the include folders of ${name} and does not link it: an area sees "
                                "the roots of itself and of the areas it links (cmake/Areas.cmake)")
          endif()
          # What it takes it sees (a module built of an area's files, with that area's folders).
          if(TARGET ${name})
            corv_linked_closure(${name} taken)
            list(APPEND allowed ${name} ${taken})
          endif()
        endforeach()
        string(REGEX MATCHALL "/[^;,<>$]+" spelt "${path}")
      else()
        set(spelt ${path})
      endif()
      foreach(one IN LISTS spelt)
        if(NOT IS_ABSOLUTE "${one}")
          set(one ${target_dir}/${one})
        endif()
        # As the compiler opens it: elements and links resolved (a folder not made yet keeps the
        # rest of its spelling, normalised).
        file(REAL_PATH "${one}" real)
        cmake_path(NORMAL_PATH real)
        string(REGEX REPLACE "/$" "" real "${real}")
        string(FIND "${real}/" "${build_dir}/" in_build)
        string(FIND "${real}/" "${source_dir}/" in_checkout)
        if(in_checkout EQUAL 0 AND NOT in_build EQUAL 0)
          message(FATAL_ERROR "${target} has ${path} on its include path: a target reaches the checkout only "
                              "through the include roots of the areas it links (cmake/Areas.cmake)")
        endif()
        string(FIND "${real}/" "${roots_dir}/" in_roots)
        if(in_roots EQUAL 0 OR real STREQUAL roots_dir)
          file(RELATIVE_PATH inside ${roots_dir} ${real})
          string(REGEX REPLACE "/.*" "" root "${inside}")
          if(root STREQUAL "" OR (NOT root STREQUAL target AND NOT root IN_LIST allowed))
            if(root STREQUAL "")
              set(root "every area")
            endif()
            message(FATAL_ERROR "${target} has the include root of ${root} on its include path and does not link "
                                "it: an area sees the roots of itself and of the areas it links (cmake/Areas.cmake)")
          endif()
        endif()
      endforeach()
    endforeach()
    list(PREPEND allowed ${target})
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed " " seen)
    string(APPEND listing "${target} ${seen}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include-roots.txt CONTENT "${listing}")
  corv_check_compile_options(${folder})
endfunction()

# What a compile option may not give: an include folder (-I, -isystem, -iquote, -idirafter and
# the like), a forced include (-include, -imacros) or a macro (-D, -U), nor pass one on to the
# preprocessor or the compiler's front end, nor name a file of more options (a response file
# "@file", a specs file), whose options no check reads. Those go through an area's rules alone: its
# include root and links (above) and its compile definitions, which scripts/check_layers.py reads.
set(CORV_REFUSED_OPTION
    "^(-I|-isystem|-iquote|-idirafter|-iprefix|-iwithprefix|-include|-imacros|-D|-U|-Wp$|-Xpreprocessor|-Xclang|--include|--imacros|--define-macro|--undefine-macro|-specs|--specs|@)")

# corv_check_option_words(<what> <options>...): stops the configuration at an option of the list
# (each item a word, a generator expression or a string of words) that CORV_REFUSED_OPTION
# matches, naming <what> it was given to. The one forced include let through is the precompiled
# test framework's (-include-pch of CORV_TEST_PCH, cmake/TestPrecompiledHeader.cmake).
function(corv_check_option_words what)
  get_property(pch GLOBAL PROPERTY CORV_TEST_PCH)
  set(previous "")
  foreach(item IN LISTS ARGN)
    if(previous STREQUAL "-include-pch" AND pch AND item STREQUAL pch)
      set(previous "")
      continue()
    endif()
    # Every word, inside a generator expression or a string of several too.
    string(REGEX MATCHALL "(^|[ :,<>\"'])[-@][^ :,<>\"';]+" words "${item}")
    foreach(word IN LISTS words)
      string(REGEX REPLACE "^[ :,<>\"']" "" word "${word}")
      if(word STREQUAL "-include-pch" AND item STREQUAL "-include-pch")
        continue()
      endif()
      if(word MATCHES "${CORV_REFUSED_OPTION}")
        message(FATAL_ERROR "${what} is given the compile option \"${item}\": an include folder, a forced include "
                            "or a macro (nor a file of more options, @file or -specs, which no check reads) "
                            "reaches a compile only through its area's rules (the include roots and "
                            "links, target_compile_definitions), which the layer checks read (cmake/Areas.cmake)")
      endif()
    endforeach()
    set(previous "${item}")
  endforeach()
  if(previous STREQUAL "-include-pch")
    message(FATAL_ERROR "${what} is given the compile option \"-include-pch\" of another header than the "
                        "precompiled test framework (cmake/Areas.cmake)")
  endif()
endfunction()

# corv_check_compile_options(<folder>)
# Stops the configuration when a compile option of a target of the folder or below it, of one of
# its sources, or of a folder (its options and its C and C++ flags) names an include folder, a
# forced include or a macro (CORV_REFUSED_OPTION): an include root or a macro of an upper area
# given that way would pass the include roots and the layer checks, which read the areas' rules.
function(corv_check_compile_options folder)
  corv_targets_below(${folder} targets)
  foreach(target IN LISTS targets)
    corv_target_lists(${target} options COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS)
    corv_check_option_words("${target}" ${options})
    # A precompiled header is a forced include that no file names: one of another area's headers,
    # or one taken from a target that sees other roots, gave a compile that area's code unseen by
    # every check. Only the test framework's is precompiled (cmake/TestPrecompiledHeader.cmake).
    corv_target_lists(${target} precompiled PRECOMPILE_HEADERS INTERFACE_PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if((precompiled AND NOT target STREQUAL "corv_test_framework")
       OR (reused AND NOT reused STREQUAL "corv_test_framework"))
      message(FATAL_ERROR "${target} is given a precompiled header (\"${precompiled}${reused}\"): a header reaches a "
                          "compile only through an include of it, which the layer checks read; only the test "
                          "framework's is precompiled (cmake/Areas.cmake)")
    endif()
    get_target_property(flags ${target} COMPILE_FLAGS)
    if(flags)
      corv_check_option_words("${target} (COMPILE_FLAGS)" "${flags}")
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "[$]<")
        continue()
      endif()
      foreach(property COMPILE_OPTIONS COMPILE_FLAGS)
        get_source_file_property(options ${source} TARGET_DIRECTORY ${target} ${property})
        if(options)
          corv_check_option_words("${source} of ${target}" ${options})
        endif()
      endforeach()
    endforeach()
  endforeach()
  corv_folders_below(${folder} folders)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  foreach(one IN LISTS folders)
    get_directory_property(options DIRECTORY ${one} COMPILE_OPTIONS)
    corv_check_option_words("the folder ${one}" ${options})
    # The flags a folder adds to the build's own (the builder's and the build type's, such as
    # Release's -DNDEBUG, which reach every area alike).
    foreach(variable CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_C_FLAGS_${build_type} CMAKE_CXX_FLAGS_${build_type})
      get_directory_property(flags DIRECTORY ${one} DEFINITION ${variable})
      get_directory_property(build_flags DIRECTORY ${CMAKE_SOURCE_DIR} DEFINITION ${variable})
      separate_arguments(flags UNIX_COMMAND "${flags}")
      separate_arguments(build_flags UNIX_COMMAND "${build_flags}")
      if(flags AND build_flags)
        list(REMOVE_ITEM flags ${build_flags})
      endif()
      corv_check_option_words("the folder ${one} (${variable})" ${flags})
    endforeach()
  endforeach()
endfunction()

# add_definitions puts a "-DNAME" among the folder's definitions (which scripts/check_layers.py
# reads), and any other flag on every command line of the folder, where no property shows it to the
# check above: such a flag is checked as it is given.
function(add_definitions)
  set(flags ${ARGV})
  list(FILTER flags EXCLUDE REGEX "^-D[A-Za-z_][A-Za-z0-9_]*(=.*)?$")
  corv_check_option_words("the folder ${CMAKE_CURRENT_SOURCE_DIR} (add_definitions)" ${flags})
  _add_definitions(${ARGV})
endfunction()

# corv_folders_below(<folder> <variable>)
# Sets the variable to the folder and every folder below it that the build reads.
function(corv_folders_below folder variable)
  set(found ${folder})
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    corv_folders_below(${subfolder} more)
    list(APPEND found ${more})
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
