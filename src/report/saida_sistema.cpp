/*
 * Routes prepared reports to their renderers. ExportPdf pipes the serialized document to a
 * separate renderer program found through platform::moduleFile. Preview and Print go to an output
 * object made by a shared module, which is loaded with dlopen on first use and kept for the rest
 * of the process. SaidaDoSistema hands out one static dispatcher, and SemTela reads the
 * environment to tell whether a window can be shown. A missing file, or a module without its
 * factory symbol, becomes an ENordelDFeException that names the file looked for.
 */
#include "report/saida_sistema.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/errors.h"
#include "platform/install_layout.h"
#include "platform/process.h"
#include "report/page_io.h"

namespace nordel::report {

namespace {

constexpr const char* kModuloRelatorio = "libnordel_report_qt_module.so";
constexpr const char* kRenderizadorPdf = "nordel-pdf";

// One line for a server without the Qt package, naming the file looked for.
std::string SemNordelQt(const std::string& arquivo) {
    return "O DAMDFe (PDF, visualização e impressão) precisa do pacote nordel-qt: " + arquivo + " não encontrado.";
}

// Loads the module once and keeps the object its factory returns; the handle is never closed, so
// that pointer stays valid. A failed attempt leaves saida null, so the next call tries again. The
// existence check comes first so a missing file gets the readable message instead of dlerror's
// text.
IReportOutput& ModuloRelatorio() {
    static IReportOutput* saida = nullptr;
    if (saida) return *saida;
    const std::string modulo = platform::moduleFile(kModuloRelatorio);
    std::error_code ec;
    if (!std::filesystem::exists(modulo, ec)) throw ENordelDFeException(SemNordelQt(modulo));
    void* h = ::dlopen(modulo.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw ENordelDFeException(std::string("Impressão do DAMDFe indisponível (pacote nordel-qt): ") + ::dlerror());
    using Criar = IReportOutput* (*)();
    auto criar = reinterpret_cast<Criar>(::dlsym(h, "nordel_report_qt_saida"));
    if (!criar) throw ENordelDFeException("Impressão do DAMDFe indisponível: módulo inválido " + modulo);
    saida = criar();
    return *saida;
}

class SaidaPadrao : public IReportOutput {
public:
    void Preview(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) override {
        // The preview's e-mail button goes along with it.
        IReportOutput& modulo = ModuloRelatorio();
        // Email is lent to the shared module object for this preview only; the guard's destructor
        // clears it even when Preview throws, so a later preview does not inherit this handler.
        modulo.Email = Email;
        struct Limpar {
            IReportOutput& m;
            ~Limpar() { m.Email = {}; }
        } limpar{modulo};
        modulo.Preview(doc, mostraSetup, impressora);
    }
    void Print(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) override {
        ModuloRelatorio().Print(doc, mostraSetup, impressora);
    }
    void ExportPdf(const TReportDocument& doc, const std::string& caminho) override {
        const std::string programa = platform::moduleFile(kRenderizadorPdf);
        std::error_code ec;
        if (!std::filesystem::exists(programa, ec)) throw ENordelDFeException(SemNordelQt(programa));
        std::string erro;
        // The document travels on the renderer's standard input with the output path as its only
        // argument; its error output is collected in erro.
        const int rc = platform::runWithInput({programa, caminho}, SerializarDocumento(doc), erro);
        while (!erro.empty() && (erro.back() == '\n' || erro.back() == '\r')) erro.pop_back();
        if (rc == 0) return;
        // A negative code with a message means the program could not be run at all, so the whole
        // message is kept together with the program path.
        if (rc < 0 && !erro.empty())
            throw ENordelDFeException("Impressão do DAMDFe indisponível (pacote nordel-qt): " + programa + ": " + erro);
        // The renderer's last line is its message; the rest are library warnings.
        const auto nl = erro.rfind('\n');
        // Only the last line survives: "aviso\nfalhou" becomes "falhou". An empty error output
        // falls back to a generic message naming the PDF path.
        if (nl != std::string::npos) erro.erase(0, nl + 1);
        throw ENordelDFeException(erro.empty() ? "Erro ao gerar PDF: " + caminho : erro);
    }
};

}  // namespace

IReportOutput& SaidaDoSistema() {
    static SaidaPadrao saida;
    return saida;
}

// NORDEL_HEADLESS counts only when exactly "1"; otherwise a window is possible when DISPLAY or
// WAYLAND_DISPLAY is set and non-empty.
bool SemTela() {
    const char* h = std::getenv("NORDEL_HEADLESS");
    if (h && std::string(h) == "1") return true;
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return !(d && *d) && !(w && *w);
}

}  // namespace nordel::report
