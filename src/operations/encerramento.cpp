/*
 * Closes authorised manifests at SEFAZ and rebuilds their files on disk. An Encerramento object,
 * made for one code and series, either loads the stored XML (single or batch closing) or reads
 * key, protocol and destination from the SIMDFE and SIMDFEREG join. Either way it fills one
 * closing event with PreencherEncerramento and sends it. In comXML the row is set to STATUS "E"
 * only after the event file is found, or after the situation answer was applied without a write
 * failure. baixarXML queries the manifest, repairs registry and STATUS, rebuilds or downloads the
 * authorised XML, completes cancellation or closing events and shows the first file found, and
 * RegistrarEncerramento binds all of these to action numbers.
 */
#include "operations/encerramento.h"

#include <ctime>
#include <filesystem>

#include "assembly/consulta_sql_mdfe.h"
#include "assembly/gerar_mdfe.h"
#include "assembly/pagamento.h"
#include "document/access_key.h"
#include "events/event_request.h"
#include "operations/situacao.h"
#include "operations/text_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "setup/engine_setup.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

using launch::ActionResult;

// tm_year + 1900 and tm_mon + 1 turn localtime_r's fields into a calendar year and a 1-based
// month.
document::DateTime agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return document::DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// True only when DATA_AUTO exists, reads as a date and matches today's year, month and day; a
// missing or unreadable column counts as not today.
bool autorizadoHoje(const db::Row& registro) {
    const db::Value* v = registro.find("DATA_AUTO");
    auto d = v ? v->asDate() : std::nullopt;
    const auto h = agora();
    return d && d->year == h.year && d->month == h.month && d->day == h.day;
}

// The closing request as every closing fills it: today, now, sequence 1.
void PreencherEncerramento(dfe::TNordelMDFe& motor, const std::string& chave, const std::string& cnpj,
                           const std::string& protocolo, int cUF, int cMun) {
    auto& ev = dfe::EventoMDFeDe(motor);
    // Earlier events are dropped, so the send carries exactly this one item.
    ev.Evento.clear();
    events::TInfEventoCollectionItem item;
    auto& inf = item.InfEvento;
    inf.chMDFe = chave;
    inf.CNPJCPF = cnpj;
    inf.dhEvento = agora();
    inf.tpEvento = events::TTpEvento::teEncerramento;
    inf.nSeqEvento = 1;
    inf.detEvento.nProt = protocolo;
    const auto h = agora();
    // dtEnc carries only the date part of the current time, while dhEvento above keeps the full
    // time.
    inf.detEvento.dtEnc = document::DateTime::date(h.year, h.month, h.day);
    inf.detEvento.cUF = cUF;
    inf.detEvento.cMun = cMun;
    ev.Evento.push_back(std::move(item));
}

// The first answer's status of the event service (0 when there is none).
int statusDoEvento(dfe::TNordelMDFe& motor) {
    // A cStat of zero or less means no answer; otherwise the first retEvento's status is
    // preferred, falling back to the batch status when the list is empty.
    auto& env = dfe::WebServicesDe(motor).EnvEvento;
    if (env.cStat <= 0) return 0;
    const auto& r = env.EventoRetorno->retEvento;
    return r.empty() ? env.cStat : r.front().cStat;
}

// Holds the execution, its run context and one manifest's code and series; each public closing
// builds a fresh instance and calls one of the two paths.
class Encerramento {
public:
    Encerramento(Execucao& ex, std::string codigo, std::string serie)
        : ex_(ex), ctx_(ex.ctx), codigo_(std::move(codigo)), serie_(std::move(serie)) {}

