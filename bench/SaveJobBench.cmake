# The references of the save-job benchmark: libjpeg-turbo and libheif.
find_package(JPEG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_HEIF REQUIRED IMPORTED_TARGET libheif)
target_link_libraries(${bench} PRIVATE JPEG::JPEG PkgConfig::BENCH_HEIF)
