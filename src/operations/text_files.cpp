#include "operations/text_files.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::operations {

namespace fs = std::filesystem;

bool GravarArquivoTexto(const std::string& caminho, const std::string& texto) {
    if (texto.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    std::error_code ec;
    fs::path p(caminho);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    // A rerun replaces the earlier (read-only) copy: the rename does not need write access to it.
    if (!platform::writeFileAtomic(caminho, "\xEF\xBB\xBF" + texto)) return false;
    platform::setReadOnly(caminho, true);
    return true;
}

std::string ArquivoExistente(const std::string& caminho) {
    std::string p = platform::findExisting(caminho);
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : std::string();
}

bool CopiarSeFaltar(const std::string& arquivo, const std::string& pastaDestino) {
    std::error_code ec;
    std::string origem = platform::findExisting(arquivo);
    if (!fs::exists(origem, ec)) return false;
    fs::create_directories(pastaDestino, ec);
    // The target name as the folder already has it, in whatever letter case.
    return platform::copyNoOverwrite(
        origem, platform::findExisting(platform::joinPath({pastaDestino, fs::path(origem).filename().string()})));
}

}  // namespace nordel::operations
