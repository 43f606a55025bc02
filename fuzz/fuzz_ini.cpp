// INI reader: any bytes as a settings file, read key by key, through the
// start-up settings reader and written back.
#include <exception>

#include "config/settings.h"
#include "fuzz_common.h"
#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nordel::platform::IniFile;
    const std::string& dir = nordel::fuzz::scratchDir();
    const std::string cfg = dir + "/ConfigTarvo.ini", tolvia = dir + "/Tolvia.ini";
    nordel::fuzz::writeFile(cfg, data, size);
    nordel::fuzz::writeFile(tolvia, data, size);
    try {
        IniFile ini(cfg);
        size_t n = 0;
        for (const auto& s : ini.sections()) {
            for (const auto& k : ini.keys(s)) {
                (void)ini.readString(s, k);
                if (++n > 256) break;
            }
            (void)ini.valueExists(s, "X");
        }
        (void)nordel::config::LerConfiguracoesIniciais({cfg, tolvia});
        ini.writeString("MDFE", "DAMDFE", "1");
        ini.deleteKey("MDFE", "DAMDFE");
    } catch (const std::exception&) {
    }
    return 0;
}
