# Helpers shared by every folder.
find_package(PkgConfig REQUIRED)

# nordel_library(<name> SOURCES ... [DEPS ...])  ->  target nordel_<name>
# Every library is recorded so that nordel-tool can link them all.
function(nordel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(nordel_${name} STATIC ${A_SOURCES})
  target_include_directories(nordel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nordel_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY NORDEL_LIBRARIES nordel_${name})
endfunction()

# nordel_test(<name> SOURCES ... LIBS ...)  ->  gtest executable registered with CTest.
# Tests see NORDEL_SCHEMAS, NORDEL_TEST_BIN (build/bin), NORDEL_SOURCE_DIR, NORDEL_HEADLESS=1
# and QT_QPA_PLATFORM=offscreen. ENV takes one extra "K=V".
function(nordel_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/test_env.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The common environment is compiled in (tests/test_env.cpp): a list-valued
  # ENVIRONMENT property does not survive test discovery.
  target_compile_definitions(${name} PRIVATE
    "NORDEL_TEST_SCHEMAS=\"${NORDEL_SCHEMAS_DIR}\""
    "NORDEL_TEST_BIN_DIR=\"${CMAKE_BINARY_DIR}/bin\""
    "NORDEL_TEST_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
  if(A_ENV)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${A_ENV}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# nordel_bench(<name> SOURCES ... LIBS ...)
function(nordel_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY NORDEL_BENCHES ${name})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt,
# in the order given first (layering), then the rest alphabetically.
function(nordel_add_subdirs)
  set(done "")
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
      list(APPEND done ${d})
    endif()
  endforeach()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(d ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${d} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      list(FIND done ${d} idx)
      if(idx EQUAL -1)
        add_subdirectory(${d})
      endif()
    endif()
  endforeach()
endfunction()
