/*
 * Prints manifests from the suite's database through the engine. Each print path looks up the
 * SIMDFE and SIMDFEREG rows, copies the manifest XML between the XML and sent folders, then loads
 * the XML or event file into the engine. ComponenteDAMDFE attaches itself as the engine's DAMDFE
 * for its lifetime and picks the report component from the set-up. It then shows previews or,
 * without a display, writes PDFs and prints their paths. RegistrarImpressao fills the Execucao
 * slots that other operations call, and registers two handlers that choose the closing page, the
 * contingency path or the ordinary print from the SIMDFE row.
 */
#include "operations/impressao.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "operations/email_relatorio.h"
#include "operations/envio.h"
#include "operations/text_files.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_layout.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "report/damdfe_report.h"
#include "report/format.h"
#include "report/saida_sistema.h"
#include "report/templates.h"
#include "report/template_engine.h"
#include "report/xml_input.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

namespace fs = std::filesystem;
using report::TEventoDAMDFe;

constexpr const char* kArquivoAutorizadoEncerrado = "Autorizado_Encerrado.fr3";

// Resolves the path with findExisting and returns it only when it names a regular file; otherwise,
// including on a filesystem error, it returns an empty string.
std::string existente(const std::string& caminho) {
    std::string p = platform::findExisting(caminho);
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p : std::string();
}

// The report component reads paths as the suite writes them (under the
// drive folder); the run's paths are already local.
std::string ParaRelatorio(const std::string& local) {
    const std::string& drive = platform::driveFolder();
    // Example: with drive "/mnt/d" and local "/mnt/d/Dados/x.fr3", the remainder "/Dados/x.fr3" is
    // kept as is; with drive "/mnt/d/", the remainder "Dados/x.fr3" gets a leading slash. A path
    // equal to the drive, or not starting with it, is returned unchanged.
    if (!drive.empty() && local.rfind(drive, 0) == 0 && local.size() > drive.size()) {
        std::string r = local.substr(drive.size());
        return r[0] == '/' ? r : "/" + r;
    }
    return local;
}

// The engine's DAMDFE component: the report component chosen at set-up,
// fed from the engine's collection and the event read for this print.
class ComponenteDAMDFE : public dfe::TDAMDFEClass, public report::IDAMDFeMotor {
public:
    // A closing page (autorizadoEncerrado) always gets the FastReport component, because its
    // caller replaces FastFile through fr(). Other prints follow the configured DAMDFE kind.
    ComponenteDAMDFE(Execucao& ex, dfe::TNordelMDFe& motor, bool autorizadoEncerrado) : ex_(ex), motor_(motor) {
        const auto& cfg = ex.configuracao();
        semTela_ = ex.ui.headless();
        const bool fr = autorizadoEncerrado || cfg.tipoDAMDFE == setup::ResultadoConfiguracao::TipoDAMDFE::FastReport;
        if (fr) {
            auto c = std::make_unique<report::TNordelMDFeDAMDFEFR>();
            c->MostraSetup = true;
            c->MargemSuperior = c->MargemInferior = 7;
            c->MargemEsquerda = c->MargemDireita = 10;
            c->FastFile = ParaRelatorio(cfg.modeloDAMDFE);
            c->FastFileEvento = ParaRelatorio(cfg.modeloEventos);
            // Templates missing from the report folder print from the copy the program carries.
            if (!cfg.modeloDAMDFE.empty() && existente(cfg.modeloDAMDFE).empty())
                c->FastFile = report::ModeloEmbutido(fs::path(cfg.modeloDAMDFE).filename().string());
            // With no configured template at all, the portrait template carried by the program is
            // used.
            if (c->FastFile.empty()) c->FastFile = report::ModeloEmbutido("DAMDFe_Retrato.fr3");
            // The events template falls back to the carried EVENTOS_MDFE.fr3 whenever the
            // configured one is not found, including when none is configured.
            if (existente(cfg.modeloEventos).empty()) c->FastFileEvento = report::ModeloEmbutido("EVENTOS_MDFE.fr3");
            fr_ = c.get();
            comp_ = std::move(c);
        } else {
            comp_ = std::make_unique<report::TNordelMDFeDAMDFeRL>();
        }
        comp_->NordelMDFe = this;
        // Saida points to the shared system output, so the e-mail hook set below stays there until
        // the destructor clears it.
        comp_->Saida = &report::SaidaDoSistema();
        // The preview's e-mail button.
        if (!semTela_) {
            // The e-mail window gets the executable folder and run arguments 1 and 2;
            // ArquivoPDFEmail builds the PDF name from argument 1.
            locaisEmail_ = {ex.ctx.vgDirExe, ex.ctx.arg(1), ex.ctx.arg(2)};
            comp_->Saida->Email = {ArquivoPDFEmail(ex.ctx.arg(1)), [this](const std::string& pdf) {
                                       AbrirEnvioEmail(ex_.ui, locaisEmail_, pdf);
                                   }};
        }
        comp_->Sistema = "Nordel MDF-e - versão " + platform::programVersion();
        comp_->Usuario = ex.ctx.mUsuario;
        comp_->Logo = cfg.logo.empty() ? std::string() : ParaRelatorio(cfg.logo);
        comp_->SetPathPDF(ParaRelatorio(cfg.pastaPDF.empty() ? ex.ctx.caminhoPDF : cfg.pastaPDF));
        // Saving the previous DAMDFE lets components nest. Each destructor restores what its
        // constructor replaced, so components must be destroyed in reverse order of creation.
        anterior_ = motor_.DAMDFE;
        motor_.DAMDFE = this;
    }
    ~ComponenteDAMDFE() override {
        motor_.DAMDFE = anterior_;
        comp_->Saida->Email = {};
    }

