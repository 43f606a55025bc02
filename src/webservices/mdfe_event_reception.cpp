/*
 * Builds, checks, sends and reads back an MDF-e event, and turns libxml2 schema errors into
 * readable Portuguese messages. TMDFeEnvEvento works on the event lot shared through
 * FPWebServices.EventoMDFe(). It generates and signs the lot's XML, then validates the whole lot
 * and the detail group of the first event's type, each against its own schema. On reply code 135
 * or 136 it copies each matching return into the lot's items and, when saving is on, writes a
 * procEventoMDFe file. EnviarEventoMDFe accepts exactly one event and fills a missing key, issuer
 * or cancellation protocol from the loaded manifests before running the service. CancelamentoMDFe
 * builds and sends one cancellation per loaded manifest, one after another.
 */
#include "webservices/mdfe_webservices.h"

#include <ctime>

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "events/xml_cut.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace nordel::dfe {

namespace xml = events::xml;
using document::SomenteNumeros;
using namespace servicos;
using platform::trim;

// ---- events ----

namespace {

// One row of the lookup table: tag is matched against the element name taken from libxml2's text,
// while nome and regra are the Portuguese label and the expected format placed in the message.
struct CampoDoEvento {
    const char* tag;
    const char* nome;
    const char* regra;
};

// Every field of the event groups the user's data reach.
constexpr CampoDoEvento kCamposDoEvento[] = {
    {"xJust", "Justificativa do cancelamento", "de 15 a 255 caracteres, sem espaços nas pontas"},
    {"nProt", "Protocolo de autorização do MDF-e", "15 dígitos"},
    {"chMDFe", "Chave de acesso do MDF-e", "44 dígitos"},
    {"dtEnc", "Data do encerramento", "uma data no formato AAAA-MM-DD"},
    {"cUF", "Código da UF do encerramento", "o código IBGE da UF, 2 dígitos"},
    {"cMun", "Código do município do encerramento", "o código IBGE do município, 7 dígitos"},
    {"indEncPorTerceiro", "Indicador de encerramento por terceiro", "1"},
    {"xNome", "Nome", "de 2 a 60 caracteres, sem espaços nas pontas"},
    {"CPF", "CPF", "11 dígitos"},
    {"CNPJ", "CNPJ", "14 dígitos"},
    {"idEstrangeiro", "Identificação do estrangeiro", "de 2 a 20 letras, dígitos ou pontuação"},
    {"cMunCarrega", "Código do município de carregamento", "o código IBGE do município, 7 dígitos"},
    {"xMunCarrega", "Nome do município de carregamento", "de 2 a 60 caracteres, sem espaços nas pontas"},
    {"cMunDescarga", "Código do município de descarregamento", "o código IBGE do município, 7 dígitos"},
    {"xMunDescarga", "Nome do município de descarregamento", "de 2 a 60 caracteres, sem espaços nas pontas"},
    {"chNFe", "Chave de acesso da NF-e", "44 dígitos"},
    {"qtdViagens", "Quantidade de viagens", "um número inteiro de 1 a 5 dígitos, sem zeros à esquerda"},
    {"nroViagem", "Número da viagem", "um número inteiro de 1 a 5 dígitos, sem zeros à esquerda"},
    {"tpComp", "Tipo do componente do pagamento", "01, 02, 03, 04 ou 99"},
    {"vComp", "Valor do componente do pagamento", "um valor com até 13 inteiros e 2 decimais, separados por ponto"},
    {"xComp", "Descrição do componente do pagamento", "de 2 a 60 caracteres, sem espaços nas pontas"},
    {"vContrato", "Valor total do contrato", "um valor com até 13 inteiros e 2 decimais, separados por ponto"},
    {"indPag", "Indicador da forma de pagamento", "0 (à vista) ou 1 (a prazo)"},
    {"vAdiant", "Valor do adiantamento", "um valor com até 13 inteiros e 2 decimais, separados por ponto"},
    {"indAntecipaAdiant", "Indicador de antecipação do adiantamento", "1"},
    {"tpAntecip", "Tipo de antecipação", "0 ou 1"},
    {"nParcela", "Número da parcela", "3 dígitos"},
    {"dVenc", "Data de vencimento da parcela", "uma data no formato AAAA-MM-DD"},
    {"vParcela", "Valor da parcela", "um valor com até 13 inteiros e 2 decimais, separados por ponto"},
    {"codBanco", "Código do banco", "de 3 a 5 caracteres"},
    {"codAgencia", "Código da agência", "de 1 a 10 caracteres"},
    {"CNPJIPEF", "CNPJ da instituição de pagamento eletrônico do frete", "14 dígitos"},
    {"PIX", "Chave PIX", "de 2 a 60 caracteres, sem espaços nas pontas"},
    {"dhEvento", "Data e hora do evento", "data, hora e fuso no formato AAAA-MM-DDThh:mm:ss-03:00"},
    {"nSeqEvento", "Sequencial do evento", "um número de 1 a 99"},
};

// The text between two quotes after `depois`, or "".
std::string entreAspas(const std::string& t, const std::string& depois) {
    // Takes the text from just after the first `depois` up to the next single quote; for "The
    // value '123' is not..." with depois "The value '" this gives "123". An absent marker, a
    // missing closing quote and an empty quoted value all give "".
    size_t p = t.find(depois);
    if (p == std::string::npos) return {};
    p += depois.size();
    size_t q = t.find('\'', p);
    return q == std::string::npos ? std::string() : t.substr(p, q - p);
}

}  // namespace

