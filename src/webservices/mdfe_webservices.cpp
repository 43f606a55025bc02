#include "webservices/mdfe_webservices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "dfe/dfe_encoding.h"
#include "webservices/http_client.h"
#include "document/access_key.h"
#include "document/manifest_collection.h"
#include "events/xml_cut.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::dfe {

namespace xml = events::xml;
namespace fs = std::filesystem;
using document::CodigoParaSiglaUF;
using document::SomenteNumeros;

namespace {

using platform::trim;

constexpr const char* kNS = "http://www.portalfiscal.inf.br/mdfe";

std::string versaoTexto(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

double versaoNumero(const std::string& s) {
    if (s.empty()) return 0;
    char* fim = nullptr;
    double v = std::strtod(s.c_str(), &fim);
    return fim == s.c_str() ? 0 : v;
}

std::string amb(TTipoAmbiente a) { return document::toCode(a); }

// "DD/MM/YYYY hh:nn:ss"; empty for a zero date unless sempre.
std::string dataLog(const DateTime& d, bool sempre = false) {
    if (d.isZero() && !sempre) return {};
    char b[40];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year, d.hour, d.minute, d.second);
    return b;
}

// printf-like "%s" filling, for the log formats.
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
    return d.size() >= 2 ? CodigoParaSiglaUF(std::stoi(d.substr(0, 2))) : std::string();
}

int codigoDaChave(const std::string& chave) {
    std::string d = SomenteNumeros(chave);
    return d.size() >= 2 ? std::stoi(d.substr(0, 2)) : 0;
}


// The MDFe element of a signed text (declaration and wrappers dropped).
std::string elementoMDFe(const std::string& xmlAssinado) {
    size_t a = xmlAssinado.find("<MDFe");
    size_t f = xmlAssinado.find("</MDFe>", a == std::string::npos ? 0 : a);
    if (a == std::string::npos || f == std::string::npos) return {};
    return xmlAssinado.substr(a, f + 7 - a);
}

void substituirSemCaixa(std::string& t, const std::string& de, const std::string& para) {
    std::string up = platform::upperAscii(t), deUp = platform::upperAscii(de);
    std::string r;
    size_t i = 0;
    for (size_t p; (p = up.find(deUp, i)) != std::string::npos; i = p + de.size()) r += t.substr(i, p - i) + para;
    t = r + t.substr(i);
}

}  // namespace

// ---- tables ----

std::string NomeServicoLayout(TLayOutMDFe l) {
    switch (l) {
        case TLayOutMDFe::LayMDFeRecepcao: return "MDFeRecepcao";
        case TLayOutMDFe::LayMDFeRetRecepcao: return "MDFeRetRecepcao";
        case TLayOutMDFe::LayMDFeConsulta: return "MDFeConsultaProtocolo";
        case TLayOutMDFe::LayMDFeStatusServico: return "MDFeStatusServico";
        case TLayOutMDFe::LayMDFeEvento: return "RecepcaoEvento";
        case TLayOutMDFe::LayMDFeConsNaoEnc: return "MDFeConsNaoEnc";
        case TLayOutMDFe::LayMDFeDistDFeInt: return "MDFeDistDFeInt";
        case TLayOutMDFe::LayMDFeRecepcaoSinc: return "MDFeRecepcaoSinc";
    }
    return {};
}

TSchemaMDFe SchemaDoLayout(TLayOutMDFe l) {
    switch (l) {
        case TLayOutMDFe::LayMDFeRecepcao:
        case TLayOutMDFe::LayMDFeRecepcaoSinc: return TSchemaMDFe::schMDFe;
        case TLayOutMDFe::LayMDFeRetRecepcao: return TSchemaMDFe::schconsReciMDFe;
        case TLayOutMDFe::LayMDFeConsulta: return TSchemaMDFe::schconsSitMDFe;
        case TLayOutMDFe::LayMDFeStatusServico: return TSchemaMDFe::schconsStatServMDFe;
        case TLayOutMDFe::LayMDFeEvento: return TSchemaMDFe::schEventoMDFe;
        case TLayOutMDFe::LayMDFeConsNaoEnc: return TSchemaMDFe::schconsMDFeNaoEnc;
        case TLayOutMDFe::LayMDFeDistDFeInt: return TSchemaMDFe::schdistDFeInt;
    }
    return TSchemaMDFe::schErro;
}

std::string StemSchema(TSchemaMDFe s) {
    static const char* n[] = {"Erro", "MDFe", "EventoMDFe", "consReciMDFe", "consSitMDFe", "consStatServMDFe",
                              "mdfeModalAereo", "mdfeModalAquaviario", "mdfeModalFerroviario", "mdfeModalRodoviario",
                              "evCancMDFe", "evEncMDFe", "evIncCondutorMDFe", "distDFeInt", "consMDFeNaoEnc",
                              "evInclusaoDFeMDFe", "evPagtoOperMDFe"};
    return n[static_cast<size_t>(s)];
}

bool cStatConfirmado(int c) { return c == 100 || c == 150; }
bool cStatProcessado(int c) { return c == 100 || c == 110 || c == 150 || c == 301 || c == 302; }
bool cStatCancelado(int c) { return c == 101 || c == 151 || c == 155; }

// ---- address table ----

