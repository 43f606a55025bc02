/*
 * Fills one TMDFe in the engine's manifest list from the rows ConsultaSqlMDFe left in the context,
 * plus further queries on the same connection, so it must run after that call. The identification,
 * predominant product, emitter, unloading municipality and documents come from the first row of
 * dsConsultaMDFe and from ctx.documentos. The last row then supplies insurance, totals and texts.
 * Road manifests go through preencherRodoviario and then payment; other modals go through
 * preencherOutrosModais. Missing required data set ctx.mensagem and throw EAbortaMontagem, and
 * unparsable values throw ENordelDFeException.
 */
#include "assembly/gerar_mdfe.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "assembly/montagem_interna.h"
#include "assembly/pagamento.h"
#include "platform/errors.h"

namespace nordel::assembly {

using namespace detalhe;
using namespace document;

namespace {

// Zero-pads to two digits, e.g. 3 gives "03" and 12 gives "12"; the buffer holds any long long.
std::string dois(long long v) {
    char b[24];
    std::snprintf(b, sizeof b, "%02lld", v);
    return b;
}

// Local time through localtime_r; tm counts years from 1900 and months from 0, hence the
// adjustments.
DateTime agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// DT_EMI followed by HS_EMI ("dd/mm/yyyy" and "hh:nn[:ss]").
DateTime dataHoraEmissao(const db::Row& r) {
    // DT_EMI may arrive as a date value or as text; text that asDate does not give is parsed with
    // db::Date::parse.
    const db::Value* dv = r.find("DT_EMI");
    std::string hs = T(r, "HS_EMI");
    std::optional<db::Date> d = dv ? dv->asDate() : std::nullopt;
    if (dv && !d && !trim(dv->asText()).empty()) d = db::Date::parse(trim(dv->asText()));
    // A missing or empty date, or an empty hour, gives the current time. The exception is date
    // text that is not blank but does not parse, which throws even when HS_EMI is empty.
    if (!d || d->empty() || hs.empty()) {
        if (dv && !trim(dv->asText()).empty() && !d)
            throw ENordelDFeException("'" + dv->asText() + hs + "' não é uma data e hora válida");
        return agora();
    }
    int h, m, s;
    if (!lerHora(hs, h, m, s))
        throw ENordelDFeException("'" + d->dmy() + hs + "' não é uma data e hora válida");
    return DateTime::at(d->year, d->month, d->day, h, m, s);
}

// Any code not listed, blank included, gives -03:00.
std::string fusoDoCodigo(const std::string& f) {
    if (f == "01" || f == "05") return "-02:00";
    if (f == "03") return "-04:00";
    if (f == "04") return "-01:00";
    return "-03:00";
}

// Digits, A-Z, a-z, "Ç" and "ç" (UTF-8) of a plate.
std::string idUnidade(const std::string& placa) {
    // Keeps ASCII letters and digits plus the two-byte UTF-8 sequences C3 87 and C3 A7, and drops
    // everything else, e.g. "ABC-1D23" gives "ABC1D23". The c < 0x80 test stops a locale's isalnum
    // from letting single high bytes through.
    std::string r;
    for (size_t i = 0; i < placa.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(placa[i]);
        if (std::isalnum(c) && c < 0x80) r += placa[i];
        else if (c == 0xC3 && i + 1 < placa.size() &&
                 (static_cast<unsigned char>(placa[i + 1]) == 0x87 || static_cast<unsigned char>(placa[i + 1]) == 0xA7)) {
            r += placa.substr(i, 2);
            ++i;
        }
    }
    return r;
}

// The CPF column wins; the CNPJ column is read only when the CPF is blank.
std::string cpfOuCnpj(const db::Row& r, const char* cpf, const char* cnpj) {
    std::string v = T(r, cpf);
    return v.empty() ? T(r, cnpj) : v;
}

// Codes 1 and 4 mean the emitter; every other value, 0 included, means the service taker.
TRspSegMDFe responsavel(long long v) {
    return (v == 1 || v == 4) ? TRspSegMDFe::rsEmitente : TRspSegMDFe::rsTomadorServico;
}

struct DadosSeguro {
    std::string seguro, cnpj, apolice;
};

// A group for the company's insurer from DADOSSIS. The name is trimmed, cut to 30 characters and
// left unset when blank; the policy is passed separately so callers can cut it.
TSegCollectionItem seguroEmpresa(const DadosSeguro& s, const std::string& apolice) {
    TSegCollectionItem g;
    g.respSeg = TRspSegMDFe::rsEmitente;
    if (!trim(s.seguro).empty()) g.xSeg = trim(s.seguro).substr(0, 30);
    g.CNPJ = s.cnpj;
    g.nApol = apolice;
    return g;
}

// Three paths. Type 5 gives one company group holding every averbação of the code. Types 1 and 2
// count only for road modal (MODAL 1) and use the full MDFEAVERB layout when its five columns
// exist, the older layout otherwise. Any other type or modal adds no insurance.
void preencherSeguro(ContextoMontagem& ctx, TMDFe& doc, const db::Row& atual, const db::Value& cod,
                     const db::Value& ser) {
    auto& c = ctx.ds.connection();
    DadosSeguro ds;
    if (auto r = c.queryOne("SELECT SEGURO, CNPJ_SEGUR, SEG_APOL FROM DADOSSIS")) {
        ds.seguro = T(*r, "SEGURO");
        ds.cnpj = T(*r, "CNPJ_SEGUR");
        ds.apolice = T(*r, "SEG_APOL");
    }
    const long long tipo = N(atual, "tipo_doc");
    // Averbações are selected by code only, not by series.
    const std::string averbacoes = " SELECT * FROM MDFEAVERB WHERE CODIGO_MD = ?";
    if (tipo == 5) {
        // On this path the policy is cut to 20 characters and CNPJCPF is the company's.
        TSegCollectionItem g = seguroEmpresa(ds, ds.apolice.substr(0, 20));
        g.CNPJCPF = ctx.emp.EmpCNPJ;
        for (const auto& r : c.query(averbacoes + " ORDER BY CODIGO", {cod})) g.aver.push_back({T(r, "SEG_AVERB")});
        doc.seg.push_back(g);
        return;
    }
    if ((tipo != 1 && tipo != 2) || N(atual, "MODAL") != 1) return;

    std::string segAverbMDFe;
    if (auto r = c.queryOne("SELECT SEG_AVERB FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?", {cod, ser}))
        segAverbMDFe = T(*r, "SEG_AVERB");

    const auto colunasAverb = colunas(c, "MDFEAVERB");
    bool completa = true;
    for (const char* col : {"xSeg", "nApol", "CNPJ", "infResp", "RespCont"})
        completa = completa && temColuna(colunasAverb, col);
    if (completa) {
        TSegCollectionItem* grupo = nullptr;
        for (const auto& r : c.query(averbacoes + " ORDER BY CNPJ, NAPOL", {cod})) {
            // Rows come ordered by CNPJ and then policy. A new group starts on the first row or
            // when both CNPJ and policy differ from the current group's. E.g. (A,1), (A,2), (B,3):
            // (A,2) joins group A/1, and (B,3) opens a new one.
            if (!grupo || (T(r, "CNPJ") != grupo->CNPJ && T(r, "nAPOL") != grupo->nApol)) {
                TSegCollectionItem g;
                g.respSeg = responsavel(N(r, "infResp"));
                // RespCont is read as a CLIENTES code. Here CGC wins over CPF when both are set,
                // unlike cpfOuCnpj.
                if (g.respSeg == TRspSegMDFe::rsTomadorServico) {
                    if (auto cli = c.queryOne("SELECT CPF_CLI, CGC_CLI FROM CLIENTES WHERE CODIGO_CLI = ?",
                                              {db::Value(T(r, "RespCont"))})) {
                        g.CNPJCPF = T(*cli, "CPF_CLI");
                        if (!T(*cli, "CGC_CLI").empty()) g.CNPJCPF = T(*cli, "CGC_CLI");
                    }
                }
                g.xSeg = T(r, "xSeg");
                g.CNPJ = T(r, "CNPJ");
                g.nApol = T(r, "nAPOL");
                doc.seg.push_back(g);
                // grupo is taken again after each push_back, so it always points at the group just
                // added.
                grupo = &doc.seg.back();
            }
            grupo->aver.push_back({T(r, "SEG_AVERB")});
        }
        // The manifest's own averbação joins the group whose CNPJ and policy equal the company's,
        // or else becomes a new company group.
        if (!segAverbMDFe.empty()) {
            for (auto& g : doc.seg)
                if (g.CNPJ == ds.cnpj && g.nApol == ds.apolice) {
                    g.aver.push_back({segAverbMDFe});
                    return;
                }
            TSegCollectionItem g = seguroEmpresa(ds, ds.apolice);
            g.aver.push_back({segAverbMDFe});
            doc.seg.push_back(g);
        }
        return;
    }

    auto linhas = c.query(averbacoes + " ORDER BY CODIGO", {cod});
    // With no averbação rows, only the manifest's own SEG_AVERB, if there is one, is sent, as a
    // company group.
    if (linhas.empty()) {
        if (!segAverbMDFe.empty()) {
            TSegCollectionItem g = seguroEmpresa(ds, ds.apolice);
            g.aver.push_back({segAverbMDFe});
            doc.seg.push_back(g);
        }
        return;
    }
    for (const auto& a : linhas) {
        // Makes one group per averbação row and CT-e (TP_DOC 2) of that row's manifest, e.g. 2
        // rows and 3 CT-e give 6 groups. A CT-e with the same SEG_AVERB supplies its insurer;
        // otherwise the company's insurer is used with the row's averbação.
        for (const auto& d : c.query("SELECT COD_DOC, SERIE_DOC FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ?"
                                     " AND TP_DOC = 2",
                                     {a["CODIGO_MD"], a["SERIE_MD"]})) {
            auto cte = c.queryOne("SELECT RESP_SEG, SEGURADORA, SEG_CNPJ, SEG_APOL, SEG_AVERB FROM SICRTC"
                                  " WHERE CODIGO_CRT = ? AND SERIE_CRT = ? AND SEG_AVERB = ?",
                                  {d["COD_DOC"], d["SERIE_DOC"], db::Value(T(a, "SEG_AVERB"))});
            TSegCollectionItem g;
            if (cte) {
                g.respSeg = responsavel(N(*cte, "RESP_SEG"));
                g.xSeg = T(*cte, "SEGURADORA");
                g.CNPJ = T(*cte, "SEG_CNPJ");
                g.nApol = T(*cte, "SEG_APOL");
                g.aver.push_back({T(*cte, "SEG_AVERB")});
            } else {
                g = seguroEmpresa(ds, ds.apolice);
                g.aver.push_back({T(a, "SEG_AVERB")});
            }
            doc.seg.push_back(g);
        }
    }
    // On this path the manifest's averbação is always a separate company group, never merged into
    // an existing one.
    if (!segAverbMDFe.empty()) {
        TSegCollectionItem g = seguroEmpresa(ds, ds.apolice);
        g.aver.push_back({segAverbMDFe});
        doc.seg.push_back(g);
    }
}

void preencherReboques(ContextoMontagem& ctx, Trodo& rodo, const db::Value& cod) {
    auto& c = ctx.ds.connection();
    // Only the first SICRTC row whose NO_MDFE is the code is read.
    auto r = c.queryOne(" SELECT PLACAC_TRA, PLACA2_TRA, PLACA3_TRA FROM SICRTC WHERE NO_MDFE = ?", {cod});
    if (!r) return;
    const std::string cnpjEmp = trim(ctx.emp.EmpCNPJ);
    for (const char* col : {"PLACAC_TRA", "PLACA2_TRA", "PLACA3_TRA"}) {
        std::string placa = T(*r, col);
        // Plates that are empty once hyphens are removed are skipped. The lookup below uses the
        // plate as stored, hyphen included, while the plate sent has it removed.
        if (semCaracteres(placa, "-").empty()) continue;
        auto v = c.queryOne(
            "SELECT CODIGO_TRA, RENAVAM RENAVAM_CA, RNTRC, NOME_TRA, ESTADO_TRA, PLAUF_TRA, TARA_VEI, CAPKG_VEI,"
            " CAPM3_VEI, TP_UN_TRA, TP_RODADO, TP_CARROC, CGC_TRA CGC_TRA_CA, INSC_TRA FROM SIESTTRA WHERE PLACA_TRA = ?",
            {db::Value(placa)});
        if (!v) continue;
        TveicReboqueCollectionItem rb;
        rb.cInt = T(*v, "CODIGO_TRA");
        rb.placa = semCaracteres(placa, "-");
        rb.RENAVAM = T(*v, "RENAVAM_CA");
        rb.tara = static_cast<int>(N(*v, "TARA_VEI"));
        rb.capKG = static_cast<int>(N(*v, "CAPKG_VEI"));
        rb.capM3 = static_cast<int>(N(*v, "CAPM3_VEI"));
        rb.UF = T(*v, "PLAUF_TRA");
        const std::string dono = T(*v, "CGC_TRA_CA");
        // The owner is filled when it is not the company or when GerarRNTRC is "S". The aggregated
        // type is reached only in the second case.
        if (dono != cnpjEmp || ctx.GerarRNTRC == "S") {
            rb.prop.CNPJCPF = dono;
            rb.prop.RNTRC = T(*v, "RNTRC");
            rb.prop.xNome = T(*v, "NOME_TRA");
            std::string ie = T(*v, "INSC_TRA");
            // A blank IE, or "isento" in any case, is sent as "ISENTO".
            rb.prop.IE = ie.empty() || platform::upperAscii(ie) == "ISENTO" ? "ISENTO" : ie;
            rb.prop.UF = T(*v, "ESTADO_TRA");
            rb.prop.tpProp = dono != cnpjEmp ? TProp::tpTACIndependente : TProp::tpTACAgregado;
        }
        rodo.veicReboque.push_back(rb);
    }
}

void preencherRodoviario(ContextoMontagem& ctx, TMDFe& doc, const db::Row& atual, const db::Value& cod,
                         const db::Value& ser) {
    auto& c = ctx.ds.connection();
    Trodo& rodo = doc.rodo;
    const std::string cnpjEmp = trim(ctx.emp.EmpCNPJ);
    rodo.infANTT.RNTRC = ctx.emp.EmpRNTRC;

    // Toll vouchers.
    if (tabelaExiste(c, "MDFEPED")) {
        for (const auto& r :
             c.query(" SELECT * FROM MDFEPED WHERE CODIGO_MD = ? AND SERIE_MD = ?", {cod, ser})) {
            TdispCollectionItem d;
            d.CNPJForn = T(r, "CNPJForn");
            d.CNPJPg = T(r, "CNPJPG");
            d.nCompra = T(r, "nCompra");
            d.vValePed = D(r, "vValePed");
            std::string tp = T(r, "tpValePed");
            // A blank type reads as 0, while non-numeric text throws.
            long long t = tp.empty() ? 0 : paraInteiro(tp);
            // The 3.00 schema takes only 01 (TAG) and 04 (plate reading): stop
            // here rather than with a schema error after signing.
            if (t == 2 || t == 3) {
                ctx.mensagem = "                                     AVISO \r\r Vale-pedágio do tipo " +
                               std::string(t == 2 ? "02 (cupom)" : "03 (cartão)") +
                               " não é aceito pelo MDF-e 3.00: use 01 (TAG) ou 04 (leitura de placa).\r" +
                               " Manifesto: " + trim(cod.asText()) + " série " + trim(ser.asText()) + "\r" +
                               " Vale-pedágio: comprovante " + d.nCompra + " - fornecedor " + d.CNPJForn;
                throw EAbortaMontagem();
            }
            // 4: plate reading, the code the current schema accepts besides the TAG.
            d.tpValePed = (t >= 1 && t <= 4) ? static_cast<TtpValePed>(t) : TtpValePed::tvpNenhum;
            rodo.infANTT.valePed.disp.push_back(d);
            std::string cat = T(r, "categcombV");
            if (!cat.empty()) {
                long long k = paraInteiro(cat);
                TcategCombVeic v;
                // The number is made two-digit (7 gives "07") and looked up; an unknown or
                // non-positive code leaves the category unset. The last voucher with a known code
                // wins.
                if (k > 0 && fromCode(dois(k), v)) rodo.infANTT.valePed.categCombVeic = v;
            }
        }
    } else if (ctx.caixaMensagem) {
        ctx.caixaMensagem(kMsgConverterDados);
    }

    // Contracting parties.
    auto& contratantes = rodo.infANTT.infContratante;
    // The column is checked first because CD_CONT is absent from some SIMDFE tables; a blank
    // CD_CONT adds no party.
    if (temColuna(colunas(c, "SIMDFE"), "cd_cont")) {
        if (auto r = c.queryOne(" SELECT c.CPF_CLI, c.CGC_CLI FROM SIMDFE m INNER JOIN CLIENTES c"
                                " ON c.CODIGO_CLI = m.CD_CONT WHERE m.CODIGO_MD = ? AND m.SERIE = ?"
                                " AND m.CD_CONT <> ''",
                                {cod, ser})) {
            TinfContratanteCollectionItem i;
            i.CNPJCPF = cpfOuCnpj(*r, "CPF_CLI", "CGC_CLI");
            contratantes.push_back(i);
        }
    } else if (ctx.caixaMensagem) {
        ctx.caixaMensagem(kMsgSemContratante);
    }
    std::string cgcEmpresa;
    if (auto r = c.queryOne("SELECT CGC FROM DADOSSIS")) cgcEmpresa = T(*r, "CGC");
    const std::string cgcTra = T(atual, "CGC_TRA");
    // When the vehicle's owner differs from DADOSSIS.CGC and no party was found, the company's CGC
    // becomes the contracting party.
    if (cgcTra != cgcEmpresa && contratantes.empty()) contratantes.push_back({"", cgcEmpresa, ""});
    // With the company's own vehicle and outside class 8, the parties are the payers of the CT-e
    // linked by NO_MDFE, one branch per role matched against FAT_CONS. UNION drops duplicates
    // across roles, and each branch binds the code once.
    if (cgcTra == cgcEmpresa && ctx.TipoDoc != "8") {
        static const struct {
            const char* coluna;
            const char* fat;
        } pagadores[] = {{"REMETENTE", "'R','9'"}, {"DESTINATA", "'D'"}, {"CONSIGNA", "'C'"},
                         {"REDESPA", "'P'"},       {"TOMA_OUT", "'O'"}};
        std::string sql;
        db::Params ps;
        for (const auto& p : pagadores) {
            if (!sql.empty()) sql += " UNION ";
            sql += std::string("SELECT IIF(COALESCE(c.CPF_CLI, '') <> '', c.CPF_CLI, c.CGC_CLI) CNPJ_CPF FROM SICRTC s") +
                   " INNER JOIN CLIENTES c ON c.CODIGO_CLI = s." + p.coluna + " WHERE s.NO_MDFE = ? AND s.FAT_CONS IN (" +
                   p.fat + ")";
            ps.push_back(cod);
        }
        auto linhas = c.query(sql, ps);
        // When no payer is found, the parties are the takers (COD_TOMA) of each CT-e listed in
        // MDFEDOC for this code and series.
        if (linhas.empty())
            linhas = c.query("SELECT IIF(COALESCE(c.CPF_CLI, '') <> '', c.CPF_CLI, c.CGC_CLI) CNPJ_CPF FROM MDFEDOC md"
                             " INNER JOIN SICRTC s ON md.COD_DOC = s.CODIGO_CRT AND md.SERIE_DOC = s.SERIE_CRT"
                             " INNER JOIN CLIENTES c ON s.COD_TOMA = c.CODIGO_CLI"
                             " WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ?",
                             {cod, ser});
        for (const auto& l : linhas)
            if (!T(l, "CNPJ_CPF").empty()) contratantes.push_back({"", T(l, "CNPJ_CPF"), ""});
    }
    if (cgcTra == cgcEmpresa && ctx.TipoDoc == "8") {
        // Class 8 takes only one MDFEDOC row's DEST_DOC client.
        if (auto r = c.queryOne("SELECT c.CPF_CLI, c.CGC_CLI FROM MDFEDOC md INNER JOIN CLIENTES c"
                                " ON c.CODIGO_CLI = md.DEST_DOC WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ?",
                                {cod, ser}))
            contratantes.push_back({"", cpfOuCnpj(*r, "CPF_CLI", "CGC_CLI"), ""});
    }

    // CIOT of the suite's CT-e carried.
    if (ctx.TipoDoc != "8") {
        // Each non-blank CIOT adds an infCIOT entry with the company's CNPJ; rodo.CIOT ends
        // holding the last one read.
        for (const auto& r : c.query("SELECT s.CIOT FROM MDFEDOC md INNER JOIN SICRTC s"
                                     " ON md.COD_DOC = s.CODIGO_CRT AND md.SERIE_DOC = s.SERIE_CRT"
                                     " WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ?",
                                     {cod, ser})) {
            std::string ciot = T(r, "CIOT");
            if (ciot.empty()) continue;
            rodo.CIOT = ciot;
            rodo.infANTT.infCIOT.push_back({ciot, ctx.emp.EmpCNPJ});
        }
    }

    // Traction vehicle and its owner.
    auto& v = rodo.veicTracao;
    v.cInt = "001";
    v.placa = semCaracteres(T(atual, "PLACA_TRA"), "-");
    v.tara = static_cast<int>(N(atual, "TARA_VEI"));
    v.capKG = static_cast<int>(N(atual, "CAPKG_VEI"));
    v.capM3 = static_cast<int>(N(atual, "CAPM3_VEI"));
    v.UF = T(atual, "PLAUF_TRA");
    long long rod = N(atual, "TP_RODADO");
    // TP_RODADO 1 to 6 keep their value and anything else becomes trNaoAplicavel; a TP_CARROC
    // outside 0 to 5 leaves tpCar untouched.
    v.tpRod = (rod >= 1 && rod <= 6) ? static_cast<TTipoRodado>(rod) : TTipoRodado::trNaoAplicavel;
    long long car = N(atual, "TP_CARROC");
    if (car >= 0 && car <= 5) v.tpCar = static_cast<TTipoCarroceria>(car);
    if (cgcTra != cnpjEmp || ctx.GerarRNTRC == "S") {
        v.prop.CNPJCPF = cgcTra;
        v.prop.RNTRC = T(atual, "RNTRC_TRA");
        v.prop.xNome = T(atual, "NOME_TRA");
        std::string ie = T(atual, "INSC_TRA");
        // Unlike the trailers, a blank IE stays blank here; only "isento" is normalised. A
        // TIPO_PRO other than "0", "1" or "2" leaves tpProp as it was.
        v.prop.IE = platform::upperAscii(ie) == "ISENTO" ? "ISENTO" : ie;
        v.prop.UF = T(atual, "ESTADO_TRA");
        std::string tp = T(atual, "TIPO_PRO");
        if (tp == "0") v.prop.tpProp = TProp::tpTACAgregado;
        else if (tp == "1") v.prop.tpProp = TProp::tpTACIndependente;
        else if (tp == "2") v.prop.tpProp = TProp::tpOutros;
    }
    const auto& mot = ctx.ds["dsMotorista"].rows();
    if (!mot.empty())
        v.condutor.push_back({T(mot.front(), "NOME_MOT"), semCaracteres(T(mot.front(), "CPF"), ".-")});

    // Trailers are read only when the row is a CT-e (tipo_doc 2).
    if (N(atual, "tipo_doc") == 2) preencherReboques(ctx, rodo, cod);
}

void preencherAutXML(ContextoMontagem& ctx, TMDFe& doc, long long tipo, const std::string& codigo,
                     const std::string& serie) {
    auto& c = ctx.ds.connection();
    std::string s3 = trim(serie);
    // Only here is the series padded to three characters ("1" gives "001") before binding.
    if (s3.size() < 3) s3.insert(0, 3 - s3.size(), '0');
    const db::Value cod = codigoParam(ctx, codigo), ser(s3);
    std::vector<db::Row> linhas;
    // UNION ALL keeps duplicates; the loop below lists each CPF/CNPJ once.
    const std::string empresa = " UNION ALL SELECT IIF(COALESCE(CGC, '') <> '', CGC, CPF) CPF_CNPJ, UF FROM DADOSSIS";
    if (tipo == 1) {
        linhas = c.query("SELECT DISTINCT IIF(COALESCE(c.CGC_CLI, '') <> '', c.CGC_CLI, c.CPF_CLI) CPF_CNPJ,"
                         " c.ESTADO_CLI UF FROM MDFEDOC md"
                         " INNER JOIN SINF s ON md.COD_DOC = s.CODIGO_NF AND md.SERIE_DOC = s.SERIE_NF"
                         " INNER JOIN CLIENTES c ON c.CODIGO_CLI = s.DESTINATA"
                         " WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ?" + empresa,
                         {cod, ser});
    } else if (tipo == 2) {
        std::string sql;
        db::Params ps;
        // One branch per CT-e role, each binding code and series; UNION drops repeated pairs.
        for (const char* papel : {"REMETENTE", "DESTINATA", "CONSIGNA", "REDESPA"}) {
            if (!sql.empty()) sql += " UNION ";
            sql += std::string("SELECT IIF(COALESCE(c.CGC_CLI, '') <> '', c.CGC_CLI, c.CPF_CLI) CPF_CNPJ,") +
                   " c.ESTADO_CLI UF FROM MDFEDOC md"
                   " INNER JOIN SICRTC s ON md.COD_DOC = s.CODIGO_CRT AND md.SERIE_DOC = s.SERIE_CRT"
                   " INNER JOIN CLIENTES c ON c.CODIGO_CLI = s." + papel +
                   " WHERE md.CODIGO_MD = ? AND md.SERIE_MD = ?";
            ps.push_back(cod);
            ps.push_back(ser);
        }
        sql += " UNION SELECT IIF(COALESCE(CGC, '') <> '', CGC, CPF) CPF_CNPJ, UF FROM DADOSSIS";
        linhas = c.query(sql, ps);
    } else {
        // Other types, including 5, get no authorised readers.
        return;
    }
    // Up to ten candidates in query order; each CPF/CNPJ listed once.
    int candidatos = 0;
    for (const auto& l : linhas) {
        if (candidatos >= 10) break;
        std::string v = T(l, "CPF_CNPJ");
        // Blank values are skipped without counting, and so is the all-zero value with UF "EX".
        // Repeats do count toward the ten, so fewer than ten entries can result.
        if (v.empty() || (v == "00000000000000" && platform::upperAscii(T(l, "UF")) == "EX")) continue;
        ++candidatos;
        bool repetido = false;
        for (const auto& a : doc.autXML) repetido = repetido || a.CNPJCPF == v;
        if (!repetido) doc.autXML.push_back({v});
    }
}

// A load type the layout does not know is refused, never sent as another;
// 0 (column left blank) keeps the first type as the suite always had it.
TCarga tipoCarga(long long tc) {
    TCarga v = TCarga::tcGranelSolido;
    if (tc == 0) return v;
    // Codes 1 to 9 get a leading zero ("5" gives "05"); larger codes are used as they are.
    const std::string codigo = (tc > 0 && tc < 10 ? "0" : "") + std::to_string(tc);
    if (!fromCode(codigo, v))
        throw ENordelDFeException("Tipo de carga desconhecido na coluna C_TPCAR (SIMDFE): " + std::to_string(tc));
    return v;
}

}  // namespace

void GerarMDFe(ContextoMontagem& ctx, dfe::TNordelMDFe& motor, const std::string& codigo, const std::string& serie,
               const std::string& chaveAleatoria) {
    auto& c = ctx.ds.connection();
    const auto& rows = ctx.ds["dsConsultaMDFe"].rows();
    Manifesto& man = motor.Manifestos.Add();
    if (rows.empty()) {
        ctx.mensagem = kMsgNenhumMDFe;
        throw EAbortaMontagem();
    }
    TMDFe& doc = man.MDFe();
    const auto& emp = ctx.emp;
    const db::Row& r0 = rows.front();
    const db::Value cod = codigoParam(ctx, codigo);
    const db::Value ser(trim(serie));

    // Identification.
    doc.Ide.cUF = static_cast<int>(paraInteiro(trim(emp.EmpCodCidade).substr(0, 2)));
    // Only "P" means production; any other value means homologation.
    doc.Ide.tpAmb = emp.EmpAmbienteMDFe == "P" ? TTipoAmbiente::taProducao : TTipoAmbiente::taHomologacao;
    long long tpEmit = N(r0, "TP_EMIT");
    // A TP_EMIT other than 1 or 2 leaves the default.
    if (tpEmit == 1) doc.Ide.tpEmit = TTpEmitenteMDFe::teTransportadora;
    else if (tpEmit == 2) doc.Ide.tpEmit = TTpEmitenteMDFe::teTranspCargaPropria;
    doc.Ide.tpTransp = TTransportadorMDFe::ttNenhum;
    std::string tt = T(r0, "TIPO_TRA");
    if (tt == "1") doc.Ide.tpTransp = TTransportadorMDFe::ttETC;
    else if (tt == "2") doc.Ide.tpTransp = TTransportadorMDFe::ttTAC;
    else if (tt == "3") doc.Ide.tpTransp = TTransportadorMDFe::ttCTC;
    doc.Ide.modelo = "58";
    // Series, number and key go through paraInteiro, so non-numeric text throws here.
    doc.Ide.serie = static_cast<int>(paraInteiro(serie));
    doc.Ide.nMDF = static_cast<int>(paraInteiro(codigo));
    doc.Ide.cMDF = static_cast<int>(paraInteiro(chaveAleatoria));
    const long long modal = N(r0, "MODAL");
    // MODAL 1 to 4 map to enum values 0 to 3; the road tests below use the raw value 1.
    if (modal >= 1 && modal <= 4) doc.Ide.modal = static_cast<TModalMDFe>(modal - 1);

    // Predominant product: required in homologation always, in production from 6 July 2020.
    const DateTime hoje = agora();
    if (doc.Ide.tpAmb == TTipoAmbiente::taHomologacao || hoje >= DateTime::date(2020, 7, 6)) {
        // The product is filled only when C_XPROD is not blank; "SEM GTIN" in any case leaves cEAN
        // unset.
        if (!T(r0, "C_XPROD").empty()) {
            doc.prodPred.xProd = T(r0, "C_XPROD");
            std::string ean = T(r0, "C_CEAN");
            if (platform::upperAscii(ean) != "SEM GTIN") doc.prodPred.cEAN = ean;
            doc.prodPred.NCM = T(r0, "C_NCM");
            doc.prodPred.tpCarga = tipoCarga(N(r0, "C_TPCAR"));
        }
        auto& lc = doc.prodPred.infLocalCarrega;
        auto& ld = doc.prodPred.infLocalDescarrega;
        auto coordenadas = [&] {
            lc.latitude = D(r0, "C_LCAR_LAT");
            lc.longitude = D(r0, "C_LCAR_LOG");
            ld.latitude = D(r0, "C_LDES_LAT");
            ld.longitude = D(r0, "C_LDES_LOG");
        };
        // With a loading CEP, both CEPs are converted (a blank unloading CEP gives 0) along with
        // the coordinates. Without one, the coordinates alone are read, and only when the loading
        // latitude is present.
        if (!T(r0, "C_LCAR_CEP").empty()) {
            lc.CEP = static_cast<int>(paraInteiro(semCaracteres(T(r0, "C_LCAR_CEP"), "- ")));
            ld.CEP = static_cast<int>(paraInteiro(semCaracteres(T(r0, "C_LDES_CEP"), "- ")));
            coordenadas();
        } else if (!T(r0, "C_LCAR_LAT").empty()) {
            coordenadas();
        }
    }

    // Time zone.
    if (!trim(emp.FusoHorario).empty()) {
        auto& tz = motor.Configuracoes.WebServices.TimeZoneConf;
        tz.setModoDeteccao(TTimeZoneModoDeteccao::tzManual);
        tz.setTimeZoneStr(fusoDoCodigo(trim(emp.FusoHorario)));
    }

    // Issue date and emission form.
    doc.Ide.dhEmi = dataHoraEmissao(r0);
    long long forma = N(r0, "FORMA_EMI");
    // A FORMA_EMI other than 1 or 2 leaves the default emission type.
    if (forma == 1) doc.Ide.tpEmis = TTipoEmissao::teNormal;
    else if (forma == 2) doc.Ide.tpEmis = TTipoEmissao::teContingencia;
    doc.Ide.procEmi = TProcessoEmissao::peAplicativoContribuinte;
    doc.Ide.verProc = ctx.VersaoExe;
    doc.Ide.UFIni = T(r0, "UF_INI");
    doc.Ide.UFFim = T(r0, "UF_FIM");

    // A code missing from the CEP table gives an empty name.
    auto nomeMunicipio = [&](const std::string& codMun) {
        auto r = c.queryOne(std::string(" SELECT NOMUNICIPI FROM ") + tabelaCEP(ctx) + " WHERE COMUNICIPI = ?",
                            {db::Value(codMun)});
        return r ? T(*r, "NOMUNICIPI") : std::string();
    };

    // Loading municipality.
    const std::string comCar = T(r0, "COMUNCAR");
    if (comCar.empty()) {
        ctx.mensagem = kMsgMunicipioCarregamento;
        throw EAbortaMontagem();
    }
    doc.Ide.infMunCarrega.push_back({static_cast<int>(paraInteiro(comCar)), nomeMunicipio(comCar)});

    // Route.
    const std::string percurso = T(r0, "UF_PERCUS");
    // UF_PERCUS holds two-letter states back to back, e.g. "PRSC" gives "PR" and "SC"; an odd
    // length leaves a last one-character piece.
    for (size_t i = 0; i < percurso.size(); i += 2) doc.Ide.infPercurso.push_back({percurso.substr(i, 2)});

    // Emitter.
    doc.emit.CNPJCPF = emp.EmpCNPJ;
    doc.emit.IE = emp.EmpInsEstadual;
    doc.emit.xNome = emp.EmpRazaoSocial;
    doc.emit.xFant = emp.EmpRazaoSocial;
    auto& en = doc.emit.enderEmit;
    en.xLgr = emp.EmpLogradouro;
    en.nro = emp.EmpNumero;
    en.xCpl = emp.EmpCompl;
    en.xBairro = emp.EmpBairro;
    en.cMun = static_cast<int>(paraInteiro(emp.EmpCodCidade));
    en.xMun = emp.EmpCidade;
    en.CEP = static_cast<int>(paraInteiro(semCaracteres(emp.EmpCEP, "- ")));
    en.UF = emp.EmpUF;
    en.fone = emp.EmpFone;
    en.email = emp.EmpEmail;

    // Unloading municipality and the documents.
    const std::string comDes = T(r0, "COMUNDES");
    if (comDes.empty()) {
        // The message names the client of the first row.
        ctx.mensagem = "                                     AVISO \r\r Código do Município de Descarregamento não "
                       "encontrado! \r Cliente: " +
                       T(r0, "CODIGO_CLI") + " - " + T(r0, "NOME_CLI") + "\r" + " CEP: " + T(r0, "CEP_CLI");
        throw EAbortaMontagem();
    }
    // All documents go under this one unloading municipality.
    doc.infDoc.infMunDescarga.emplace_back();
    auto& md = doc.infDoc.infMunDescarga.back();
    md.cMunDescarga = static_cast<int>(paraInteiro(comDes));
    md.xMunDescarga = nomeMunicipio(comDes);
    std::string chaveAnterior;
    std::vector<TinfUnidTranspCollectionItem>* unidades = nullptr;
    const auto& documentos = ctx.documentos;
    for (size_t i = 0; i < documentos.size(); ++i) {
        const db::Row& r = documentos[i];
        const std::string chave = T(r, "chave");
        const long long tipo = N(r, "tipo_doc");
        // Rows come ordered by document and then vehicle, so consecutive rows sharing a key make
        // one document entry, and each row adds a transport unit to it. E.g. one NF with two
        // vehicles gives one infNFe with two units.
        if (i == 0 || chave != chaveAnterior) {
            const bool contig = T(r, "contig") == "S";
            if (tipo == 1 || tipo == 5) {
                TinfNFeCollectionItem n;
                n.chNFe = chave;
                if (contig) {
                    std::string cc = T(r, "CHAVECONT");
                    // The NF contingency code is left-padded with zeros to 36 characters; the
                    // CT-e's code below is taken untrimmed, as stored.
                    if (cc.size() < 36) cc.insert(0, 36 - cc.size(), '0');
                    n.SegCodBarra = cc;
                }
                md.infNFe.push_back(n);
                unidades = &md.infNFe.back().infUnidTransp;
            } else if (tipo == 2) {
                TinfCTeCollectionItem ct;
                ct.chCTe = chave;
                if (contig) {
                    const db::Value* v = r.find("CHAVECONT");
                    ct.SegCodBarra = v ? v->asText() : std::string();
                }
                md.infCTe.push_back(ct);
                unidades = &md.infCTe.back().infUnidTransp;
            } else {
                // Rows of other types are skipped until the key changes.
                unidades = nullptr;
            }
            chaveAnterior = chave;
        }
        if (!unidades) continue;
        TinfUnidTranspCollectionItem u;
        long long tu = N(r, "TP_UN_TRA");
        // TP_UN_TRA 1 to 7 map to enum values 0 to 6; anything else becomes utRodoTracao. The
        // query already turns a blank TP_UN_TRA into '1'.
        u.tpUnidTransp = (tu >= 1 && tu <= 7) ? static_cast<TUnidTransp>(tu - 1) : TUnidTransp::utRodoTracao;
        u.idUnidTransp = idUnidade(T(r, "PLACA_TRA"));
        unidades->push_back(u);
    }
    // The model holds the documents now; their rows would only add to the peak of signing.
    std::vector<db::Row>().swap(ctx.documentos);
    // The last row, the last document's whole row, supplies insurance, totals and texts.
    const db::Row* atual = &rows.back();

    // Insurance.
    preencherSeguro(ctx, doc, *atual, cod, ser);

    // Totals and texts.
    doc.tot.qCTe = static_cast<int>(N(*atual, "qCTe"));
    doc.tot.qCT = static_cast<int>(N(*atual, "qCT"));
    doc.tot.qNFe = static_cast<int>(N(*atual, "qNFe"));
    doc.tot.qNF = static_cast<int>(N(*atual, "qNF"));
    doc.tot.vCarga = D(*atual, "vCarga");
    // Only "1" means kilograms; every other value means tonnes.
    doc.tot.cUnid = T(*atual, "cUnid") == "1" ? TUnidMed::uKG : TUnidMed::uTON;
    doc.tot.qCarga = D(*atual, "qCarga");
    {
        const db::Value* a = atual->find("infAdic");
        const db::Value* f = atual->find("infCpl");
        doc.infAdic.infCpl = a ? a->asText() : std::string();
        doc.infAdic.infAdFisco = f ? f->asText() : std::string();
    }
    const auto& respTec = motor.Configuracoes.RespTec;
    doc.infRespTec.CNPJ = respTec.CNPJ;
    doc.infRespTec.xContato = respTec.xContato;
    doc.infRespTec.email = respTec.email;
    doc.infRespTec.fone = respTec.fone;

    // Seals: read on their own, each number once (joined to the documents
    // they would repeat once per document row and multiply the transport units).
    atual = &rows.front();
    // Seals are selected by code only, in CODIGO order. From here on, the road data and the
    // authorised readers use the last row only if some non-blank seal was read, and the first row
    // otherwise.
    for (const auto& l : c.query(" SELECT NLACRE FROM MDFELAC WHERE CODIGO_MD = ? ORDER BY CODIGO", {cod})) {
        std::string n = T(l, "NLACRE");
        if (n.empty()) continue;
        bool repetido = false;
        for (const auto& x : doc.lacres) repetido = repetido || x.nLacre == n;
        if (!repetido) doc.lacres.push_back({n});
        atual = &rows.back();
    }

    // Modal 1 is road; every other value goes to preencherOutrosModais.
    if (modal == 1) preencherRodoviario(ctx, doc, *atual, cod, ser);
    else preencherOutrosModais(ctx, doc, modal, cod, ser);

    // The readers' type comes from the row in use, so tipo_doc 5 adds none.
    preencherAutXML(ctx, doc, N(*atual, "tipo_doc"), codigo, serie);
    if (modal == 1) preencherPagamento(ctx, doc, cod, ser);
}

}  // namespace nordel::assembly