    // Null unless the FastReport component was chosen in the constructor.
    report::TNordelMDFeDAMDFEFR* fr() { return fr_; }

    // Events handed to the report, visible through EventoDAMDFe only while TemEvento is set.
    // Imprimiu records that a preview was shown or a PDF written, and Pronto turns it into the
    // action's result.
    std::vector<TEventoDAMDFe> Eventos;
    bool TemEvento = false;
    bool Imprimiu = false;

    std::vector<const document::TMDFe*> ManifestosDAMDFe() const override {
        std::vector<const document::TMDFe*> v;
        for (size_t i = 0; i < motor_.Manifestos.Count(); ++i) v.push_back(&motor_.Manifestos.Items(i).MDFe());
        return v;
    }
    const std::vector<TEventoDAMDFe>* EventoDAMDFe() const override { return TemEvento ? &Eventos : nullptr; }
    // Uses the engine's query URL for the manifest, or the report interface's default when the
    // engine returns an empty one.
    std::string URLConsultaDAMDFe(const document::TMDFe& m) const override {
        const std::string u = dfe::URLConsultaDAMDFe(motor_, m);
        return u.empty() ? report::IDAMDFeMotor::URLConsultaDAMDFe(m) : u;
    }

    void ImprimirDAMDFE(document::Manifesto& m) override {
        // Without a display the preview is the PDF already written.
        if (semTela_) {
            if (!exportados_.count(m.NumID())) ImprimirDAMDFEPDF(m);
            return;
        }
        comp_->ImprimirDAMDFe(&m.MDFe());
        Imprimiu = true;
    }
    void ImprimirDAMDFEPDF(document::Manifesto& m) override {
        comp_->ImprimirDAMDFePDF(&m.MDFe());
        // Remembered by NumID for the check in ImprimirDAMDFE.
        exportados_.insert(m.NumID());
        anunciar();
    }
    // Prints the events held in Eventos: a preview with a display, otherwise the event PDF, whose
    // path is announced.
    void ImprimirEvento() {
        if (semTela_) {
            comp_->ImprimirEVENTOPDF(nullptr);
            anunciar();
            return;
        }
        comp_->ImprimirEVENTO(nullptr);
        Imprimiu = true;
    }

private:
    // Marks the print as done. Without a display, it writes the PDF path to standard output, the
    // only output a run without a display gives.
    void anunciar() {
        Imprimiu = true;
        if (semTela_) std::cout << comp_->PArquivoPDF() << std::endl;
    }