    // Actions 8 (modo 0) and 15 (modo 1 to 4 and others).
    ActionResult comXML(bool lote, int modo);
    ActionResult semXML(const std::string& pchave);

private:
    // Writes STATUS "E" only when the SIMDFE row exists and is not already "E", so repeated calls
    // make no further update.
    void marcarEncerrado() {
        auto r = ex_.LinhaSIMDFE(codigo_, serie_);
        if (r && r->text("STATUS") != "E")
            ex_.ds()["dsSIMDFE"].update({"CODIGO_MD", "SERIE"}, {CodigoParam(ex_, codigo_), SerieParam(serie_)},
                                        {{"STATUS", "E"}});
    }
    // Used when SEFAZ accepted the closing but a local file could not be written: the tables stay
    // untouched and the manifests are cleared, so a rerun can settle it.
    ActionResult falhaAoGravar(dfe::TNordelMDFe& motor, const std::string& erro) {
        ex_.ui.ExibeAguardePadrao("");
        const std::string m = "Encerramento registrado na SEFAZ, mas não foi possível gravar o arquivo " + erro +
                              ".\rNada foi alterado nas tabelas: corrija o problema e encerre novamente.";
        ex_.ui.Mensagem("Atenção", m, 1);
        motor.Manifestos.Clear();
        return FalhaMostrada(m);
    }
    // The event file name is the 110112 prefix, the key and sequence 01, under the Encerramento
    // folder.
    std::string arquivoEvento(const std::string& chave) const {
        return ctx_.caminhoEvento + "Encerramento/110112" + chave + "01-procEventoMDFe.xml";
    }

    Execucao& ex_;
    launch::RunContext& ctx_;
    std::string codigo_, serie_;
};

// Checks run in order (engine loaded, certificate valid, lock held, registry row present, XML
// found), and each failure returns before anything is sent.
ActionResult Encerramento::comXML(bool lote, int modo) {
    auto* motor = ex_.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    if (!setup::VerificaVencimentoCertificado(*motor, ex_.ui, ctx_.vgDiasAvisoCertificado))
        return FalhaMostrada(setup::MotivoRecusaCertificado());
    // bloqueio stays in scope until return, covering the send and the row update.
    BloqueioManifesto bloqueio(ex_, codigo_, serie_, "encerrado");
    if (auto r = bloqueio.falha()) return *r;
    auto registro = ex_.LinhaSIMDFEREG(codigo_, serie_);
    if (!registro) {
        ui::ResultContent c;
        c.mensagem = kMsgAindaNaoAutorizado;
        ex_.ui.showResult(c);
        return FalhaMostrada("MDF-e não autorizado");
    }
    const std::string chave = registro->text("CHAVE");
    // An empty result means the file is absent; otherwise it is the path loaded below.
    const std::string xml = ArquivoExistente(ctx_.caminhoXML + chave + "-MDFe.xml");
    if (xml.empty()) {
        ex_.ui.Mensagem("Atenção", "XML não encontrado no diretório: " + ctx_.caminhoXML, 1);
        return FalhaMostrada("XML não encontrado no diretório: " + ctx_.caminhoXML);
    }
    // In batch modes 2 and 4, a manifest authorised today is refused with endAtOnce and no
    // message; modes 1 and 3 close it.
    if (lote && (modo == 2 || modo == 4) && autorizadoHoje(*registro)) {
        // Batch closing leaves today's manifests open, without a word.
        ActionResult r;
        r.outcome = launch::Outcome::Refused;
        r.reason = "MDF-e autorizado hoje: não encerrado no modo " + std::to_string(modo);
        r.endAtOnce = true;
        return r;
    }

    // Both lists are emptied before loading, so Items(0) below is the loaded file.
    motor->Manifestos.Clear();
    dfe::EventoMDFeDe(*motor).Evento.clear();
    motor->Manifestos.LoadFromFile(xml);
    auto& doc = motor->Manifestos.Items(0).MDFe();
    // The closing place is the first unloading municipality, never the last.
    const int cMun = doc.infDoc.infMunDescarga.empty() ? 0 : doc.infDoc.infMunDescarga.front().cMunDescarga;
    // cUF is the municipality code's leading two digits, for example 3550308 / 100000 = 35; with
    // no unloading municipality both are 0.
    PreencherEncerramento(*motor, chave, ex_.empresa().EmpCNPJ, registro->text("PROTOCOLO"), cMun / 100000, cMun);
    // chaveXML, from the loaded document's ID, names the log and return files, while chave from
    // the registry names the event file.
    const std::string chaveXML = motor->Manifestos.Items(0).NumID();
    auto& env = dfe::WebServicesDe(*motor).EnvEvento;
    try {
        // Batch runs show no waiting notice and write neither the -enc log nor the -ret file.
        if (!lote) ex_.ui.ExibeAguardePadrao("Encerrando MDF-e");
        dfe::EnviarEventoMDFe(*motor, 1);
        if (!lote) GravarArquivoTexto(ctx_.caminhoLog + chaveXML + "-enc.XML", env.RetWS);
    } catch (const std::exception& e) {
        // These three statuses are treated as an earlier closing; any other error is only shown
        // and returned as a failure.
        const int st = statusDoEvento(*motor);
        const bool jaEncerrado = st == 609 || st == 631 || st == 573;
        if (jaEncerrado) {
            // Closed before, its answer lost: the situation answer carries the event.
            std::string falha;
            const int situacao = AcertaPelaSituacao(ex_, codigo_, serie_, chave, "", falha);
            if (!falha.empty()) return falhaAoGravar(*motor, falha);
            // Only status 609 marks the row here, and only when the situation answer is not 132;
            // for 631 and 573 STATUS is left as AcertaPelaSituacao left it.
            if (situacao != 132 && st == 609) marcarEncerrado();
        }
        ex_.ui.ExibeAguardePadrao("");
        ui::ResultContent c;
        c.mensagem = e.what();
        ex_.ui.showResult(c);
        motor->Manifestos.Clear();
        // Already closed at SEFAZ: the manifest ends closed all the same.
        if (jaEncerrado && ex_.LinhaSIMDFE(codigo_, serie_) && ex_.LinhaSIMDFE(codigo_, serie_)->text("STATUS") == "E")
            return ActionResult::ok();
        return FalhaMostrada(e.what());
    }
    ex_.ui.ExibeAguardePadrao("");
    // A row only after its file: without the event file the rerun settles it (609).
    if (ArquivoExistente(arquivoEvento(chave)).empty())
        return falhaAoGravar(*motor, platform::lastWriteFailure().empty() ? arquivoEvento(chave)
                                                                          : platform::lastWriteFailure());
    marcarEncerrado();
    // The event is printed for a single closing and for batch modes 1 and 2, and only when a print
    // callback is set.
    if (!lote || modo == 1 || modo == 2) {
        const std::string evento = ArquivoExistente(arquivoEvento(chave));
        if (evento.empty()) {
            ex_.ui.Mensagem("Atenção", "Arquivo \"" + arquivoEvento(chave) + "\" não encontrado!", 1);
        } else if (ex_.ImprimeEvento) {
            try {
                ex_.ImprimeEvento(evento);
            } catch (const std::exception& e) {
                // Closed at SEFAZ and here: a printer failure is said, not turned into a failure.
                ctx_.mensagem = e.what();
            }
        }
    }
    if (!lote) GravarArquivoTexto(ctx_.caminhoXML + chaveXML + "-ret.XML", env.RetWS);
    motor->Manifestos.Clear();
    return ActionResult::ok();
}

