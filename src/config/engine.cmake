# Company data and the engine's start-up configuration: above storage and the
# engine, so a library of its own next to the settings one.
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(CONFIG_ENGINE_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
nordel_library(config_engine
  SOURCES company.cpp engine_setup.cpp
  DEPS nordel_config nordel_launch nordel_db_api nordel_dfe_engine nordel_ui nordel_log
  PRIVATE_DEPS OpenSSL::Crypto PkgConfig::CONFIG_ENGINE_LIBXML2
)
