/*
 * Holds the machinery shared by every MDF-e service: small text helpers, a table of per-service
 * data, the reader for the address table, and the TWebServices container with its TMDFeWebService
 * base. A service finds its URL in the INI-style address table, which is loaded once from a file
 * or a built-in text. The lookup uses the section for model, state and environment, follows "Usar"
 * redirects, and settles the version from the schema files on disk. The base class takes SOAP
 * names, file suffixes and status from its layout's row in kServicos. AnexarProtocolos matches
 * returned protocols to loaded manifests by key, joins and saves them, and summarises those not
 * confirmed.
 */
#include "webservices/mdfe_webservices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "webservices/http_client.h"
#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::dfe {

namespace fs = std::filesystem;
using document::CodigoParaSiglaUF;
using document::SomenteNumeros;
using platform::trim;
using namespace servicos;

namespace servicos {

// Two decimals are always written, so 3.0 becomes "3.00" and 1.0 becomes "1.00", matching the
// version suffix of the table keys.
std::string versaoTexto(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// strtod reads only the leading number, so "3.00" gives 3.0, "3.00.xsd" also gives 3.0, and "abc"
// gives 0.
double versaoNumero(const std::string& s) {
    if (s.empty()) return 0;
    char* fim = nullptr;
    double v = std::strtod(s.c_str(), &fim);
    return fim == s.c_str() ? 0 : v;
}

std::string amb(TTipoAmbiente a) { return document::toCode(a); }

// A zero date yields an empty string unless sempre is set, in which case it prints as zeros.
std::string dataLog(const DateTime& d, bool sempre) {
    if (d.isZero() && !sempre) return {};
    char b[40];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year, d.hour, d.minute, d.second);
    return b;
}

// Each "%s" takes the next value in order. When values run out, further "%s" vanish, so "a%sb%s"
// with {"1"} gives "a1b". Extra values are dropped, and a '%' not followed by 's' is copied as is.
std::string preencher(const std::string& formato, std::initializer_list<std::string> valores) {
    std::string r;
    auto it = valores.begin();
    for (size_t i = 0; i < formato.size(); ++i) {
        if (formato[i] == '%' && i + 1 < formato.size() && formato[i + 1] == 's') {
            if (it != valores.end()) r += *it++;
            ++i;
        } else {
            r += formato[i];
        }
    }
    return r;
}

std::string siglaDaChave(const std::string& chave) {
    std::string d = SomenteNumeros(chave);
    // stoi reads only the first two digits of the digits-only text. Fewer than two digits gives an
    // empty state here and 0 in codigoDaChave.
    return d.size() >= 2 ? CodigoParaSiglaUF(std::stoi(d.substr(0, 2))) : std::string();
}

int codigoDaChave(const std::string& chave) {
    std::string d = SomenteNumeros(chave);
    return d.size() >= 2 ? std::stoi(d.substr(0, 2)) : 0;
}

}  // namespace servicos

// ---- tables ----

