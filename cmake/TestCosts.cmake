# What each long test costs, in seconds of a sanitized run on two cores (ctest -j2 held to two
# cores of a machine at a load of 13 to 19, 2026-12-15; the whole run took 249 s): ctest starts the
# costliest first, so that none of them starts last and runs alone while the other core idles.
# Without a figure ctest goes by the order the tests were added (the session tests first, the
# biggest programs in the middle); its own record of earlier runs (Testing/Temporary) takes over in
# a build folder that has run before.
set(CORV_TEST_COSTS
  test_app_corpus_copy=111 test_app_corpus_in_place=64 test_sdk_crash=38 test_sdk_measurement_script=33
  test_app_metadata=32 test_sdk_transport=27 corvantis_library=21 test_sdk_measurement_engine=21 build_rules=19
  test_app_launch=19 test_platform_imageio=18 corvantis_export=14 test_platform_foundation=11
  test_platform_network=8 corvantis_clean_exit=8 test_sdk_core=8 corvantis_session=7
  test_sdk_measurement_messages=6 test_platform_photos=5 test_platform_avfoundation=4 test_platform_uikit=4
  test_app_browser=3 corvantis_crash=3 corvantis_access=2 corvantis_default_session=2 test_sdk_foundation=2)

# corv_test_cost(<test>): gives the test its figure above, if it has one.
function(corv_test_cost test)
  foreach(entry IN LISTS CORV_TEST_COSTS)
    if(entry MATCHES "^${test}=([0-9]+)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
