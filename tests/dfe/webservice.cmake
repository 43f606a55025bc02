# Web services: answer records on hand-written answers, and every service
# against nordel-sefaz-sim over mutual TLS.
nordel_test(test_dfe_webservice
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/webservice_answers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webservice_params_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webservice_sim_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/document/sample_manifests.cpp
  LIBS nordel_dfe_ws nordel_operations
)
target_include_directories(test_dfe_webservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/document)
add_dependencies(test_dfe_webservice nordel-sefaz-sim)