void TParametrosServicos::Carregar(const std::vector<std::string>& linhas, std::string nomeRecurso) {
    secoes_.clear();
    recurso_ = std::move(nomeRecurso);
    for (std::string l : linhas) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        l = trim(l);
        if (l.empty() || l[0] == ';') continue;
        if (l.front() == '[' && l.back() == ']') {
            secoes_.push_back({trim(l.substr(1, l.size() - 2)), {}});
            continue;
        }
        size_t eq = l.find('=');
        if (eq == std::string::npos || secoes_.empty()) continue;
        secoes_.back().chaves.emplace_back(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
    }
}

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
    std::string nomeSecao = modelo + "_" + UF + "_" + (ambiente == TTipoAmbiente::taProducao ? "P" : "H");
    std::set<std::string> visitadas;
    for (;;) {
        const Secao* s = secao(nomeSecao);
        if (!s)
            throw ENordelDFeException("Sessão \"" + nomeSecao + "\", não encontrada no arquivo \"" + recurso_ + "\"");
        visitadas.insert(platform::upperAscii(nomeSecao));
        std::string url = versao > 0 ? valor(*s, servico + "_" + versaoTexto(versao)) : std::string();
        if (url.empty()) {
            // The highest version not above the desired one.
            const std::string prefixo = platform::upperAscii(servico + "_");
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
        if (url.empty()) url = valor(*s, servico);
        if (!url.empty()) return url;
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
    Aguardar = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

events::TEventoMDFe& TWebServices::EventoMDFe() { return EventoMDFeDe(FMDFe); }

void TWebServices::DefinirLog(TDFeGerarLog log, TDFeExibirMensagem exibir) {
    for (TDFeWebService* s : std::initializer_list<TDFeWebService*>{&StatusServico, &Enviar, &Retorno, &Recibo, &Consulta,
                                                                    &EnvEvento, &ConsMDFeNaoEnc, &DistribuicaoDFe}) {
        s->OnGerarLog = log;
        s->OnExibirMensagem = exibir;
    }
}

void TWebServices::carregarParametros() {
    if (!FParametros.Vazio()) return;
    auto& ws = FMDFe.Configuracoes.WebServices;
    std::string recurso = ws.ResourceName;
    if (ws.Params.empty()) {
        std::string padrao = PastaPrograma(ws.ResourceName + ".ini");
        std::string arquivo = FMDFe.Configuracoes.Arquivos.IniServicos();
        if (arquivo == padrao) arquivo = platform::installSetting("IniServicos", padrao);
        std::string texto;
        if (auto lido = platform::readFile(arquivo)) {
            texto = *lido;
            recurso = arquivo;
        } else {
            texto = TabelaServicosMDFe();
        }
        std::istringstream in(texto);
        for (std::string l; std::getline(in, l);) ws.Params.push_back(l);
    }
    FParametros.Carregar(ws.Params, recurso);
}

std::string TWebServices::GerarNomeArqSchema(TLayOutMDFe layout, double& versao) {
    std::string pasta = FMDFe.Configuracoes.Arquivos.PathSchemas();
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
    if (!GerarNomeArqSchema(layout, v).empty()) versao = v;
    return url;
}

std::string TWebServices::LerURLChave(const std::string& UF, document::TTipoAmbiente ambiente, const std::string& chave) {
    carregarParametros();
    double v = 0;
    return FParametros.LerServico("MDFe", UF, chave, ambiente, v);
}

bool TWebServices::AnexarProtocolos(const std::vector<TProtDFeCollectionItem>& prots, bool sincrono, std::string& Msg,
                                    const std::string& versao) {
    auto& manifestos = FMDFe.Manifestos;
    if (!prots.empty()) Msg = prots.front().xMotivo;
    std::vector<bool> confirmados(manifestos.Count(), false);
    for (const auto& p : prots) {
        for (size_t i = 0; i < manifestos.Count(); ++i) {
            auto& m = manifestos.Items(i);
            if (m.NumID() != SomenteNumeros(p.chDFe)) continue;
            if (FMDFe.Configuracoes.Geral.ValidarDigest && !p.digVal.empty() && !m.MDFe().signature.DigestValue.empty() &&
                m.MDFe().signature.DigestValue != p.digVal)
                throw ENordelDFeException("DigestValue do documento " + m.NumID() + " não confere.");
            auto& proc = m.MDFe().procMDFe;
            proc.tpAmb = p.tpAmb;
            proc.verAplic = p.verAplic;
            proc.chMDFe = p.chDFe;
            proc.dhRecbto = p.dhRecbto;
            proc.nProt = p.nProt;
            proc.digVal = p.digVal;
            proc.cStat = p.cStat;
            proc.xMotivo = p.xMotivo;
            proc.cMsg = p.cMsg;
            proc.xMsg = p.xMsg;
            if (p.cStat == 100 || sincrono) {
                document::TProcMDFe dados;
                dados.XML_MDFe = m.XMLAssinado();
                dados.XML_Prot = p.XMLprotDFe;
                dados.Versao = versao;
                document::TProcMDFeXML gerador(dados);
                if (gerador.GerarXML()) {
                    m.SetXMLOriginal(gerador.Gerador.ArquivoFormatoXML);
                    auto& arq = FMDFe.Configuracoes.Arquivos;
                    if (arq.Salvar && (!arq.SalvarApenasMDFeProcessados || cStatProcessado(p.cStat))) {
                        std::string antigo = m.NomeArq;
                        if (!antigo.empty() && platform::fileExists(antigo))
                            FMDFe.GravarArquivo(antigo, m.XMLOriginal());
                        if (m.CalcularNomeArquivoCompleto() != antigo) m.GravarXML();
                    }
                }
            }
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
        naoConfirmados += std::to_string(m.MDFe().Ide.nMDF) + "->" + std::to_string(m.cStat()) + "-" + m.Msg() + "\r\n";
    }
    if (!naoConfirmados.empty()) Msg = "Manifesto(s) não confirmado(s):\r\n" + naoConfirmados;
    return algum;
}

TWebServices& WebServicesDe(TNordelMDFe& mdfe) {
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
    if (!mdfe.EventoMDFe) mdfe.EventoMDFe = std::make_shared<events::TEventoMDFe>();
    return *static_cast<events::TEventoMDFe*>(mdfe.EventoMDFe.get());
}

// ---- TMDFeWebService ----

TMDFeWebService::TMDFeWebService(TWebServices& ws, TLayOutMDFe layout)
    : TDFeWebService(ws.MDFe(), ws.MDFe().Configuracoes), FPWebServices(ws), FPMDFe(ws.MDFe()), FPLayout(layout) {
    HeaderElement = "mdfeCabecMsg";
    BodyElement = "mdfeDadosMsg";
}

void TMDFeWebService::Clear() {
    TDFeWebService::Clear();
    MudarStatus(TStatusNordelMDFe::stMDFeIdle);
    FPMDFe.SSL.UseCertificateHTTP = true;
}

void TMDFeWebService::MudarStatus(TStatusNordelMDFe s) {
    if (FPWebServices.Status == s) return;
    FPWebServices.Status = s;
    if (FPWebServices.OnStatusChange) FPWebServices.OnStatusChange(s);
}

void TMDFeWebService::ConcluirServico() { MudarStatus(TStatusNordelMDFe::stMDFeIdle); }

std::string TMDFeWebService::UFServico() const { return FPMDFe.Configuracoes.WebServices.UF(); }
int TMDFeWebService::cUFSoap() const { return FPMDFe.Configuracoes.WebServices.UFCodigo(); }

void TMDFeWebService::DefinirURL() {
    double versao = FPMDFe.Configuracoes.Geral.VersaoDF == document::TVersaoMDFe::ve100 ? 1.0 : 3.0;
    URL = FPWebServices.LerURLDeParams(FPLayout, UFServico(), FPMDFe.Configuracoes.WebServices.Ambiente, versao);
    VersaoServico = versaoTexto(versao);
}

std::string TMDFeWebService::GerarVersaoDadosSoap() {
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

// ---- status ----

TMDFeStatusServico::TMDFeStatusServico(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeStatusServico) {}

void TMDFeStatusServico::Clear() {
    TMDFeWebService::Clear();
    versao.clear();
    tpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    dhRecbto = {};
    TMed = 0;
    dhRetorno = {};
    xObs.clear();
}

void TMDFeStatusServico::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeStatusServico";
    SoapAction = Servico + "/mdfeStatusServicoMDF";
}

void TMDFeStatusServico::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeStatusServico);
    ArqEnv = "ped-sta";
    ArqResp = "sta";
    DadosMsg = std::string("<consStatServMDFe xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
}

bool TMDFeStatusServico::TratarResposta() {
    RetWS = ExtrairResultado("mdfeStatusServicoMDFResult");
    ConferirRetorno();
    TRetConsStatServ r("MDFe");
    r.Leitor.Arquivo = RetWS;
    r.LerXml();
    versao = r.versao;
    tpAmb = r.tpAmb;
    verAplic = r.verAplic;
    cStat = r.cStat;
    xMotivo = r.xMotivo;
    cUF = r.cUF;
    dhRecbto = r.dhRecbto;
    TMed = r.tMed;
    dhRetorno = r.dhRetorno;
    xObs = r.xObs;
    Msg = xMotivo + "\r\n" + xObs;
    auto& ws = FPMDFe.Configuracoes.WebServices;
    if (ws.AjustaAguardaConsultaRet) ws.AguardarConsultaRet = TMed * 1000;
    return cStat == 107;
}

std::string TMDFeStatusServico::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s\r\nVersão Aplicativo: %s \r\nStatus Código: %s\r\nStatus Descrição: %s\r\n"
        "UF: %s\r\nRecebimento: %s\r\nTempo Médio: %s\r\nRetorno: %s\r\nObservação: %s\r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo, CodigoParaSiglaUF(cUF), dataLog(dhRecbto),
         std::to_string(TMed), dataLog(dhRetorno), xObs});
}

