/*
 * Reads, checks and stores the payment groups (infANTT/infPag) of a road manifest. LerPagamentos
 * reads MDFEPAG rows in SEQ order and attaches MDFEPAGC components and MDFEPRAZ instalments to
 * them through a map from SEQ to group index. GravarPagamentos converts every group into parameter
 * rows first, then replaces the rows of all three tables in one transaction. preencherPagamento
 * fills the manifest from those rows or, when there are none and CargaLotacao or TemTAC applies,
 * derives one group from the suite's CT-e with ctx.bancoPagamento. VerificarAntesDeAssinar checks
 * the emitter's CNPJ first and evaluates rules 301-304 only when that passes.
 */
#include "assembly/pagamento.h"

#include <map>

#include "assembly/montagem_interna.h"
#include "document/access_key.h"
#include "platform/errors.h"
#include "platform/ini.h"

namespace nordel::assembly {

using namespace document;
using namespace detalhe;

namespace {

// Appended to every SELECT and DELETE here; its two placeholders always take the manifest's code
// and then its series, in that order.
const char* const kFiltro = " WHERE CODIGO_MD = ? AND SERIE_MD = ?";

ENordelDFeException codigoDesconhecido(const std::string& tabela, const std::string& coluna, const std::string& v) {
    return ENordelDFeException("Código desconhecido na coluna " + coluna + " da tabela " + tabela + ": " + v);
}

// A one-digit code column: blank keeps `vazio`; an unknown code raises.
template <class E> E codigoColuna(const db::Row& r, const std::string& tabela, const char* coluna, E vazio) {
    const std::string t = T(r, coluna);
    if (t.empty()) return vazio;
    E v{};
    if (!fromCode(t, v)) throw codigoDesconhecido(tabela, coluna, t);
    return v;
}

// 0/blank or 1 for the indicators that are written only when set.
TIndicador indicador(const db::Row& r, const std::string& tabela, const char* coluna) {
    const std::string t = T(r, coluna);
    // Anything other than blank, "0" or "1" (for example "2") raises, naming the table, the column
    // and the raw value.
    if (t.empty() || t == "0") return TIndicador::tiNao;
    if (t == "1") return TIndicador::tiSim;
    throw codigoDesconhecido(tabela, coluna, t);
}

// A date column may come back typed or as text. The typed value is tried first, then the trimmed
// text is parsed. A missing column, NULL or text that does not parse gives a default DateTime
// rather than an error.
DateTime dataColuna(const db::Row& r, const char* coluna) {
    const db::Value* v = r.find(coluna);
    if (!v || v->isNull()) return {};
    std::optional<db::Date> d = v->asDate();
    if (!d || d->empty()) d = db::Date::parse(trim(v->asText()));
    if (!d || d->empty()) return {};
    return DateTime::date(d->year, d->month, d->day);
}

// Counts CT-e, NF-e and transported MDF-e over every unloading municipality. For example, two
// municipalities holding one CT-e and one NF-e each give 2, so CargaLotacao is false.
size_t documentos(const TMDFe& doc) {
    size_t n = 0;
    for (const auto& m : doc.infDoc.infMunDescarga) n += m.infCTe.size() + m.infNFe.size() + m.infMDFeTransp.size();
    return n;
}

// Bank data counts when PIX or CNPJIPEF is non-blank, or when the bank code and the agency are
// both non-blank. A bank code without an agency does not count.
bool temBanco(const TinfBanc& b) {
    return !trim(b.PIX).empty() || !trim(b.CNPJIPEF).empty() ||
           (!trim(b.codBanco).empty() && !trim(b.codAgencia).empty());
}

// An owner counts only with a non-blank RNTRC and tpProp TAC agregado or TAC independente.
bool propTAC(const Tprop& p) {
    return !trim(p.RNTRC).empty() && (p.tpProp == TProp::tpTACAgregado || p.tpProp == TProp::tpTACIndependente);
}

// Rounds to 2 places. A value that fromDouble rejects raises with the value in the message.
// GravarPagamentos calls this while it builds its rows, so such a failure happens before any table
// changes.
db::Value decimal(double v) {
    auto d = db::Decimal::fromDouble(v, 2);
    if (!d) throw ENordelDFeException("Valor inválido no pagamento: " + db::doubleText(v));
    return db::Value(*d);
}

}  // namespace

// A provider is a transportadora, a CT-e globalizado emitter, or an own-load emitter whose
// tpTransp is not ttNenhum. It must also carry exactly one document.
bool CargaLotacao(const TMDFe& doc) {
    if (doc.Ide.modal != TModalMDFe::moRodoviario) return false;
    const auto e = doc.Ide.tpEmit;
    const bool prestador = e == TTpEmitenteMDFe::teTransportadora || e == TTpEmitenteMDFe::teTranspCTeGlobalizado ||
                           (e == TTpEmitenteMDFe::teTranspCargaPropria &&
                            doc.Ide.tpTransp != TTransportadorMDFe::ttNenhum);
    return prestador && documentos(doc) == 1;
}

// True when the emitter declares tpTransp TAC with a non-blank infANTT RNTRC, or when the traction
// vehicle's owner or any trailer's owner passes propTAC.
bool TemTAC(const TMDFe& doc) {
    if (doc.Ide.modal != TModalMDFe::moRodoviario) return false;
    if (doc.Ide.tpTransp == TTransportadorMDFe::ttTAC && !trim(doc.rodo.infANTT.RNTRC).empty()) return true;
    if (propTAC(doc.rodo.veicTracao.prop)) return true;
    for (const auto& r : doc.rodo.veicReboque)
        if (propTAC(r.prop)) return true;
    return false;
}

// Both groups of rules may apply to the same manifest, giving up to four entries, always in the
// order 301, 302, 303, 304.
std::vector<RegraViolada> VerificarRegrasPagamento(const TMDFe& doc) {
    std::vector<RegraViolada> v;
    const auto& antt = doc.rodo.infANTT;
    const char* ondePagamento =
        "Em MDFEPAG e MDFEPAGC (nordel-tool pagamento) ou, para um CT-e emitido pela suíte, "
        "em ConfigTarvo.ini [PAGAMENTO] PIX, CNPJIPEF ou CodBanco e CodAgencia";
    if (CargaLotacao(doc)) {
        if (trim(doc.prodPred.NCM).empty())
            v.push_back({301, kRej301, "Em SIMDFE > C_NCM (NCM do produto predominante)"});
        if (antt.infPag.empty()) v.push_back({302, kRej302, ondePagamento});
    }
    if (TemTAC(doc)) {
        bool banco = false;
        // Rule 303 is met when any one payment group has bank data. With no groups at all, it is
        // broken.
        for (const auto& p : antt.infPag) banco = banco || temBanco(p.infBanc);
        if (!banco)
            v.push_back({303, kRej303,
                         "Em MDFEPAG > CODBANCO e CODAGENCIA, CNPJIPEF ou PIX (nordel-tool pagamento) ou em "
                         "ConfigTarvo.ini [PAGAMENTO]"});
        if (antt.infCIOT.empty()) v.push_back({304, kRej304, "Em SICRTC > CIOT (CT-e do manifesto)"});
    }
    return v;
}

// Each rule becomes "code - text", CRLF, a space, the place to fill it, and CRLF. For example:
// "304 - Rejeição: CIOT ...\r\n Em SICRTC > CIOT ...\r\n".
std::string MensagemRegrasPagamento(const std::vector<RegraViolada>& regras) {
    std::string m;
    for (const auto& r : regras)
        m += std::to_string(r.codigo) + " - " + r.texto + "\r\n " + r.onde + "\r\n";
    return m;
}

// Only uppercase ASCII letters mark the CNPJ as alphanumeric; lowercase letters and punctuation
// are not tested. The first letter found returns the message.
std::string VerificarCNPJEmitente(const TMDFe& doc) {
    const std::string& c = doc.emit.CNPJCPF;
    for (char ch : c)
        if (ch >= 'A' && ch <= 'Z')
            return "O CNPJ do emitente " + c +
                   " é alfanumérico, mas o schema do MDF-e 3.00 ainda aceita só dígitos na chave (Id de infMDFe):"
                   " o manifesto não pode ser assinado até a SEFAZ publicar o schema novo.";
    return {};
}

// A CNPJ message is returned alone; the payment rules are not evaluated then.
std::string VerificarAntesDeAssinar(const TMDFe& doc) {
    std::string m = VerificarCNPJEmitente(doc);
    if (!m.empty()) return m;
    return MensagemRegrasPagamento(VerificarRegrasPagamento(doc));
}

std::vector<TinfPagCollectionItem> LerPagamentos(db::Connection& c, const db::Value& cod, const db::Value& ser) {
    std::vector<TinfPagCollectionItem> pags;
    if (!tabelaExiste(c, "MDFEPAG")) return pags;
    const db::Params chave{cod, ser};
    // Maps SEQ to the group's index in `pags` so that child rows find their group. A SEQ repeated
    // in MDFEPAG keeps the later row's index, so its children attach to that group only.
    std::map<long long, size_t> porSeq;
    for (const auto& r : c.query(std::string(" SELECT * FROM MDFEPAG") + kFiltro + " ORDER BY SEQ", chave)) {
        TinfPagCollectionItem p;
        p.xNome = T(r, "XNOME");
        const std::string doc = T(r, "CNPJCPF");
        // The document is uppercased and stripped of '.', '/' and '-'; CNPJIPEF below gets the
        // same treatment.
        p.CNPJCPF = semCaracteres(platform::upperAscii(doc), "./-");
        p.idEstrangeiro = T(r, "IDESTRANG");
        p.vContrato = D(r, "VCONTRATO");
        // A blank INDPAG reads as à vista; below, a blank TPANTECIP reads as none.
        p.indPag = codigoColuna(r, "MDFEPAG", "INDPAG", TIndPag::ipVista);
        p.vAdiant = D(r, "VADIANT");
        p.indAntecipaAdiant = indicador(r, "MDFEPAG", "INDANTECIP");
        p.tpAntecip = codigoColuna(r, "MDFEPAG", "TPANTECIP", TtpAntecip::tanNenhum);
        p.indAltoDesemp = indicador(r, "MDFEPAG", "INDALTODES");
        p.infBanc.codBanco = T(r, "CODBANCO");
        p.infBanc.codAgencia = T(r, "CODAGENCIA");
        p.infBanc.CNPJIPEF = semCaracteres(platform::upperAscii(T(r, "CNPJIPEF")), "./-");
        p.infBanc.PIX = T(r, "PIX");
        porSeq[N(r, "SEQ")] = pags.size();
        pags.push_back(std::move(p));
    }
    // Without groups, the component and instalment tables are not queried at all.
    if (pags.empty()) return pags;
    if (tabelaExiste(c, "MDFEPAGC"))
        for (const auto& r : c.query(std::string(" SELECT * FROM MDFEPAGC") + kFiltro + " ORDER BY SEQ", chave)) {
            auto it = porSeq.find(N(r, "SEQ"));
            // Child rows whose SEQ has no group are skipped without an error.
            if (it == porSeq.end()) continue;
            TCompCollectionItem comp;
            const std::string tp = T(r, "TPCOMP");
            // A one-character TPCOMP gets a leading zero before the lookup; for example, "1" is
            // looked up as "01". The error still shows the raw value.
            if (!fromCode(tp.size() == 1 ? "0" + tp : tp, comp.tpComp)) throw codigoDesconhecido("MDFEPAGC", "TPCOMP", tp);
            comp.vComp = D(r, "VCOMP");
            comp.xComp = T(r, "XCOMP");
            pags[it->second].Comp.push_back(std::move(comp));
        }
    if (tabelaExiste(c, "MDFEPRAZ"))
        for (const auto& r : c.query(std::string(" SELECT * FROM MDFEPRAZ") + kFiltro + " ORDER BY SEQ, NPARCELA", chave)) {
            auto it = porSeq.find(N(r, "SEQ"));
            if (it == porSeq.end()) continue;
            TInfPrazoCollectionItem pr;
            // NPARCELA is written as padded text (for example "002") and is parsed back to the
            // integer 2 here.
            pr.nParcela = static_cast<int>(paraInteiro(T(r, "NPARCELA")));
            pr.dVenc = dataColuna(r, "DVENC");
            pr.vParcela = D(r, "VPARCELA");
            pags[it->second].infPrazo.push_back(pr);
        }
    return pags;
}

// Requires all three tables and raises before touching anything when one is missing. An empty
// `pagamentos` only runs the deletes, which removes the manifest's rows.
void GravarPagamentos(db::Connection& c, const db::Value& cod, const db::Value& ser,
                      const std::vector<TinfPagCollectionItem>& pagamentos) {
    for (const char* t : {"MDFEPAG", "MDFEPAGC", "MDFEPRAZ"})
        if (!tabelaExiste(c, t)) throw ENordelDFeException("Tabela " + std::string(t) + " não encontrada");
    // Every value is converted before the first row changes.
    struct Linhas {
        std::vector<db::Params> pag, comp, praz;
    } l;
    // SEQ is renumbered 1..n in vector order, whatever SEQ the groups had when they were read.
    int seq = 0;
    for (const auto& p : pagamentos) {
        ++seq;
        // Optional columns are written as NULL: VADIANT when it is zero, INDANTECIP and INDALTODES
        // unless set, and TPANTECIP when it is none. INDPAG and TPANTECIP are stored as the
        // integer of their code.
        l.pag.push_back({cod, ser, seq, p.xNome, p.CNPJCPF, p.idEstrangeiro, decimal(p.vContrato),
                         std::stoi(toCode(p.indPag)), p.vAdiant != 0 ? decimal(p.vAdiant) : db::Value(),
                         p.indAntecipaAdiant == TIndicador::tiSim ? db::Value(1) : db::Value(),
                         p.tpAntecip == TtpAntecip::tanNenhum ? db::Value() : db::Value(std::stoi(toCode(p.tpAntecip))),
                         p.indAltoDesemp == TIndicador::tiSim ? db::Value(1) : db::Value(), p.infBanc.codBanco,
                         p.infBanc.codAgencia, p.infBanc.CNPJIPEF, p.infBanc.PIX});
        for (const auto& cp : p.Comp)
            l.comp.push_back({cod, ser, seq, toCode(cp.tpComp), decimal(cp.vComp), cp.xComp});
        for (const auto& pr : p.infPrazo) {
            char n[8];
            // Pads the instalment number to three digits, for example 2 becomes "002"; a larger
            // number simply widens.
            std::snprintf(n, sizeof n, "%03d", pr.nParcela);
            // A zero date is stored as NULL.
            db::Value venc = pr.dVenc.dateIsZero()
                                 ? db::Value()
                                 : db::Value(db::Date{pr.dVenc.year, pr.dVenc.month, pr.dVenc.day});
            l.praz.push_back({cod, ser, seq, std::string(n), venc, decimal(pr.vParcela)});
        }
    }
    // When commit is not reached, the Transaction destructor rolls back. On a connection without
    // transactions, each statement stands on its own.
    db::Transaction tr(c);
    // Children are deleted before their MDFEPAG parents, and are inserted after them below.
    for (const char* t : {"MDFEPRAZ", "MDFEPAGC", "MDFEPAG"})
        c.exec(std::string("DELETE FROM ") + t + kFiltro, {cod, ser});
    for (const auto& p : l.pag)
        c.exec("INSERT INTO MDFEPAG (CODIGO_MD, SERIE_MD, SEQ, XNOME, CNPJCPF, IDESTRANG, VCONTRATO, INDPAG, VADIANT,"
               " INDANTECIP, TPANTECIP, INDALTODES, CODBANCO, CODAGENCIA, CNPJIPEF, PIX)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               p);
    for (const auto& p : l.comp)
        c.exec("INSERT INTO MDFEPAGC (CODIGO_MD, SERIE_MD, SEQ, TPCOMP, VCOMP, XCOMP) VALUES (?, ?, ?, ?, ?, ?)", p);
    for (const auto& p : l.praz)
        c.exec("INSERT INTO MDFEPRAZ (CODIGO_MD, SERIE_MD, SEQ, NPARCELA, DVENC, VPARCELA) VALUES (?, ?, ?, ?, ?, ?)", p);
    tr.commit();
}

// A blank path returns empty bank data without opening a file. CNPJIPEF is normalised the same way
// LerPagamentos normalises the table column.
TinfBanc BancoDaEmpresa(const std::string& configTarvo) {
    TinfBanc b;
    if (configTarvo.empty()) return b;
    platform::IniFile ini(configTarvo);
    b.codBanco = trim(ini.readString("PAGAMENTO", "CodBanco"));
    b.codAgencia = trim(ini.readString("PAGAMENTO", "CodAgencia"));
    b.CNPJIPEF = semCaracteres(platform::upperAscii(trim(ini.readString("PAGAMENTO", "CNPJIPEF"))), "./-");
    b.PIX = trim(ini.readString("PAGAMENTO", "PIX"));
    return b;
}

namespace detalhe {

// Rows from the tables always win. A derived group is built only when a rule asks for one, the
// company bank data passes temBanco, the manifest carries one document, and TipoDoc is not "8".
void preencherPagamento(ContextoMontagem& ctx, TMDFe& doc, const db::Value& cod, const db::Value& ser) {
    auto& c = ctx.ds.connection();
    auto& antt = doc.rodo.infANTT;
    antt.infPag = LerPagamentos(c, cod, ser);
    if (!antt.infPag.empty()) return;
    if (!CargaLotacao(doc) && !TemTAC(doc)) return;
    if (!temBanco(ctx.bancoPagamento)) return;  // the check asks for the rows or the setting
    if (documentos(doc) != 1 || ctx.TipoDoc == "8") return;
    // Only the suite's own CT-e: its value and its contracting party are known here.
    auto r = c.queryOne(" SELECT md.VR_DOC FROM MDFEDOC md INNER JOIN SICRTC s"
                        " ON md.COD_DOC = s.CODIGO_CRT AND md.SERIE_DOC = s.SERIE_CRT"
                        " WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ? AND md.TP_DOC = 2",
                        {cod, ser});
    // Without that row or a contracting party, no group is added, and VerificarRegrasPagamento
    // will then report rules 302 and 303 as they apply.
    if (!r || antt.infContratante.empty()) return;
    const auto& contratante = antt.infContratante.front();
    TinfPagCollectionItem p;
    p.xNome = contratante.xNome;
    p.CNPJCPF = contratante.CNPJCPF;
    p.idEstrangeiro = contratante.idEstrangeiro;
    p.vContrato = D(*r, "VR_DOC");
    // The whole contract value becomes a single freight component, paid à vista and not marked as
    // high performance.
    p.Comp.push_back({TComp::tcFrete, p.vContrato, ""});
    p.indAltoDesemp = TIndicador::tiNao;
    p.indPag = TIndPag::ipVista;
    p.infBanc = ctx.bancoPagamento;
    antt.infPag.push_back(std::move(p));
}

}  // namespace detalhe

}  // namespace nordel::assembly
