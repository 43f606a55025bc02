/*
 * Keeps the table of templates compiled into the program and copies them into the report folder.
 * ModelosEmbutidos builds the table once, on its first call, and both the lookup by file name and
 * SalvarFast walk it in that order. SalvarFast compares each file's age with the midnight that
 * meiaNoite builds from the entry's day.
 */
#include "report/templates.h"

#include <chrono>
#include <ctime>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "report/embedded_templates.h"

namespace nordel::report {

const std::vector<TModeloEmbutido>& ModelosEmbutidos() {
    static const std::vector<TModeloEmbutido> m = {
        {"DAMDFe_Retrato.fr3", "frxTarvo_DAMDFe_Retrato", embutido::DAMDFe_Retrato, 2019, 9, 25},
        {"DAMDFe_Paisagem.fr3", "frxTarvo_DAMDFe_Paisagem", embutido::DAMDFe_Paisagem, 2019, 7, 16},
        {"EVENTOS_MDFE.fr3", "frxTarvo_EVENTOS_MDFE", embutido::EVENTOS_MDFE, 2019, 3, 6},
        {"DAMDFe_2porPag.fr3", "frxDAMDFe_2porPag", embutido::DAMDFe_2porPag, 2019, 3, 6},
    };
    return m;
}

// File names are compared with ASCII case folding, so "damdfe_retrato.FR3" finds the first entry;
// when nothing matches, the result is an empty string.
std::string ModeloEmbutido(const std::string& arquivo) {
    for (auto& m : ModelosEmbutidos())
        if (platform::iequalsAscii(m.arquivo, arquivo)) return m.texto;
    return {};
}

const char* ModeloAlternativoDAMDFe() { return embutido::Alt_DAMDFe; }
const char* ModeloAlternativoEvento() { return embutido::Alt_Evento; }
const char* ModeloAutorizadoEncerrado() { return embutido::Autorizado_Encerrado; }

// Gives local midnight of the given day: mktime wants years since 1900 and months counted from 0,
// and tm_isdst = -1 lets it decide daylight saving itself.
static std::chrono::system_clock::time_point meiaNoite(int a, int m, int d) {
    std::tm tm{};
    tm.tm_year = a - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void SalvarFast(const std::string& dirReport, bool exibeLog, const std::function<void(const std::string&)>& aviso) {
    const std::string pasta = platform::findExisting(platform::toLocalPath(dirReport));
    if (pasta.empty() || !platform::fileExists(pasta))
        throw ENordelDFeException("Pasta dos modelos de impressão não encontrada: " + dirReport);
    for (auto& m : ModelosEmbutidos()) {
        const std::string caminho = platform::joinPath({dirReport, m.arquivo});
        const std::string local = platform::findExisting(platform::joinPath({pasta, m.arquivo}));
        auto idade = platform::fileAge(local);
        bool recriado = false;
        // No age means there is no file, and it is written without a notice. An age at or after
        // the entry's midnight keeps the file; an older file is rewritten and reported.
        if (idade) {
            if (*idade >= meiaNoite(m.ano, m.mes, m.dia)) continue;
            recriado = true;
        }
        // Written through a temporary file, so the old template survives a failed write.
        if (!platform::writeFileAtomic(local, m.texto))
            throw ENordelDFeException("Não foi possível gravar o modelo de impressão " + local + ".");
        // The notice shows the path as given in dirReport, not the resolved local one.
        if (recriado && exibeLog && aviso) aviso("Arquivo:" + caminho + " foi recriado");
    }
}

}  // namespace nordel::report
