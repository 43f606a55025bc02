# Action 4 as a whole process against the simulator, next to one xmlsec1
# signature plus one curl mutual-TLS request, with and without the DAMDFE
# export; peak RSS of the send.
find_package(SQLite3 REQUIRED)
nordel_bench(bench_send SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/send.cpp LIBS SQLite::SQLite3)
target_compile_definitions(bench_send PRIVATE NORDEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  NORDEL_SCHEMAS_DIR="${NORDEL_SCHEMAS_DIR}")
add_dependencies(bench_send nordel nordel-tool nordel-fixture nordel-sefaz-sim)
