# XML reader, manifest reader and the manifest collection, compiled into nordel_document.
target_sources(nordel_document PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdfe_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_collection.cpp
)