namespace servicos {

namespace {

using L = TLayOutMDFe;
using S = TSchemaMDFe;
using St = TStatusNordelMDFe;

// Each layout has one row, found by a linear scan. Both reception layouts share stMDFeRecepcao,
// and ConsNaoEnc reuses stMDFeConsulta. Only three rows name a service for the failure message.
const DadosServico kServicos[] = {
    {L::LayMDFeRecepcao, "MDFeRecepcao", S::schMDFe, "MDFeRecepcao", "mdfeRecepcaoLote", "mdfeRecepcaoLoteResult",
     "env-lot", "rec", St::stMDFeRecepcao, nullptr},
    {L::LayMDFeRecepcaoSinc, "MDFeRecepcaoSinc", S::schMDFe, "MDFeRecepcaoSinc", "mdfeRecepcao", "mdfeRecepcaoResult",
     "env-lot", "pro-lot", St::stMDFeRecepcao, nullptr},
    {L::LayMDFeRetRecepcao, "MDFeRetRecepcao", S::schconsReciMDFe, "MDFeRetRecepcao", "mdfeRetRecepcao",
     "mdfeRetRecepcaoResult", "ped-rec", "pro-rec", St::stMDFeRetRecepcao, nullptr},
    {L::LayMDFeConsulta, "MDFeConsultaProtocolo", S::schconsSitMDFe, "MDFeConsulta", "mdfeConsultaMDF",
     "mdfeConsultaMDFResult", "ped-sit", "sit", St::stMDFeConsulta, nullptr},
    {L::LayMDFeStatusServico, "MDFeStatusServico", S::schconsStatServMDFe, "MDFeStatusServico",
     "mdfeStatusServicoMDF", "mdfeStatusServicoMDFResult", "ped-sta", "sta", St::stMDFeStatusServico,
     "Consulta Status serviço"},
    {L::LayMDFeEvento, "RecepcaoEvento", S::schEventoMDFe, "MDFeRecepcaoEvento", "mdfeRecepcaoEvento",
     "mdfeRecepcaoEventoResult", "ped-eve", "eve", St::stMDFeEvento, nullptr},
    {L::LayMDFeConsNaoEnc, "MDFeConsNaoEnc", S::schconsMDFeNaoEnc, "MDFeConsNaoEnc", "mdfeConsNaoEnc",
     "mdfeConsNaoEncResult", "ped-cons", "cons", St::stMDFeConsulta, "Consulta MDF-e nao Encerradas"},
    {L::LayMDFeDistDFeInt, "MDFeDistDFeInt", S::schdistDFeInt, "MDFeDistribuicaoDFe", "mdfeDistDFeInteresse",
     "mdfeDistDFeInteresseResult", "con-dist-dfe", "dist-dfe", St::stMDFeDistDFeInt, "Distribuição de DFe"},
};

}  // namespace

const DadosServico& DadosDoServico(TLayOutMDFe layout) {
    for (const auto& d : kServicos)
        if (d.layout == layout) return d;
    // A layout without a row throws with its numeric value instead of returning a default row.
    throw ENordelDFeException("Serviço sem dados: " + std::to_string(static_cast<int>(layout)));
}

std::string logRetorno(const std::string& versao, TTipoAmbiente tpAmb, const std::string& verAplic, int cStat,
                       const std::string& xMotivo) {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo});
}

std::string elementoCNPJCPF(const std::string& CNPJCPF) {
    std::string doc = SomenteNumeros(CNPJCPF);
    // Exactly eleven digits make a CPF; any other length, including none, gives a CNPJ element.
    std::string tag = doc.size() == 11 ? "CPF" : "CNPJ";
    return "<" + tag + ">" + doc + "</" + tag + ">";
}

bool juntarProtocolo(document::Manifesto& m, const std::string& xmlMDFe, const std::string& xmlProt,
                     const std::string& versao) {
    document::TProcMDFe dados;
    dados.XML_MDFe = xmlMDFe;
    dados.XML_Prot = xmlProt;
    dados.Versao = versao;
    document::TProcMDFeXML gerador(dados);
    // On failure the manifest's text is left as it was, and callers that chain on the result skip
    // saving.
    if (!gerador.GerarXML()) return false;
    m.SetXMLOriginal(gerador.Gerador.ArquivoFormatoXML);
    return true;
}

bool salvarManifesto(TNordelMDFe& mdfe, int cStat) {
    auto& arq = mdfe.Configuracoes.Arquivos;
    // With SalvarApenasMDFeProcessados on, only the processed codes 100, 110, 150, 301 and 302 are
    // saved.
    return arq.Salvar && (!arq.SalvarApenasMDFeProcessados || cStatProcessado(cStat));
}

void regravarManifesto(TNordelMDFe& mdfe, document::Manifesto& m) {
    std::string antigo = m.NomeArq;
    // The source file is overwritten only when it still exists. A second copy is written when the
    // computed name differs, which includes a manifest that has no source name.
    if (!antigo.empty() && platform::fileExists(antigo)) mdfe.GravarArquivo(antigo, m.XMLOriginal());
    if (m.CalcularNomeArquivoCompleto() != antigo) m.GravarXML();
}

}  // namespace servicos

std::string NomeServicoLayout(TLayOutMDFe l) { return DadosDoServico(l).nome; }

TSchemaMDFe SchemaDoLayout(TLayOutMDFe l) { return DadosDoServico(l).schema; }

