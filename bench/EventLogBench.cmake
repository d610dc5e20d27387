# The application's load list, through which the benchmark's workers start the SDK as the product does.
target_link_libraries(${bench} PRIVATE app_load)
