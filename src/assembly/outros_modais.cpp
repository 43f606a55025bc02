// Air, waterway and rail groups. The suite has no columns for them, so they
// come from tables of their own, read only when the company has them: a suite
// without these tables assembles exactly as before (the group stays empty).
#include <optional>

#include "assembly/montagem_interna.h"
#include "document/mdfe_model.h"
#include "platform/errors.h"

namespace nordel::assembly::detalhe {

using namespace document;

namespace {

// A date field: null or blank is "not set"; text that is not a date raises.
std::optional<db::Date> data(const db::Row& r, std::string_view campo) {
    const db::Value* v = r.find(campo);
    if (!v || v->isNull()) return std::nullopt;
    std::optional<db::Date> d = v->asDate();
    if (d && !d->empty()) return d;
    const std::string t = trim(v->asText());
    if (t.empty()) return std::nullopt;
    d = db::Date::parse(t);
    if (!d || !d->valid()) throw ENordelDFeException("'" + t + "' não é uma data válida");
    return d->empty() ? std::nullopt : d;
}

// "hh:mm:ss" or "hh:mm"; blank is midnight.
void hora(const std::string& texto, DateTime& dh) {
    if (texto.empty()) return;
    int h, m, s;
    if (!lerHora(texto, h, m, s))
        throw ENordelDFeException("'" + texto + "' não é uma hora válida");
    dh.hour = h;
    dh.minute = m;
    dh.second = s;
}

const char* const kFiltro = " WHERE CODIGO_MD = ? AND SERIE_MD = ?";

void preencherAereo(db::Connection& c, TMDFe& doc, const db::Params& chave) {
    if (!tabelaExiste(c, "MDFEAER")) return;
    auto r = c.queryOne(std::string(" SELECT * FROM MDFEAER") + kFiltro, chave);
    if (!r) return;
    Taereo& a = doc.aereo;
    a.nac = T(*r, "NAC");
    a.matr = T(*r, "MATR");
    a.nVoo = T(*r, "NVOO");
    a.cAerEmb = T(*r, "CAEREMB");
    a.cAerDes = T(*r, "CAERDES");
    if (auto d = data(*r, "DVOO")) a.dVoo = DateTime::date(d->year, d->month, d->day);
}

void preencherAquaviario(db::Connection& c, TMDFe& doc, const db::Params& chave) {
    if (!tabelaExiste(c, "MDFEAQUA")) return;
    auto r = c.queryOne(std::string(" SELECT * FROM MDFEAQUA") + kFiltro, chave);
    if (!r) return;
    Taquav& a = doc.aquav;
    a.irin = T(*r, "IRIN");
    a.tpEmb = T(*r, "TPEMB");
    a.cEmbar = T(*r, "CEMBAR");
    a.xEmbar = T(*r, "XEMBAR");
    a.nViagem = T(*r, "NVIAG");
    a.cPrtEmb = T(*r, "CPRTEMB");
    a.cPrtDest = T(*r, "CPRTDEST");
    a.prtTrans = T(*r, "PRTTRANS");
    a.MMSI = T(*r, "MMSI");  // optional column
    // The writer always carries the navigation type; blank is inland navigation.
    const std::string nav = T(*r, "TPNAV");
    if (!nav.empty() && !fromCode(nav, a.tpNav))
        throw ENordelDFeException("'" + nav + "' não é um tipo de navegação válido");
}

void preencherFerroviario(db::Connection& c, TMDFe& doc, const db::Params& chave) {
    Tferrov& f = doc.ferrov;
    if (tabelaExiste(c, "MDFEFERR")) {
        if (auto r = c.queryOne(std::string(" SELECT * FROM MDFEFERR") + kFiltro, chave)) {
            f.xPref = T(*r, "XPREF");
            // The release time means nothing without its day.
            if (auto d = data(*r, "DTTREM")) {
                f.dhTrem = DateTime::date(d->year, d->month, d->day);
                hora(T(*r, "HSTREM"), f.dhTrem);
            }
            f.xOri = T(*r, "XORI");
            f.xDest = T(*r, "XDEST");
            f.qVag = static_cast<int>(N(*r, "QVAG"));
        }
    }
    if (tabelaExiste(c, "MDFEVAG")) {
        for (const auto& r : c.query(std::string(" SELECT * FROM MDFEVAG") + kFiltro + " ORDER BY NSEQ", chave)) {
            TvagCollectionItem v;
            v.pesoBC = D(r, "PESOBC");
            v.pesoR = D(r, "PESOR");
            v.tpVag = T(r, "TPVAG");
            v.serie = T(r, "SERIE");
            v.nVag = static_cast<int>(N(r, "NVAG"));
            v.nSeq = static_cast<int>(N(r, "NSEQ"));
            v.TU = D(r, "TU");
            f.vag.push_back(v);
        }
    }
    // A blank count means every wagon listed is loaded.
    if (f.qVag == 0) f.qVag = static_cast<int>(f.vag.size());
}

}  // namespace

void preencherOutrosModais(ContextoMontagem& ctx, TMDFe& doc, long long modal, const db::Value& cod,
                           const db::Value& ser) {
    auto& c = ctx.ds.connection();
    const db::Params chave{cod, ser};
    if (modal == 2) preencherAereo(c, doc, chave);
    else if (modal == 3) preencherAquaviario(c, doc, chave);
    else if (modal == 4) preencherFerroviario(c, doc, chave);
}

}  // namespace nordel::assembly::detalhe