std::string TMDFeStatusServico::MontarMsgErro(const std::exception&) {
    return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

// ---- reception ----

TMDFeRecepcao::TMDFeRecepcao(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeRecepcao) {}

void TMDFeRecepcao::Clear() {
    TMDFeWebService::Clear();
    versao.clear();
    TpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    Recibo.clear();
    dhRecbto = {};
    TMed = 0;
    Protocolo.clear();
    MDFeRetorno = TretEnvMDFe{};
    MDFeRetornoSincrono.procEventoMDFe.clear();
    MDFeRetornoSincrono.XMLprotMDFe.clear();
    MDFeRetornoSincrono.protMDFe = {};
    MDFeRetornoSincrono.cStat = 0;
}

std::string TMDFeRecepcao::UFServico() const {
    if (FPMDFe.Manifestos.Count() > 0)
        return CodigoParaSiglaUF(const_cast<TNordelMDFe&>(FPMDFe).Manifestos.Items(0).MDFe().Ide.cUF);
    return TMDFeWebService::UFServico();
}
int TMDFeRecepcao::cUFSoap() const { return TMDFeWebService::cUFSoap(); }

void TMDFeRecepcao::DefinirURL() {
    FPLayout = Sincrono ? TLayOutMDFe::LayMDFeRecepcaoSinc : TLayOutMDFe::LayMDFeRecepcao;
    double versao = 3.0;
    if (FPMDFe.Manifestos.Count() > 0 && FPMDFe.Manifestos.Items(0).MDFe().infMDFe.versao > 0)
        versao = FPMDFe.Manifestos.Items(0).MDFe().infMDFe.versao;
    else if (FPMDFe.Configuracoes.Geral.VersaoDF == document::TVersaoMDFe::ve100)
        versao = 1.0;
    URL = FPWebServices.LerURLDeParams(FPLayout, UFServico(), FPMDFe.Configuracoes.WebServices.Ambiente, versao);
    VersaoServico = versaoTexto(versao);
}

void TMDFeRecepcao::DefinirServicoEAction() {
    if (Sincrono) {
        Servico = std::string(kNS) + "/wsdl/MDFeRecepcaoSinc";
        SoapAction = Servico + "/mdfeRecepcao";
    } else {
        Servico = std::string(kNS) + "/wsdl/MDFeRecepcao";
        SoapAction = Servico + "/mdfeRecepcaoLote";
    }
}

void TMDFeRecepcao::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeRecepcao);
    ArqEnv = "env-lot";
    ArqResp = Sincrono ? "pro-lot" : "rec";
    auto& manifestos = FPMDFe.Manifestos;
    for (size_t i = 0; i < manifestos.Count(); ++i)
        if (manifestos.Items(i).MDFe().Ide.tpAmb != FPMDFe.Configuracoes.WebServices.Ambiente)
            throw ENordelDFeException(
                "Ambiente do XML (tpAmb) é diferente do configurado no Componente (Configuracoes.WebServices.Ambiente)");
    if (Sincrono) {
        if (manifestos.Count() > 1)
            throw ENordelDFeException(
                "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
                std::to_string(manifestos.Count()));
        std::string mdfe = manifestos.Count() ? elementoMDFe(manifestos.Items(0).XMLAssinado()) : std::string();
        DadosMsg = Base64Encode(CompactarGZip(mdfe));
    } else {
        std::string t = std::string("<enviMDFe xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><idLote>" + Lote +
                        "</idLote>";
        for (size_t i = 0; i < manifestos.Count(); ++i) t += elementoMDFe(manifestos.Items(i).XMLAssinado());
        DadosMsg = t + "</enviMDFe>";
    }
    if (DadosMsg.size() > 1024 * 1024)
        throw ENordelDFeException("Tamanho do XML de Dados superior a 1024 Kbytes. Tamanho atual: " +
                                  std::to_string(DadosMsg.size() / 1024) + " Kbytes");
}

bool TMDFeRecepcao::TratarResposta() {
    RetWS = ExtrairResultado("mdfeRecepcaoLoteResult");
    if (RetWS.empty()) RetWS = ExtrairResultado("mdfeRecepcaoResult");
    ConferirRetorno();
    if (Sincrono) {
        std::string texto = RetWS;
        substituirSemCaixa(texto, "retMDFe", "retConsSitMDFe");
        auto& r = MDFeRetornoSincrono;
        r.Leitor.Arquivo = texto;
        r.LerXml();
        versao = r.versao;
        TpAmb = r.tpAmb;
        verAplic = r.verAplic;
        cUF = r.cUF;
        int cStatResposta = r.cStat;
        cStat = r.protMDFe.cStat > 0 ? r.protMDFe.cStat : r.cStat;
        xMotivo = !r.protMDFe.xMotivo.empty() ? r.protMDFe.xMotivo : r.xMotivo;
        Msg = xMotivo;
        bool ok = cStatResposta == 100 && cStatProcessado(r.protMDFe.cStat);
        if (ok) {
            Protocolo = r.protMDFe.nProt;
            TProtDFeCollectionItem p;
            p.XMLprotDFe = r.XMLprotMDFe;
            p.tpAmb = r.protMDFe.tpAmb;
            p.verAplic = r.protMDFe.verAplic;
            p.chDFe = r.protMDFe.chMDFe;
            p.dhRecbto = r.protMDFe.dhRecbto;
            p.nProt = r.protMDFe.nProt;
            p.digVal = r.protMDFe.digVal;
            p.cStat = r.protMDFe.cStat;
            p.xMotivo = r.protMDFe.xMotivo;
            p.cMsg = r.protMDFe.cMsg;
            p.xMsg = r.protMDFe.xMsg;
            std::string m;
            FPWebServices.AnexarProtocolos({p}, true, m, VersaoServico);
        }
        return ok;
    }
    MDFeRetorno.Leitor.Arquivo = RetWS;
    MDFeRetorno.LerXml();
    versao = MDFeRetorno.versao;
    TpAmb = MDFeRetorno.tpAmb;
    verAplic = MDFeRetorno.verAplic;
    cStat = MDFeRetorno.cStat;
    xMotivo = MDFeRetorno.xMotivo;
    cUF = MDFeRetorno.cUF;
    Recibo = MDFeRetorno.infRec.nRec;
    dhRecbto = MDFeRetorno.infRec.dhRecbto;
    TMed = MDFeRetorno.infRec.tMed;
    Msg = xMotivo;
    return cStat == 103;
}

