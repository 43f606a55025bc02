/*
 * Sends two MDF-e events to SEFAZ, cancellation and driver inclusion, and records their outcome
 * locally. Evento holds the steps both share, which must run in order: preparar gets the engine
 * and checks the certificate, carregar loads the registry row and XML, novo fills one event,
 * enviar sends it, and imprimirOuAvisar prints the saved file. CancelaMDFe and IncluirCondutorMDFe
 * hold a BloqueioManifesto for the whole action. When SEFAZ's answer was lost, they consult
 * SEFAZ's own record before failing. RegistrarCancelamento binds both to their launcher actions.
 */
#include "operations/cancelamento.h"

#include <ctime>
#include <filesystem>

#include "db/registry_sql.h"
#include "document/access_key.h"
#include "events/event_request.h"
#include "operations/situacao.h"
#include "operations/text_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/format.h"
#include "setup/engine_setup.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

namespace fs = std::filesystem;
using launch::ActionResult;

constexpr const char* kMsgNaoAutorizado =
    "                    Manifesto Eletrônico de Documentos Fiscais\r\n\r\n Este MDF-e ainda não está autorizado!";

// Gives local time for dhEvento; tm counts years from 1900 and months from 0, hence the
// corrections.
document::DateTime agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return document::DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Counts UTF-8 characters rather than bytes, so an accented reason is measured as the user typed
// it.
size_t caracteres(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Two-digit sequence used in event file names: 3 gives "03" and 12 gives "12".
std::string pad2(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// What both events share: the registered manifest, its processed XML loaded,
// one event of the given kind filled for it, sent.
class Evento {
public:
    Evento(Execucao& ex, std::string codigo, std::string serie)
        : ex_(ex), ctx_(ex.ctx), codigo_(std::move(codigo)), serie_(std::move(serie)) {}

    // Certificate, registry row and XML; an outcome when the run must stop.
    std::optional<ActionResult> preparar() {
        // Motor() can return null when the company data did not load; every later member
        // dereferences motor_, so preparar must succeed first.
        motor_ = ex_.Motor();
        if (!motor_) return FalhaMostrada("dados da empresa não carregados");
        if (!setup::VerificaVencimentoCertificado(*motor_, ex_.ui, ctx_.vgDiasAvisoCertificado))
            return FalhaMostrada(setup::MotivoRecusaCertificado());
        return std::nullopt;
    }
    std::optional<ActionResult> carregar() {
        // Without a SIMDFEREG row the manifest counts as not authorised, and the run stops after
        // saying so.
        registro_ = ex_.LinhaSIMDFEREG(codigo_, serie_);
        if (!registro_) {
            ui::ResultContent c;
            c.mensagem = kMsgNaoAutorizado;
            ex_.ui.showResult(c);
            return FalhaMostrada("MDF-e não autorizado");
        }
        // The XML is found by the registry's key as caminhoXML + key + "-MDFe.xml"; an empty
        // result means no file was found.
        const std::string xml = ArquivoExistente(ctx_.caminhoXML + registro_->text("CHAVE") + "-MDFe.xml");
        if (xml.empty()) {
            ex_.ui.Mensagem("Atenção", "XML não encontrado no diretório: " + ctx_.caminhoXML, 1);
            return FalhaMostrada("XML não encontrado no diretório: " + ctx_.caminhoXML);
        }
        // Clearing manifests and events first keeps anything from an earlier action in this
        // process out of the new event. chave_ then comes from the manifest just loaded.
        motor_->Manifestos.Clear();
        dfe::EventoMDFeDe(*motor_).Evento.clear();
        motor_->Manifestos.LoadFromFile(xml);
        chave_ = motor_->Manifestos.Items(0).NumID();
        return std::nullopt;
    }
    // Replaces any earlier event with one new one, so a retry with another sequence sends only the
    // retry; registro_ must already be loaded by carregar.
    events::TInfEvento& novo(events::TTpEvento tipo, int sequencia) {
        auto& ev = dfe::EventoMDFeDe(*motor_);
        ev.Evento.clear();
        ev.Evento.emplace_back();
        auto& inf = ev.Evento.back().InfEvento;
        inf.chMDFe = registro_->text("CHAVE");
        inf.CNPJCPF = ex_.empresa().EmpCNPJ;
        inf.dhEvento = agora();
        inf.tpEvento = tipo;
        inf.nSeqEvento = sequencia;
        return inf;
    }
    // Sends the event; the error text when SEFAZ did not register it.
    std::optional<std::string> enviar(const char* aguarde) {
        // The wait message is cleared on both paths. A failure is shown and its text returned,
        // leaving the service's answer for callers to inspect through statusDoEvento.
        try {
            ex_.ui.ExibeAguardePadrao(aguarde);
            dfe::EnviarEventoMDFe(*motor_, 1);
            ex_.ui.ExibeAguardePadrao("");
            return std::nullopt;
        } catch (const std::exception& e) {
            ex_.ui.ExibeAguardePadrao("");
            ui::ResultContent c;
            c.mensagem = e.what();
            ex_.ui.showResult(c);
            return std::string(e.what());
        }
    }
    // A missing file is only warned about; printing is skipped when no ImprimeEvento handler is
    // set.
    void imprimirOuAvisar(const std::string& arquivo) {
        const std::string achado = ArquivoExistente(arquivo);
        if (achado.empty()) {
            ex_.ui.Mensagem("Atenção", "Arquivo \"" + arquivo + "\" não encontrado!", 1);
            return;
        }
        if (!ex_.ImprimeEvento) return;
        try {
            ex_.ImprimeEvento(achado);
        } catch (const std::exception& e) {
            // Registered at SEFAZ and here: a printer failure is said, not turned into a failure.
            ctx_.mensagem = e.what();
        }
    }

    Execucao& ex_;
    launch::RunContext& ctx_;
    std::string codigo_, serie_, chave_;
    dfe::TNordelMDFe* motor_ = nullptr;
    std::optional<db::Row> registro_;
};

}  // namespace

std::string ProblemaNoMotivo(const std::string& motivo) {
    // The text is trimmed first, so surrounding blanks do not count toward the 15 to 255
    // characters.
    const size_t n = caracteres(platform::trim(motivo));
    if (n < 15 || n > 255)
        return "O motivo do cancelamento deve ter de 15 a 255 caracteres (informado: " + std::to_string(n) + ").";
    return {};
}

std::string ProblemaNoCPF(const std::string& cpf) {
    const std::string t = platform::trim(cpf);
    // The trimmed text must be exactly 11 digits and pass CPFValido; "123.456.789-09" fails on
    // length alone.
    if (t.size() != 11 || platform::onlyDigits(t) != t || !document::CPFValido(t))
        return "CPF do condutor inválido: \"" + t + "\" (11 dígitos com os dígitos verificadores).";
    return {};
}

int ProximaSequenciaCondutor(const std::string& pastaEventos, const std::string& chave) {
    return ProximaSequenciaEvento(pastaEventos, "110114", chave);
}

int ProximaSequenciaEvento(const std::string& pastaEventos, const std::string& tpEvento, const std::string& chave) {
    // Names are tpEvento + key + two digits + "-procEventoMDFe.xml". The highest sequence found
    // plus 1 is next, so files 01 and 02 give 3. The result is 1 when none match or the folder
    // cannot be read, since ec absorbs the error.
    int maior = 0;
    std::error_code ec;
    const std::string prefixo = tpEvento + chave;
    const std::string sufixo = "-procEventoMDFe.xml";
    for (const auto& e : fs::directory_iterator(platform::findExisting(pastaEventos), ec)) {
        const std::string nome = e.path().filename().string();
        // The exact length and prefix match ignore files of other keys or types, and sequences not
        // two characters long.
        if (nome.size() != prefixo.size() + 2 + sufixo.size() || nome.rfind(prefixo, 0) != 0) continue;
        const std::string seq = nome.substr(prefixo.size(), 2);
        if (platform::onlyDigits(seq) == seq) maior = std::max(maior, std::stoi(seq));
    }
    return maior + 1;
}

std::map<int, std::string> EventosNaSefaz(dfe::TNordelMDFe& motor, const std::string& chave,
                                          const std::string& tpEvento) {
    // The consultation's answer lists the events SEFAZ holds for the key; those of the wanted type
    // are keyed by their sequence number.
    motor.Manifestos.Clear();
    auto& c = dfe::WebServicesDe(motor).Consulta;
    dfe::ConsultarMDFe(motor, chave, false);
    std::map<int, std::string> eventos;
    // The Id is "ID" + type + key + two-digit sequence.
    for (const auto& p : dfe::ProcEventosDaConsulta(c.RetWS, c.versao))
        if (p.id.rfind(tpEvento + chave, 0) == 0) eventos[std::atoi(p.id.substr(50, 2).c_str())] = p.texto;
    return eventos;
}

// SEFAZ's answers that the cancellation is already registered there: the
// event repeated (631; older authorisers and the simulator said 573) or the
// manifest already cancelled (218).
bool jaCanceladaNaSefaz(int cStat) { return cStat == 631 || cStat == 573 || cStat == 218; }

// The first answer's status of the event service (0 when there is none).
int statusDoEvento(dfe::TNordelMDFe& motor) {
    auto& env = dfe::WebServicesDe(motor).EnvEvento;
    // A cStat of 0 or less means no answer arrived; when retEvento is empty, the batch's own
    // status stands in.
    if (env.cStat <= 0) return 0;
    const auto& r = env.EventoRetorno->retEvento;
    return r.empty() ? env.cStat : r.front().cStat;
}

ActionResult falhaAoCompletar(Execucao& ex, const std::string& erro) {
    // Used when SEFAZ holds the cancellation but a local file failed; the tables stay untouched so
    // a rerun completes them.
    const std::string m = "Cancelamento registrado na SEFAZ, mas não foi possível gravar o arquivo " + erro +
                          ".\rNada foi alterado nas tabelas: corrija o problema e cancele novamente.";
    ex.ui.Mensagem("Atenção", m, 1);
    return FalhaMostrada(m);
}

ActionResult CancelaMDFe(Execucao& ex, std::string codigo, const std::string& serie, const std::string& motivo) {
    Evento e(ex, std::move(codigo), serie);
    if (auto r = e.preparar()) return *r;
    // The lock lasts until the function returns; if it cannot be taken, the run ends before
    // anything is sent.
    BloqueioManifesto bloqueio(ex, e.codigo_, serie, "cancelado");
    if (auto r = bloqueio.falha()) return *r;
    // STATUS "C" with every local step done leaves nothing to do; with steps missing, they are
    // completed without sending a new event.
    if (auto linha = ex.LinhaSIMDFE(e.codigo_, serie); linha && linha->text("STATUS") == "C") {
        if (CancelamentoCompleto(ex, e.codigo_, serie)) {
            ex.ui.Mensagem("Informação", "MDF-e já cancelado!", 1);
            return FalhaMostrada("MDF-e já cancelado!");
        }
        // Cancelled here in part (an interrupted run): the missing steps, event file first.
        auto reg = ex.LinhaSIMDFEREG(e.codigo_, serie);
        const std::string chave = reg ? reg->text("CHAVE") : "";
        std::string erro;
        // With the event file missing, SEFAZ is consulted. Any situation other than 101 stops, and
        // its number is quoted, e.g. "(situação 100)".
        if (!chave.empty() && ArquivoExistente(ArquivoCancelamento(ex, chave)).empty()) {
            // Only SEFAZ's word that it is cancelled completes it without the event file.
            const int situacao = AcertaPelaSituacao(ex, e.codigo_, serie, chave, motivo, erro);
            if (erro.empty() && situacao != 101) {
                const std::string m = "SIMDFE indica MDF-e cancelado, mas a SEFAZ não confirma o cancelamento" +
                                      (situacao > 0 ? " (situação " + std::to_string(situacao) + ")" : std::string()) +
                                      ".";
                ex.ui.Mensagem("Atenção", m, 1);
                return FalhaMostrada(m);
            }
            // A consultation error with no situation stops here; an error after a situation came
            // back goes to falhaAoCompletar through erro.
            if (!erro.empty() && situacao == 0) {
                ex.ui.Mensagem("Atenção", "Erro ao consultar o MDF-e na SEFAZ: " + erro, 1);
                return FalhaMostrada(erro);
            }
        }
        // With the file present or the key blank, completion runs directly.
        if (erro.empty()) erro = CompletaCancelamento(ex, e.codigo_, serie, chave, motivo, std::nullopt);
        if (!erro.empty()) return falhaAoCompletar(ex, erro);
        ex.ui.Mensagem("Informação", "MDF-e cancelado: registros do cancelamento completados.", 1);
        return ActionResult::ok();
    }
    if (auto r = e.carregar()) return *r;
    // SEFAZ refuses these anyway; saying so here spares a useless request.
    if (const std::string p = ProblemaNoMotivo(motivo); !p.empty()) {
        ex.ui.Mensagem("Atenção", p, 1);
        return FalhaMostrada(p);
    }
    // Cancellation always goes as sequence 1, with the authorisation protocol from the registry
    // row.
    auto& inf = e.novo(events::TTpEvento::teCancelamento, 1);
    inf.detEvento.nProt = e.registro_->text("PROTOCOLO");
    inf.detEvento.xJust = motivo;
    const std::string arquivo = ArquivoCancelamento(ex, e.chave_);
    if (auto erro = e.enviar("Cancelando MDF-e")) {
        // A failed send stops the run unless the status says SEFAZ already holds the cancellation
        // (631, 573 or 218); then the consultation settles it.
        if (!jaCanceladaNaSefaz(statusDoEvento(*e.motor_))) return FalhaMostrada(*erro);
        // Registered before, its answer lost: the situation answer carries the event.
        std::string falha;
        const int situacao = AcertaPelaSituacao(ex, e.codigo_, serie, e.chave_, motivo, falha);
        if (!falha.empty()) return falhaAoCompletar(ex, falha);
        if (situacao != 101) return FalhaMostrada(*erro);
        ex.ui.Mensagem("Informação", "MDF-e cancelado na SEFAZ: cancelamento registrado.", 1);
    } else {
        // The raw answer is kept as key + "-can.XML" in caminhoLog before the saved event is
        // checked.
        GravarArquivoTexto(ex.ctx.caminhoLog + e.chave_ + "-can.XML", dfe::WebServicesDe(*e.motor_).EnvEvento.RetWS);
        // The engine saves the event; without it no row changes (the rerun settles it).
        if (ArquivoExistente(arquivo).empty())
            return falhaAoCompletar(ex, platform::lastWriteFailure().empty() ? arquivo : platform::lastWriteFailure());
        if (std::string falha = CompletaCancelamento(ex, e.codigo_, serie, e.chave_, motivo, std::nullopt); !falha.empty())
            return falhaAoCompletar(ex, falha);
    }
    // Both branches reach here only with the cancellation recorded; a printer failure only sets
    // ctx_.mensagem.
    e.imprimirOuAvisar(arquivo);
    e.motor_->Manifestos.Clear();
    return ActionResult::ok();
}

ActionResult IncluirCondutorMDFe(Execucao& ex, std::string codigo, const std::string& serie, const std::string& nome,
                                 const std::string& cpf) {
    Evento e(ex, std::move(codigo), serie);
    if (auto r = e.preparar()) return *r;
    BloqueioManifesto bloqueio(ex, e.codigo_, serie, "alterado");
    if (auto r = bloqueio.falha()) return *r;
    if (auto r = e.carregar()) return *r;
    if (const std::string p = ProblemaNoCPF(cpf); !p.empty()) {
        ex.ui.Mensagem("Atenção", p, 1);
        return FalhaMostrada(p);
    }
    const std::string pasta = ex.ctx.caminhoEvento + "InclusaoCondutor/";
    // Each inclusion takes the next sequence: SEFAZ refuses a repeated one.
    int seq = ProximaSequenciaCondutor(pasta, e.chave_);
    auto preencher = [&](int n) {
        auto& inf = e.novo(events::TTpEvento::teInclusaoCondutor, n);
        inf.detEvento.xNome = platform::trim(nome);
        inf.detEvento.CPF = platform::trim(cpf);
    };
    preencher(seq);
    bool salvoDaSituacao = false;
    if (auto erro = e.enviar("Incluindo Condutor no MDF-e")) {
        // 218 (manifest already cancelled) is in the set but leaves no driver to add, so it fails;
        // 631 or 573 mean this sequence is already taken.
        if (!jaCanceladaNaSefaz(statusDoEvento(*e.motor_)) || statusDoEvento(*e.motor_) == 218)
            return FalhaMostrada(*erro);
        // A sequence SEFAZ holds and we never saved (a lost answer): its event list
        // says whether it was this very driver (saved now) or which sequence is next.
        std::map<int, std::string> naSefaz;
        try {
            naSefaz = EventosNaSefaz(*e.motor_, e.chave_, "110114");
        } catch (const std::exception& x) {
            return FalhaMostrada(*erro + " / " + x.what());
        }
        // maior is the highest driver-inclusion sequence SEFAZ holds, 0 when it holds none.
        const int maior = naSefaz.empty() ? 0 : naSefaz.rbegin()->first;
        std::optional<std::string> mesmo;
        // The held event counts as this one only when it has this sequence and its text carries
        // this CPF.
        if (auto p = naSefaz.find(seq);
            p != naSefaz.end() && p->second.find("<CPF>" + platform::trim(cpf) + "</CPF>") != std::string::npos)
            mesmo = p->second;
        if (mesmo) {
            const std::string arquivo = pasta + "110114" + e.chave_ + pad2(seq) + "-procEventoMDFe.xml";
            if (!platform::writeFileAtomic(arquivo, *mesmo)) {
                const std::string m = "Inclusão de condutor registrada na SEFAZ, mas não foi possível gravar o arquivo " +
                                      platform::lastWriteFailure();
                ex.ui.Mensagem("Atenção", m, 1);
                return FalhaMostrada(m);
            }
            salvoDaSituacao = true;
        } else {
            // For example, seq 3 taken while SEFAZ holds up to 4 gives 5; preencher replaces the
            // event before the one resend.
            seq = std::max(seq, maior + 1);
            preencher(seq);
            if (auto erro2 = e.enviar("Incluindo Condutor no MDF-e")) return FalhaMostrada(*erro2);
        }
    }
    // A normal send, a resend or the copy saved from SEFAZ must each have left this file.
    const std::string arquivo = pasta + "110114" + e.chave_ + pad2(seq) + "-procEventoMDFe.xml";
    // Accepted by SEFAZ but not saved here: said, and the run fails (the rerun settles it).
    if (ArquivoExistente(arquivo).empty()) {
        const std::string m = "Inclusão de condutor registrada na SEFAZ, mas não foi possível gravar o arquivo " +
                              (platform::lastWriteFailure().empty() ? arquivo : platform::lastWriteFailure());
        ex.ui.Mensagem("Atenção", m, 1);
        return FalhaMostrada(m);
    }
    if (salvoDaSituacao) {
        ex.ui.Mensagem("Informação", "Inclusão de condutor já registrada na SEFAZ: evento gravado.", 1);
        e.motor_->Manifestos.Clear();
        return ActionResult::ok();
    }
    if (ex.ui.confirm("MDF-e", "Deseja visualizar o Recibo de Inclusão de Condutor?")) {
        e.imprimirOuAvisar(arquivo);
    } else {
        // Declining the receipt still shows the first answer's status, time, key, protocol and
        // event, with the sent XML when found; the raw answer is kept as "-ret.XML".
        auto& env = dfe::WebServicesDe(*e.motor_).EnvEvento;
        const auto& r = env.EventoRetorno->retEvento;
        ui::ResultContent c;
        if (!r.empty()) {
            const auto& a = r.front();
            c.mensagem = "Situação: " + std::to_string(a.cStat) + "- " + a.xMotivo + "\r\n\r\nData/Hora: " +
                         report::FormatarDataHora(a.dhRegEvento, "dd/mm/yyyy hh:nn:ss") + "\r\nChave MDF-e: " +
                         a.chMDFe + "\r\nProtocolo: " + a.nProt + "\r\nEvento: " + a.xEvento;
        }
        GravarArquivoTexto(ex.ctx.caminhoXML + e.chave_ + "-ret.XML", env.RetWS);
        c.xmlEnviado = platform::readFile(ArquivoExistente(ex.ctx.caminhoXML + e.chave_ + "-mdfe.xml")).value_or("");
        ex.ui.showResult(c);
    }
    e.motor_->Manifestos.Clear();
    return ActionResult::ok();
}

void RegistrarCancelamento(launch::ActionTable& acoes, Execucao& ex) {
    // Both handlers capture ex by reference, so it must outlive every call through the action
    // table.
    acoes.registerHandler(launch::kAcaoCancelar, [&ex](launch::RunContext& ctx) {
        // The reason is argument 6 onwards without its first character (the trailing blank stays).
        const std::string motivo = platform::subChars(ctx.vgParametro6, 1);
        return CancelaMDFe(ex, ctx.numLanc, ctx.vgSerie, motivo);
    });
    acoes.registerHandler(launch::kAcaoIncluirCondutor, [&ex](launch::RunContext& ctx) {
        return IncluirCondutorMDFe(ex, ctx.numLanc, ctx.vgSerie, ctx.vgNomeCondutor, ctx.vgCPFCondutor);
    });
}

}  // namespace nordel::operations
