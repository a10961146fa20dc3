target_sources(setup_pipeline PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/release_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version.cpp)
target_link_libraries(setup_pipeline PUBLIC setup_json)