ActionResult Encerramento::semXML(const std::string& pchave) {
    auto* motor = ex_.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    if (!setup::VerificaVencimentoCertificado(*motor, ex_.ui, ctx_.vgDiasAvisoCertificado))
        return FalhaMostrada(setup::MotivoRecusaCertificado());
    // The registry row is joined by the code alone, as the suite keeps it.
    auto linha = ex_.ds().connection().queryOne(
        "select s.codigo_md, s.serie, r.chave, r.protocolo, s.uf_fim, s.comundes, r.DATA_AUTO from simdfe s "
        "inner join simdfereg r on r.codigo_md = s.codigo_md where s.codigo_md = ? and s.serie = ?",
        {CodigoParam(ex_, codigo_), SerieParam(serie_)});
    // Without a joined row there is no protocol to close with, so the user is told before any
    // question is asked.
    if (!linha) {
        const char* m = "Esta operação necessita de campos da tabela SIMDFEREG [PROTOCOLO]";
        ex_.ui.Mensagem("Informação", m, 1);
        return FalhaMostrada(m);
    }
    // Whether the manifest was authorised today changes only the question text and the style of
    // the missing-field names.
    const bool hoje = autorizadoHoje(*linha);
    const std::string pergunta =
        hoje ? "ATENÇÃO: \r \rMDF-e autorizado hoje, deseja encerrá-lo?\r \rApós o encerramento do MDF-e não é "
               "possível cancelar os documentos vinculados ao MDF-e."
             : "Deseja realmente encerrar este MDF-e?\r \rATENÇÃO: Após o encerramento do MDF-e não é possível cancelar "
               "os documentos vinculados ao MDF-e.";
    if (!ex_.ui.confirm("Tolvia", pergunta)) return ActionResult::refused("encerramento não confirmado");
    // The lock is taken only after confirmation, so a refused question leaves nothing held.
    BloqueioManifesto bloqueio(ex_, codigo_, serie_, "encerrado");
    if (auto r = bloqueio.falha()) return *r;

    std::string chave = linha->text("CHAVE");
    // The registry key wins; the trimmed argument is used only when that column is empty.
    if (chave.empty()) chave = platform::trim(pchave);
    const std::string protocolo = linha->text("PROTOCOLO"), uf = linha->text("UF_FIM"),
                      municipio = linha->text("COMUNDES");
    // Any blank field stops the action, naming the last one missing (see FaltaParaEncerrar).
    const std::string falta = FaltaParaEncerrar(hoje, chave, protocolo, uf, municipio);
    if (!falta.empty()) {
        ex_.ui.ExibeAguardePadrao("");
        const std::string m = " Parâmetros vazios " + falta + " .Não é possível executar operação.";
        ex_.ui.Mensagem("Informação", m, 1);
        return FalhaMostrada(m);
    }

    motor->Manifestos.Clear();
    // Here the state comes from the UF_FIM letters and the municipality from COMUNDES; atoi yields
    // 0 for text that is not a number.
    PreencherEncerramento(*motor, chave, ex_.empresa().EmpCNPJ, protocolo, document::SiglaParaCodigoUF(uf),
                          std::atoi(municipio.c_str()));
    try {
        ex_.ui.ExibeAguardePadrao("Encerrando MDF-e");
        // PathEvento points the engine's event output at the closing folder for this send.
        motor->Configuracoes.Arquivos.PathEvento = ctx_.caminhoEncerramento;
        dfe::EnviarEventoMDFe(*motor, 1);
        GravarArquivoTexto(ctx_.caminhoLog + chave + "-enc.XML", dfe::WebServicesDe(*motor).EnvEvento.RetWS);
    } catch (const std::exception& e) {
        const int st = statusDoEvento(*motor);
        ex_.ui.ExibeAguardePadrao("");
        // An earlier closing ends in success once the situation answer was applied without a write
        // failure; the message tells 609 apart from the other two.
        if (st == 609 || st == 631 || st == 573) {
            // The closing event SEFAZ holds is saved before the row says closed.
            std::string falha;
            AcertaPelaSituacao(ex_, codigo_, serie_, chave, "", falha);
            if (!falha.empty()) return falhaAoGravar(*motor, falha);
            marcarEncerrado();
            ex_.ui.Mensagem("Informação",
                            st == 609 ? " MDF-e já está encerrado na base de dados da SEFAZ !"
                                      : " MDF-e já está encerrado na base de dados da SEFAZ, nova tentativa de encerramento !",
                            1);
            return ActionResult::ok();
        }
        // Any other refusal ends without a window; the reason still goes to standard error.
        return FalhaMostrada(e.what());
    }
    marcarEncerrado();
    ex_.ui.ExibeAguardePadrao("");
    ex_.ui.Mensagem("Informação", " MDF-e encerrado com Sucesso na base de dados da SEFAZ !", 1);
    // Printing is optional; its failure is kept in ctx_.mensagem and the action still succeeds.
    if (ex_.ImprimeMDFe) {
        try {
            ex_.ImprimeMDFe(codigo_, serie_);
        } catch (const std::exception& e) {
            ctx_.mensagem = e.what();
        }
    }
    return ActionResult::ok();
}

