# The hostile programs the script benchmark runs, kept in a file beside it.
target_compile_definitions(${bench} PRIVATE CORV_SCRIPT_BENCH_PROGRAMS="${CMAKE_CURRENT_SOURCE_DIR}/ScriptBench.programs")
