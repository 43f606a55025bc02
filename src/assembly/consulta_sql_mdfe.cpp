/*
 * Reads one manifest, identified by its code and series, from the suite's tables into the
 * context's data sources, and checks what it finds before anything is built. ConsultaSqlMDFe first
 * classifies the manifest's documents by TP_DOC. That class picks the SQL: either the typed-keys
 * query or a UNION ALL of own-document branches, and the text differs between the DBF kind and the
 * other storage kind. The result is one row per document in ctx.documentos and the whole rows of
 * the first and last documents in dsConsultaMDFe. When no row comes back, it leaves a diagnostic
 * in mensagem instead. ValidarVeiculoMDFe reads dsConsultaMDFe, so it needs that query opened
 * first. The key helpers draw a digit code and store it in SIMDFE.CODCHAVE.
 */
#include "assembly/consulta_sql_mdfe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>

#include "assembly/montagem_interna.h"
#include "platform/errors.h"

namespace nordel::assembly {

namespace detalhe {

// Returns a copy with every character found in `tirar` removed, e.g. ("ABC-1234", "- ") gives
// "ABC1234".
std::string semCaracteres(std::string s, std::string_view tirar) {
    s.erase(std::remove_if(s.begin(), s.end(), [&](char c) { return tirar.find(c) != std::string_view::npos; }),
            s.end());
    return s;
}

// A column the row lacks gives an empty string; otherwise the text is trimmed.
std::string T(const db::Row& r, std::string_view campo) {
    const db::Value* v = r.find(campo);
    return v ? trim(v->asText()) : std::string();
}

// Accepts an optional sign followed by digits after trimming; blank text gives 0, and any other
// text throws ENordelDFeException quoting the untrimmed input.
long long paraInteiro(const std::string& texto) {
    std::string t = trim(texto);
    if (t.empty()) return 0;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // At most 18 digits keeps every accepted value below 10^18, inside long long, so std::stoll
    // cannot overflow; a lone "+" or "-" fails here because nothing follows it.
    bool ok = i < t.size() && t.size() - i <= 18;
    for (size_t k = i; ok && k < t.size(); ++k) ok = std::isdigit(static_cast<unsigned char>(t[k])) != 0;
    if (!ok) throw ENordelDFeException("'" + texto + "' não é um valor inteiro válido");
    return std::stoll(t);
}

// Missing or null gives 0. A Decimal is truncated toward zero (2.9 gives 2, -2.9 gives -2). Text
// goes through paraInteiro, so non-numeric text throws rather than reading as 0.
long long N(const db::Row& r, std::string_view campo) {
    const db::Value* v = r.find(campo);
    if (!v || v->isNull()) return 0;
    switch (v->type()) {
        case db::Value::Type::Integer: return v->asInt();
        case db::Value::Type::Decimal: return static_cast<long long>(v->asDouble());
        default: return paraInteiro(v->asText());
    }
}

// Text is parsed with db::Decimal::parse: blank text gives 0 and unparsable text throws. Every
// other type is read through asDouble.
double D(const db::Row& r, std::string_view campo) {
    const db::Value* v = r.find(campo);
    if (!v || v->isNull()) return 0;
    if (v->type() == db::Value::Type::Text) {
        std::string t = trim(v->asText());
        if (t.empty()) return 0;
        auto d = db::Decimal::parse(t);
        if (!d) throw ENordelDFeException("'" + t + "' não é um valor numérico válido");
        return d->toDouble();
    }
    return v->asDouble();
}

// Accepts "hh:mm" or "hh:mm:ss" within range, and seconds stay 0 when absent. A character right
// after the seconds raises n to 4, so "10:20:30x" is refused.
bool lerHora(const std::string& texto, int& h, int& m, int& s) {
    h = m = s = 0;
    char extra = 0;
    const int n = std::sscanf(texto.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra);
    return n >= 2 && n <= 3 && h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59;
}

// The DBF kind binds the code as nine-character padded text ("42" gives "000000042"); the other
// kind binds an integer, so there a non-numeric code throws.
db::Value codigoParam(const ContextoMontagem& ctx, const std::string& codigo) {
    if (ctx.dbf()) return db::Value(CodigoMDFe9(codigo));
    return db::Value(paraInteiro(codigo));
}

const char* tabelaCEP(const ContextoMontagem& ctx) { return ctx.dbf() ? "\\SICEP" : "SICEP"; }

// Gives the first five characters of the column, with comma syntax for DBF and FROM/FOR otherwise.
// It is used to match a CEP's prefix against COCEP.
std::string cinco(const ContextoMontagem& ctx, const std::string& coluna) {
    return ctx.dbf() ? "substring(" + coluna + ",1,5)" : "substring(" + coluna + " from 1 for 5)";
}

std::string primeiro(const ContextoMontagem& ctx, const std::string& coluna) {
    return ctx.dbf() ? "substring(" + coluna + ",1,1)" : "substring(" + coluna + " from 1 for 1)";
}

// In the DBF kind the document code gets a '000' prefix before it is compared with the register
// table's code; the other kind compares the code as it is.
std::string registro(const ContextoMontagem& ctx, const std::string& doc) {
    return ctx.dbf() ? "('000' || " + doc + ")" : doc;
}

// Builds one branch per kind of own document, each made of joins, a filter and columns. The NF
// branch (TP_DOC 1) is always present; the CT-e branch (TP_DOC 2) is left out only when
// DADOSSIS.CFG_CTE is "n" or "N". A missing DADOSSIS row keeps both branches.
std::vector<RamoDocumentos> documentosProprios(ContextoMontagem& ctx) {
    auto& c = ctx.ds.connection();
    std::string cfgCTe;
    if (auto r = c.queryOne("SELECT CFG_CTE FROM DADOSSIS")) cfgCTe = T(*r, "CFG_CTE");
    std::vector<RamoDocumentos> ramos;
    // Both branches end with the same six aliased columns in the same order, which the UNION ALL
    // of the callers needs. The key is the document's own key when it is not blank, otherwise the
    // register's key.
    ramos.push_back({" INNER JOIN SINF s ON s.CODIGO_NF = d.COD_DOC AND s.SERIE_NF = d.SERIE_DOC AND d.TP_DOC = 1"
                     " INNER JOIN SIESTTRA t ON t.CODIGO_TRA = s.CODTRANS"
                     " LEFT JOIN SINFEREG r ON r.CODIGO_NF = " + registro(ctx, "s.CODIGO_NF"),
                     " AND " + primeiro(ctx, "s.CODFISCAL") + " IN ('5','6','7') AND COALESCE(s.NF_CAN, '') <> 'S'"
                     " AND s.SITUAC IN ('A','X')",
                     " s.DESTINATA, COALESCE(NULLIF(TRIM(s.CH_NFE), ''), r.CHAVE) chave, s.NF_CONTIG contig,"
                     " s.CH_NFE_CON CHAVECONT, 1 tipo_doc, s.CODTRANS codtrans"});
    if (platform::upperAscii(cfgCTe) != "N")
        ramos.push_back({" INNER JOIN SICRTC s ON s.CODIGO_CRT = d.COD_DOC AND s.SERIE_CRT = d.SERIE_DOC AND d.TP_DOC = 2"
                         " LEFT JOIN SICTEREG r ON r.CODIGO_CTE = " + registro(ctx, "s.CODIGO_CRT"),
                         " AND COALESCE(s.CRTC_CAN, '') <> 'S' AND s.SITUAC_CTE IN ('A','X')",
                         " s.DESTINATA, COALESCE(NULLIF(TRIM(s.CH_CTE), ''), r.CHAVE) chave, s.CTE_CONTIG contig,"
                         " s.CH_CTE_CON CHAVECONT, 2 tipo_doc, s.CODTRANS codtrans"});
    return ramos;
}

// Any failure while opening the table counts as "does not exist", as does an empty column list.
bool tabelaExiste(db::Connection& c, const std::string& tabela) { return !colunas(c, tabela).empty(); }

std::vector<std::string> colunas(db::Connection& c, const std::string& tabela) {
    try {
        // WHERE 1 = 0 fetches only the column list, never data. Errors give an empty list instead
        // of propagating.
        return c.open("SELECT * FROM " + tabela + " WHERE 1 = 0")->columns();
    } catch (const std::exception&) {
        return {};
    }
}

bool temColuna(const std::vector<std::string>& colunas, const std::string& coluna) {
    for (const auto& n : colunas)
        if (db::sameName(n, coluna)) return true;
    return false;
}

}  // namespace detalhe

using namespace detalhe;

// Left-pads the trimmed code with zeros to nine characters; longer codes are returned unchanged.
std::string CodigoMDFe9(const std::string& codigo) {
    std::string t = trim(codigo);
    if (t.size() < 9) t.insert(0, 9 - t.size(), '0');
    return t;
}

namespace {

// Columns every variant of the manifest query carries. The vehicle's type,
// licence state and owner type come with every variant so that the two
// kinds and every document class read the same vehicle.
const char* const kColunasManifesto =
    " m.CODIGO_MD, m.SERIE, m.CODCHAVE, m.DV, m.VERSAO, m.COD_EMIT, m.qMDFe, m.SEG_AVERB,"
    " m.TP_EMIT, m.MODAL, m.DT_EMI, m.HS_EMI, m.FORMA_EMI, m.UF_INI, m.UF_FIM,"
    " m.qCTe, m.qCT, m.qNFe, m.qNF, m.vCarga, m.cUnid, m.qCarga, m.infAdic, m.infCpl,"
    " m.UF_PERCUS, m.COMUNCAR, m.COMUNDES, m.C_TPCAR, m.C_XPROD, m.C_CEAN, m.C_NCM,"
    " m.C_LCAR_CEP, m.C_LCAR_LAT, m.C_LCAR_LOG, m.C_LDES_CEP, m.C_LDES_LAT, m.C_LDES_LOG,"
    " tr.CODIGO_TRA, tr.PLACA_TRA, COALESCE(NULLIF(TRIM(tr.TP_UN_TRA), ''), '1') TP_UN_TRA,"
    " tr.TARA_VEI, tr.CAPKG_VEI, tr.CAPM3_VEI, tr.TP_RODADO, tr.TP_CARROC, tr.CGC_TRA, tr.INSC_TRA,"
    " tr.RNTRC_TRA, tr.NOME_TRA, tr.ESTADO_TRA, tr.TIPO_TRA, tr.PLAUF_TRA, tr.TIPO_PRO,"
    " c.CODIGO_CLI, c.NOME_CLI, c.CEP_CLI,";

// The vehicle of a document: codes compared as numbers ("001" = "1"). In the
// DBF kind the code is also offered as the suite pads it, bare and as typed,
// so that the tag on CODIGO_TRA finds the vehicle instead of a scan.
std::string veiculoDoDocumento(const ContextoMontagem& ctx) {
    // Both sides are cast to integer, so "001" matches "1"; blank codes become NULL and match
    // nothing.
    const std::string comoNumero =
        "CAST(NULLIF(TRIM(tr.CODIGO_TRA), '') AS INTEGER) = CAST(NULLIF(TRIM(d.TRANSP_NFE), '') AS INTEGER)";
    if (!ctx.dbf()) return " LEFT JOIN SIESTTRA tr ON " + comoNumero;
    // The DBF kind also offers three text forms in the IN list, e.g. TRANSP_NFE "7" gives '00007',
    // '7' and '7'. The numeric comparison still has to hold as well.
    return " LEFT JOIN SIESTTRA tr ON tr.CODIGO_TRA IN (printf('%05d', CAST(TRIM(d.TRANSP_NFE) AS INTEGER)),"
           " CAST(CAST(TRIM(d.TRANSP_NFE) AS INTEGER) AS TEXT), TRIM(d.TRANSP_NFE)) AND " +
           comoNumero;
}

// What the per-document query reads besides each branch's own columns: the
// vehicle's code (part of the order), plate and unit type.
const char* const kColunasDocumento =
    " tr.CODIGO_TRA, tr.PLACA_TRA, COALESCE(NULLIF(TRIM(tr.TP_UN_TRA), ''), '1') TP_UN_TRA,";

// `colunas`: kColunasManifesto for whole rows, kColunasDocumento for the
// per-document query. `umDocumento`: only the document of the last three parameters.
std::string consultaChavesDigitadas(const ContextoMontagem& ctx, int tipoDoc, const char* colunas, bool umDocumento) {
    // The key comes from MDFEDOC.CHAVE_NFE, with no contingency. tipo_doc is the constant passed
    // in, so later code treats these rows as NF (5) or CT-e (2) keys. The vehicle and client joins
    // are LEFT joins, so a document stays even without them.
    return std::string("SELECT") + colunas +
           " d.COD_DOC, d.SERIE_DOC, d.TP_DOC, d.CHAVE_NFE chave, 'N' contig, '' CHAVECONT, " + std::to_string(tipoDoc) +
           " tipo_doc"
           " FROM SIMDFE m"
           " INNER JOIN MDFEDOC d ON m.CODIGO_MD = d.CODIGO_MD AND m.SERIE = d.SERIE_MD" +
           veiculoDoDocumento(ctx) +
           " LEFT JOIN CLIENTES c ON c.CODIGO_CLI = d.DEST_DOC"
           " WHERE m.CODIGO_MD = ? AND m.SERIE = ?" +
           (umDocumento ? " AND d.COD_DOC = ? AND d.SERIE_DOC = ? AND d.TP_DOC = ?" : "") +
           " ORDER BY d.COD_DOC, d.SERIE_DOC, d.TP_DOC, tr.CODIGO_TRA";
}

// One branch per kind of own document, each with the manifest's code and
// series as parameters (and the document's, with `umDocumento`); `ramos` tells how many.
std::string consultaDocumentosProprios(ContextoMontagem& ctx, size_t& ramos, const char* colunas, bool umDocumento) {
    // In the DBF kind the vehicle comes from the document's TRANSP_NFE; in the other kind it comes
    // from the source document's CODTRANS.
    const std::string veiculo =
        ctx.dbf() ? veiculoDoDocumento(ctx) : std::string(" LEFT JOIN SIESTTRA tr ON tr.CODIGO_TRA = s.CODTRANS");
    std::string sql;
    ramos = 0;
    for (const auto& r : documentosProprios(ctx)) {
        // ramos++ yields the old value, so only later branches get UNION ALL. At the end ramos is
        // the branch count (1 or 2), which callers use to repeat their parameters.
        if (ramos++) sql += " UNION ALL ";
        // The placeholders come before r.filtro, so each branch binds code and series (plus the
        // three document values) in that order. The client join is INNER, so a document whose
        // recipient is missing from CLIENTES drops out.
        sql += std::string("SELECT") + colunas + " d.COD_DOC, d.SERIE_DOC, d.TP_DOC," + r.colunas +
               " FROM SIMDFE m INNER JOIN MDFEDOC d ON m.CODIGO_MD = d.CODIGO_MD AND m.SERIE = d.SERIE_MD" + r.juncoes +
               " INNER JOIN CLIENTES c ON c.CODIGO_CLI = s.DESTINATA" + veiculo +
               " WHERE m.CODIGO_MD = ? AND m.SERIE = ?" +
               (umDocumento ? " AND d.COD_DOC = ? AND d.SERIE_DOC = ? AND d.TP_DOC = ?" : "") + r.filtro;
    }
    // The outer SELECT lets one ORDER BY cover the whole union, in the same order as the
    // typed-keys query: by document, then by vehicle code.
    return "SELECT * FROM (" + sql + ") q ORDER BY q.COD_DOC, q.SERIE_DOC, q.TP_DOC, q.CODIGO_TRA";
}

}  // namespace

void ConsultaSqlMDFe(ContextoMontagem& ctx, const std::string& codigo, const std::string& serie) {
    auto& ds = ctx.ds;
    auto& c = ds.connection();
    const db::Value cod = codigoParam(ctx, codigo);
    const db::Value ser(trim(serie));
    // Clears the outputs so that a second call on the same context does not keep the previous
    // manifest's documents or class.
    ctx.TipoDoc.clear();
    ctx.documentos.clear();

    ds["dsCarregamento"].open(std::string(" SELECT DISTINCT D.UF, D.CIDADE, cep.COMUNICIPI FROM DADOSSIS D") +
                              " INNER JOIN " + tabelaCEP(ctx) + " cep ON cep.COCEP = " + cinco(ctx, "D.CEP"));
    // The manifest is code and series: the driver of the same code in another series is not this one's.
    ds["dsMotorista"].open(" SELECT mo.NOME_MOT, mo.CPF FROM SIMOTOR mo INNER JOIN SIMDFE m"
                           " ON m.COD_MOTOR = mo.CODIGO_MOT WHERE m.CODIGO_MD = ? AND m.SERIE = ?",
                           {cod, ser});

    // Classification: the same rule in both kinds, so that a manifest of typed
    // keys (classes 5, 7, 8) is read with the query that carries them.
    std::string classe;
    // Rows come ordered by TP_DOC, so this ends as the largest type present.
    long long ultimo = 0;
    for (const auto& r :
         c.query(" SELECT TP_DOC FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ? ORDER BY TP_DOC", {cod, ser})) {
        long long tp = N(r, "TP_DOC");
        ultimo = tp;
        // The first 1 or 5 sets the class only while none is set; 7 and 8 overwrite it. With
        // ascending order, 8 beats 7 and 7 beats 1 or 5, e.g. types {1,5,7} give "7". TipoDoc is
        // set only for class 8.
        if ((tp == 1 || tp == 5) && classe.empty()) classe = tp == 1 ? "1," : "5,";
        else if (tp == 7) classe = "7";
        else if (tp == 8) {
            classe = "8";
            ctx.TipoDoc = "8";
        }
    }
    // The manifest query in three forms: whole rows (manifest, vehicle,
    // client), whole rows of one document, and the per-document columns.
    auto consulta = [&](const char* colunas, bool umDocumento, size_t& ramos) {
        ramos = 1;
        // Precedence: class 7 means typed keys as type 5, class 8 means typed keys as type 2, and
        // a largest TP_DOC of 5 also means type 5. Anything else reads own documents. E.g. types
        // {1,5} give class "1," but ultimo 5, so the typed-keys query is used.
        if (classe == "7") return consultaChavesDigitadas(ctx, 5, colunas, umDocumento);
        if (classe == "8") return consultaChavesDigitadas(ctx, 2, colunas, umDocumento);
        if (ultimo == 5) return consultaChavesDigitadas(ctx, 5, colunas, umDocumento);
        return consultaDocumentosProprios(ctx, ramos, colunas, umDocumento);
    };
    size_t ramos = 1;
    const std::string porDocumento = consulta(kColunasDocumento, false, ramos);
    db::Params params;
    // Each branch has its own two placeholders, so two branches bind cod, ser, cod, ser.
    for (size_t i = 0; i < ramos; ++i) params.insert(params.end(), {cod, ser});
    ctx.documentos = c.query(porDocumento, params);

    // The whole rows of the first and the last document: what the manifest,
    // its first vehicle and client, and the last document's vehicle give.
    auto linhasDoDocumento = [&](const db::Row& doc) {
        db::Params ps;
        // Five values per branch, taken from the per-document row. The call to consulta below
        // resets ramos from the same class, so the count matches.
        for (size_t i = 0; i < ramos; ++i) ps.insert(ps.end(), {cod, ser, doc["COD_DOC"], doc["SERIE_DOC"], doc["TP_DOC"]});
        return c.query(consulta(kColunasManifesto, true, ramos), ps);
    };
    std::vector<db::Row> inteiras;
    if (!ctx.documentos.empty()) {
        auto primeiras = linhasDoDocumento(ctx.documentos.front());
        // With one document, its rows are reused instead of being queried twice.
        auto ultimas = ctx.documentos.size() > 1 ? linhasDoDocumento(ctx.documentos.back()) : primeiras;
        // dsConsultaMDFe gets the first row of the first document and, when there are several
        // documents, the last row of the last one: one or two rows in all.
        if (!primeiras.empty() && !ultimas.empty()) {
            inteiras.push_back(std::move(primeiras.front()));
            if (ctx.documentos.size() > 1) inteiras.push_back(std::move(ultimas.back()));
        }
    }
    const bool porPartes = !inteiras.empty();
    // Without both rows (no document; a key that cannot be compared) the whole query, as it was.
    const auto& rows = porPartes ? ds["dsConsultaMDFe"].assign(std::move(inteiras))
                                 : ds["dsConsultaMDFe"].open(consulta(kColunasManifesto, false, ramos), params);
    // In the fallback the whole rows also serve as the per-document rows, so GerarMDFe still finds
    // one row per document and vehicle.
    if (!porPartes) ctx.documentos = rows;

    // Only in the DBF kind: emitter type 1 with NF counts, or type 2 with CT-e counts, sets
    // MsgErroSQL without stopping.
    if (ctx.dbf() && !rows.empty()) {
        const auto& r = rows.front();
        long long tp = N(r, "TP_EMIT");
        if ((tp == 1 && N(r, "qNFe") + N(r, "qNF") > 0) || (tp == 2 && N(r, "qCTe") + N(r, "qCT") > 0))
            ctx.MsgErroSQL = kMsgTipoEmitente;
    }

    if (!rows.empty()) {
        // May throw EAbortaMontagem when vehicle data are missing.
        ValidarVeiculoMDFe(ctx);
        return;
    }
    // No manifest of this code and series at all (no row, no documents): the
    // diagnostics of its registers would name a cause it does not have.
    try {
        // Neither a SIMDFE row nor MDFEDOC rows means the manifest does not exist. A database
        // error here skips straight to the next diagnostic.
        if (!c.queryOne(" SELECT CODIGO_MD FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?", {cod, ser}) &&
            !c.queryOne(" SELECT CODIGO_MD FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ?", {cod, ser})) {
            ctx.mensagem = kMsgNenhumMDFe;
            return;
        }
    } catch (const std::exception&) {
    }
    // If some own document of this code reaches a client whose CEP prefix is in the CEP table, the
    // message is "not found"; otherwise it blames the CEP registers. Only the code is bound here,
    // not the series, and an error leaves mensagem as it was.
    try {
        std::string sql;
        db::Params ps;
        for (const auto& r : documentosProprios(ctx)) {
            if (!sql.empty()) sql += " UNION ALL ";
            sql += " SELECT d.COD_DOC FROM MDFEDOC d" + r.juncoes +
                   " INNER JOIN CLIENTES c ON c.CODIGO_CLI = s.DESTINATA"
                   " INNER JOIN " + tabelaCEP(ctx) + " cep ON cep.COCEP = " + cinco(ctx, "c.CEP_CLI") +
                   " WHERE d.CODIGO_MD = ?" + r.filtro;
            ps.push_back(cod);
        }
        ctx.mensagem = c.queryOne(sql, ps) ? kMsgMDFeNaoEncontrado : kMsgCEPCarregamento;
    } catch (const std::exception&) {
    }
}

// Checks the first row of dsConsultaMDFe and collects every missing item before failing. An empty
// plate counts after hyphens and spaces are removed. RNTRC is required only when the vehicle's CGC
// differs from the company's trimmed CNPJ.
void ValidarVeiculoMDFe(ContextoMontagem& ctx) {
    const auto& rows = ctx.ds["dsConsultaMDFe"].rows();
    if (rows.empty()) return;
    const auto& r = rows.front();
    std::string msg;
    if (semCaracteres(T(r, "PLACA_TRA"), "- ").empty())
        msg += " Placa do Veículo no Cadastro de Transportador não informada.\r";
    if (T(r, "RNTRC_TRA").empty() && T(r, "CGC_TRA") != trim(ctx.emp.EmpCNPJ))
        msg += " RNTRC no Cadastro de Transportador não informado.\r";
    if (T(r, "TP_RODADO").empty()) msg += " Tipo de Rodado no Cadastro de Transportador não informado.\r";
    if (T(r, "TP_CARROC").empty()) msg += " Tipo de Carroceria no Cadastro de Transportador não informado.\r";
    if (msg.empty()) return;
    ctx.mensagem += msg;
    // The header is prepended after the items are appended, so any earlier text in mensagem sits
    // between the header and the new items.
    ctx.mensagem = "Erro ao enviar o MDF-e\r\r" + ctx.mensagem;
    throw EAbortaMontagem();
}

// Seeded from the clock, it draws digits 0 to 8 and drops repeats until eight distinct ones are
// collected. Nine values cover eight places, so the loop ends, and exactly one digit is left out.
std::string GeraChaveAleatoria() {
    std::mt19937 gen(static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> d(0, 8);
    std::string s;
    while (s.size() < 8) {
        char c = static_cast<char>('0' + d(gen));
        if (s.find(c) == std::string::npos) s += c;
    }
    return s;
}

// A missing SIMDFE row throws. A stored non-blank CODCHAVE is returned as it is; otherwise a new
// key is drawn and written, and an UPDATE that touches no row throws.
std::string ChaveAleatoriaDoManifesto(ContextoMontagem& ctx, const std::string& codigo, const std::string& serie) {
    auto& c = ctx.ds.connection();
    const db::Value cod = codigoParam(ctx, codigo);
    const db::Value ser(trim(serie));
    auto r = c.queryOne("SELECT CODCHAVE FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?", {cod, ser});
    if (!r) throw db::EDatabaseError("Manifesto " + trim(codigo) + " série " + trim(serie) + " não encontrado na tabela SIMDFE");
    std::string chave = T(*r, "CODCHAVE");
    if (!chave.empty()) return chave;
    chave = GeraChaveAleatoria();
    if (c.exec("UPDATE SIMDFE SET CODCHAVE = ? WHERE CODIGO_MD = ? AND SERIE = ?", {db::Value(chave), cod, ser}) < 1)
        throw db::EDatabaseError("Não foi possível gravar o código da chave na tabela SIMDFE");
    return chave;
}

}  // namespace nordel::assembly
