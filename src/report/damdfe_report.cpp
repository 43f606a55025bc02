/*
 * Prints the DAMDFe and the event report, or exports them to PDF, in two ways. TNordelMDFeDAMDFEFR
 * keeps one set of tables, fills it through CarregaDados and CarregaDadosEventos, and runs the
 * template named by FastFile or FastFileEvento. Between calls it keeps the current manifest, the
 * prepared document and the homologation flag. TNordelMDFeDAMDFeRL builds fresh tables per
 * manifest or event with CarregaDadosAlternativos and CarregaEventoAlternativo and a built-in
 * template. Both send documents through saida() for preview, print or PDF export, with PDF paths
 * built by caminhoPDF under PathPDF.
 */
#include "report/damdfe_report.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "report/format.h"
#include "report/template_engine.h"
#include "report/templates.h"

namespace nordel::report {

using namespace nordel::document;
namespace fs = std::filesystem;

namespace {

// MDF-e consultation is served by one national portal for every UF.
const char* const kURLConsulta = "https://dfe-portal.svrs.rs.gov.br/MDFE/Consulta";

// Folder of the running executable, with a trailing slash, read from the /proc/self/exe link.
// readlink adds no terminator, so one byte is kept free and b[n] is set; on failure "./" is
// returned. For /opt/app/bin/prog the result is /opt/app/bin/.
std::string pastaPrograma() {
    char b[4096];
    ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    if (n <= 0) return "./";
    b[n] = 0;
    return fs::path(b).parent_path().string() + "/";
}

// Appends '/' unless p already ends with either kind of slash; an empty path stays empty.
std::string comBarra(std::string p) {
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p;
}

// The brace order is top, bottom, left, right.
TMargens margensDe(const TNordelDFeReport& r) {
    return {r.MargemSuperior, r.MargemInferior, r.MargemEsquerda, r.MargemDireita};
}

// Compares the last four characters without regard to ASCII case, so "a.Fr3" counts and anything
// shorter than four characters does not.
bool ehArquivoFr3(const std::string& v) {
    return v.size() >= 4 && platform::upperAscii(v.substr(v.size() - 4)) == ".FR3";
}

// The template named by a FastFile value: a ".fr3" path or the text itself.
TReportTemplate carregarModelo(const std::string& valor, const char* qual) {
    // A blank value throws. A value without the .fr3 suffix is taken as template text. A .fr3 path
    // must exist before it is loaded, or it throws.
    if (Trim(valor).empty())
        throw ENordelDFeException(std::string("Caminho do arquivo de impressão do ") + qual + " não assinalado.");
    if (!ehArquivoFr3(valor)) return TReportTemplate::FromText(valor);
    if (!platform::fileExists(valor))
        throw ENordelDFeException(std::string("Caminho do arquivo de impressão do ") + qual + " \"" + valor + "\" inválido.");
    return TReportTemplate::FromFile(platform::findExisting(platform::toLocalPath(valor)));
}

}  // namespace

// Every manifest gets the same national URL, whatever its data.
std::string IDAMDFeMotor::URLConsultaDAMDFe(const TMDFe&) const { return kURLConsulta; }

// Returns pointers into Manifestos, which stay valid only while that vector is not resized or
// destroyed.
std::vector<const TMDFe*> TDAMDFeFonte::ManifestosDAMDFe() const {
    std::vector<const TMDFe*> r;
    for (auto& m : Manifestos) r.push_back(&m);
    return r;
}

// ---- TNordelDFeReport ----

std::string TNordelDFeReport::PathPDF() const {
    // A blank stored path falls back to a pdf/ folder next to the executable.
    std::string p = Trim(pathPDF_);
    return p.empty() ? pastaPrograma() + "pdf/" : p;
}

// A value naming a file (it has an extension and no trailing slash) is split after separators are
// normalised. "out/x.pdf" stores "out/" as the folder and "x.pdf" as NomeDocumento. "x.pdf" alone
// stores an empty folder, so PathPDF falls back to the executable's pdf/ folder. Any other value
// is kept whole as the folder; a folder whose last part has a dot needs a trailing slash to stay a
// folder.
void TNordelDFeReport::SetPathPDF(const std::string& v) {
    fs::path p(v);
    if (p.has_extension() && !v.empty() && v.back() != '/' && v.back() != '\\') {
        std::string s = platform::normalizeSeparators(v);
        auto barra = s.find_last_of('/');
        pathPDF_ = barra == std::string::npos ? "" : s.substr(0, barra + 1);
        NomeDocumento = barra == std::string::npos ? s : s.substr(barra + 1);
    } else {
        pathPDF_ = v;
    }
}

IReportOutput& TNordelDFeReport::saida() const {
    // Every print, preview and export goes through here, so all of them fail with this message
    // when no output is set.
    if (!Saida) throw ENordelDFeException("Nenhum dispositivo de impressão disponível para o DAMDFe.");
    return *Saida;
}

// ---- TNordelMDFeDAMDFeClass ----

void TNordelMDFeDAMDFeClass::ImprimirDAMDFe(const TMDFe*) { throw ENordelDFeException("ImprimirDAMDFe"); }
// The base class prints nothing itself: each of its four print methods throws with its own name.
void TNordelMDFeDAMDFeClass::ImprimirDAMDFePDF(const TMDFe*) { throw ENordelDFeException("ImprimirDAMDFePDF"); }
void TNordelMDFeDAMDFeClass::ImprimirEVENTO(const TMDFe*) { throw ENordelDFeException("ImprimirEVENTO"); }
void TNordelMDFeDAMDFeClass::ImprimirEVENTOPDF(const TMDFe*) { throw ENordelDFeException("ImprimirEVENTOPDF"); }

// Copies the component's print settings. The query URL comes from NordelMDFe when one is set, else
// from the national constant.
TDadosImpressao TNordelMDFeDAMDFeClass::dadosImpressao(const TMDFe& m) const {
    TDadosImpressao p;
    p.ProtocoloMDFe = ProtocoloMDFe;
    p.MDFeCancelada = MDFeCancelada;
    p.MDFeEncerrado = MDFeEncerrado;
    p.Logo = Logo;
    p.Sistema = Sistema;
    p.Usuario = Usuario;
    p.Site = Site;
    p.URLConsulta = NordelMDFe ? NordelMDFe->URLConsultaDAMDFe(m) : kURLConsulta;
    return p;
}

std::string TNordelMDFeDAMDFeClass::caminhoPDF(const std::string& nome) const {
    // A blank name throws. The folder from PathPDF gets a trailing slash and is created when
    // missing; if it cannot be created, the call throws. The trimmed name is then joined to the
    // folder as found on disk.
    if (Trim(nome).empty()) throw ENordelDFeException("Erro ao gerar PDF. Arquivo não informado");
    std::string pasta = comBarra(PathPDF());
    std::string local = platform::toLocalPath(pasta);
    if (!platform::ensureDir(local))
        throw ENordelDFeException("Erro ao gerar PDF. Diretório: " + local + " não pode ser criado");
    // A '/' is inserted only when the local folder does not already end with one.
    return platform::findExisting(local) + (local.back() == '/' ? "" : "/") + Trim(nome);
}

// ---- TNordelMDFeDAMDFEFR ----

TNordelMDFeDAMDFEFR::TNordelMDFeDAMDFEFR() { CriarDataSets(ds_); }

// The tables are created once in the constructor; this method and CarregaDados only clear and
// refill them.
void TNordelMDFeDAMDFEFR::LimpaDados() { report::LimpaDados(ds_); }

// Loads the manifest held in atual_; with none, the manifest tables are only cleared.
void TNordelMDFeDAMDFEFR::CarregaDados() {
    if (!atual_) {
        report::LimpaDados(ds_);
        return;
    }
    report::CarregaDados(ds_, *atual_, dadosImpressao(*atual_));
}

void TNordelMDFeDAMDFEFR::CarregaDadosEventos() {
    // Reset before the checks, so a throw leaves the flag false.
    homologacao_ = false;
    if (!NordelMDFe) throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    const auto* ev = NordelMDFe->EventoDAMDFe();
    if (!ev) throw ENordelDFeException("Evento não foi assinalado.");
    // Events go into their own table, which LimpaDados does not clear.
    homologacao_ = report::CarregaDadosEventos(ds_, *ev);
}

// Template variables as text. CANCELADO is true when the component says so or when the current
// manifest's cStat is 101. HOMOLOGACAO is present only after an event from homologation. QRCODE is
// empty when there is no current manifest.
std::map<std::string, std::string> TNordelMDFeDAMDFEFR::Variaveis() const {
    std::map<std::string, std::string> v;
    const bool cancelado = MDFeCancelada || (atual_ && atual_->procMDFe.cStat == 101);
    v["CANCELADO"] = cancelado ? "true" : "false";
    v["ENCERRADO"] = MDFeEncerrado ? "true" : "false";
    v["PREVISAO"] = "false";
    if (homologacao_) v["HOMOLOGACAO"] = "true";
    v["QRCODE"] = atual_ ? Trim(atual_->infMDFeSupl.qrCodMDFe) : "";
    return v;
}

// atual_ must be set before CarregaDados and Variaveis, which both read it. With anexar false,
// pages already prepared are dropped; with true, the new manifest's pages follow them.
void TNordelMDFeDAMDFEFR::prepararUm(const TReportTemplate& t, const TMDFe& m, bool anexar) {
    atual_ = &m;
    CarregaDados();
    auto paginas = t.Preparar(ds_, Variaveis(), margensDe(*this));
    if (!anexar) doc_.pages.clear();
    for (auto& p : paginas) doc_.pages.push_back(std::move(p));
}

// Prepares either the given manifest or every manifest of NordelMDFe into a single document, and
// returns whether any page came out.
bool TNordelMDFeDAMDFEFR::PrepararDAMDFe(const TMDFe* mdfe) {
    SetDataSetsToFrxReport();
    TReportTemplate t = carregarModelo(FastFile, "DAMDFe");
    doc_ = TReportDocument{};
    doc_.copies = NumCopias;
    // Cleared so the DAMDFe never shows a HOMOLOGACAO left over from an earlier event run.
    homologacao_ = false;
    if (mdfe) {
        prepararUm(t, *mdfe, false);
        return !doc_.pages.empty();
    }
    if (!NordelMDFe) throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    // The first manifest replaces the pages; each later one is appended.
    bool primeiro = true;
    for (const TMDFe* m : NordelMDFe->ManifestosDAMDFe()) {
        prepararUm(t, *m, !primeiro);
        primeiro = false;
    }
    return !doc_.pages.empty();
}

// Prepares the event report from NordelMDFe's events plus its first manifest, when one exists.
bool TNordelMDFeDAMDFEFR::PrepararEvento() {
    SetDataSetsToFrxReport();
    TReportTemplate t = carregarModelo(FastFileEvento, "EVENTO");
    doc_ = TReportDocument{};
    doc_.copies = NumCopias;
    // Throws when NordelMDFe or its events are missing, so the dereferences below only run with
    // both present.
    CarregaDadosEventos();
    // The status line joins code and reason with " - ": without an answer it stays blank.
    for (const auto& e : *NordelMDFe->EventoDAMDFe())
        if (e.cStat == 0) {
            t.SetObjectText("Memo181", "[Eventos.cStat|suf= - ][Eventos.xMotivo]");
            break;
        }
    // Events are loaded before CarregaDados. The manifest reload clears every table except
    // Eventos, so both sets of rows reach the template.
    atual_ = nullptr;
    auto ms = NordelMDFe->ManifestosDAMDFe();
    if (!ms.empty()) atual_ = ms.front();
    CarregaDados();
    doc_.pages = t.Preparar(ds_, Variaveis(), margensDe(*this));
    return !doc_.pages.empty();
}

void TNordelMDFeDAMDFEFR::enviar() {
    // MostraSetup and Impressora are passed both to the preview and to direct printing.
    if (MostraPreview) saida().Preview(doc_, MostraSetup, Impressora);
    else saida().Print(doc_, MostraSetup, Impressora);
}

void TNordelMDFeDAMDFEFR::ImprimirDAMDFe(const TMDFe* mdfe) {
    // Nothing is sent when no page was prepared.
    if (PrepararDAMDFe(mdfe)) enviar();
}

void TNordelMDFeDAMDFEFR::ImprimirDAMDFePDF(const TMDFe* mdfe) {
    // The target list is the given manifest, or all of NordelMDFe's; with neither, the call
    // throws.
    std::vector<const TMDFe*> lista;
    if (mdfe) lista.push_back(mdfe);
    else if (NordelMDFe) lista = NordelMDFe->ManifestosDAMDFe();
    else throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    // One file per manifest, each holding that manifest's pages.
    for (const TMDFe* m : lista) {
        // Each pass prepares a single manifest, so each PDF holds only that manifest's pages. A
        // manifest that yields no pages is skipped.
        if (!PrepararDAMDFe(m)) continue;
        const std::string sistema = Sistema.empty() ? kSistemaPadrao : Sistema;
        doc_.info = {"Manifesto de Documento Eletrônico", "Manifesto de Documento Eletrônico",
                     "Manifesto de Documento Eletrônico", sistema, sistema, sistema};
        std::string nome = Trim(NomeDocumento);
        // Without a NomeDocumento, the file is named after the key digits followed by "-mdfe.pdf".
        if (nome.empty()) nome = Digitos(m->infMDFe.Id) + "-mdfe.pdf";
        std::string caminho = caminhoPDF(nome);
        saida().ExportPdf(doc_, caminho);
        // arquivoPDF_ ends up holding the path of the last file written.
        arquivoPDF_ = caminho;
    }
}

void TNordelMDFeDAMDFEFR::ImprimirEVENTO(const TMDFe*) {
    if (PrepararEvento()) enviar();
}

void TNordelMDFeDAMDFEFR::ImprimirEVENTOPDF(const TMDFe*) {
    // PrepararEvento throws when NordelMDFe or its events are missing, so both exist from here on.
    if (!PrepararEvento()) return;
    const std::string sistema = Sistema.empty() ? kSistemaPadrao : Sistema;
    const char* t = "Manifesto de Documento Eletrônico - Evento";
    doc_.info = {t, t, t, sistema, sistema, sistema};
    std::string nome = Trim(NomeDocumento);
    if (nome.empty()) {
        const auto* ev = NordelMDFe->EventoDAMDFe();
        // The default name is built from the digits of the first event's Id followed by
        // "-procEventoMDFe.pdf".
        nome = Digitos(ev->empty() ? "" : ev->front().Id) + "-procEventoMDFe.pdf";
    }
    std::string caminho = caminhoPDF(nome);
    saida().ExportPdf(doc_, caminho);
    arquivoPDF_ = caminho;
}

// ---- TNordelMDFeDAMDFeRL ----

std::vector<const TMDFe*> TNordelMDFeDAMDFeRL::manifestos(const TMDFe* mdfe) const {
    // Returns the given manifest alone, else every manifest of NordelMDFe; throws when neither is
    // available.
    if (mdfe) return {mdfe};
    if (!NordelMDFe) throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    return NordelMDFe->ManifestosDAMDFe();
}

TReportDocument TNordelMDFeDAMDFeRL::PrepararDAMDFe(const TMDFe& m) const {
    // Fresh tables are built for each call, so nothing carries over from one manifest to the next.
    TDataSets ds;
    CarregaDadosAlternativos(ds, m, *this);
    TReportTemplate t = TReportTemplate::FromText(ModeloAlternativoDAMDFe(), "DAMDFe alternativo");
    TReportDocument d;
    d.pages = t.Preparar(ds, {}, margensDe(*this));
    // A NumCopias of zero or less prints one copy.
    d.copies = NumCopias > 0 ? NumCopias : 1;
    const std::string numero = FormatarNumero9(m.Ide.nMDF);
    const std::string sistema = Sistema.empty() ? kSistemaPadrao : Sistema;
    const std::string titulo = "DAMDFe - MDFe nº " + numero;
    // Document info: the title twice, then a line with number, emission date and the unformatted
    // emitter document, then the system name three times.
    d.info = {titulo, titulo,
              "Número:" + numero + "; Data de emissão: " + FormatarDataHora(m.Ide.dhEmi, "dd/mm/yyyy") +
                  "; CNPJ: " + m.emit.CNPJCPF,
              sistema, sistema, sistema};
    return d;
}

TReportDocument TNordelMDFeDAMDFeRL::PrepararEvento(const TEventoDAMDFe& e, const TMDFe* m) const {
    TDataSets ds;
    CarregaEventoAlternativo(ds, e, m, *this);
    TReportTemplate t = TReportTemplate::FromText(ModeloAlternativoEvento(), "evento alternativo");
    TReportDocument d;
    d.pages = t.Preparar(ds, {}, margensDe(*this));
    d.copies = NumCopias > 0 ? NumCopias : 1;
    const std::string sistema = Sistema.empty() ? kSistemaPadrao : Sistema;
    // The title carries the manifest key as stored; the info line uses the event sequence through
    // FormatarNumero9 and the registration date.
    const std::string titulo = "DAMDFe EVENTO - MDFe " + e.chMDFe;
    d.info = {titulo, titulo,
              "Número: " + FormatarNumero9(e.nSeqEvento) + "; Data de emissão: " +
                  FormatarDataHora(e.dhRegEvento, "dd/mm/yyyy") + "; CNPJ: " + e.CNPJCPF,
              sistema, sistema, sistema};
    return d;
}

void TNordelMDFeDAMDFeRL::enviar(const TReportDocument& doc) const {
    // The print dialog goes with direct printing only, never with the preview.
    if (MostraPreview) saida().Preview(doc, false, Impressora);
    else saida().Print(doc, MostraSetup, Impressora);
}

void TNordelMDFeDAMDFeRL::ImprimirDAMDFe(const TMDFe* mdfe) {
    // All manifests are merged into one document that is sent once. copies is taken from the last
    // prepared document, and every one is built from the same NumCopias.
    TReportDocument todos;
    for (const TMDFe* m : manifestos(mdfe)) {
        TReportDocument d = PrepararDAMDFe(*m);
        todos.copies = d.copies;
        for (auto& p : d.pages) todos.pages.push_back(std::move(p));
    }
    if (!todos.pages.empty()) enviar(todos);
}

void TNordelMDFeDAMDFeRL::ImprimirDAMDFePDF(const TMDFe* mdfe) {
    for (const TMDFe* m : manifestos(mdfe)) {
        TReportDocument d = PrepararDAMDFe(*m);
        // Here PDF names always come from the key digits; NomeDocumento is not read.
        std::string caminho = caminhoPDF(Digitos(m->infMDFe.Id) + "-mdfe.pdf");
        saida().ExportPdf(d, caminho);
        arquivoPDF_ = caminho;
    }
}

// A manifest passed in is used for every event. Otherwise the first manifest whose Id digits equal
// the event key's digits is used, or none. With none, the event is printed without manifest data.
static const TMDFe* parDoEvento(const TEventoDAMDFe& e, const TMDFe* dado, const IDAMDFeMotor* motor) {
    if (dado) return dado;
    if (!motor) return nullptr;
    for (const TMDFe* m : motor->ManifestosDAMDFe())
        if (Digitos(m->infMDFe.Id) == Digitos(e.chMDFe)) return m;
    return nullptr;
}

void TNordelMDFeDAMDFeRL::ImprimirEVENTO(const TMDFe* mdfe) {
    if (!NordelMDFe) throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    const auto* ev = NordelMDFe->EventoDAMDFe();
    if (!ev) throw ENordelDFeException("Evento não foi assinalado.");
    TReportDocument todos;
    // Every event's pages are merged into one document, sent once after the loop.
    for (auto& e : *ev) {
        TReportDocument d = PrepararEvento(e, parDoEvento(e, mdfe, NordelMDFe));
        todos.copies = d.copies;
        for (auto& p : d.pages) todos.pages.push_back(std::move(p));
    }
    if (!todos.pages.empty()) enviar(todos);
}

void TNordelMDFeDAMDFeRL::ImprimirEVENTOPDF(const TMDFe* mdfe) {
    if (!NordelMDFe) throw ENordelDFeException("Propriedade NordelMDFe não assinalada.");
    const auto* ev = NordelMDFe->EventoDAMDFe();
    if (!ev) throw ENordelDFeException("Evento não foi assinalado.");
    std::string todos;
    for (auto& e : *ev) {
        TReportDocument d = PrepararEvento(e, parDoEvento(e, mdfe, NordelMDFe));
        std::string caminho = caminhoPDF(Digitos(e.Id) + "-procEventoMDFe.pdf");
        saida().ExportPdf(d, caminho);
        // arquivoPDF_ lists every file written, separated by CRLF.
        todos += (todos.empty() ? "" : "\r\n") + caminho;
    }
    arquivoPDF_ = todos;
}

// ---- alternative data ----

static std::string protocoloAlternativo(const TMDFe& m, const TNordelMDFeDAMDFeClass& c, bool& contingencia) {
    // contingencia tells the caller whether the contingency warning was chosen.
    contingencia = false;
    const std::string nProt = Trim(m.procMDFe.nProt);
    const std::string recebimento = FormatarDataHora(m.procMDFe.dhRecbto);
    // For a contingency emission, the manifest's own protocol is used when present, ignoring the
    // component's. Without it, the warning is returned with the emission time to the minute.
    if (m.Ide.tpEmis != TTipoEmissao::teNormal) {
        if (!nProt.empty()) return nProt + "   " + recebimento;
        contingencia = true;
        return "EMISSÃO EM CONTINGÊNCIA. Obrigatória a autorização em 168 horas após esta Emissão (" +
               FormatarDataHora(m.Ide.dhEmi, "dd/mm/yyyy hh:nn") + ")";
    }
    // For a normal emission, the component's protocol wins; otherwise nProt is returned, followed
    // by three spaces and the receipt time.
    if (!c.ProtocoloMDFe.empty()) return c.ProtocoloMDFe;
    return nProt + "   " + recebimento;
}

// Current local time in format f, written into a 64-character buffer.
static std::string agora(const char* f) {
    time_t t = time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[64];
    std::strftime(b, sizeof b, f, &tm);
    return b;
}

// Adds the single-row DAMDFe table and the Docs table to ds and fills them from m and the
// component's settings.
void CarregaDadosAlternativos(TDataSets& ds, const TMDFe& m, const TNordelMDFeDAMDFeClass& c) {
    auto& a = ds.Add("DAMDFe", {"Logo", "EmitNome", "EmitLinhas", "QRCode", "Modelo", "Serie", "Numero", "DataEmissao",
                                "UFIni", "UFFim", "modal", "ModalTitulo", "qCTe", "Caixa2Titulo", "Caixa2Valor",
                                "PesoTitulo", "Peso", "Id", "Chave", "Protocolo", "Contingencia", "Consulta",
                                "Placas", "RNTRCs", "CondCPF", "CondNome", "VPResp", "VPForn", "VPNum", "SegResp",
                                "SegNome", "SegApolice", "cEmbar", "xEmbar", "MMSI", "TermCarregCod", "TermCarregNome",
                                "TermDescCod", "TermDescNome", "Obs", "Msg1", "Msg2", "Impressao", "Desenvolvido",
                                "RelacaoDFe"});
    auto& docs = ds.Add("Docs", {"Municipio", "Esq", "Dir"});
    a.Append();
    const auto& e = m.emit;
    const auto& en = e.enderEmit;
    if (!c.Logo.empty()) {
        auto bytes = platform::fileExists(c.Logo) ? platform::readFile(platform::findExisting(platform::toLocalPath(c.Logo))) : std::nullopt;
        a.Set("Logo", TValor::Blob(bytes ? *bytes : c.Logo));
    }
    a.Set("EmitNome", TValor::Texto(e.xNome));
    // The first address line is the street, then ", bairro" when present, then ", nro" unless the
    // number is "0". With no bairro and nro "0", the line is just the street.
    std::string linhas = en.xLgr + (en.xBairro.empty() ? "" : ", " + en.xBairro) + (en.nro == "0" ? "" : ", " + en.nro);
    if (!en.xCpl.empty()) linhas += "\n" + en.xCpl;
    linhas += "\n" + en.xMun + " - " + en.UF + "   CEP: " + FormatarCEP(en.CEP);
    linhas += "\nCNPJ: " + FormatarCNPJouCPF(e.CNPJCPF) + "   IE: " + e.IE;
    linhas += "\nTEL.: " + FormatarFone(en.fone);
    linhas += "\n" + c.Site + "  " + c.Email;
    a.Set("EmitLinhas", TValor::Memo(linhas));
    a.Set("QRCode", TValor::Texto(Trim(m.infMDFeSupl.qrCodMDFe)));
    a.Set("Modelo", TValor::Texto(m.Ide.modelo));
    char serie[16];
    std::snprintf(serie, sizeof serie, "%03d", m.Ide.serie);
    a.Set("Serie", TValor::Texto(serie));
    a.Set("Numero", TValor::Texto(FormatarNumero9(m.Ide.nMDF)));
    a.Set("DataEmissao", TValor::Texto(FormatarDataHora(m.Ide.dhEmi, "dd/mm/yyyy hh:nn:ss")));
    a.Set("UFIni", TValor::Texto(m.Ide.UFIni));
    a.Set("UFFim", TValor::Texto(m.Ide.UFFim));
    // Indexed by the modal's integer value, so the enum's first four values must follow this
    // order. The modal column stores the same value plus one.
    static const char* titulos[] = {"MODAL RODOVIÁRIO DE CARGA", "MODAL AÉREO DE CARGA", "MODAL AQUAVIÁRIO DE CARGA",
                                    "MODAL FERROVIÁRIO DE CARGA"};
    a.Set("modal", TValor::Inteiro(int(m.Ide.modal) + 1));
    a.Set("ModalTitulo", TValor::Texto(titulos[int(m.Ide.modal)]));
    a.Set("qCTe", TValor::Texto(std::to_string(m.tot.qCTe)));
    // The second count box shows the MDF-e count when any are carried, else the NF-e count.
    if (m.tot.qMDFe > 0) {
        a.Set("Caixa2Titulo", TValor::Texto("QTDE MDF-e"));
        a.Set("Caixa2Valor", TValor::Texto(std::to_string(m.tot.qMDFe)));
    } else {
        a.Set("Caixa2Titulo", TValor::Texto("QTDE NF-e"));
        a.Set("Caixa2Valor", TValor::Texto(std::to_string(m.tot.qNFe)));
    }
    // Weight is printed in the manifest's own unit with four decimals, and the title names that
    // unit. There is no kilogram conversion here, unlike PesoEmKg.
    a.Set("PesoTitulo", TValor::Texto(m.tot.cUnid == TUnidMed::uTON ? "PESO TOTAL (Ton)" : "PESO TOTAL (Kg)"));
    a.Set("Peso", TValor::Texto(FormatarDecimal(m.tot.qCarga, 4)));
    a.Set("Id", TValor::Texto(ChaveAlfanumerica(m.infMDFe.Id)));
    a.Set("Chave", TValor::Texto(FormatarChave(m.infMDFe.Id)));
    bool contingencia = false;
    a.Set("Protocolo", TValor::Texto(protocoloAlternativo(m, c, contingencia)));
    a.Set("Contingencia", TValor::Texto(contingencia ? "1" : "0"));
    a.Set("Consulta", TValor::Texto(kURLConsulta));
    // Vehicle, driver, toll and insurance columns are filled only for the road modal and left
    // unset otherwise.
    if (m.Ide.modal == TModalMDFe::moRodoviario) {
        const auto& r = m.rodo;
        const std::string rntrc = m.infMDFe.versao >= 3 ? r.infANTT.RNTRC : r.RNTRC;
        std::string placas, rntrcs, cpf, nome;
        if (!Trim(r.veicTracao.placa).empty()) {
            placas = FormatarPlaca(r.veicTracao.placa) + " - " + r.veicTracao.UF;
            // The owner RNTRC falls back to the RNTRC chosen by version; trailers fall back the
            // same way below.
            rntrcs = r.veicTracao.prop.RNTRC.empty() ? rntrc : r.veicTracao.prop.RNTRC;
        }
        for (auto& rb : r.veicReboque) {
            placas += (placas.empty() ? "" : "\n") + FormatarPlaca(rb.placa) + " - " + rb.UF;
            rntrcs += (rntrcs.empty() ? "" : "\n") + (rb.prop.RNTRC.empty() ? rntrc : rb.prop.RNTRC);
        }
        for (auto& cd : r.veicTracao.condutor) {
            cpf += (cpf.empty() ? "" : "\n") + FormatarCPF(cd.CPF);
            nome += (nome.empty() ? "" : "\n") + cd.xNome;
        }
        a.Set("Placas", TValor::Memo(placas));
        a.Set("RNTRCs", TValor::Memo(rntrcs));
        a.Set("CondCPF", TValor::Memo(cpf));
        a.Set("CondNome", TValor::Memo(nome));
        // Same choice as carregaRodo: road-group vouchers when there are any, else the ANTT
        // group's.
        const auto& vales = r.valePed.disp.empty() ? r.infANTT.valePed.disp : r.valePed.disp;
        std::string vr, vf, vn;
        for (auto& v : vales) {
            vr += (vr.empty() ? "" : "\n") + FormatarCNPJ(v.CNPJPg);
            vf += (vf.empty() ? "" : "\n") + FormatarCNPJ(v.CNPJForn);
            vn += (vn.empty() ? "" : "\n") + v.nCompra;
        }
        a.Set("VPResp", TValor::Memo(vr));
        a.Set("VPForn", TValor::Memo(vf));
        a.Set("VPNum", TValor::Memo(vn));
        // The responsibility text comes from the first insurance entry only; with no entries, the
        // label ends after the dash.
        std::string sr = m.seg.empty() ? "" : (m.seg.front().respSeg == TRspSegMDFe::rsEmitente ? "EMITENTE" : "TOMADOR SERVICO");
        a.Set("SegResp", TValor::Texto("Responsável pelo Seguro - " + sr));
        std::string sn, sa;
        for (auto& s : m.seg) {
            sn += (sn.empty() ? "" : "\n") + s.xSeg;
            sa += (sa.empty() ? "" : "\n") + s.nApol;
        }
        a.Set("SegNome", TValor::Memo(sn));
        a.Set("SegApolice", TValor::Memo(sa));
    }
    a.Set("cEmbar", TValor::Texto(m.aquav.cEmbar));
    a.Set("xEmbar", TValor::Texto(m.aquav.xEmbar));
    a.Set("MMSI", TValor::Texto(m.aquav.MMSI));
    std::string tc, tn, dc, dn;
    for (auto& t : m.aquav.infTermCarreg) {
        tc += (tc.empty() ? "" : "\n") + t.cTermCarreg;
        tn += (tn.empty() ? "" : "\n") + t.xTermCarreg;
    }
    for (auto& t : m.aquav.infTermDescarreg) {
        dc += (dc.empty() ? "" : "\n") + t.cTermDescarreg;
        dn += (dn.empty() ? "" : "\n") + t.xTermDescarreg;
    }
    a.Set("TermCarregCod", TValor::Memo(tc));
    a.Set("TermCarregNome", TValor::Memo(tn));
    a.Set("TermDescCod", TValor::Memo(dc));
    a.Set("TermDescNome", TValor::Memo(dn));
    // <BR>, written plainly or escaped, becomes a newline, and each ';' becomes a carriage return.
    std::string obs = SubstituirTodos(m.infAdic.infCpl, "<BR>", "\n", true);
    obs = SubstituirTodos(obs, "&lt;BR&gt;", "\n", true);
    obs = SubstituirTodos(obs, ";", "\r");
    a.Set("Obs", TValor::Memo(obs));
    // Msg1 says the manifest was not sent when cStat is below 1; otherwise it gives the
    // homologation notice for that environment.
    const int st = m.procMDFe.cStat;
    if (st < 1) a.Set("Msg1", TValor::Texto("MDF-E NÃO ENVIADO PARA SEFAZ"));
    else if (m.Ide.tpAmb == TTipoAmbiente::taHomologacao) a.Set("Msg1", TValor::Texto("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"));
    std::string msg2;
    // Later tests overwrite earlier ones. cStat 100 with the closed flag gives ENCERRADO even when
    // MDFeCancelada is also set, and cStat 110 gives DENEGADO.
    if (st == 101 || c.MDFeCancelada) msg2 = "MDF-e CANCELADO";
    if (st == 100 && c.MDFeEncerrado) msg2 = "MDF-e ENCERRADO";
    if (st == 110) msg2 = "MDF-e DENEGADO";
    a.Set("Msg2", TValor::Texto(msg2));
    a.Set("Impressao", TValor::Texto("DATA E HORA DA IMPRESSÃO: " + agora("%d/%m/%Y %H:%M") +
                                     (c.Usuario.empty() ? "" : "   USUÁRIO: " + c.Usuario)));
    a.Set("Desenvolvido", TValor::Texto(c.Sistema.empty() ? "" : "Desenvolvido por " + c.Sistema));
    // Tells the template whether deRelacaoDFe is among the extra data to print.
    a.Set("RelacaoDFe", TValor::Texto(c.ImprimeDadosExtras.count(TDadoExtra::deRelacaoDFe) ? "1" : "0"));

    // Documents alternate between the left and the right column.
    const std::string emit = FormatarCNPJouCPF(m.emit.CNPJCPF);
    // Each municipality adds a heading row, then its documents two per row. With three items, one
    // row holds items 0 and 1 and the next holds item 2 alone, with Dir unset.
    for (auto& mun : m.infDoc.infMunDescarga) {
        docs.Append();
        docs.Set("Municipio", TValor::Texto("Município de Descarregamento: " + mun.xMunDescarga + " "));
        std::vector<std::string> itens;
        // Each type label is padded with spaces to 14 characters, so the keys line up.
        for (auto& x : mun.infCTe) itens.push_back("CT-e" + std::string(10, ' ') + FormatarChave(x.chCTe));
        for (auto& x : mun.infCT)
            itens.push_back("CT" + std::string(12, ' ') + emit + " - " + std::to_string(x.serie) + "-" + x.nCT);
        for (auto& x : mun.infNFe) itens.push_back("NF-e" + std::string(10, ' ') + FormatarChave(x.chNFe));
        // Paper NF rows show the note's own CNPJ, while paper CT rows use the emitter's.
        for (auto& x : mun.infNF)
            itens.push_back("NF" + std::string(12, ' ') + FormatarCNPJouCPF(x.CNPJ) + " - " + std::to_string(x.serie) +
                            "-" + std::to_string(x.nNF));
        for (auto& x : mun.infMDFeTransp) itens.push_back("MDF-e" + std::string(9, ' ') + FormatarChave(x.chMDFe));
        for (size_t i = 0; i < itens.size(); i += 2) {
            docs.Append();
            docs.Set("Esq", TValor::Texto(itens[i]));
            if (i + 1 < itens.size()) docs.Set("Dir", TValor::Texto(itens[i + 1]));
        }
    }
}

void CarregaEventoAlternativo(TDataSets& ds, const TEventoDAMDFe& e, const TMDFe* m, const TNordelMDFeDAMDFeClass& c) {
    // Adds a single-row Evento table and fills it from one event and, when given, its manifest.
    auto& a = ds.Add("Evento", {"Titulo1", "Titulo2", "Titulo3", "ComManifesto", "Modelo", "Serie", "Numero",
                                "DataEmissao", "Chave", "Id", "EmitNome", "EmitCNPJ", "Endereco", "Bairro", "CEP",
                                "Municipio", "Fone", "IE", "Orgao", "Ambiente", "DataEvento", "TipoEvento",
                                "DescEvento", "Seq", "Status", "Protocolo", "Descricao", "MostraDescricao",
                                "Impressao", "Rodape", "TituloRelatorio"});
    a.Append();
    // Title and the two lines under it, by event type.
    struct Titulos {
        const char *tipo, *t1, *t2, *t3;
    };
    static const Titulos titulos[] = {
        {"110111", "CANCELAMENTO",
         "Não possui valor fiscal, simples representação do Cancelamento indicado abaixo.",
         "CONSULTE A AUTENTICIDADE DO CANCELAMENTO NO SITE DA SEFAZ AUTORIZADORA."},
        {"110112", "ENCERRAMENTO",
         "Não possui valor fiscal, simples representação do Encerramento indicado abaixo.",
         "CONSULTE A AUTENTICIDADE DO ENCERRAMENTO NO SITE DA SEFAZ AUTORIZADORA."},
        {"110114", "INCLUSÃO DE CONDUTOR",
         "Não possui valor fiscal, simples representação da Inclusão de Condutor indicada abaixo.",
         "CONSULTE A AUTENTICIDADE DA INCLUSÃO DE CONDUTOR NO SITE DA SEFAZ AUTORIZADORA."},
        {"110116", "PAGAMENTO DA OPERAÇÃO DE TRANSPORTE",
         "Não possui valor fiscal, simples representação do Pagamento da Operação de Transporte indicada abaixo.",
         "CONSULTE A AUTENTICIDADE DO PAGAMENTO DA OPERAÇÃO NO SITE DA SEFAZ AUTORIZADORA."},
        {"110115", "INCLUSÃO DE DF-e",
         "Não possui valor fiscal, simples representação da Inclusão de DF-e indicada abaixo.",
         "CONSULTE A AUTENTICIDADE DA INCLUSÃO DE DF-e NO SITE DA SEFAZ AUTORIZADORA."},
        {"110117", "CONFIRMAÇÃO DO SERVIÇO DE TRANSPORTE",
         "Não possui valor fiscal, simples representação da Confirmação do Serviço indicada abaixo.",
         "CONSULTE A AUTENTICIDADE DA CONFIRMAÇÃO DO SERVIÇO NO SITE DA SEFAZ AUTORIZADORA."},
        {"110118", "ALTERAÇÃO DO PAGAMENTO DO SERVIÇO",
         "Não possui valor fiscal, simples representação da Alteração do Pagamento indicada abaixo.",
         "CONSULTE A AUTENTICIDADE DA ALTERAÇÃO DO PAGAMENTO NO SITE DA SEFAZ AUTORIZADORA."},
    };
    // An event type missing from the table leaves the three titles empty.
    std::string t1, t2, t3;
    for (const auto& t : titulos)
        if (e.tpEvento == t.tipo) {
            t1 = t.t1;
            t2 = t.t2;
            t3 = t.t3;
        }
    a.Set("TituloRelatorio", TValor::Texto("Evento: " + FormatarNumero9(e.nSeqEvento)));
    a.Set("Titulo1", TValor::Texto(t1));
    a.Set("Titulo2", TValor::Texto(t2));
    a.Set("Titulo3", TValor::Texto(t3));
    // ComManifesto tells the template whether the manifest block has data; without a manifest,
    // those columns stay unset.
    a.Set("ComManifesto", TValor::Texto(m ? "1" : "0"));
    if (m) {
        a.Set("Modelo", TValor::Texto(m->Ide.modelo));
        a.Set("Serie", TValor::Texto(std::to_string(m->Ide.serie)));
        a.Set("Numero", TValor::Texto(FormatarNumero9(m->Ide.nMDF)));
        a.Set("DataEmissao", TValor::Texto(FormatarDataHora(m->Ide.dhEmi, "dd/mm/yyyy hh:nn:ss")));
        a.Set("Chave", TValor::Texto(FormatarChave(m->infMDFe.Id)));
        a.Set("Id", TValor::Texto(Digitos(m->infMDFe.Id)));
        const auto& em = m->emit;
        a.Set("EmitNome", TValor::Texto(em.xNome));
        a.Set("EmitCNPJ", TValor::Texto(FormatarCNPJouCPF(em.CNPJCPF)));
        a.Set("Endereco", TValor::Texto(em.enderEmit.xLgr + ", " + em.enderEmit.nro));
        a.Set("Bairro", TValor::Texto(em.enderEmit.xBairro));
        a.Set("CEP", TValor::Texto(FormatarCEP(em.enderEmit.CEP)));
        a.Set("Municipio", TValor::Texto(em.enderEmit.xMun + " - " + em.enderEmit.UF));
        a.Set("Fone", TValor::Texto(FormatarFone(em.enderEmit.fone)));
        a.Set("IE", TValor::Texto(em.IE));
    }
    const bool homolog = e.tpAmb == TTipoAmbiente::taHomologacao;
    a.Set("Orgao", TValor::Texto(std::to_string(e.cOrgao)));
    a.Set("Ambiente", TValor::Texto(homolog ? "HOMOLOGAÇÃO - SEM VALOR FISCAL" : "PRODUÇÃO"));
    a.Set("DataEvento", TValor::Texto(FormatarDataHora(e.dhEvento, "dd/mm/yyyy hh:nn:ss")));
    a.Set("TipoEvento", TValor::Texto(e.tpEvento));
    a.Set("DescEvento", TValor::Texto(DescEventoDe(e.tpEvento)));
    a.Set("Seq", TValor::Texto(std::to_string(e.nSeqEvento)));
    // Status is "code - reason" when an answer code exists, else the reason alone.
    a.Set("Status", TValor::Texto(e.cStat ? std::to_string(e.cStat) + " - " + e.xMotivo : e.xMotivo));
    a.Set("Protocolo", TValor::Texto(e.nProtRet + " " + FormatarDataHora(e.dhRegEvento, "dd/mm/yyyy hh:nn:ss")));
    // The description starts with a homologation line when it applies, then adds lines chosen by
    // event type; other types add nothing.
    std::string d;
    if (homolog) d = "AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL\n";
    if (e.tpEvento == "110111") {
        d += "Protocolo do MDFe Cancelado: " + e.nProt + "\nMotivo do Cancelamento     : " + e.xJust;
    } else if (e.tpEvento == "110112") {
        d += "Protocolo do MDFe Encerrado: " + e.nProt + "\nData do Encerramento       : " +
             FormatarDataHora(e.dtEnc, "dd/mm/yyyy") + "\nCódigo da UF               : " + std::to_string(e.cUF) +
             "\nCódigo do Município        : " + std::to_string(e.cMun);
    } else if (e.tpEvento == "110114") {
        d += "Dados do Motorista\nCPF : " + e.CPF + "\nNome: " + e.xNome;
    } else if (e.tpEvento == "110116") {
        d += "Protocolo do MDFe Pago: " + e.nProt;
    } else if (e.tpEvento == "110115" || e.tpEvento == "110117" || e.tpEvento == "110118") {
        d += "Protocolo do MDFe: " + e.nProt;
    }
    // The description box is shown for homologation events or for any type found in the titles
    // table.
    const bool mostra = homolog || !t1.empty();
    a.Set("Descricao", TValor::Memo(d));
    a.Set("MostraDescricao", TValor::Texto(mostra ? "1" : "0"));
    a.Set("Impressao", TValor::Texto("DATA E HORA DA IMPRESSÃO: " + agora("%d/%m/%Y %H:%M:%S")));
    // The footer joins system and user with " - ", even when either is empty.
    a.Set("Rodape", TValor::Texto(c.Sistema + " - " + c.Usuario));
}

}  // namespace nordel::report
