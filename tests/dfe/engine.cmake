# The engine's configuration groups and folder rule.
nordel_test(test_dfe_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS nordel_dfe_engine
)