std::string TMDFeRecepcao::MontarMsgLog() {
    if (Sincrono) {
        auto& r = MDFeRetornoSincrono;
        return preencher(
            "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\n"
            "Status Descrição: %s \r\nUF: %s \r\ndhRecbto: %s \r\nchMDFe: %s \r\n",
            {r.versao, amb(r.tpAmb), r.verAplic, std::to_string(r.cStat), r.xMotivo, CodigoParaSiglaUF(r.cUF),
             dataLog(r.protMDFe.dhRecbto, true), r.protMDFe.chMDFe});
    }
    auto& r = MDFeRetorno;
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n"
        "UF: %s \r\nRecibo: %s \r\nRecebimento: %s \r\nTempo Médio: %s \r\n",
        {r.versao, amb(r.tpAmb), r.verAplic, std::to_string(r.cStat), r.xMotivo, CodigoParaSiglaUF(r.cUF),
         r.infRec.nRec, dataLog(r.infRec.dhRecbto), std::to_string(r.infRec.tMed)});
}

// ---- receipt ----

TMDFeRetRecepcao::TMDFeRetRecepcao(TWebServices& ws, bool recibo)
    : TMDFeWebService(ws, TLayOutMDFe::LayMDFeRetRecepcao), FRecibo(recibo) {}

void TMDFeRetRecepcao::Clear() {
    // The manifests matched by the previous answer lose its protocol data.
    if (!FRecibo && MDFeRetorno) {
        for (const auto& p : MDFeRetorno->ProtDFe)
            for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i) {
                auto& m = FPMDFe.Manifestos.Items(i);
                if (m.NumID() == SomenteNumeros(p.chDFe)) m.MDFe().procMDFe = {};
            }
    }
    TMDFeWebService::Clear();
    versao.clear();
    TpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    cMsg = 0;
    xMsg.clear();
    ChaveMDFe.clear();
    Protocolo.clear();
    MDFeRetorno = std::make_unique<TRetConsReciDFe>("MDFe");
}

std::string TMDFeRetRecepcao::UFServico() const {
    if (FPMDFe.Manifestos.Count() > 0)
        return CodigoParaSiglaUF(const_cast<TNordelMDFe&>(FPMDFe).Manifestos.Items(0).MDFe().Ide.cUF);
    return TMDFeWebService::UFServico();
}
int TMDFeRetRecepcao::cUFSoap() const { return TMDFeWebService::cUFSoap(); }

std::string TMDFeRetRecepcao::MontarPrefixoArquivo() { return FRecibo ? DataHoraArquivo() : Recibo; }

void TMDFeRetRecepcao::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeRetRecepcao";
    SoapAction = Servico + "/mdfeRetRecepcao";
}

void TMDFeRetRecepcao::DefinirDadosMsg() {
    MudarStatus(FRecibo ? TStatusNordelMDFe::stMDFeRecibo : TStatusNordelMDFe::stMDFeRetRecepcao);
    ArqEnv = "ped-rec";
    ArqResp = "pro-rec";
    for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i)
        if (FPMDFe.Manifestos.Items(i).MDFe().Ide.tpAmb != FPMDFe.Configuracoes.WebServices.Ambiente)
            throw ENordelDFeException(
                "Ambiente do XML (tpAmb) é diferente do configurado no Componente (Configuracoes.WebServices.Ambiente)");
    DadosMsg = std::string("<consReciMDFe xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><nRec>" + SomenteNumeros(Recibo) +
               "</nRec></consReciMDFe>";
}

bool TMDFeRetRecepcao::TratarResposta() {
    RetWS = ExtrairResultado("mdfeRetRecepcaoResult");
    ConferirRetorno();
    MDFeRetorno->Leitor.Arquivo = RetWS;
    MDFeRetorno->LerXml();
    versao = MDFeRetorno->versao;
    TpAmb = MDFeRetorno->tpAmb;
    verAplic = MDFeRetorno->verAplic;
    cStat = MDFeRetorno->cStat;
    xMotivo = MDFeRetorno->xMotivo;
    cUF = MDFeRetorno->cUF;
    cMsg = MDFeRetorno->cMsg;
    xMsg = MDFeRetorno->xMsg;
    Msg = xMotivo;
    return FRecibo ? cStat == 104 : (cStat == 104 || cStat == 105);
}

std::string TMDFeRetRecepcao::MontarMsgLog() {
    auto& r = *MDFeRetorno;
    std::string base = preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nRecibo: %s \r\nStatus Código: %s \r\n"
        "Status Descrição: %s \r\nUF: %s \r\n",
        {r.versao, amb(r.tpAmb), r.verAplic, r.nRec, std::to_string(r.cStat), r.xMotivo, CodigoParaSiglaUF(r.cUF)});
    if (FRecibo) return base;
    return base + preencher("cMsg: %s \r\nxMsg: %s \r\n", {std::to_string(r.cMsg), r.xMsg});
}

bool TMDFeRetRecepcao::ExecutarPolling() {
    auto& ws = FPMDFe.Configuracoes.WebServices;
    MudarStatus(TStatusNordelMDFe::stMDFeRetRecepcao);
    if (ws.AguardarConsultaRet > 0) FPWebServices.Aguardar(ws.AguardarConsultaRet);
    Executar();
    for (int feitas = 0; cStat == 105 && feitas < ws.Tentativas(); ++feitas) {
        FPWebServices.Aguardar(std::max(1000, ws.IntervaloTentativas()));
        Executar();
    }
    MudarStatus(TStatusNordelMDFe::stMDFeIdle);
    if (cStat != 104) return false;
    bool ok = FPWebServices.AnexarProtocolos(MDFeRetorno->ProtDFe, false, Msg, VersaoServico);
    if (!MDFeRetorno->ProtDFe.empty()) {
        const auto& p = MDFeRetorno->ProtDFe.front();
        ChaveMDFe = p.chDFe;
        Protocolo = p.nProt;
        cStat = p.cStat;
        // The lot's "Lote processado" says nothing about the manifest: its protocol's reason does.
        xMotivo = p.xMotivo;
    }
    return ok;
}

