# The hostile programs the script benchmark runs, kept in a file beside it.
target_compile_definitions(${bench} PRIVATE CORV_SCRIPT_BENCH_PROGRAMS="${CMAKE_CURRENT_SOURCE_DIR}/ScriptBench.programs")
# The programs' text form and the host that runs them, from the test helpers.
target_link_libraries(${bench} PRIVATE corv_test_script)
