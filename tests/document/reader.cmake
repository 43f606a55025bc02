# Reader and collection tests. The collection is driven through the engine,
# so these link nordel_dfe_engine as well.
find_package(PkgConfig REQUIRED)
pkg_check_modules(READER_TEST_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
nordel_test(test_document_reader
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sample_manifests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/collection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp
  LIBS nordel_dfe_engine nordel_document PkgConfig::READER_TEST_LIBXML2
)
target_include_directories(test_document_reader PRIVATE ${CMAKE_CURRENT_LIST_DIR})
include(${PROJECT_SOURCE_DIR}/tests/dfe/engine.cmake)
if(TARGET nordel-tool)
  add_dependencies(test_document_reader nordel-tool)
endif()
