# Installation folders, and the flags of a release build for the Debian package.
include(GNUInstallDirs)

option(NORDEL_PACKAGE_BUILD "Release build for the Debian package (optimisation and hardening flags)" OFF)
if(NORDEL_PACKAGE_BUILD)
  # The flags dpkg-buildflags gives on Debian 12 with hardening=+all: fortified
  # libc calls, stack protector, RELRO with immediate binding and PIE; and the
  # stack clash and control-flow protections that hardening-check also asks for.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(CMAKE_C_FLAGS_RELEASE "-O2")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat -Werror=format-security -Wdate-time
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,--as-needed)
  # The package build has no warnings.
  option(NORDEL_WARNINGS_AS_ERRORS "Fail the build on any warning" ON)
  if(NORDEL_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