std::string StemSchema(TSchemaMDFe s) {
    static const char* n[] = {"Erro", "MDFe", "EventoMDFe", "consReciMDFe", "consSitMDFe", "consStatServMDFe",
                              "mdfeModalAereo", "mdfeModalAquaviario", "mdfeModalFerroviario", "mdfeModalRodoviario",
                              "evCancMDFe", "evEncMDFe", "evIncCondutorMDFe", "distDFeInt", "consMDFeNaoEnc",
                              "evInclusaoDFeMDFe", "evPagtoOperMDFe", "evConfirmaServMDFe",
                              "evAlteracaoPagtoServMDFe"};
    // The names follow the enum's order, so index 0 is "Erro" and each later value maps to the
    // stem at its position.
    return n[static_cast<size_t>(s)];
}

// Confirmed means authorised (100 or 150). Processed adds 110, 301 and 302, and cancelled is 101,
// 151 or 155.
bool cStatConfirmado(int c) { return c == 100 || c == 150; }
bool cStatProcessado(int c) { return c == 100 || c == 110 || c == 150 || c == 301 || c == 302; }
bool cStatCancelado(int c) { return c == 101 || c == 151 || c == 155; }

// ---- address table ----

void TParametrosServicos::Carregar(const std::vector<std::string>& linhas, std::string nomeRecurso) {
    // Parsing starts from scratch on each load and records the resource name used in error
    // messages.
    secoes_.clear();
    recurso_ = std::move(nomeRecurso);
    for (std::string l : linhas) {
        // Lines are stripped of a trailing CR and trimmed. Blank lines and ';' comments are
        // skipped, and "[name]" opens a section.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        l = trim(l);
        if (l.empty() || l[0] == ';') continue;
        if (l.front() == '[' && l.back() == ']') {
            secoes_.push_back({trim(l.substr(1, l.size() - 2)), {}});
            continue;
        }
        size_t eq = l.find('=');
        // A line without '=' or before any section is ignored. Repeated keys are all kept, and
        // valor returns the first in file order.
        if (eq == std::string::npos || secoes_.empty()) continue;
        secoes_.back().chaves.emplace_back(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
    }
}

// Section names compare without regard to ASCII case, and the first section with the name wins.
const TParametrosServicos::Secao* TParametrosServicos::secao(const std::string& nome) const {
    for (const auto& s : secoes_)
        if (platform::iequalsAscii(s.nome, nome)) return &s;
    return nullptr;
}

std::string TParametrosServicos::valor(const Secao& s, const std::string& chave) {
    for (const auto& [k, v] : s.chaves)
        if (platform::iequalsAscii(k, chave)) return v;
    return {};
}

std::string TParametrosServicos::LerServico(const std::string& modelo, const std::string& UF, const std::string& servico,
                                            document::TTipoAmbiente ambiente, double& versao) const {
    if (modelo.empty()) throw ENordelDFeException("ModeloDFe não pode ser vazio");
    if (UF.empty()) throw ENordelDFeException("UF não pode ser vazia");
    // The section is model, state and 'P' for production or 'H' for any other environment, joined
    // by underscores.
    std::string nomeSecao = modelo + "_" + UF + "_" + (ambiente == TTipoAmbiente::taProducao ? "P" : "H");
    std::set<std::string> visitadas;
    for (;;) {
        const Secao* s = secao(nomeSecao);
        if (!s)
            throw ENordelDFeException("Sessão \"" + nomeSecao + "\", não encontrada no arquivo \"" + recurso_ + "\"");
        // Names are stored upper-cased so that a redirect back to any visited section is caught
        // regardless of its case.
        visitadas.insert(platform::upperAscii(nomeSecao));
        // An exact versioned key is tried first, such as the service name followed by "_3.00" for
        // a desired 3.0.
        std::string url = versao > 0 ? valor(*s, servico + "_" + versaoTexto(versao)) : std::string();
        if (url.empty()) {
            // The highest version not above the desired one.
            const std::string prefixo = platform::upperAscii(servico + "_");
            // Otherwise the highest versioned key not above the desired one wins. With keys _1.00
            // and _3.00 and a desired 3.0 it takes _3.00; with only _1.00 it takes that and lowers
            // versao to 1.0. A desired version of 0 or below takes the highest key, and 1e-9
            // absorbs float rounding.
            double melhor = -1;
            for (const auto& [k, v] : s->chaves) {
                std::string up = platform::upperAscii(k);
                if (up.rfind(prefixo, 0) != 0 || v.empty()) continue;
                double n = versaoNumero(k.substr(prefixo.size()));
                if (n > 0 && (versao <= 0 || n <= versao + 1e-9) && n > melhor) {
                    melhor = n;
                    url = v;
                }
            }
            if (melhor > 0) versao = melhor;
        }
        // An unversioned key is the last try within the section, and it leaves versao unchanged.
        if (url.empty()) url = valor(*s, servico);
        if (!url.empty()) return url;
        // A section without the service may name another section under "Usar". The loop follows it
        // until a URL is found, a section lacks both, or a section repeats.
        std::string usar = valor(*s, "Usar");
        if (usar.empty())
            throw ENordelDFeException("URL para o serviço \"" + servico + "\" não encontrada na sessão \"" + nomeSecao +
                                      "\" no arquivo \"" + recurso_ + "\"");
        if (visitadas.count(platform::upperAscii(usar)))
            throw ENordelDFeException("Redirecionamento circular detectado: Sessão \"" + usar + "\" no arquivo \"" +
                                      recurso_ + "\"");
        nomeSecao = usar;
    }
}

// ---- TWebServices ----

TWebServices::TWebServices(TNordelMDFe& mdfe)
    : FMDFe(mdfe),
      StatusServico(*this),
      Enviar(*this),
      Retorno(*this, false),
      Recibo(*this, true),
      Consulta(*this),
      EnvEvento(*this),
      ConsMDFeNaoEnc(*this),
      DistribuicaoDFe(*this) {
    // The default wait blocks the calling thread. Callers may replace Aguardar, for instance to
    // avoid blocking in tests.
    Aguardar = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

events::TEventoMDFe& TWebServices::EventoMDFe() { return EventoMDFeDe(FMDFe); }

void TWebServices::DefinirLog(TDFeGerarLog log, TDFeExibirMensagem exibir) {
    // All eight services get the same log and message handlers.
    for (TDFeWebService* s : std::initializer_list<TDFeWebService*>{&StatusServico, &Enviar, &Retorno, &Recibo, &Consulta,
                                                                    &EnvEvento, &ConsMDFeNaoEnc, &DistribuicaoDFe}) {
        s->OnGerarLog = log;
        s->OnExibirMensagem = exibir;
    }
}

void TWebServices::carregarParametros() {
    // The table is loaded only once; later calls return at once while FParametros holds sections.
    if (!FParametros.Vazio()) return;
    auto& ws = FMDFe.Configuracoes.WebServices;
    std::string recurso = ws.ResourceName;
    // Lines already in the configuration are reused as they are. Otherwise the configured file is
    // read, and when that is the default path an install setting may point elsewhere.
    if (ws.Params.empty()) {
        std::string padrao = PastaPrograma(ws.ResourceName + ".ini");
        std::string arquivo = FMDFe.Configuracoes.Arquivos.IniServicos();
        if (arquivo == padrao) arquivo = platform::installSetting("IniServicos", padrao);
        std::string texto;
        if (auto lido = platform::readFile(arquivo)) {
            texto = *lido;
            recurso = arquivo;
        } else {
            // When the file can't be read, the built-in table is used, and the resource name stays
            // the configured ResourceName.
            texto = TabelaServicosMDFe();
        }
        std::istringstream in(texto);
        // The lines are stored back into the configuration, so a reload starts from the same text.
        for (std::string l; std::getline(in, l);) ws.Params.push_back(l);
    }
    FParametros.Carregar(ws.Params, recurso);
}

std::string TWebServices::GerarNomeArqSchema(TLayOutMDFe layout, double& versao) {
    std::string pasta = FMDFe.Configuracoes.Arquivos.PathSchemas();
    // The list of .xsd names is cached per folder and rescanned when the folder changes or the
    // list is empty. A folder with no schema files throws.
    if (pasta != FPastaSchemas || FArquivosSchema.empty()) {
        FPastaSchemas = pasta;
        FArquivosSchema.clear();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pasta, ec)) {
            std::string n = e.path().filename().string();
            if (n.size() > 4 && platform::upperAscii(n.substr(n.size() - 4)) == ".XSD") FArquivosSchema.push_back(n);
        }
        std::sort(FArquivosSchema.begin(), FArquivosSchema.end());
        if (FArquivosSchema.empty())
            throw ENordelDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" + pasta);
    }
    std::string arq = ArquivoSchema(pasta, StemSchema(SchemaDoLayout(layout)), versao);
    if (!arq.empty()) {
        std::string nome = fs::path(arq).filename().string();
        // The version is read after the file name's last "_v", so a file named "MDFe_v3.00.xsd"
        // sets versao to 3.0. A name without it leaves versao as ArquivoSchema left it.
        size_t v = nome.rfind("_v");
        if (v != std::string::npos) {
            double n = versaoNumero(nome.substr(v + 2));
            if (n > 0) versao = n;
        }
    }
    return arq;
}