std::string ErroDeCampoDoEvento(const std::string& erro, const std::string& xml) {
    // libxml2 names the element as '{namespace}tag' (or 'tag') and quotes the value.
    std::string tag = entreAspas(erro, "Element '");
    // Drops the namespace part, so "{ns}cMun" becomes "cMun"; a name without braces is kept as it
    // is.
    if (auto f = tag.find('}'); f != std::string::npos) tag = tag.substr(f + 1);
    // With no element named, the libxml2 text is returned unchanged.
    if (tag.empty()) return erro;
    // Linear search over kCamposDoEvento; an unknown tag gives nullptr, which leads to the generic
    // "Campo ..." messages below.
    auto campo = [](const std::string& t) -> const CampoDoEvento* {
        for (const auto& c : kCamposDoEvento)
            if (t == c.tag) return &c;
        return nullptr;
    };
    // A field left out: libxml2 names the group and lists what it expected.
    if (size_t p = erro.find("Expected is ( "); p != std::string::npos && erro.find("Missing child") != std::string::npos) {
        // 14 is the length of "Expected is ( "; the first expected name runs up to the next space,
        // so "Expected is ( {ns}dtEnc )." gives "{ns}dtEnc", then "dtEnc" after the brace is
        // stripped. Only that first name is reported.
        std::string esperado = erro.substr(p + 14, erro.find(' ', p + 14) - p - 14);
        if (auto f = esperado.find('}'); f != std::string::npos) esperado = esperado.substr(f + 1);
        // A known field gets its label and rule, e.g. "Data do encerramento (dtEnc) ausente; deve
        // ter uma data no formato AAAA-MM-DD."
        if (const auto* c = campo(esperado))
            return std::string(c->nome) + " (" + c->tag + ") ausente; deve ter " + c->regra + ".";
        return "Campo " + esperado + " ausente.";
    }
    // Two quoting styles are tried in turn: "The value 'x'" and the "': 'x'" form that follows the
    // element name.
    std::string valor = entreAspas(erro, "The value '");
    if (valor.empty()) valor = entreAspas(erro, "': '");
    // When libxml2 quoted no value, it is cut from the validated text instead. This only matches
    // an element written as <tag> with no attributes or prefix, and only its first occurrence.
    if (valor.empty() && !xml.empty()) {
        // The first element of that name in the text (one field per event group).
        const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">";
        size_t a = xml.find(abre);
        // The closing tag is searched only after the opening one; if either is missing, valor
        // stays empty.
        size_t f = a == std::string::npos ? a : xml.find(fecha, a);
        if (f != std::string::npos) valor = xml.substr(a + abre.size(), f - a - abre.size());
    }
    // Example: tag "nProt" with value "12" gives "Protocolo de autorização do MDF-e (nProt) com
    // valor inválido: "12"; deve ter 15 dígitos."
    if (const auto* c = campo(tag))
        return std::string(c->nome) + " (" + c->tag + ") com valor inválido: \"" + valor + "\"; deve ter " + c->regra + ".";
    // For fields outside the table, the value is quoted only when one was found.
    return "Campo " + tag + " com valor inválido" + (valor.empty() ? std::string() : ": \"" + valor + "\"") + ".";
}

