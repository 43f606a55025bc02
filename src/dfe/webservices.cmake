# HTTP/SOAP transport, the MDF-e web services and their answer records.
# A library of its own: it sits on the engine and the event records.
find_package(ZLIB REQUIRED)
nordel_library(dfe_ws
  SOURCES http_client.cpp dfe_webservice.cpp mdfe_answers.cpp mdfe_webservices.cpp mdfe_services_table.cpp
  DEPS nordel_dfe_engine nordel_events
  PRIVATE_DEPS CURL::libcurl OpenSSL::SSL ZLIB::ZLIB
)