std::string TWebServices::GerarNomeArqSchemaEvento(TSchemaMDFe schema, double versao) {
    return FMDFe.Configuracoes.Arquivos.PathSchemas() + StemSchema(schema) + "_v" + versaoTexto(versao) + ".xsd";
}

std::string TWebServices::LerURLDeParams(TLayOutMDFe layout, const std::string& UF, document::TTipoAmbiente ambiente,
                                         double& versao) {
    carregarParametros();
    std::string url = FParametros.LerServico("MDFe", UF, NomeServicoLayout(layout), ambiente, versao);
    double v = versao;
    // The URL lookup may lower the version, and a found schema file then sets the final one.
    // Working on a copy leaves versao untouched when no schema file exists.
    if (!GerarNomeArqSchema(layout, v).empty()) versao = v;
    return url;
}

std::string TWebServices::LerURLChave(const std::string& UF, document::TTipoAmbiente ambiente, const std::string& chave) {
    carregarParametros();
    double v = 0;
    // Keys such as "URL-QRCode" are looked up with version 0, so the highest versioned key wins,
    // else the plain key.
    return FParametros.LerServico("MDFe", UF, chave, ambiente, v);
}

bool TWebServices::AnexarProtocolos(const std::vector<TProtDFeCollectionItem>& prots, bool sincrono, std::string& Msg,
                                    const std::string& versao) {
    auto& manifestos = FMDFe.Manifestos;
    // Msg starts with the first protocol's reason and is replaced below when any manifest is left
    // unconfirmed.
    if (!prots.empty()) Msg = prots.front().xMotivo;
    std::vector<bool> confirmados(manifestos.Count(), false);
    for (const auto& p : prots) {
        for (size_t i = 0; i < manifestos.Count(); ++i) {
            auto& m = manifestos.Items(i);
            if (m.NumID() != SomenteNumeros(p.chDFe)) continue;
            // Here the digests are compared exactly, and only when validation is on and both
            // values are present.
            if (FMDFe.Configuracoes.Geral.ValidarDigest && !p.digVal.empty() && !m.MDFe().signature.DigestValue.empty() &&
                m.MDFe().signature.DigestValue != p.digVal)
                throw ENordelDFeException("DigestValue do documento " + m.NumID() + " não confere.");
            auto& proc = m.MDFe().procMDFe;
            proc.chMDFe = p.chDFe;
            copiarProtocolo(p, proc);
            // The signed text is joined with the protocol for an authorisation (100) or any
            // synchronous answer, and saved only when the join succeeded and salvarManifesto
            // allows it.
            if ((p.cStat == 100 || sincrono) && juntarProtocolo(m, m.XMLAssinado(), p.XMLprotDFe, versao) &&
                salvarManifesto(FMDFe, p.cStat))
                regravarManifesto(FMDFe, m);
            // Confirmation is read from the manifest's cStat after the protocol was copied in, so
            // only 100 or 150 count.
            confirmados[i] = cStatConfirmado(m.cStat());
        }
    }
    bool algum = false;
    std::string naoConfirmados;
    for (size_t i = 0; i < manifestos.Count(); ++i) {
        if (confirmados[i]) {
            algum = true;
            continue;
        }
        auto& m = manifestos.Items(i);
        // Each unconfirmed manifest adds a line "nMDF->cStat-message". The method returns true
        // when at least one manifest was confirmed.
        naoConfirmados += std::to_string(m.MDFe().Ide.nMDF) + "->" + std::to_string(m.cStat()) + "-" + m.Msg() + "\r\n";
    }
    if (!naoConfirmados.empty()) Msg = "Manifesto(s) não confirmado(s):\r\n" + naoConfirmados;
    return algum;
}