// The LayMDFeEvento layout selects this service's row in the services table and its address.
TMDFeEnvEvento::TMDFeEnvEvento(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeEvento) {}

// EventoRetorno is replaced by a new object so that a previous reply's retEvento list is never
// matched again, and TpAmb goes back to the configured environment.
void TMDFeEnvEvento::Clear() {
    TMDFeWebService::Clear();
    TpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    cStat = 0;
    xMotivo.clear();
    EventoRetorno = std::make_unique<events::TRetEventoMDFe>();
}

// The UF comes from the first event's access key through siglaDaChave; with an empty lot, the base
// class's configured UF is used. The const_cast lets this const method reach the shared lot.
std::string TMDFeEnvEvento::UFServico() const {
    auto& ev = const_cast<TWebServices&>(FPWebServices).EventoMDFe();
    return ev.Evento.empty() ? TMDFeWebService::UFServico() : siglaDaChave(ev.Evento.front().InfEvento.chMDFe);
}

// Order matters here: lot id, version and generator options must be set before GerarXML, and
// signing (of infEvento inside eventoMDFe) must happen before the declaration is cut off and the
// schemas are checked.
void TMDFeEnvEvento::DefinirDadosMsg() {
    IniciarDadosMsg();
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
    // If "<eventoMDFe" is not found, the signed text is kept whole.
    if (a != std::string::npos) DadosMsg = DadosMsg.substr(a);

    std::string erro;
    // The schema file name depends on the numeric service version, and the same number is used for
    // the group schemas below.
    double v = versaoNumero(VersaoServico);
    std::string schema = FPWebServices.GerarNomeArqSchema(TLayOutMDFe::LayMDFeEvento, v);
    // First check: the whole signed event against the lot schema. DadosMsg is passed along so that
    // an unquoted value can be found in it.
    if (!FPMDFe.SSL.Validar(DadosMsg, schema, erro))
        throw ENordelDFeException("Falha na validação dos dados do Evento: " + ErroDeCampoDoEvento(erro, DadosMsg));
    // Maps each event type to its detail element and that element's own schema. Types not listed
    // get no second check.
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
        {events::TTpEvento::teConfirmaServico, "evConfirmaServMDFe", TSchemaMDFe::schevConfirmaServMDFe},
        {events::TTpEvento::teAlteracaoPagamento, "evAlteracaoPagtoServMDFe", TSchemaMDFe::schevAlteracaoPagtoServMDFe},
    };
    // Only the first event's type is looked at; EnviarEventoMDFe allows no more than one event per
    // lot.
    if (!ev.Evento.empty()) {
        for (const auto& g : grupos) {
            if (g.tipo != ev.Evento.front().InfEvento.tpEvento) continue;
            // The group's contents are cut from the signed message and wrapped in a standalone
            // document with a declaration and the kNS default namespace, so that the per-type
            // schema can validate the group as its root. Errors are then looked up in this wrapped
            // text.
            std::string conteudo = trim(xml::Conteudo(DadosMsg, g.nome));
            std::string grupo = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + g.nome + " xmlns=\"" + kNS +
                                "\">" + conteudo + "</" + g.nome + ">";
            if (!FPMDFe.SSL.Validar(grupo, FPWebServices.GerarNomeArqSchemaEvento(g.schema, v), erro))
                throw ENordelDFeException("Falha na validação dos dados do Evento: " + ErroDeCampoDoEvento(erro, grupo));
        }
    }
}

