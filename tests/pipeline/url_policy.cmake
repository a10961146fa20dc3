setup_add_gtest(url_policy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_policy_test.cpp LIBS setup_pipeline)
