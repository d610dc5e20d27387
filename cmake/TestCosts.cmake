# What each long test costs, in seconds of a sanitized run on two busy cores: ctest starts the
# costliest first, so that none of them starts last and runs alone while the other cores idle.
# Without a figure ctest goes by the order the tests were added (the session tests first, the
# biggest programs in the middle); its own record of earlier runs (Testing/Temporary) takes over
# in a build folder that has run before.
set(CORV_TEST_COSTS
  test_app_corpus_copy=580 test_sdk_crash=370 test_app_metadata=370 test_app_corpus_in_place=350
  test_sdk_measurement_engine=135 test_app_launch=128 corvantis_library=120 build_rules=93
  test_platform_imageio=88 test_sdk_transport=82 corvantis_export=80 corvantis_clean_exit=75
  corvantis_crash=60 test_platform_foundation=43 corvantis_session=40 test_sdk_measurement_messages=36)

# corv_test_cost(<test>): gives the test its figure above, if it has one.
function(corv_test_cost test)
  foreach(entry IN LISTS CORV_TEST_COSTS)
    if(entry MATCHES "^${test}=([0-9]+)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