TWebServices& WebServicesDe(TNordelMDFe& mdfe) {
    // The container is created once per TNordelMDFe, with the HTTP client registered first. The
    // QR-code URL source captures a raw pointer into the object that mdfe.WebServices holds.
    if (!mdfe.WebServices) {
        RegistrarHttpCurl();
        auto ws = std::make_shared<TWebServices>(mdfe);
        TWebServices* p = ws.get();
        mdfe.WebServices = ws;
        mdfe.FonteURLQRCode = [p](const std::string& UF, document::TTipoAmbiente a) {
            return p->LerURLChave(UF, a, "URL-QRCode");
        };
    }
    return *static_cast<TWebServices*>(mdfe.WebServices.get());
}

events::TEventoMDFe& EventoMDFeDe(TNordelMDFe& mdfe) {
    // Created on first use and shared through the TNordelMDFe afterwards.
    if (!mdfe.EventoMDFe) mdfe.EventoMDFe = std::make_shared<events::TEventoMDFe>();
    return *static_cast<events::TEventoMDFe*>(mdfe.EventoMDFe.get());
}

// ---- TMDFeWebService ----

TMDFeWebService::TMDFeWebService(TWebServices& ws, TLayOutMDFe layout)
    : TDFeWebService(ws.MDFe(), ws.MDFe().Configuracoes), FPWebServices(ws), FPMDFe(ws.MDFe()), FPLayout(layout) {
    // These name the SOAP header and body elements of every MDF-e request.
    HeaderElement = "mdfeCabecMsg";
    BodyElement = "mdfeDadosMsg";
}

