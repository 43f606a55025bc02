# The MDF-e engine: configuration groups and the engine object. A library of
# its own because it sits on both the facade and the document layer.
nordel_library(dfe_engine
  SOURCES dfe_config.cpp mdfe_config.cpp nordel_mdfe.cpp
  DEPS nordel_dfe nordel_document
)