// ---- situation query ----

TMDFeConsulta::TMDFeConsulta(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeConsulta) {}

void TMDFeConsulta::Clear() {
    TMDFeWebService::Clear();
    versao.clear();
    TpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    XMotivo.clear();
    cUF = 0;
    Protocolo.clear();
    DhRecbto = {};
    protMDFe = {};
    procEventoMDFe.clear();
    RetMDFeDFe.clear();
}

std::string TMDFeConsulta::UFServico() const { return siglaDaChave(MDFeChave); }
int TMDFeConsulta::cUFSoap() const { return codigoDaChave(MDFeChave); }
std::string TMDFeConsulta::MontarPrefixoArquivo() { return SomenteNumeros(MDFeChave); }

void TMDFeConsulta::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeConsulta";
    SoapAction = Servico + "/mdfeConsultaMDF";
}

void TMDFeConsulta::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeConsulta);
    ArqEnv = "ped-sit";
    ArqResp = "sit";
    DadosMsg = std::string("<consSitMDFe xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(Ambiente) + "</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + SomenteNumeros(MDFeChave) +
               "</chMDFe></consSitMDFe>";
}

void TMDFeConsulta::SalvarEventos(const std::string& versaoResposta) {
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    for (const auto& e : xml::Todos(RetWS, "procEventoMDFe")) {
        std::string bloco = RetWS.substr(e.conteudo, e.fimConteudo - e.conteudo);
        // An event nested in the answer's wrapper is taken from the inner element.
        xml::Elemento interno = xml::Achar(bloco, "procEventoMDFe");
        if (interno.achado()) bloco = bloco.substr(interno.conteudo, interno.fimConteudo - interno.conteudo);
        std::string texto = "<procEventoMDFe versao=\"" + versaoResposta + "\" xmlns=\"" + kNS + "\">" + bloco +
                            "</procEventoMDFe>";
        std::string nome;
        size_t id = texto.find("Id=");
        if (id != std::string::npos && id + 6 + 52 <= texto.size()) nome = texto.substr(id + 6, 52);
        if (SomenteNumeros(nome).size() != 52) nome = DataHoraArquivo();
        events::TRetEventoMDFe r;
        r.Leitor.Arquivo = texto;
        r.LerXml();
        std::string cnpj = SomenteNumeros(r.InfEvento.CNPJCPF);
        std::string pasta = arq.GetPathEvento(events::PastaTipoEvento(r.InfEvento.tpEvento), cnpj);
        Gravar(pasta + nome + "-procEventoMDFe.xml", texto, true);
    }
}

bool TMDFeConsulta::TratarResposta() {
    RetWS = ExtrairResultado("mdfeConsultaMDFResult");
    ConferirRetorno();
    TRetConsSitMDFe r;
    r.Leitor.Arquivo = RetWS;
    r.LerXml();
    versao = r.versao;
    TpAmb = r.tpAmb;
    verAplic = r.verAplic;
    cStat = r.cStat;
    XMotivo = r.xMotivo;
    cUF = r.cUF;
    Msg = XMotivo;
    protMDFe = r.protMDFe;
    procEventoMDFe = std::move(r.procEventoMDFe);
    bool temEvento = false;
    for (const auto& ev : procEventoMDFe) {
        if (ev->retEvento.empty()) continue;
        auto tipo = ev->InfEvento.tpEvento;
        if (tipo == events::TTpEvento::teNaoMapeado) tipo = ev->retEvento.front().tpEvento;
        if (tipo == events::TTpEvento::teCancelamento || tipo == events::TTpEvento::teEncerramento) {
            const auto& a = ev->retEvento.front();
            Protocolo = a.nProt;
            DhRecbto = a.dhRegEvento;
            Msg = a.xMotivo;
            temEvento = true;
        }
    }
    if (!temEvento && !protMDFe.nProt.empty()) {
        Protocolo = protMDFe.nProt;
        DhRecbto = protMDFe.dhRecbto;
        Msg = protMDFe.xMotivo;
    }
    bool ok = cStatProcessado(cStat) || cStatCancelado(cStat) || cStat == 132;
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    const std::string chave = SomenteNumeros(MDFeChave);
    if (ok) {
        for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i) {
            auto& m = FPMDFe.Manifestos.Items(i);
            if (m.NumID() != chave) continue;
            const std::string dig = m.MDFe().signature.DigestValue;
            if (FPMDFe.Configuracoes.Geral.ValidarDigest && !protMDFe.digVal.empty() && !dig.empty() &&
                platform::upperAscii(dig) != platform::upperAscii(protMDFe.digVal))
                throw ENordelDFeException("DigestValue do documento " + chave + " não confere.");
            m.MDFe().procMDFe.cStat = cStat;
            if (!r.XMLprotMDFe.empty() && !cStatCancelado(cStat)) {
                auto& p = m.MDFe().procMDFe;
                p.tpAmb = TpAmb;
                p.verAplic = verAplic;
                p.chMDFe = chave;
                p.xMotivo = XMotivo;
                p.nProt = Protocolo;
                p.dhRecbto = DhRecbto;
                p.digVal = protMDFe.digVal;
                document::TProcMDFe dados;
                dados.XML_MDFe = m.XMLOriginal();
                dados.XML_Prot = r.XMLprotMDFe;
                dados.Versao = versao;
                document::TProcMDFeXML gerador(dados);
                if (gerador.GerarXML()) m.SetXMLOriginal(gerador.Gerador.ArquivoFormatoXML);
                if (!procEventoMDFe.empty()) {
                    const std::string& x = m.XMLOriginal();
                    std::string conteudoProc = xml::Conteudo(x, "mdfeProc");
                    size_t ini = RetWS.find("<procEventoMDFe");
                    size_t fim = RetWS.find("</retConsSitMDFe");
                    if (ini != std::string::npos && fim != std::string::npos && fim > ini)
                        RetMDFeDFe = "<MDFeDFe><procMDFe versao=\"" + versao + "\">" + conteudoProc +
                                     "</procMDFe><procEventoMDFe versao=\"" + versao + "\">" +
                                     RetWS.substr(ini, fim - ini) + "</procEventoMDFe></MDFeDFe>";
                }
                if (arq.Salvar && (!arq.SalvarApenasMDFeProcessados || cStatProcessado(cStat))) {
                    auto& d = m.MDFe();
                    std::string pasta = FPMDFe.GetPathMDFe(d.emit.CNPJCPF, d.emit.IE, d.Ide.dhEmi);
                    if (!RetMDFeDFe.empty()) Gravar(pasta + chave + "-MDFeDFe.xml", RetMDFeDFe, true);
                    std::string antigo = m.NomeArq;
                    if (!antigo.empty() && platform::fileExists(antigo)) FPMDFe.GravarArquivo(antigo, m.XMLOriginal());
                    if (m.CalcularNomeArquivoCompleto() != antigo) m.GravarXML();
                    if (ExtrairEventos) SalvarEventos(versao);
                }
            }
        }
        if (FPMDFe.Manifestos.Count() == 0 && ExtrairEventos && arq.Salvar) SalvarEventos(versao);
    }
    return ok;
}

