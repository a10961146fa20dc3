# Test helpers shared by every module's tests.
#
#   setup_add_gtest(<name> SOURCES <files...> [LIBS <libs...>])
#   setup_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>])
#
# GoogleTest is built from Debian's source package for both builds, so the cross build
# gets a static MinGW copy and the host build gets one compiled with the sanitizers.
# In the cross build ctest runs each test executable through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR, see tools/wine_run.sh).

include(CTest)

if(NOT SETUP_FUZZ)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine_run.sh)
endif()

function(setup_add_gtest name)
  if(SETUP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

function(setup_add_fuzzer name)
  if(NOT SETUP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # The fuzzer's own runtime is built against libstdc++, the code under test against
  # libc++ (for std::expected); the two never share a type, so both can be linked. The
  # driver does not search GCC's folder when asked for libc++, so the file is named.
  target_link_libraries(${name} PRIVATE ${SETUP_LIBSTDCXX})
endfunction()

if(SETUP_FUZZ)
  execute_process(COMMAND g++ -print-file-name=libstdc++.so OUTPUT_VARIABLE SETUP_LIBSTDCXX
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
