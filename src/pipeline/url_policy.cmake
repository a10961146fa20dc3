target_sources(setup_pipeline PRIVATE ${CMAKE_CURRENT_LIST_DIR}/url_policy.cpp)
target_link_libraries(setup_pipeline PUBLIC setup_url)
