# Assembling a 200-document manifest from a company with 100 and with 100,000
# manifests (DBF kind), side by side; the suites are made with nordel-fixture.
# And `nordel-tool gerar` per NF-e (1,000-NF-e manifest minus a 1-NF-e one), both kinds.
nordel_bench(bench_assembly SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/assembly.cpp
  LIBS nordel_assembly nordel_setup nordel_db nordel_db_dbf nordel_config nordel_ui nordel_platform)
target_compile_definitions(bench_assembly PRIVATE NORDEL_FIXTURE_BIN="$<TARGET_FILE:nordel-fixture>"
  NORDEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin" NORDEL_SCHEMAS_DIR="${NORDEL_SCHEMAS_DIR}")
add_dependencies(bench_assembly nordel-fixture nordel-tool)
