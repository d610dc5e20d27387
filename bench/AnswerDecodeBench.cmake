# The reference of the answer benchmark: nlohmann-json parsing the same text, as its authors use it.
find_package(nlohmann_json REQUIRED)
target_link_libraries(${bench} PRIVATE nlohmann_json::nlohmann_json)
