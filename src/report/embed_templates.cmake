# Writes a C++ header holding each template file as a raw string.
# Called with -DOUT=<header> -DFILES=<a|b|...>
string(REPLACE "|" ";" FILES "${FILES}")
set(text "#pragma once\n// Generated from src/report/templates; edit those files.\nnamespace nordel::report::embutido {\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  string(REPLACE "-" "_" name "${name}")
  file(READ ${f} body)
  string(APPEND text "inline constexpr const char* ${name} = R\"NORDELFR3(${body})NORDELFR3\";\n")
endforeach()
string(APPEND text "}  // namespace nordel::report::embutido\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
