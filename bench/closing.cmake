# 200 manifests closed by one action-15 process each against the simulator,
# next to a floor of a bare nordel-tool start, a curl mutual-TLS request and an RSA signature.
find_package(SQLite3 REQUIRED)
nordel_bench(bench_closing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/closing.cpp LIBS SQLite::SQLite3)
target_compile_definitions(bench_closing PRIVATE NORDEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  NORDEL_SCHEMAS_DIR="${NORDEL_SCHEMAS_DIR}")
add_dependencies(bench_closing nordel nordel-tool nordel-fixture nordel-sefaz-sim)