    Execucao& ex_;
    dfe::TNordelMDFe& motor_;
    dfe::TDAMDFEClass* anterior_ = nullptr;
    std::unique_ptr<report::TNordelMDFeDAMDFeClass> comp_;
    report::TNordelMDFeDAMDFEFR* fr_ = nullptr;
    std::set<std::string> exportados_;
    bool semTela_ = true;
    mail::LocaisConta locaisEmail_;
};

// STATUS and SEG_AVERB come from SIMDFE, CHAVE from SIMDFEREG.
struct LinhaImpressao {
    std::string status, chave, segAverb;
};

// The SIMDFE row with its SIMDFEREG row; none when either is missing. Two
// keyed look-ups with bound values instead of one statement with the values
// pasted in.
std::optional<LinhaImpressao> LerLinha(Execucao& ex, const std::string& codigo, const std::string& serie) {
    ex.tlog().AdicionaTempoLog("Antes de abrir SQL do ImprimeMDFe=");
    auto m = ex.LinhaSIMDFE(codigo, serie);
    // SIMDFEREG is read only once SIMDFE has the manifest.
    auto r = m ? ex.LinhaSIMDFEREG(codigo, serie) : std::nullopt;
    ex.tlog().AdicionaTempoLog("Depois de abrir SQL do ImprimeMDFe=");
    if (!m || !r) return std::nullopt;
    return LinhaImpressao{m->text("STATUS"), r->text("CHAVE"), m->text("SEG_AVERB")};
}

// The manifest XML in both folders, never overwriting.
void CopiasXML(Execucao& ex, const std::string& chave) {
    auto& ctx = ex.ctx;
    const std::string nome = chave + "-mdfe.xml";
    ex.tlog().AdicionaTempoLog("Antes de buscar xml=");
    // Called in both directions: from the XML folder to the sent folder, then from the sent folder
    // back.
    CopiarSeFaltar(ctx.caminhoXML + nome, ctx.caminhoEnviados);
    CopiarSeFaltar(ctx.caminhoEnviados + nome, ctx.caminhoXML);
    ex.tlog().AdicionaTempoLog("Depois de buscar xml=");
}

void MostrarMensagem(Execucao& ex, const std::string& mensagem) {
    ui::ResultContent c;
    c.mensagem = "\r\n" + mensagem;
    ex.ui.showResult(c);
}

// Shows the message with a leading line break and returns it trimmed as an already-shown failure.
launch::ActionResult Falha(Execucao& ex, const std::string& mensagem) {
    MostrarMensagem(ex, mensagem);
    return FalhaMostrada(report::Trim(mensagem));
}

// Success only when something was previewed or exported. Otherwise it returns a failure whose
// reason is never shown in a window.
launch::ActionResult Pronto(bool imprimiu, const char* semImpressao = "nada foi impresso") {
    return imprimiu ? launch::ActionResult::ok() : launch::ActionResult::failure(semImpressao);
}

// brancoNoFim puts one space before the last sentence; the closing-event path asks for it.
std::string MsgNaoEncontrado(const Execucao& ex, const std::string& pastaEvento, bool brancoNoFim) {
    return " XML não encontrado nos diretórios: \r\n\r\n" + ex.ctx.caminhoXML + "\r\n" + pastaEvento + "\r\n\r\n" +
           (brancoNoFim ? " " : "") + "Fazer download XML em +Opções.";
}

// The endorsement numbers of the manifest joined three to a line.
std::string NotaAverbacao(Execucao& ex, const std::string& codigo, const std::string& segAverb) {
    // Example: SEG_AVERB "A" with MDFEAVERB rows n1..n4 gives "A;n1 - n2 - " then "A;n1 - n2 -
    // n3;" after every third row, ending "A;n1 - n2 - n3;n4 - " before the trim below.
    std::string averb = segAverb.empty() ? std::string() : segAverb + ";";
    auto linhas = ex.ds().connection().query("SELECT * FROM MDFEAVERB WHERE CODIGO_MD = ?", {CodigoParam(ex, codigo)});
    // With no MDFEAVERB rows there is no note, even when SEG_AVERB is set.
    if (linhas.empty()) return {};
    int i = 0;
    for (auto& l : linhas) {
        const std::string n = l.text("SEG_AVERB");
        if (i == 2) {
            averb += n + ";";
            i = 0;
        } else {
            averb += n + " - ";
            ++i;
        }
    }
    // When the text ends in " - ", the dash and the space after it are removed, leaving "...n4 ".
    if (averb.size() >= 2 && averb[averb.size() - 2] == '-') averb.erase(averb.size() - 2);
    return averb;
}