std::string TMDFeConsulta::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nIdentificador: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\n"
        "Status Descrição: %s \r\nUF: %s \r\nChave Acesso: %s \r\nRecebimento: %s \r\nProtocolo: %s \r\n"
        "Digest Value: %s \r\n",
        {versao, MDFeChave, amb(TpAmb), verAplic, std::to_string(cStat), XMotivo, CodigoParaSiglaUF(cUF), MDFeChave,
         dataLog(DhRecbto, true), Protocolo, protMDFe.digVal});
}

// ---- events ----

TMDFeEnvEvento::TMDFeEnvEvento(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeEvento) {}

void TMDFeEnvEvento::Clear() {
    TMDFeWebService::Clear();
    TpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    cStat = 0;
    xMotivo.clear();
    EventoRetorno = std::make_unique<events::TRetEventoMDFe>();
}

std::string TMDFeEnvEvento::UFServico() const {
    auto& ev = const_cast<TWebServices&>(FPWebServices).EventoMDFe();
    return ev.Evento.empty() ? TMDFeWebService::UFServico() : siglaDaChave(ev.Evento.front().InfEvento.chMDFe);
}
int TMDFeEnvEvento::cUFSoap() const { return TMDFeWebService::cUFSoap(); }

void TMDFeEnvEvento::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeRecepcaoEvento";
    SoapAction = Servico + "/mdfeRecepcaoEvento";
}

void TMDFeEnvEvento::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeEvento);
    ArqEnv = "ped-eve";
    ArqResp = "eve";
    auto& ev = FPWebServices.EventoMDFe();
    ev.idLote = idLote;
    ev.Versao = VersaoServico;
    auto o = FPMDFe.OpcoesGeracao();
    ev.Opcoes.RetirarAcentos = o.RetirarAcentos;
    ev.Opcoes.RetirarEspacos = o.RetirarEspacos;
    ev.Opcoes.IdentarXML = o.IdentarXML;
    ev.Opcoes.FormatoAlerta = o.FormatoAlerta;
    ev.GerarXML();
    std::string texto = document::FormaTextoXML(ev.Gerador.ArquivoFormatoXML);
    AssinarDadosMsg(texto, "eventoMDFe", "infEvento", "Falha ao assinar o Envio de Evento \r\n");
    // The lot travels without the declaration.
    size_t a = DadosMsg.find("<eventoMDFe");
    if (a != std::string::npos) DadosMsg = DadosMsg.substr(a);

    std::string erro;
    double v = versaoNumero(VersaoServico);
    std::string schema = FPWebServices.GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, v);
    if (!FPMDFe.SSL.Validar(DadosMsg, schema, erro))
        throw ENordelDFeException("Falha na validação dos dados do Evento: " + erro);
    struct Grupo {
        events::TTpEvento tipo;
        const char* nome;
        TSchemaMDFe schema;
    };
    static const Grupo grupos[] = {
        {events::TTpEvento::teCancelamento, "evCancMDFe", TSchemaMDFe::schevCancMDFe},
        {events::TTpEvento::teEncerramento, "evEncMDFe", TSchemaMDFe::schevEncMDFe},
        {events::TTpEvento::teInclusaoCondutor, "evIncCondutorMDFe", TSchemaMDFe::schevIncCondutorMDFe},
        {events::TTpEvento::teInclusaoDFe, "evIncDFeMDFe", TSchemaMDFe::schevInclusaoDFeMDFe},
        {events::TTpEvento::tePagamentoOperacao, "evPagtoOperMDFe", TSchemaMDFe::schevPagtoOperMDFe},
    };
    if (!ev.Evento.empty()) {
        for (const auto& g : grupos) {
            if (g.tipo != ev.Evento.front().InfEvento.tpEvento) continue;
            std::string conteudo = trim(xml::Conteudo(DadosMsg, g.nome));
            std::string grupo = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + g.nome + " xmlns=\"" + kNS +
                                "\">" + conteudo + "</" + g.nome + ">";
            if (!FPMDFe.SSL.Validar(grupo, FPWebServices.GerarNomeArqSchemaEvento(g.schema, v), erro))
                throw ENordelDFeException("Falha na validação dos dados do Evento: " + erro);
        }
    }
}

bool TMDFeEnvEvento::TratarResposta() {
    RetWS = ExtrairResultado("mdfeRecepcaoEventoResult");
    ConferirRetorno();
    EventoRetorno->Leitor.Arquivo = RetWS;
    EventoRetorno->LerXml();
    cStat = EventoRetorno->cStat;
    xMotivo = EventoRetorno->xMotivo;
    Msg = xMotivo;
    TpAmb = EventoRetorno->tpAmb;
    bool ok = cStat == 135 || cStat == 136;
    if (!ok) return false;
    auto& ev = FPWebServices.EventoMDFe();
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    for (auto& item : ev.Evento) {
        for (auto& r : EventoRetorno->retEvento) {
            if (SomenteNumeros(r.chMDFe) != SomenteNumeros(item.InfEvento.chMDFe)) continue;
            item.RetInfEvento.tpAmb = r.tpAmb;
            item.RetInfEvento.nProt = r.nProt;
            item.RetInfEvento.dhRegEvento = r.dhRegEvento;
            item.RetInfEvento.cStat = r.cStat;
            item.RetInfEvento.xMotivo = r.xMotivo;
            std::string proc = events::MontarProcEventoMDFe(DadosMsg, r.XML, VersaoServico);
            if (proc.empty()) continue;
            if (arq.Salvar) {
                std::string pasta = arq.GetPathEvento(events::PastaTipoEvento(item.InfEvento.tpEvento),
                                                      SomenteNumeros(item.InfEvento.CNPJCPF));
                std::string nome = pasta + SomenteNumeros(item.InfEvento.Id) + "-procEventoMDFe.xml";
                if (Gravar(nome, proc, true)) {
                    item.RetInfEvento.NomeArquivo = nome;
                    r.NomeArquivo = nome;
                }
            }
            item.RetInfEvento.XML = proc;
        }
    }
    return ok;
}

std::string TMDFeEnvEvento::MontarMsgLog() {
    auto& r = *EventoRetorno;
    std::string t = preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n",
        {r.versao, amb(r.tpAmb), r.verAplic, std::to_string(r.cStat), r.xMotivo});
    if (!r.retEvento.empty()) t += preencher("Recebimento: %s \r\n", {dataLog(r.retEvento.front().dhRegEvento)});
    return t;
}

// ---- open manifests ----

TMDFeConsultaMDFeNaoEnc::TMDFeConsultaMDFeNaoEnc(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeConsNaoEnc) {}

void TMDFeConsultaMDFeNaoEnc::Clear() {
    TMDFeWebService::Clear();
    versao.clear();
    tpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    InfMDFe.clear();
}

