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
        {events::TTpEvento::teConfirmaServico, "evConfirmaServMDFe", TSchemaMDFe::schevConfirmaServMDFe},
        {events::TTpEvento::teAlteracaoPagamento, "evAlteracaoPagtoServMDFe", TSchemaMDFe::schevAlteracaoPagtoServMDFe},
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
    LerResposta(*EventoRetorno);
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
    std::string t = logRetorno(r.versao, r.tpAmb, r.verAplic, r.cStat, r.xMotivo);
    if (!r.retEvento.empty()) t += preencher("Recebimento: %s \r\n", {dataLog(r.retEvento.front().dhRegEvento)});
    return t;
}

// ---- entry points ----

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

}  // namespace nordel::dfe