// Replaces any earlier event with the one read from the file and makes EventoDAMDFe return it.
void LerEvento(ComponenteDAMDFE& comp, const std::string& arquivo) {
    comp.Eventos.clear();
    comp.Eventos.push_back(report::LerEventoXML(arquivo));
    comp.TemEvento = true;
}

std::string DataHora(const document::DateTime& d) { return report::FormatarDataHora(d, "dd/mm/yyyy hh:nn:ss"); }

}  // namespace

launch::ActionResult ImprimeMDFe(Execucao& ex, const std::string& codigo, const std::string& serie) {
    auto& ctx = ex.ctx;
    auto& tl = ex.tlog();
    auto linha = LerLinha(ex, codigo, serie);
    if (!linha) return Falha(ex, kMsgNaoAutorizado);
    const std::string chave = linha->chave;
    CopiasXML(ex, chave);

    dfe::TNordelMDFe* motor = ex.Motor();
    if (!motor) return Pronto(false, "empresa não carregada");
    // An empty STATUS becomes a blank. A blank matches neither branch below, so the action ends as
    // success without printing.
    const char st = linha->status.empty() ? ' ' : linha->status[0];
    const std::string xml = existente(ctx.caminhoXML + chave + "-MDFe.xml");

    if (st == 'A') {
        if (xml.empty()) return Falha(ex, MsgNaoEncontrado(ex, ctx.caminhoEnviados, false));
        // The component is attached before the XML is loaded and outlives both Clear calls, so
        // every print in this branch goes through it.
        ComponenteDAMDFE comp(ex, *motor, false);
        motor->Manifestos.Clear();
        tl.AdicionaTempoLog("Antes de carregar xml=");
        motor->Manifestos.LoadFromFile(xml);
        auto& doc = motor->Manifestos.Items(0).MDFe();
        const std::string averb = NotaAverbacao(ex, codigo, linha->segAverb);
        // Only the printed copy carries the note; the file stays as authorised.
        if (!averb.empty()) {
            // The note is appended after the existing text under its own heading, or becomes the
            // whole text when there was none.
            if (!doc.infAdic.infCpl.empty()) doc.infAdic.infCpl += ";Apólice(s): ;" + averb;
            else doc.infAdic.infCpl = "Averbações(s): ;" + averb;
        }
        tl.AdicionaTempoLog("Depois de carregar xml=");
        // An XML without a protocol number is refused; the engine is emptied first so nothing of
        // it stays loaded.
        if (doc.procMDFe.nProt.empty()) {
            motor->Manifestos.Clear();
            return Falha(ex, kMsgSemAutorizacao);
        }
        tl.AdicionaTempoLog("Antes de imprimir mdfe=");
        tl.AdicionaTempoLog("Antes Gerar PDF");
        // PDF first, then the print. Without a display, the print finds this manifest already
        // exported and writes nothing more.
        motor->Manifestos.Items(0).ImprimirPDF();
        tl.AdicionaTempoLog("Depois Gerar PDF");
        motor->Manifestos.Imprimir();
        tl.AdicionaTempoLog("Depois de imprimir mdfe=");
        motor->Manifestos.Clear();
        return Pronto(comp.Imprimiu);
    }
    if (st == 'C' || st == 'E') {
        // Example: status 'E' looks for caminhoEvento + "Encerramento/110112" + chave +
        // "01-procEventoMDFe.xml".
        const std::string pasta = ctx.caminhoEvento + (st == 'C' ? "Cancelamento/" : "Encerramento/");
        const std::string evento =
            existente(pasta + (st == 'C' ? "110111" : "110112") + chave + "01-procEventoMDFe.xml");
        if (evento.empty()) return Falha(ex, MsgNaoEncontrado(ex, pasta, st == 'E'));
        ComponenteDAMDFE comp(ex, *motor, false);
        // The manifest XML is optional here; only the event file is required.
        if (!xml.empty()) motor->Manifestos.LoadFromFile(xml);
        LerEvento(comp, evento);
        tl.AdicionaTempoLog("Antes de imprimir mdfe=");
        comp.ImprimirEvento();
        tl.AdicionaTempoLog("Depois de imprimir mdfe=");
        motor->Manifestos.Clear();
        return Pronto(comp.Imprimiu);
    }
    // Any other status: nothing to print and nothing to say.
    return launch::ActionResult::ok();
}

