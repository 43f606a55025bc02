# Start-up, peak memory and bulk inserts of the whole programs.
find_package(SQLite3 REQUIRED)
nordel_bench(bench_footprint SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/footprint.cpp LIBS SQLite::SQLite3)
target_compile_definitions(bench_footprint PRIVATE NORDEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  NORDEL_SCHEMAS_DIR="${NORDEL_SCHEMAS_DIR}")
add_dependencies(bench_footprint nordel nordel-tool nordel-fixture nordel-sefaz-sim)
if(TARGET nordel-pdf)
  add_dependencies(bench_footprint nordel-pdf)
endif()
