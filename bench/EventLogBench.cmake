# The application's load list, through which the benchmark's workers start the SDK as the product does.
target_sources(${bench} PRIVATE ${CMAKE_SOURCE_DIR}/app/LoadList.cpp)