void TMDFeWebService::Clear() {
    TDFeWebService::Clear();
    MudarStatus(TStatusNordelMDFe::stMDFeIdle);
    // Clearing puts the shared status back to idle and turns the HTTP certificate on for the next
    // call.
    FPMDFe.SSL.UseCertificateHTTP = true;
}

void TMDFeWebService::MudarStatus(TStatusNordelMDFe s) {
    // The callback fires only on a real change, so repeated idle calls don't notify.
    if (FPWebServices.Status == s) return;
    FPWebServices.Status = s;
    if (FPWebServices.OnStatusChange) FPWebServices.OnStatusChange(s);
}

void TMDFeWebService::ConcluirServico() { MudarStatus(TStatusNordelMDFe::stMDFeIdle); }

std::string TMDFeWebService::UFServico() const { return FPMDFe.Configuracoes.WebServices.UF(); }
int TMDFeWebService::cUFSoap() const { return FPMDFe.Configuracoes.WebServices.UFCodigo(); }

void TMDFeWebService::DefinirURL() {
    // Version 1.00 of the layout asks for 1.0 and any other asks for 3.0. The table lookup may
    // lower it to what is available, and VersaoServico then holds the result.
    DefinirURLVersao(FPMDFe.Configuracoes.Geral.VersaoDF == document::TVersaoMDFe::ve100 ? 1.0 : 3.0);
}

void TMDFeWebService::DefinirURLVersao(double versao) {
    URL = FPWebServices.LerURLDeParams(FPLayout, UFServico(), FPMDFe.Configuracoes.WebServices.Ambiente, versao);
    VersaoServico = versaoTexto(versao);
}

void TMDFeWebService::DefinirServicoEAction() {
    const DadosServico& d = DadosDoServico(FPLayout);
    // For the status row this gives the namespace plus "/wsdl/MDFeStatusServico", with
    // "/mdfeStatusServicoMDF" appended as the SOAP action.
    Servico = std::string(kNS) + "/wsdl/" + d.wsdl;
    SoapAction = Servico + "/" + d.acao;
}

std::string TMDFeWebService::MontarMsgErro(const std::exception&) {
    const char* nome = DadosDoServico(FPLayout).nomeFalha;
    // Only rows with a failure name give a message; the others return empty.
    return nome ? std::string("WebService ") + nome + ":\r\n- Inativo ou Inoperante tente novamente." : std::string();
}

void TMDFeWebService::IniciarDadosMsg() { IniciarDadosMsg(DadosDoServico(FPLayout).status); }

void TMDFeWebService::IniciarDadosMsg(TStatusNordelMDFe status) {
    MudarStatus(status);
    const DadosServico& d = DadosDoServico(FPLayout);
    ArqEnv = d.arqEnv;
    ArqResp = d.arqResp;
}

std::string TMDFeWebService::AbrirDadosMsg(const char* raiz) const {
    return std::string("<") + raiz + " xmlns=\"" + kNS + "\" versao=\"" + VersaoServico + "\">";
}