void TMDFeConsultaMDFeNaoEnc::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeConsNaoEnc";
    SoapAction = Servico + "/mdfeConsNaoEnc";
}

void TMDFeConsultaMDFeNaoEnc::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeConsulta);
    ArqEnv = "ped-cons";
    ArqResp = "cons";
    std::string doc = SomenteNumeros(CNPJCPF);
    std::string tag = doc.size() == 11 ? "CPF" : "CNPJ";
    DadosMsg = std::string("<consMDFeNaoEnc xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><" + tag +
               ">" + doc + "</" + tag + "></consMDFeNaoEnc>";
}

bool TMDFeConsultaMDFeNaoEnc::TratarResposta() {
    RetWS = ExtrairResultado("mdfeConsNaoEncResult");
    ConferirRetorno();
    TRetConsMDFeNaoEnc r;
    r.Leitor.Arquivo = RetWS;
    r.LerXml();
    versao = r.versao;
    tpAmb = r.tpAmb;
    verAplic = r.verAplic;
    cStat = r.cStat;
    xMotivo = r.xMotivo;
    cUF = r.cUF;
    InfMDFe = r.InfMDFe;
    Msg = xMotivo;
    return cStat == 111 || cStat == 112;
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n"
        "UF: %s \r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo, CodigoParaSiglaUF(cUF)});
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgErro(const std::exception&) {
    return "WebService Consulta MDF-e nao Encerradas:\r\n- Inativo ou Inoperante tente novamente.";
}

// ---- distribution ----

TDistribuicaoDFe::TDistribuicaoDFe(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeDistDFeInt) {}

void TDistribuicaoDFe::Clear() {
    TMDFeWebService::Clear();
    retDistDFeInt = std::make_unique<TRetDistDFeInt>("MDFe");
    ListaArqs.clear();
}

void TDistribuicaoDFe::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeDistribuicaoDFe";
    SoapAction = Servico + "/mdfeDistDFeInteresse";
}

void TDistribuicaoDFe::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeDistDFeInt);
    ArqEnv = "con-dist-dfe";
    ArqResp = "dist-dfe";
    auto nsu15 = [](const std::string& s) {
        std::string d = SomenteNumeros(s);
        long long n = d.empty() || d.size() > 15 ? 0 : std::stoll(d);
        char b[32];
        std::snprintf(b, sizeof b, "%015lld", n);
        return std::string(b);
    };
    std::string doc = SomenteNumeros(CNPJCPF);
    std::string tag = doc.size() == 11 ? "CPF" : "CNPJ";
    std::string t = std::string("<distDFeInt xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
                    amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><" + tag + ">" + doc + "</" + tag + ">";
    if (!NSU.empty()) t += "<consNSU><NSU>" + nsu15(NSU) + "</NSU></consNSU>";
    else if (!chMDFe.empty()) t += "<consChMDFe><chMDFe>" + SomenteNumeros(chMDFe) + "</chMDFe></consChMDFe>";
    else t += "<distNSU><ultNSU>" + nsu15(ultNSU) + "</ultNSU></distNSU>";
    DadosMsg = t + "</distDFeInt>";
}

bool TDistribuicaoDFe::TratarResposta() {
    RetWS = ExtrairResultado("mdfeDistDFeInteresseResult");
    ConferirRetorno();
    retDistDFeInt->Leitor.Arquivo = RetWS;
    retDistDFeInt->LerXml();
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    for (auto& d : retDistDFeInt->docZip) {
        if (d.XML.empty()) continue;
        std::string nome, pasta;
        document::TLeitor l;
        l.Grupo = d.XML;
        std::string cnpj = SomenteNumeros(l.rCampoCNPJCPF());
        if (d.schema == TSchemaDFe::schprocMDFe) {
            std::string ch = SomenteNumeros(xml::Atributo(d.XML, xml::Achar(d.XML, "infMDFe"), "Id"));
            if (ch.empty()) continue;
            nome = ch + "-mdfe.xml";
            pasta = arq.GetPathDownload(l.rStr("xNome"), cnpj, l.rStr("IE"));
        } else if (d.schema == TSchemaDFe::schprocEventoMDFe) {
            nome = SomenteNumeros(d.procEvento.Id) + "-procEventoMDFe.xml";
            pasta = arq.GetPathDownloadEvento(events::PastaTipoEvento(d.procEvento.tpEvento), "", cnpj);
        } else {
            continue;
        }
        ListaArqs.push_back(nome);
        d.NomeArquivo = pasta + nome;
        if (arq.Salvar) Gravar(d.NomeArquivo, d.XML, true);
    }
    Msg = retDistDFeInt->xMotivo;
    return retDistDFeInt->cStat == 137 || retDistDFeInt->cStat == 138;
}

std::string TDistribuicaoDFe::MontarMsgLog() {
    auto& r = *retDistDFeInt;
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n"
        "Resposta: %s \r\nÚltimo NSU: %s \r\nMáximo NSU: %s \r\n",
        {r.versao, amb(r.tpAmb), r.verAplic, std::to_string(r.cStat), r.xMotivo, dataLog(r.dhResp), r.ultNSU, r.maxNSU});
}

std::string TDistribuicaoDFe::MontarMsgErro(const std::exception&) {
    return "WebService Distribuição de DFe:\r\n- Inativo ou Inoperante tente novamente.";
}

// ---- entry points ----

bool EnviarMDFe(TNordelMDFe& mdfe, const std::string& lote, bool imprimir, bool sincrono) {
    auto& ws = WebServicesDe(mdfe);
    ws.Enviar.Clear();
    ws.Retorno.Clear();
    size_t n = mdfe.Manifestos.Count();
    if (n == 0) throw ENordelDFeException("ERRO: Nenhum MDF-e adicionado ao Lote");
    if (n > 1)
        throw ENordelDFeException("ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
                                  std::to_string(n));
    mdfe.Manifestos.Assinar();
    mdfe.Manifestos.Validar();
    ws.Enviar.Lote = lote;
    ws.Enviar.Sincrono = sincrono;
    if (!ws.Enviar.Executar()) throw ENordelDFeException(ws.Enviar.Msg);
    if (!sincrono) {
        ws.Retorno.Recibo = ws.Enviar.Recibo;
        if (!ws.Retorno.ExecutarPolling()) throw ENordelDFeException(ws.Retorno.Msg);
    }
    if (imprimir && mdfe.DAMDFE)
        for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i)
            if (mdfe.Manifestos.Items(i).Confirmado()) mdfe.Manifestos.Items(i).Imprimir();
    return true;
}

