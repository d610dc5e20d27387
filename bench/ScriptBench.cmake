# The programs' text form and the host that runs them, from the test helpers.
target_link_libraries(${bench} PRIVATE corv_test_script)
