# Signing a manifest: our signer against the bare cost of its parts and against libxmlsec1.
pkg_check_modules(BENCH_XMLSEC IMPORTED_TARGET xmlsec1-openssl)
if(BENCH_XMLSEC_FOUND)
  nordel_bench(bench_dfe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dfe.cpp LIBS nordel_dfe PkgConfig::BENCH_XMLSEC)
endif()