// The authorised manifest as SEFAZ distributes it to the emitter: the
// documents of interest are walked until the one with this key comes.
bool BaixarXMLAutorizado(Execucao& ex, dfe::TNordelMDFe& motor, const std::string& chave, const std::string& destino) {
    // Salvar is turned off for the search and restored afterwards, also after an error, since the
    // catch below swallows it.
    auto& arq = motor.Configuracoes.Arquivos;
    const bool salvar = arq.Salvar;
    arq.Salvar = false;  // only this file is wanted, not the download folders
    bool achado = false;
    try {
        auto& dist = dfe::WebServicesDe(motor).DistribuicaoDFe;
        std::string ult = "0";
        // At most 200 batches are requested, starting from NSU "0" and continuing from each
        // answer's ultNSU.
        for (int lote = 0; lote < 200 && !achado; ++lote) {
            dfe::DistribuicaoDFePorUltNSU(motor, ex.empresa().EmpCNPJ, ult);
            const auto& r = *dist.retDistDFeInt;
            for (const auto& d : r.docZip) {
                // A document matches when it is a processed manifest whose text holds "MDFe", the
                // key and a closing quote, as in its Id attribute.
                if (d.schema != dfe::TSchemaDFe::schprocMDFe || d.XML.find("MDFe" + chave + "\"") == std::string::npos)
                    continue;
                // achado reflects the write, so a failed write lets the search go on to the next
                // batch.
                achado = platform::writeFileAtomic(destino, d.XML);
                break;
            }
            // Stops on an empty batch, a missing or unchanged ultNSU, or once ultNSU reaches
            // maxNSU; NSUs are compared as strings.
            if (r.docZip.empty() || r.ultNSU.empty() || r.ultNSU == ult || r.ultNSU >= r.maxNSU) break;
            ult = r.ultNSU;
        }
    } catch (const std::exception&) {
    }
    arq.Salvar = salvar;
    return achado;
}

