# Company data, engine start-up configuration, certificate expiry, libraries.
nordel_test(test_config_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/company_test.cpp
  LIBS nordel_config_engine nordel_db_dbf nordel_dfe_engine
)
