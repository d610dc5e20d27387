# What each long test costs, in seconds of a sanitized run on two cores (ctest -j2 held to two
# cores of a machine at a load of 11 to 41, 2026-12-17; the whole run took 398 s): ctest starts the
# costliest first, so that none of them starts last and runs alone while the other core idles.
# Without a figure ctest goes by the order the tests were added (the session tests first, the
# biggest programs in the middle); its own record of earlier runs (Testing/Temporary) takes over in
# a build folder that has run before. test_sdk_crash's figure is scaled from a later run (2026-12-18,
# at a load of 25, where it took 223 s and the other long tests 1.8 to 2.2 times their figures here).
set(CORV_TEST_COSTS
  test_app_corpus_copy=112 test_sdk_crash=106 test_app_launch=82 test_app_corpus_in_place=62
  test_sdk_measurement_script=50 corvantis_export=35 build_rules=33 corvantis_library=29 test_platform_sqlite=26
  test_app_metadata=26 test_sdk_measurement_engine=25 test_platform_imageio=24 test_platform_foundation=22
  test_sdk_measurement_messages=19 corvantis_export_library=19 corvantis_session=17 corvantis_export_meanwhile=15 test_sdk_transport=16
  corvantis_clean_exit=16 corvantis_kept_measure=14 test_platform_avfoundation=13 test_sdk_core=7 corvantis_crash=7
  corvantis_default_session=6 test_platform_network=6 test_platform_photos=6 corvantis_access=5 corvantis_syncs=5
  corvantis_quiet_services=4 test_platform_dispatch=4 test_app_browser=4)

# corv_test_cost(<test>): gives the test its figure above, if it has one.
function(corv_test_cost test)
  foreach(entry IN LISTS CORV_TEST_COSTS)
    if(entry MATCHES "^${test}=([0-9]+)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