bool ConsultarMDFe(TNordelMDFe& mdfe, const std::string& chave, bool extrairEventos) {
    auto& ws = WebServicesDe(mdfe);
    if (chave.empty() && mdfe.Manifestos.Count() == 0)
        throw ENordelDFeException("ERRO: Nenhum MDF-e ou Chave Informada!");
    ws.Consulta.ExtrairEventos = extrairEventos;
    ws.Consulta.Ambiente = mdfe.Manifestos.Count() ? mdfe.Manifestos.Items(0).MDFe().Ide.tpAmb
                                                   : mdfe.Configuracoes.WebServices.Ambiente;
    if (!chave.empty()) {
        mdfe.Manifestos.Clear();
        ws.Consulta.Ambiente = mdfe.Configuracoes.WebServices.Ambiente;
        std::string d = chave;
        bool soDigitos = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!soDigitos || !document::ChaveAcessoValida(d)) throw ENordelDFeException("Chave \"" + chave + "\" inválida.");
        ws.Consulta.MDFeChave = d;
        ws.Consulta.Executar();
        return true;
    }
    for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i) {
        ws.Consulta.MDFeChave = mdfe.Manifestos.Items(i).NumID();
        ws.Consulta.Executar();
    }
    return true;
}

bool EnviarEventoMDFe(TNordelMDFe& mdfe, int lote) {
    auto& ws = WebServicesDe(mdfe);
    auto& ev = ws.EventoMDFe();
    if (ev.Evento.empty()) throw ENordelDFeException("ERRO: Nenhum Evento adicionado ao Lote");
    if (ev.Evento.size() > 1)
        throw ENordelDFeException("ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: " +
                                  std::to_string(ev.Evento.size()));
    auto& inf = ev.Evento.front().InfEvento;
    if (inf.nSeqEvento == 0) inf.nSeqEvento = 1;
    inf.tpAmb = mdfe.Configuracoes.WebServices.Ambiente;
    if (mdfe.Manifestos.Count() > 0) {
        document::Manifesto* alvo = nullptr;
        if (!inf.chMDFe.empty()) {
            for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i)
                if (mdfe.Manifestos.Items(i).NumID() == SomenteNumeros(inf.chMDFe)) alvo = &mdfe.Manifestos.Items(i);
            if (!alvo) throw ENordelDFeException("Não existe MDFe com a chave [" + inf.chMDFe + "] carregado");
        } else {
            alvo = &mdfe.Manifestos.Items(0);
            inf.chMDFe = alvo->NumID();
        }
        if (inf.CNPJCPF.empty()) inf.CNPJCPF = alvo->MDFe().emit.CNPJCPF;
        if (inf.tpEvento == events::TTpEvento::teCancelamento && inf.detEvento.nProt.empty()) {
            inf.detEvento.nProt = alvo->MDFe().procMDFe.nProt;
            if (inf.detEvento.nProt.empty()) {
                ConsultarMDFe(mdfe, alvo->NumID());
                if (ws.Consulta.Protocolo.empty()) throw ENordelDFeException(ws.Consulta.Msg);
                inf.detEvento.nProt = ws.Consulta.Protocolo;
            }
        }
    }
    ws.EnvEvento.idLote = lote;
    if (!ws.EnvEvento.Executar()) throw ENordelDFeException(ws.EnvEvento.Msg);
    return true;
}

bool CancelamentoMDFe(TNordelMDFe& mdfe, const std::string& justificativa, int lote) {
    auto& ws = WebServicesDe(mdfe);
    if (mdfe.Manifestos.Count() == 0) throw ENordelDFeException("ERRO: Nenhum MDF-e carregado");
    std::vector<std::string> chaves;
    for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i) chaves.push_back(mdfe.Manifestos.Items(i).NumID());
    for (const auto& chave : chaves) {
        ConsultarMDFe(mdfe, chave);
        auto& ev = ws.EventoMDFe();
        ev.Evento.clear();
        events::TInfEventoCollectionItem item;
        item.InfEvento.chMDFe = chave;
        item.InfEvento.CNPJCPF = chave.substr(6, 14);
        item.InfEvento.dhEvento = [] {
            std::time_t t = std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            return DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        }();
        item.InfEvento.tpEvento = events::TTpEvento::teCancelamento;
        item.InfEvento.nSeqEvento = 1;
        item.InfEvento.detEvento.nProt = ws.Consulta.Protocolo;
        item.InfEvento.detEvento.xJust = justificativa;
        ev.Evento.push_back(std::move(item));
        EnviarEventoMDFe(mdfe, lote);
    }
    return true;
}

bool ConsultarMDFeNaoEnc(TNordelMDFe& mdfe, const std::string& CNPJCPF) {
    auto& ws = WebServicesDe(mdfe);
    ws.ConsMDFeNaoEnc.CNPJCPF = SomenteNumeros(CNPJCPF);
    if (!ws.ConsMDFeNaoEnc.Executar()) throw ENordelDFeException(ws.ConsMDFeNaoEnc.Msg);
    return true;
}

bool DistribuicaoDFePorUltNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& ultNSU) {
    auto& ws = WebServicesDe(mdfe);
    ws.DistribuicaoDFe.CNPJCPF = CNPJCPF;
    ws.DistribuicaoDFe.ultNSU = ultNSU;
    ws.DistribuicaoDFe.NSU.clear();
    ws.DistribuicaoDFe.chMDFe.clear();
    if (!ws.DistribuicaoDFe.Executar()) throw ENordelDFeException(ws.DistribuicaoDFe.Msg);
    return true;
}

bool DistribuicaoDFePorNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& NSU) {
    auto& ws = WebServicesDe(mdfe);
    ws.DistribuicaoDFe.CNPJCPF = CNPJCPF;
    ws.DistribuicaoDFe.NSU = NSU.empty() ? "0" : NSU;
    ws.DistribuicaoDFe.ultNSU.clear();
    ws.DistribuicaoDFe.chMDFe.clear();
    if (!ws.DistribuicaoDFe.Executar()) throw ENordelDFeException(ws.DistribuicaoDFe.Msg);
    return true;
}

bool DistribuicaoDFePorChaveMDFe(TNordelMDFe&) {
    throw ENordelDFeException("Aguardando a SEFAZ implementar esse recurso já existente para a NF-e.");
}

std::string GetURLQRCode(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente, const std::string& chave,
                         document::TTipoEmissao tpEmis) {
    auto& ws = WebServicesDe(mdfe);
    std::string url = ws.LerURLChave(CodigoParaSiglaUF(cUF), ambiente, "URL-QRCode");
    std::string d = SomenteNumeros(chave);
    url += (url.find('?') == std::string::npos ? "?" : "") + std::string("chMDFe=") + d + "&tpAmb=" + amb(ambiente);
    if (tpEmis == document::TTipoEmissao::teContingencia) {
        mdfe.SSL.CarregarCertificadoSeNecessario();
        url += "&sign=" + mdfe.SSL.CalcHash(d, dgstSHA1, outBase64, true);
    }
    return url;
}

std::string GetURLConsulta(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente) {
    return WebServicesDe(mdfe).LerURLChave(CodigoParaSiglaUF(cUF), ambiente, "URL-ConsultaMDFe");
}

}  // namespace nordel::dfe
