# Assembling a 200-document manifest from a company with 100 and with 100,000
# manifests (DBF kind), side by side; the suites are made with nordel-fixture.
nordel_bench(bench_assembly SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/assembly.cpp
  LIBS nordel_assembly nordel_setup nordel_db nordel_db_dbf nordel_config nordel_ui nordel_platform)
target_compile_definitions(bench_assembly PRIVATE NORDEL_FIXTURE_BIN="$<TARGET_FILE:nordel-fixture>")
add_dependencies(bench_assembly nordel-fixture)