// Success means lot code 135 or 136. Any other code returns false with xMotivo in Msg, and the
// lot's items are left untouched.
bool TMDFeEnvEvento::TratarResposta() {
    LerResposta(*EventoRetorno);
    cStat = EventoRetorno->cStat;
    xMotivo = EventoRetorno->xMotivo;
    Msg = xMotivo;
    TpAmb = EventoRetorno->tpAmb;
    bool ok = cStat == 135 || cStat == 136;
    if (!ok) return false;
    auto& ev = FPWebServices.EventoMDFe();
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    // Items and returns are paired by the digits of the access key. Every matching return is
    // copied in, so if several match, the last one wins.
    for (auto& item : ev.Evento) {
        for (auto& r : EventoRetorno->retEvento) {
            if (SomenteNumeros(r.chMDFe) != SomenteNumeros(item.InfEvento.chMDFe)) continue;
            item.RetInfEvento.tpAmb = r.tpAmb;
            item.RetInfEvento.nProt = r.nProt;
            item.RetInfEvento.dhRegEvento = r.dhRegEvento;
            item.RetInfEvento.cStat = r.cStat;
            item.RetInfEvento.xMotivo = r.xMotivo;
            // The proc document is built from the sent message and the return's XML. When it comes
            // back empty, the status fields above are already copied, but no file or XML is
            // stored.
            std::string proc = events::MontarProcEventoMDFe(DadosMsg, r.XML, VersaoServico);
            if (proc.empty()) continue;
            if (arq.Salvar) {
                // The folder depends on the event type and the issuer's digits; the file name is
                // the event Id's digits plus "-procEventoMDFe.xml".
                std::string pasta = arq.GetPathEvento(events::PastaTipoEvento(item.InfEvento.tpEvento),
                                                      SomenteNumeros(item.InfEvento.CNPJCPF));
                std::string nome = pasta + SomenteNumeros(item.InfEvento.Id) + "-procEventoMDFe.xml";
                // File names are recorded on both the item and the return only when Gravar reports
                // success.
                if (Gravar(nome, proc, true)) {
                    item.RetInfEvento.NomeArquivo = nome;
                    r.NomeArquivo = nome;
                }
            }
            item.RetInfEvento.XML = proc;
        }
    }
    // Always true at this point, since the failure case returned earlier.
    return ok;
}

std::string TMDFeEnvEvento::MontarMsgLog() {
    auto& r = *EventoRetorno;
    // Standard reply lines, plus the registration time of the first retEvento when there is one.
    std::string t = logRetorno(r.versao, r.tpAmb, r.verAplic, r.cStat, r.xMotivo);
    if (!r.retEvento.empty()) t += preencher("Recebimento: %s \r\n", {dataLog(r.retEvento.front().dhRegEvento)});
    return t;
}

// ---- entry points ----

