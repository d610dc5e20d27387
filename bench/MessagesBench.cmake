# The reference of the message benchmark: libprotobuf over a bench-only description of the messages.
find_package(Protobuf REQUIRED)
protobuf_generate(TARGET ${bench} LANGUAGE cpp
  PROTOS ${CMAKE_CURRENT_SOURCE_DIR}/proto/measurement_bench.proto
  IMPORT_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/proto
  PROTOC_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
target_include_directories(${bench} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(${bench} PRIVATE protobuf::libprotobuf)
