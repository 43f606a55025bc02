# DAMDFE rendering beside XML generation of the same manifest.
if(TARGET nordel_report_qt)
  nordel_bench(bench_report
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/report.cpp ${PROJECT_SOURCE_DIR}/tests/report/report_samples.cpp
    LIBS nordel_report nordel_report_qt nordel_document)
  target_include_directories(bench_report PRIVATE ${PROJECT_SOURCE_DIR}/tests/report)
endif()