bool EnviarEventoMDFe(TNordelMDFe& mdfe, int lote) {
    auto& ws = WebServicesDe(mdfe);
    auto& ev = ws.EventoMDFe();
    // A lot must hold exactly one event: none raises here, and two or more raise with the current
    // count.
    if (ev.Evento.empty()) throw ENordelDFeException("ERRO: Nenhum Evento adicionado ao Lote");
    if (ev.Evento.size() > 1)
        throw ENordelDFeException("ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: " +
                                  std::to_string(ev.Evento.size()));
    auto& inf = ev.Evento.front().InfEvento;
    // A sequence of 0 is taken as the first event of its kind.
    if (inf.nSeqEvento == 0) inf.nSeqEvento = 1;
    inf.tpAmb = mdfe.Configuracoes.WebServices.Ambiente;
    // With manifests loaded, the target is the one whose NumID matches the event's key (an error
    // if none matches), or else the first manifest, whose key is then written into the event.
    if (mdfe.Manifestos.Count() > 0) {
        document::Manifesto* alvo = nullptr;
        if (!inf.chMDFe.empty()) {
            // The whole list is scanned and the last match is kept.
            for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i)
                if (mdfe.Manifestos.Items(i).NumID() == SomenteNumeros(inf.chMDFe)) alvo = &mdfe.Manifestos.Items(i);
            if (!alvo) throw ENordelDFeException("Não existe MDFe com a chave [" + inf.chMDFe + "] carregado");
        } else {
            alvo = &mdfe.Manifestos.Items(0);
            inf.chMDFe = alvo->NumID();
        }
        // An empty issuer document is taken from the target manifest's emitter.
        if (inf.CNPJCPF.empty()) inf.CNPJCPF = alvo->MDFe().emit.CNPJCPF;
        // A cancellation needs the authorization protocol: first the manifest's own procMDFe, then
        // a situation query. An empty protocol after the query raises with the query's message.
        if (inf.tpEvento == events::TTpEvento::teCancelamento && inf.detEvento.nProt.empty()) {
            inf.detEvento.nProt = alvo->MDFe().procMDFe.nProt;
            if (inf.detEvento.nProt.empty()) {
                ConsultarMDFe(mdfe, alvo->NumID());
                if (ws.Consulta.Protocolo.empty()) throw ENordelDFeException(ws.Consulta.Msg);
                inf.detEvento.nProt = ws.Consulta.Protocolo;
            }
        }
    }
    // The lot number is set just before Executar, which runs DefinirDadosMsg and TratarResposta; a
    // false result raises with the service's Msg.
    ws.EnvEvento.idLote = lote;
    if (!ws.EnvEvento.Executar()) throw ENordelDFeException(ws.EnvEvento.Msg);
    return true;
}

bool CancelamentoMDFe(TNordelMDFe& mdfe, const std::string& justificativa, int lote) {
    auto& ws = WebServicesDe(mdfe);
    if (mdfe.Manifestos.Count() == 0) throw ENordelDFeException("ERRO: Nenhum MDF-e carregado");
    std::vector<std::string> chaves;
    // Keys are collected first, then each is handled on its own: query its situation, rebuild the
    // shared lot with a single cancellation, and send it. All of them use the same lote number.
    for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i) chaves.push_back(mdfe.Manifestos.Items(i).NumID());
    for (const auto& chave : chaves) {
        ConsultarMDFe(mdfe, chave);
        auto& ev = ws.EventoMDFe();
        ev.Evento.clear();
        events::TInfEventoCollectionItem item;
        item.InfEvento.chMDFe = chave;
        // Characters 7 to 20 of the key, which in the 44-digit access key follow the 2-digit UF
        // code and the 4-digit year and month: the issuer's 14-digit CNPJ.
        item.InfEvento.CNPJCPF = chave.substr(6, 14);
        // Current local time; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
        item.InfEvento.dhEvento = [] {
            std::time_t t = std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            return DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        }();
        item.InfEvento.tpEvento = events::TTpEvento::teCancelamento;
        item.InfEvento.nSeqEvento = 1;
        // The protocol comes from the query just made; if it is empty, EnviarEventoMDFe tries
        // procMDFe and then queries again before raising.
        item.InfEvento.detEvento.nProt = ws.Consulta.Protocolo;
        item.InfEvento.detEvento.xJust = justificativa;
        ev.Evento.push_back(std::move(item));
        EnviarEventoMDFe(mdfe, lote);
    }
    return true;
}

}  // namespace nordel::dfe