// Action 16: the query's answer rebuilds what is missing on disk.
ActionResult baixarXML(Execucao& ex, const std::string& codigo, const std::string& serie) {
    auto& ctx = ex.ctx;
    auto* motor = ex.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    motor->Manifestos.Clear();
    auto registro = ex.LinhaSIMDFEREG(codigo, serie);
    const std::string chaveRegistro = registro ? registro->text("CHAVE") : "";
    auto& consulta = dfe::WebServicesDe(*motor).Consulta;
    std::string chave;
    // Candidates are used by index below: [0] sent XML, [1] authorised XML, [2] closing event, [3]
    // cancellation event.
    auto arquivos = [&](const std::string& k) {
        return std::vector<std::string>{ctx.caminhoEnviados + k + "-mdfe.xml", ctx.caminhoXML + k + "-mdfe.xml",
                                        ctx.caminhoEvento + "Encerramento/110112" + k + "01-procEventoMDFe.xml",
                                        ctx.caminhoEvento + "Cancelamento/110111" + k + "01-procEventoMDFe.xml"};
    };
    try {
        // With the key and its XML on disk, the query uses the loaded document; with the key
        // alone, it queries by key; with no key, nothing is queried and chave stays empty.
        const std::string xml = chaveRegistro.empty() ? "" : ArquivoExistente(ctx.caminhoXML + chaveRegistro + "-MDFe.xml");
        if (!xml.empty()) {
            motor->Manifestos.LoadFromFile(xml);
            chave = motor->Manifestos.Items(0).NumID();
            dfe::ConsultarMDFe(*motor);
        } else if (!chaveRegistro.empty()) {
            chave = chaveRegistro;
            dfe::ConsultarMDFe(*motor, chave);
        }
        bool algumExiste = false;
        for (const auto& f : arquivos(chave)) algumExiste = algumExiste || !ArquivoExistente(f).empty();
        const int cStat = consulta.cStat;
        // Repairs run only when nothing exists on disk for the key and the registry row exists.
        if (!chave.empty() && !algumExiste && registro) {
            std::string codChave = registro->text("CHAVE_MDFE");
            // When CHAVE_MDFE holds that literal and the key has 44 characters, the 8 characters
            // from offset 35 replace it, and the row is updated.
            if (codChave == "12345678" && chave.size() == 44) {
                codChave = chave.substr(35, 8);
                ex.ds()["dsSIMDFEREG"].update({"CODIGO_MD", "SERIE_MD"}, {CodigoParam(ex, codigo), SerieParam(serie)},
                                               {{"CHAVE_MDFE", codChave}});
            }
            // Only answers 100, 101 and 132 rebuild files; any other status goes straight to
            // showing what is on disk.
            if (cStat == 100 || cStat == 101 || cStat == 132) {
                auto linha = ex.LinhaSIMDFE(codigo, serie);
                // A cancellation or closing is completed below, its event file first.
                if (cStat == 100 && linha && linha->text("STATUS") == "P")
                    ex.ds()["dsSIMDFE"].update({"CODIGO_MD", "SERIE"}, {CodigoParam(ex, codigo), SerieParam(serie)},
                                               {{"STATUS", "A"}});
                // The raw answer is kept now because the engine runs another query below.
                const std::string respostaConsulta = consulta.RetWS;
                const std::string xmlManifesto = ctx.caminhoXML + chave + "-mdfe.xml";
                // What SEFAZ authorised: the query's digest, else the registry's.
                std::string digestAutorizado = consulta.protMDFe.digVal;
                // An empty query digest falls back to ASSINAT; with both empty, no comparison is
                // made and the rebuild is kept.
                if (digestAutorizado.empty()) digestAutorizado = registro->text("ASSINAT");
                bool naoRefeito = false;
                // The manifest rebuilt from the rows (same code, same issue instant: the
                // same signed document), then the query again puts its protocol and events in.
                try {
                    assembly::ContextoMontagem m(ex.ds(), ex.empresa());
                    m.GerarRNTRC = ex.configuracao().GerarRNTRC;
                    m.bancoPagamento = assembly::BancoDaEmpresa(ctx.settingsFiles().configTarvo);
                    assembly::ConsultaSqlMDFe(m, codigo, serie);
                    motor->Manifestos.Clear();
                    assembly::GerarMDFe(m, *motor, codigo, serie, codChave);
                    motor->Manifestos.Assinar();
                    // Validation errors are ignored; only the digest check decides whether the
                    // rebuild is kept.
                    try {
                        motor->Manifestos.Validar();
                    } catch (const std::exception&) {
                    }
                    auto& man = motor->Manifestos.Items(0);
                    // The rows changed since the authorisation (a cancellation frees
                    // the CT-e and its trailer): that is another document, never to be
                    // kept under the authorised key's name.
                    naoRefeito = !digestAutorizado.empty() && man.MDFe().signature.DigestValue != digestAutorizado;
                    // Throwing skips the save; the catch below swallows it, and naoRefeito,
                    // already true, leads to the download.
                    if (naoRefeito) throw std::runtime_error("resumo diferente do autorizado");
                    // Saved, reloaded from the name the engine gave it, queried again, then saved
                    // once more with the query's result.
                    man.GravarXML("", ctx.caminhoXML);
                    const std::string salvo = man.NomeArq;
                    motor->Manifestos.Clear();
                    motor->Manifestos.LoadFromFile(salvo);
                    dfe::ConsultarMDFe(*motor);
                    motor->Manifestos.Items(0).GravarXML("", ctx.caminhoXML);
                } catch (const std::exception&) {
                }
                // A differing digest fetches the authorised document from distribution instead;
                // otherwise, if no file exists under the expected name, the raw answer is written
                // there.
                if (naoRefeito) {
                    motor->Manifestos.Clear();
                    const bool obtido = BaixarXMLAutorizado(ex, *motor, chave, xmlManifesto);
                    ex.ui.Mensagem("Informação",
                                   std::string(kMsgXMLNaoRefeito) +
                                       (obtido ? "\rXML autorizado obtido da SEFAZ." : "\rA SEFAZ não devolveu o XML autorizado."),
                                   1);
                } else if (ArquivoExistente(xmlManifesto).empty()) {
                    platform::writeFileAtomic(xmlManifesto, respostaConsulta);
                }
                // For 101 and 132, the answer's event whose id starts with the type and key
                // replaces the raw answer before the cancellation or closing is completed; a write
                // failure throws into the outer catch.
                if (cStat != 100) {
                    // The event as the answer carries it, else the answer itself.
                    const std::string tipo = cStat == 101 ? "110111" : "110112";
                    const std::string evento = cStat == 101 ? arquivos(chave)[3] : arquivos(chave)[2];
                    std::string texto = respostaConsulta;
                    for (const auto& p : dfe::ProcEventosDaConsulta(respostaConsulta, consulta.versao))
                        if (p.id.rfind(tipo + chave, 0) == 0) texto = p.texto;
                    const std::string falha = cStat == 101 ? CompletaCancelamento(ex, codigo, serie, chave, "", texto)
                                                           : CompletaEncerramento(ex, codigo, serie, chave, texto);
                    if (!falha.empty()) throw std::runtime_error("não foi possível gravar o arquivo " + falha);
                } else {
                    // For 100, the XML is mirrored between the sent and authorised folders, each
                    // copy made only when absent.
                    CopiarSeFaltar(xmlManifesto, ctx.caminhoEnviados);
                    CopiarSeFaltar(ctx.caminhoEnviados + chave + "-mdfe.xml", ctx.caminhoXML);
                }
            }
        }
    } catch (const std::exception&) {
        // Any error in the repair only clears the waiting notice; the files on disk are still
        // searched below.
        ex.ui.ExibeAguardePadrao("");
    }
    motor->Manifestos.Clear();
    // Without a query, the registry key names the candidates.
    if (chave.empty()) chave = chaveRegistro;
    const auto f = arquivos(chave);
    // A sent XML is copied to the authorised folder, if missing there, before the search.
    if (!ArquivoExistente(f[0]).empty()) CopiarSeFaltar(f[0], ctx.caminhoXML);
    // The first existing candidate in index order is shown and ends the action.
    for (const auto& candidato : f) {
        const std::string achado = ArquivoExistente(candidato);
        if (achado.empty()) continue;
        ui::ResultContent c;
        c.xmlEnviado = platform::readFile(achado).value_or("");
        ex.ui.showResult(c);
        return ActionResult::ok();
    }
    ex.ui.ExibeAguardePadrao("");
    return ActionResult::failure("nenhum XML do MDF-e " + codigo + " encontrado nem obtido da SEFAZ");
}

}  // namespace