void TMDFeWebService::ObterResultado() {
    // The result is taken from the SOAP answer element named in the layout's row.
    RetWS = ExtrairResultado(DadosDoServico(FPLayout).resultado);
    ConferirRetorno();
}

void TMDFeWebService::LimparRetorno(const CamposRetorno& c) const {
    // The fields are references, so clearing through a const CamposRetorno still resets the
    // service's own members.
    c.versao.clear();
    c.tpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    c.verAplic.clear();
    c.cStat = 0;
    c.xMotivo.clear();
    c.cUF = 0;
}

void TMDFeWebService::CopiarRetorno(const TRetornoSefaz& r, const CamposRetorno& c) {
    c.versao = r.versao;
    c.tpAmb = r.tpAmb;
    c.verAplic = r.verAplic;
    c.cStat = r.cStat;
    c.xMotivo = r.xMotivo;
    c.cUF = r.cUF;
}

void TMDFeWebService::ConferirAmbienteManifestos() {
    // Throws on the first manifest whose tpAmb differs from the configured environment.
    for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i)
        if (FPMDFe.Manifestos.Items(i).MDFe().Ide.tpAmb != FPMDFe.Configuracoes.WebServices.Ambiente)
            throw ENordelDFeException(
                "Ambiente do XML (tpAmb) é diferente do configurado no Componente (Configuracoes.WebServices.Ambiente)");
}

std::string TMDFeWebService::UFDoPrimeiroManifesto() const {
    if (FPMDFe.Manifestos.Count() > 0)
        return CodigoParaSiglaUF(const_cast<TNordelMDFe&>(FPMDFe).Manifestos.Items(0).MDFe().Ide.cUF);
    return TMDFeWebService::UFServico();
}

std::string TMDFeWebService::GerarVersaoDadosSoap() {
    // When no URL was resolved yet, the version is looked up starting from 3.0 and the URL found
    // is discarded.
    if (VersaoServico.empty()) {
        double v = 3.0;
        FPWebServices.LerURLDeParams(FPLayout, UFServico(), FPMDFe.Configuracoes.WebServices.Ambiente, v);
        VersaoServico = versaoTexto(v);
    }
    return "<versaoDados>" + VersaoServico + "</versaoDados>";
}

std::string TMDFeWebService::MontarUFSoap() { return "<cUF>" + std::to_string(cUFSoap()) + "</cUF>"; }

void TMDFeWebService::ConfigurarGerador(document::TGerador& g) const {
    auto o = FPMDFe.OpcoesGeracao();
    g.Opcoes.FormatoAlerta = o.FormatoAlerta;
    g.Opcoes.RetirarAcentos = o.RetirarAcentos;
    g.Opcoes.RetirarEspacos = o.RetirarEspacos;
    g.Opcoes.IdentarXML = o.IdentarXML;
    g.Opcoes.QuebraLinha = o.QuebradeLinha;
}


std::string GetURLQRCode(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente, const std::string& chave,
                         document::TTipoEmissao tpEmis) {
    auto& ws = WebServicesDe(mdfe);
    std::string url = ws.LerURLChave(CodigoParaSiglaUF(cUF), ambiente, "URL-QRCode");
    std::string d = SomenteNumeros(chave);
    // "?" is added only when the URL has none, then the key's digits and the environment code
    // follow.
    url += (url.find('?') == std::string::npos ? "?" : "") + std::string("chMDFe=") + d + "&tpAmb=" + amb(ambiente);
    // In contingency the key digits are signed with SHA-1 in Base64 using the certificate, which
    // is loaded first if needed.
    if (tpEmis == document::TTipoEmissao::teContingencia) {
        mdfe.SSL.CarregarCertificadoSeNecessario();
        url += "&sign=" + mdfe.SSL.CalcHash(d, dgstSHA1, outBase64, true);
    }
    return url;
}

std::string GetURLConsulta(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente) {
    return WebServicesDe(mdfe).LerURLChave(CodigoParaSiglaUF(cUF), ambiente, "URL-ConsultaMDFe");
}

std::string URLConsultaDAMDFe(TNordelMDFe& mdfe, const document::TMDFe& m) {
    try {
        return trim(GetURLConsulta(mdfe, m.Ide.cUF, m.Ide.tpAmb));
    } catch (const ENordelDFeException&) {
        // A table without the state's section: the printout still goes out.
        return {};
    }
}

}  // namespace nordel::dfe
