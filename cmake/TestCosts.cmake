# What each long test costs, in seconds of a sanitized run on two cores of a machine at a load of 20
# to 40 (ctest -j2, 2026-12-15): ctest starts the costliest first, so that none of them starts last
# and runs alone while the other core idles (test_sdk_measurement_script, without a figure, started
# last and ran alone for about five minutes). Without a figure ctest goes by the order the
# tests were added (the session tests first, the biggest programs in the middle); its own record of
# earlier runs (Testing/Temporary) takes over in a build folder that has run before.
set(CORV_TEST_COSTS
  test_app_corpus_in_place=1050 test_sdk_crash=915 test_app_corpus_copy=900 test_sdk_measurement_engine=415
  test_sdk_measurement_script=350 test_app_metadata=345 test_platform_imageio=310 test_app_launch=240
  corvantis_library=175 test_sdk_measurement_messages=130 test_sdk_transport=115 build_rules=115
  corvantis_export=110 corvantis_clean_exit=100 test_platform_foundation=100 corvantis_session=100
  test_platform_avfoundation=65 corvantis_access=30 corvantis_default_session=30 corvantis_crash=30
  test_sdk_core=30)

# corv_test_cost(<test>): gives the test its figure above, if it has one.
function(corv_test_cost test)
  foreach(entry IN LISTS CORV_TEST_COSTS)
    if(entry MATCHES "^${test}=([0-9]+)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
