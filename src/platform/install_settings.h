#pragma once
#include <string>
#include <string_view>

namespace nordel::platform {

// Installation settings. For a key such as "Drive":
//   1. the environment variable NORDEL_DRIVE (NORDEL_ + the key upper-cased),
//      when it is set;
//   2. else Nordel.ini, section [INSTALACAO], key Drive, when not blank. The
//      file is the one named by NORDEL_INI, else Nordel.ini in the program's
//      folder, else (installed program) /etc/nordel/Nordel.ini;
//   3. else def.
// Keys: Drive, Schemas, CaBundle, FirebirdUser, FirebirdPassword, IniServicos,
// CryptKey, DecodeKey, CaBundleEmail, PortaEmail. No key or password is
// compiled into the program.
std::string installSetting(std::string_view key, std::string_view def = {});

// Path of the Nordel.ini that installSetting reads (it may not exist).
std::string installSettingsFile();

}  // namespace nordel::platform
