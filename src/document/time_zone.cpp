/*
 * Builds the zone suffix that layout date-times carry and shifts date-times between offsets. The
 * suffix comes from one of three modes held in the process-wide TTimeZoneConf: the system offset
 * (from localtime_r, or from a source that can be replaced), a manually entered text that is
 * checked before it is kept, or a per-state table with the Brazilian daylight-saving rule. Date
 * arithmetic runs on a day ordinal from diasCivis, where 1970-01-01 is day 0. That lets MudarFuso
 * cross midnight and month ends, and lets HorarioDeVerao compare dates by plain subtraction.
 */
#include "document/time_zone.h"

#include <ctime>
#include <cstdio>

#include "platform/errors.h"

namespace nordel::document {

namespace {

// A function-local static, so every caller shares one replaceable source; while it is empty,
// DeslocamentoSistema falls back to the machine's zone.
std::function<int()>& fonteDeslocamento() {
    static std::function<int()> f;
    return f;
}

// tm_gmtoff is in seconds east of UTC, so a machine at UTC-3 gives -10800 / 60 = -180.
int deslocamentoDoSistema() {
    std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

// Days since 0000-03-01 style ordinal, enough to compare and step dates.
long diasCivis(int y, int m, int d) {
    // January and February count as months 13 and 14 of the previous year, which puts the leap day
    // at the end of the counted year. Trace for 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}
// Day 0 (1970-01-01) was a Thursday: (0 + 11) % 7 = 4.
int diaDaSemana(long dias) { return static_cast<int>((dias % 7 + 11) % 7); }  // 0 = Sunday

// n-th Sunday (1-based) of a month, as a day ordinal.
long enesimoDomingo(int ano, int mes, int n) {
    long primeiro = diasCivis(ano, mes, 1);
    int dow = diaDaSemana(primeiro);
    // Steps forward to the first Sunday on or after day 1. February 2012 starts on a Wednesday
    // (dow 3), so its first Sunday is the 5th and its third Sunday the 19th.
    long domingo = primeiro + (dow == 0 ? 0 : 7 - dow);
    return domingo + 7L * (n - 1);
}

bool ufComHorarioDeVerao(std::string_view uf) {
    static const char* const ufs[] = {"MT", "MS", "GO", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "DF"};
    for (auto u : ufs)
        if (uf == u) return true;
    return false;
}

}  // namespace

// Passing an empty function makes later calls read the system zone again.
void DefinirFonteDeslocamentoSistema(std::function<int()> minutosLesteUTC) {
    fonteDeslocamento() = std::move(minutosLesteUTC);
}

std::string FormatarDeslocamento(int minutos) {
    char sinal = minutos < 0 ? '-' : '+';
    int m = minutos < 0 ? -minutos : minutos;
    char buf[16];
    // Hours are cut to two digits (mod 100) so the text fits the buffer; -180 minutes gives
    // "-03:00".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sinal, (m / 60) % 100, m % 60);
    return buf;
}

std::string DeslocamentoSistema() {
    auto& f = fonteDeslocamento();
    return FormatarDeslocamento(f ? f() : deslocamentoDoSistema());
}

TTimeZoneConf& TimeZoneConf() {
    static TTimeZoneConf conf;
    return conf;
}

void TTimeZoneConf::setModoDeteccao(TTimeZoneModoDeteccao modo) {
    modo_ = modo;
    if (modo == TTimeZoneModoDeteccao::tzManual) {
        // An already entered text is kept when switching back to manual; only an empty one is
        // filled with the current system offset.
        if (str_.empty()) str_ = DeslocamentoSistema();
    } else {
        str_.clear();
    }
}

void TTimeZoneConf::setTimeZoneStr(std::string_view text) {
    // Outside manual mode the text is ignored without error.
    if (modo_ != TTimeZoneModoDeteccao::tzManual) return;
    if (text.empty()) { str_ = DeslocamentoSistema(); return; }
    if (text.size() != 6) throw ENordelDFeException("Tamanho de TimeZone deve ser 6. Ex: -03:00");
    if (text[0] != '+' && text[0] != '-')
        throw ENordelDFeException("Primeiro caractere deve ser \"+,-\". Ex: -03:00");
    if (text[3] != ':') throw ENordelDFeException("Quarto caractere deve ser \":\". Ex: -03:00");
    auto doisDigitos = [](char a, char b, int& v) {
        if (a < '0' || a > '9' || b < '0' || b > '9') return false;
        v = (a - '0') * 10 + (b - '0');
        return true;
    };
    int hora = 0, minuto = 0;
    // The sign is applied before the range check, so "-12:00" fails while "+14:00" passes.
    if (!doisDigitos(text[1], text[2], hora) || (text[0] == '-' ? -hora : hora) < -11 ||
        (text[0] == '-' ? -hora : hora) > 14)
        throw ENordelDFeException("Hora deve estar entre -11 a +14. Ex: -03:00");
    if (!doisDigitos(text[4], text[5], minuto) || minuto > 59)
        throw ENordelDFeException("Minuto deve estar entre 0 a 59. Ex: -03:00");
    str_ = std::string(text);
}

std::string DataHoraComFuso(const DateTime& d, std::string_view uf) {
    if (d.isZero()) return "";
    char b[80];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return b + SufixoFusoHorario(uf, d);
}

std::string FusoDoEstado(std::string_view uf) {
    if (uf == "AC") return "-05:00";
    if (uf == "AM" || uf == "RR" || uf == "RO" || uf == "MT" || uf == "MS") return "-04:00";
    return "-03:00";
}

std::optional<int> DeslocamentoDoTexto(std::string_view t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    // Nineteen characters hold the bare "yyyy-mm-ddThh:nn:ss". A trailing Z means UTC, while a
    // numeric offset needs all 25 characters; "2019-05-10T10:00:00-03:00" yields -180.
    if (t.size() < 19) return std::nullopt;
    if (t.back() == 'Z') return 0;
    if (t.size() < 25) return std::nullopt;
    std::string_view f = t.substr(t.size() - 6);
    if ((f[0] != '+' && f[0] != '-') || f[3] != ':') return std::nullopt;
    for (size_t i : {1, 2, 4, 5})
        if (f[i] < '0' || f[i] > '9') return std::nullopt;
    int m = ((f[1] - '0') * 10 + (f[2] - '0')) * 60 + (f[4] - '0') * 10 + (f[5] - '0');
    return f[0] == '-' ? -m : m;
}

DateTime MudarFuso(const DateTime& d, int de, int para) {
    // Adds (para - de) minutes to the instant counted in seconds. For example, 2019-12-31T22:00:00
    // moved from -180 to 0 gains 10800 s and becomes 2020-01-01T01:00:00.
    if (d.isZero() || de == para) return d;
    long long s = (static_cast<long long>(diasCivis(d.year, d.month, d.day)) * 86400 + d.hour * 3600 + d.minute * 60 +
                   d.second) + static_cast<long long>(para - de) * 60;
    // Floor division, so a negative total still lands on the previous day with a non-negative
    // remainder.
    long long dias = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    long long resto = s - dias * 86400;
    // Back from the day ordinal to the civil date.
    long z = static_cast<long>(dias) + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int ano = static_cast<int>(yoe + era * 400 + (mes <= 2));
    return DateTime::at(ano, mes, dia, static_cast<int>(resto / 3600), static_cast<int>(resto % 3600 / 60),
                        static_cast<int>(resto % 60));
}

DateTime DomingoDePascoa(int y) {
    // Closed-form Easter Sunday. For 2019, a = 29 and b = 1, so a + b = 30 gives April 30 - 9 =
    // 21.
    int a = (19 * (y % 19) + 24) % 30;
    int b = (2 * (y % 4) + 4 * (y % 7) + 6 * a + 5) % 7;
    if (a + b >= 10) return DateTime::date(y, 4, a + b - 9);
    return DateTime::date(y, 3, 22 + a + b);
}

bool HorarioDeVerao(std::string_view uf, const DateTime& dh) {
    if (!ufComHorarioDeVerao(uf) || dh.dateIsZero()) return false;
    if (dh.year < 1900 || dh.year > 9999 || dh.month < 1 || dh.month > 12 || dh.day < 1 || dh.day > 31) return false;
    // October to December belong to the season that ends in February of the next year.
    int y = dh.year + (dh.month > 9 ? 1 : 0);
    // No season ends in 2020 or later, so those dates never carry daylight saving.
    if (y >= 2020) return false;
    // Start of the season that ends in y.
    int x = y - 1;
    bool semLimiteInferior = x > 2018;
    long inicio = 0;
    // Seasons began on the third Sunday of October, except the one starting in 2018, which began
    // on the first Sunday of November. For 2018-11-10 in SP, y is 2019, the start is 2018-11-04
    // and the end is 2019-02-17, so the date is inside.
    if (x < 2018) inicio = enesimoDomingo(x, 10, 3);
    else if (x == 2018) inicio = enesimoDomingo(x, 11, 1);
    // End: third Sunday of February, a week later on carnival Sunday.
    long fim = enesimoDomingo(y, 2, 3);
    DateTime pascoa = DomingoDePascoa(y);
    long carnaval = diasCivis(pascoa.year, pascoa.month, pascoa.day) - 49;
    // Carnival Sunday is 49 days before Easter. In 2012 it falls on February 19, the same day as
    // the third Sunday, so the end moves to the 26th.
    if (fim == carnaval) fim += 7;
    long dia = diasCivis(dh.year, dh.month, dh.day);
    return (semLimiteInferior || dia >= inicio) && dia < fim;
}

std::string SufixoFusoHorario(std::string_view ufIn, const DateTime& dh) {
    const auto& conf = TimeZoneConf();
    // System and manual modes ignore the state and the date; only PCN mode reads them.
    switch (conf.ModoDeteccao()) {
        case TTimeZoneModoDeteccao::tzSistema: return DeslocamentoSistema();
        case TTimeZoneModoDeteccao::tzManual:
            return conf.TimeZoneStr().empty() ? DeslocamentoSistema() : conf.TimeZoneStr();
        case TTimeZoneModoDeteccao::tzPCN: break;
    }
    std::string uf(ufIn);
    // The codes 90 and 91, and an empty state, fall back to DF.
    if (uf.empty() || uf == "90" || uf == "91") uf = "DF";
    bool verao = HorarioDeVerao(uf, dh);
    if (uf == "AC") return "-05:00";
    // Only states in the saving list change: MT and MS go to -03:00, and the listed -03:00 states
    // go to -02:00. AC and the unlisted states keep a fixed offset.
    if (uf == "AM" || uf == "RR" || uf == "RO" || uf == "MT" || uf == "MS") return verao ? "-03:00" : "-04:00";
    return verao ? "-02:00" : "-03:00";
}

}  // namespace nordel::document
