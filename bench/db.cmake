# DBF storage: CDX look-up through SQL against native SQLite, and a filtered scan.
nordel_bench(bench_db SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/db_bench.cpp LIBS nordel_db nordel_db_dbf nordel_db_api nordel_platform)
