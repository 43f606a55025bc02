nordel_bench(bench_document
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/document.cpp ${PROJECT_SOURCE_DIR}/tests/document/sample_manifests.cpp
  LIBS nordel_document
)
target_include_directories(bench_document PRIVATE ${PROJECT_SOURCE_DIR}/tests/document)