launch::ActionResult ImprimeAutorizadoEncerrado(Execucao& ex, const std::string& codigo, const std::string& serie) {
    auto& ctx = ex.ctx;
    auto& tl = ex.tlog();
    auto linha = LerLinha(ex, codigo, serie);
    // No row gives success with nothing printed and no message.
    if (!linha) return Pronto(true);
    const std::string chave = linha->chave;
    CopiasXML(ex, chave);

    dfe::TNordelMDFe* motor = ex.Motor();
    if (!motor) return Pronto(false, "empresa não carregada");
    const std::string xml = existente(ctx.caminhoXML + chave + "-MDFe.xml");
    const std::string pastaEnc = ctx.caminhoEvento + "Encerramento/";
    const std::string evento = existente(pastaEnc + "110112" + chave + "01-procEventoMDFe.xml");

    // Both the authorised XML and the closing event must exist before the template file is
    // written.
    if (xml.empty()) return Falha(ex, " XML não encontrado nos diretórios Autorizado: \r\n" + ctx.caminhoEnviados);
    if (evento.empty()) return Falha(ex, " XML não encontrado nos diretórios encerrado: \r\n" + pastaEnc);

    const TEventoDAMDFe ev = report::LerEventoXML(evento);
    std::string desc = report::DescEventoDe(ev.tpEvento);
    // The event description is upper-cased byte by byte; it fills several template objects below.
    for (auto& ch : desc) ch = char(std::toupper((unsigned char)ch));
    auto modelo = report::TReportTemplate::FromText(report::ModeloAutorizadoEncerrado(), kArquivoAutorizadoEncerrado);
    std::string grupos;
    // Splits the key into 12 groups of 4 characters, each followed by a space. A 44-character key
    // fills 11 groups, and the 12th is empty, so the text ends in two spaces.
    for (int i = 0; i < 12; ++i) grupos += (i * 4 < int(ev.chMDFe.size()) ? ev.chMDFe.substr(i * 4, 4) : "") + " ";
    modelo.SetObjectText("EventosDescricaoTipoEvento", desc);
    modelo.SetObjectText("Memo106", "Não possui valor fiscal, simples representação do " + desc + " indicado abaixo \r" +
                                        "CONSULTE A AUTENCIDADE DO " + desc + " NO SITE DA SEFAZ AUTORIZADORA");
    modelo.SetObjectText("Memo166", desc);
    modelo.SetObjectText("Memo210", grupos);
    modelo.SetObjectText("Memo175", std::to_string(ev.cOrgao));
    // Only the homologation environment gets the no-fiscal-value text; any other environment reads
    // as production.
    modelo.SetObjectText("Memo176", ev.tpAmb == document::TTipoAmbiente::taHomologacao ? "HOMOLOGAÇÃO - SEM VALOR FISCAL"
                                                                                       : "PRODUÇÃO");
    modelo.SetObjectText("Memo177", DataHora(ev.dhEvento));
    modelo.SetObjectText("Memo178", ev.tpEvento);
    modelo.SetObjectText("Memo179", desc);
    modelo.SetObjectText("Memo180", std::to_string(ev.nSeqEvento));
    modelo.SetObjectText("Memo181", std::to_string(ev.cStat) + " - " + ev.xMotivo);
    modelo.SetObjectText("Memo182", ev.nProtRet + " " + DataHora(ev.dhRegEvento));

    // The report folder is resolved, given a trailing slash and created if missing; the filled
    // template is written there for the FastReport component to read.
    std::string pastaReport = platform::findExisting(platform::toLocalPath(ctx.vgDirReport));
    if (!pastaReport.empty() && pastaReport.back() != '/') pastaReport += '/';
    platform::ensureDir(pastaReport);
    const std::string arquivo = pastaReport + kArquivoAutorizadoEncerrado;
    if (!platform::writeFileAtomic(arquivo, modelo.ToText()))
        throw ENordelDFeException("Não foi possível gravar o modelo de impressão " + arquivo + ".");
    // The temporary template goes away whatever happens while printing.
    struct Remover {
        std::string f;
        ~Remover() { platform::removeFile(f); }
    } remover{arquivo};

    motor->Manifestos.Clear();
    tl.AdicionaTempoLog("Antes de carregar xml=");
    motor->Manifestos.LoadFromFile(xml);
    tl.AdicionaTempoLog("Depois de carregar xml=");
    // Built with autorizadoEncerrado set, so fr() is not null; FastFile is then pointed at the
    // file just written instead of the configured template.
    ComponenteDAMDFE comp(ex, *motor, true);
    comp.fr()->FastFile = ParaRelatorio(arquivo);
    motor->Manifestos.Imprimir();
    motor->Manifestos.Clear();
    return Pronto(comp.Imprimiu);
}

