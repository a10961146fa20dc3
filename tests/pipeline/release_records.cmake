setup_add_gtest(release_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/release_records_test.cpp
  LIBS setup_pipeline)
setup_add_gtest(version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp
  LIBS setup_pipeline)
setup_add_fuzzer(json_records_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/release_records_fuzz.cpp
  LIBS setup_pipeline nlohmann_json::nlohmann_json)
