# The reference of the image property benchmark: exiv2's library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_EXIV2 REQUIRED IMPORTED_TARGET exiv2)
target_link_libraries(${bench} PRIVATE PkgConfig::BENCH_EXIV2)