// Each blank field overwrites falta, so only the last missing one in the order key, protocol, UF,
// municipality is named: a blank key and UF give the UF text. When not authorised today, the names
// come in brackets.
std::string FaltaParaEncerrar(bool hoje, const std::string& chave, const std::string& protocolo, const std::string& uf,
                              const std::string& municipio) {
    std::string falta;
    if (platform::trim(chave).empty()) falta = hoje ? " Chave do MDFE-e" : " [Chave do MDFE-e]";
    if (platform::trim(protocolo).empty())
        falta = hoje ? " Protocolo do MDFE-e - Tabela SIMDFEREG" : " [Protocolo do MDFE-e - Tabela SIMDFEREG] ";
    if (platform::trim(uf).empty())
        falta = hoje ? " UF Destino do MDFE-e - Tabela SIMDFE" : " [UF Destino do MDFE-e - Tabela SIMDFE] ";
    if (platform::trim(municipio).empty())
        falta = hoje ? " Código Minicípio Destino do MDFE-e - Tabela SIMDFE"
                     : " [Código Município Destino do MDFE-e - Tabela SIMDFE]";
    return falta;
}

ActionResult EncerraMDFe(Execucao& ex, std::string codigo, const std::string& serie) {
    return Encerramento(ex, std::move(codigo), serie).comXML(false, 0);
}