void RegistrarImpressao(launch::ActionTable& acoes, Execucao& ex) {
    // Each call creates a component attached to the given engine; dropping the last copy of the
    // holder detaches it again.
    ex.ComponenteImpressao = [&ex](dfe::TNordelMDFe& m) -> std::shared_ptr<void> {
        return std::make_shared<ComponenteDAMDFE>(ex, m, false);
    };
    ex.ImprimeMDFe = [&ex](const std::string& codigo, const std::string& serie) { ImprimeMDFe(ex, codigo, serie); };
    // Does nothing when the company cannot be loaded; the outcome of the print is not reported.
    ex.ImprimeEvento = [&ex](const std::string& arquivo) {
        dfe::TNordelMDFe* motor = ex.Motor();
        if (!motor) return;
        ComponenteDAMDFE comp(ex, *motor, false);
        LerEvento(comp, arquivo);
        comp.ImprimirEvento();
    };
    // Shared by both handlers. With no SIMDFE row for the run's code and series, d stays a success
    // and nothing is shown.
    auto despachar = [&ex](launch::RunContext& ctx, bool autorizadoEncerrado) {
        auto& tl = ex.tlog();
        tl.ZeraTempoLogGeral("Imprime DAMDFE");
        tl.AdicionaTempoLog("Antes de abrir tabela SIMDFE=");
        auto d = launch::ActionResult::ok();  // a code not in the table: nothing runs, nothing is said
        try {
            // The row is found through the key; the table is never read whole.
            tl.AdicionaTempoLog("Depois de abrir tabela SIMDFE=");
            tl.AdicionaTempoLog("Antes de selecionar primeiro registro da tabela SIMDFE=");
            tl.AdicionaTempoLog("Depois de selecionar primeiro registro da tabela SIMDFE=");
            tl.AdicionaTempoLog("Antes de localizar MDFE na tabela SIMDFE=");
            auto row = ex.LinhaSIMDFE(ctx.numLanc, ctx.vgSerie);
            if (row) {
                tl.AdicionaTempoLog("Depois de localizar MDFE na tabela SIMDFE=");
                if (autorizadoEncerrado) {
                    d = ImprimeAutorizadoEncerrado(ex, ctx.numLanc, ctx.vgSerie);
                } else if (row->text("FORMA_EMI") == "2") {
                    d = EnviaMDFe(ex, ctx.numLanc, ctx.vgSerie, true);
                } else {
                    d = ImprimeMDFe(ex, ctx.numLanc, ctx.vgSerie);
                }
                tl.AdicionaTempoLog("");
            }
        } catch (...) {
            ex.ds()["dsSIMDFEREG"].close();
            throw;
        }
        ex.ds()["dsSIMDFEREG"].close();
        return d;
    };
    // The handlers copy despachar, which holds a reference to ex, so ex must outlive every call to
    // them.
    acoes.registerHandler(launch::kAcaoImprimirOuEnviar,
                          [despachar](launch::RunContext& ctx) { return despachar(ctx, false); });
    acoes.registerHandler(launch::kAcaoImprimirAutorizado,
                          [despachar](launch::RunContext& ctx) { return despachar(ctx, true); });
}

}  // namespace nordel::operations
