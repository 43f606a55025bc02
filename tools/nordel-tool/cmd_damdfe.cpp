// nordel-tool damdfe: prints the DAMDFE (or an event report) of a saved XML to PDF.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "command.h"
#include "engine/nordel_mdfe.h"
#include "platform/display.h"
#include "platform/errors.h"
#include "platform/install_layout.h"
#include "report/damdfe_report.h"
#include "report/format.h"
#include "report/templates.h"
#include "report/xml_input.h"
#include "report/saida_sistema.h"
#include "webservices/mdfe_webservices.h"

namespace {

using namespace nordel::report;

// Shown after every argument error and included in the command's help text.
const char* const kUso =
    "Uso: nordel-tool damdfe <mdfe.xml> [--evento <procEventoMDFe.xml>] [--layout 1|2|3|alt]\n"
    "                        [--pdf <saida.pdf>] [--modelo <arquivo.fr3>] [--logo <imagem>]\n"
    "                        [--sistema <texto>] [--usuario <nome>] [--cancelado] [--encerrado]\n";

// A saved manifest with the engine's address table behind it: the
// installation's services file (IniServicos) names the consultation address.
class FonteComEnderecos : public TDAMDFeFonte {
public:
    // Asks the engine's address table for this manifest's consultation URL. When the engine
    // returns an empty string, it falls back to the base class's URL.
    std::string URLConsultaDAMDFe(const nordel::document::TMDFe& m) const override {
        const std::string u = nordel::dfe::URLConsultaDAMDFe(motor_, m);
        return u.empty() ? TDAMDFeFonte::URLConsultaDAMDFe(m) : u;
    }

private:
    // Declared mutable so the const override can pass the engine along. Each fonte owns its own
    // engine.
    mutable nordel::dfe::TNordelMDFe motor_;
};

// Parses the options, loads the manifest and the optional event, and checks that both belong to
// the same key. It then prints the report with either the alternative layout or a template-based
// one, either as a preview or as a PDF. Exit code 2 means bad usage, 1 means a load or print error
// or an event that does not match, and 0 means success.
int executarDamdfe(const std::vector<std::string>& args) {
    std::string xml, evento, layout = "1", pdf, modelo, logo, sistema, usuario;
    bool cancelado = false, encerrado = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value. When there is none, it returns false and
        // the option is reported as invalid.
        auto valor = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--evento") ok = valor(evento);
        else if (a == "--layout") ok = valor(layout);
        else if (a == "--pdf") ok = valor(pdf);
        else if (a == "--modelo") ok = valor(modelo);
        else if (a == "--logo") ok = valor(logo);
        else if (a == "--sistema") ok = valor(sistema);
        else if (a == "--usuario") ok = valor(usuario);
        else if (a == "--cancelado") cancelado = true;
        else if (a == "--encerrado") encerrado = true;
        else if (!a.empty() && a[0] != '-' && xml.empty()) xml = a;
        else ok = false;
        if (!ok) {
            std::cerr << "Argumento inválido: " << a << "\n" << kUso;
            return 2;
        }
    }
    // Only "1", "2", "3" and "alt" are accepted, and a manifest XML is required.
    if (xml.empty() || (layout != "1" && layout != "2" && layout != "3" && layout != "alt")) {
        std::cerr << kUso;
        return 2;
    }
    // A relative name is relative to the current folder, not to the program's.
    if (!pdf.empty()) pdf = std::filesystem::absolute(pdf).lexically_normal().string();
    // A preview needs a display. fallBackToHeadlessWithoutDisplay is consulted only when SemTela()
    // returns false.
    if (pdf.empty() && (SemTela() || nordel::platform::fallBackToHeadlessWithoutDisplay())) {
        std::cerr << "Sem tela: informe --pdf <saida.pdf>.\n";
        return 2;
    }
    try {
        FonteComEnderecos fonte;
        // Read errors surface as ENordelDFeException and become exit 1 in the catch below.
        fonte.Manifestos.push_back(LerMDFeXML(xml));
        if (!evento.empty()) {
            fonte.Eventos.push_back(LerEventoXML(evento));
            fonte.TemEvento = true;
            // The report prints the event under the manifest's header: both must be the same document.
            const std::string chEvento = Digitos(fonte.Eventos.back().chMDFe);
            const std::string chave = Digitos(fonte.Manifestos.front().infMDFe.Id);
            if (chEvento != chave) {
                std::cerr << "O evento " << evento << " é do MDF-e " << (chEvento.empty() ? "(sem chMDFe)" : chEvento)
                          << ", não do MDF-e " << chave << " de " << xml << ".\n";
                return 1;
            }
        }
        // Gives both report classes the same source, output, logo and status flags. Its parameter
        // type means that rl and fr are both TNordelMDFeDAMDFeClass objects.
        auto configurar = [&](TNordelMDFeDAMDFeClass& c) {
            c.NordelMDFe = &fonte;
            c.Saida = &SaidaDoSistema();
            c.Logo = logo;
            c.Sistema = sistema;
            c.Usuario = usuario;
            c.MDFeCancelada = cancelado;
            c.MDFeEncerrado = encerrado;
        };
        // m points into fonte.Manifestos, so nothing more may be pushed onto that vector while m
        // is in use.
        const auto* m = &fonte.Manifestos.front();
        // The alternative layout exports through SaidaDoSistema and prints the requested path
        // itself. The template-based path below prints whatever PArquivoPDF reports.
        if (layout == "alt") {
            TNordelMDFeDAMDFeRL rl;
            configurar(rl);
            if (pdf.empty()) {
                if (evento.empty()) rl.ImprimirDAMDFe(m);
                else rl.ImprimirEVENTO(m);
                return 0;
            }
            TReportDocument d = evento.empty() ? rl.PrepararDAMDFe(*m) : rl.PrepararEvento(fonte.Eventos.front(), m);
            SaidaDoSistema().ExportPdf(d, pdf);
            std::cout << pdf << "\n";
            return 0;
        }
        TNordelMDFeDAMDFEFR fr;
        configurar(fr);
        // The margins are 7 at the top and bottom and 10 at the left and right.
        fr.MargemSuperior = fr.MargemInferior = 7;
        fr.MargemEsquerda = fr.MargemDireita = 10;
        static const char* arquivos[] = {"DAMDFe_Retrato.fr3", "DAMDFe_Paisagem.fr3", "DAMDFe_2porPag.fr3"};
        // layout has already been checked and "alt" has already returned, so layout[0] - '1' gives
        // an index from 0 to 2. For example, "2" gives index 1, the landscape template. --modelo
        // replaces only the template in use: the DAMDFE template without --evento, and the event
        // template with it.
        fr.FastFile = !modelo.empty() && evento.empty() ? modelo : ModeloEmbutido(arquivos[layout[0] - '1']);
        fr.FastFileEvento = !modelo.empty() && !evento.empty() ? modelo : ModeloEmbutido("EVENTOS_MDFE.fr3");
        if (pdf.empty()) {
            if (evento.empty()) fr.ImprimirDAMDFe(m);
            else fr.ImprimirEVENTO(m);
            return 0;
        }
        // The path must be set before printing to PDF. The path printed afterwards comes from
        // PArquivoPDF.
        fr.SetPathPDF(pdf);
        if (evento.empty()) fr.ImprimirDAMDFePDF(m);
        else fr.ImprimirEVENTOPDF(m);
        std::cout << fr.PArquivoPDF() << "\n";
        return 0;
    } catch (const nordel::ENordelDFeException& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

// Takes exactly one folder. Each message from SalvarFast is printed on its own line to stdout, and
// an ENordelDFeException gives exit 1.
int executarModelos(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::cerr << "Uso: nordel-tool damdfe-modelos <pasta>\n";
        return 2;
    }
    try {
        SalvarFast(args[0], true, [](const std::string& m) { std::cout << m << "\n"; });
        return 0;
    } catch (const nordel::ENordelDFeException& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace

// The help text is built as a std::string, because kUso is a pointer and cannot be joined to
// string literals directly.
NORDEL_TOOL_COMMAND("damdfe", "gera o DAMDFE (ou o relatório de evento) de um XML em PDF",
                    std::string("Gera o DAMDFE de um MDF-e salvo (MDFe ou mdfeProc) e grava em PDF.\n") + kUso +
                        "  --layout 1 retrato, 2 paisagem, 3 dois por folha, alt layout alternativo\n"
                        "  --evento  imprime o evento (procEventoMDFe) em vez do DAMDFE\n"
                        "  --modelo  usa este modelo (.fr3) em vez do embutido\n"
                        "Sem --pdf abre a visualização (requer tela).\n",
                    executarDamdfe);
NORDEL_TOOL_COMMAND("damdfe-modelos", "grava os modelos do DAMDFE na pasta de relatórios",
                    "Uso: nordel-tool damdfe-modelos <pasta>\n"
                    "Grava os modelos ausentes ou anteriores à data de cada um; os demais ficam como estão.\n",
                    executarModelos);
