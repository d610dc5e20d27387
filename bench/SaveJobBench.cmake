# The reference of the save-job benchmark: libjpeg-turbo.
find_package(JPEG REQUIRED)
target_link_libraries(${bench} PRIVATE JPEG::JPEG)
