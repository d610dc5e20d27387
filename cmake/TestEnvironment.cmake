# What every test runs with: the sanitizers' options, and a PATH whose first folder holds the Python
# interpreter the configuration found, so that a test or a tool it starts that calls `python3` runs
# that interpreter directly. A version manager's shim that an earlier PATH entry puts first starts
# its own shell scripts on every call (0.6 CPU-seconds a call on a quiet development machine, 1.6 at
# a load of 20, against 0.03 for the interpreter itself), and the crash and session tests call the
# interpreter many times.

# The address sanitizer looks for leaks at every process's end and a report goes on to the end of
# the test (the test fails on it); the undefined-behaviour sanitizer's reports carry their stack.
set(CORV_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1")

# corv_test_tools(): makes the folder of the interpreter's link (after find_package(Python3)).
function(corv_test_tools)
  set(tools ${CMAKE_BINARY_DIR}/test-tools)
  file(MAKE_DIRECTORY ${tools})
  file(CREATE_LINK ${Python3_EXECUTABLE} ${tools}/python3 SYMBOLIC)
  set(CORV_TEST_TOOLS ${tools} PARENT_SCOPE)
endfunction()

# corv_test_environment(<test> [<NAME=value>...]): the test's environment, the extra values after
# the sanitizers' options.
function(corv_test_environment test)
  set(environment ${CORV_SANITIZER_ENVIRONMENT} ${ARGN})
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${CORV_TEST_TOOLS}")
endfunction()