// modo decides both the refusal of today's manifests and the printing.
ActionResult EncerraMDFeLote(Execucao& ex, std::string codigo, const std::string& serie, int modo) {
    return Encerramento(ex, std::move(codigo), serie).comXML(true, modo);
}

ActionResult EncerramentoSemXML(Execucao& ex, const std::string& codigo, const std::string& serie,
                                const std::string& pchave) {
    return Encerramento(ex, codigo, serie).semXML(pchave);
}

launch::ActionResult baixaxmlencerramnto(Execucao& ex, const std::string& codigo, const std::string& serie) {
    return baixarXML(ex, codigo, serie);
}

// Handlers read the code from numLanc and the series from vgSerie; batch mode and the fallback key
// come from vgModoLote and vgParametro5.
void RegistrarEncerramento(launch::ActionTable& acoes, Execucao& ex) {
    acoes.registerHandler(launch::kAcaoXmlEncerramento, [&ex](launch::RunContext& ctx) {
        // The waiting notice is shown here because baixarXML sets none itself.
        ex.ui.ExibeAguardePadrao("Consultando MDFe...");
        return baixaxmlencerramnto(ex, ctx.numLanc, ctx.vgSerie);
    });
    acoes.registerHandler(launch::kAcaoEncerrar,
                          [&ex](launch::RunContext& ctx) { return EncerraMDFe(ex, ctx.numLanc, ctx.vgSerie); });
    acoes.registerHandler(launch::kAcaoEncerrarLote, [&ex](launch::RunContext& ctx) {
        return EncerraMDFeLote(ex, ctx.numLanc, ctx.vgSerie, ctx.vgModoLote);
    });
    acoes.registerHandler(launch::kAcaoEncerramentoSemXML, [&ex](launch::RunContext& ctx) {
        return EncerramentoSemXML(ex, ctx.numLanc, ctx.vgSerie, ctx.vgParametro5);
    });
}

}  // namespace nordel::operations
