/*
 * Keeps a timing log of one run. Each named step gets a line with the time since the section
 * start, the clock time and the time since the previous step. Lines go to a per-note text file
 * under the company's MDFe\logTempo folder and are also gathered into a summary. create must come
 * first, since it sets the file, reads the LOGTEMPO switch and opens the first section. An empty
 * message or "*FIM*" closes a section, writes its total and passes the summary to summary_ when
 * the switch is "S". tempoLog() gives the single shared instance.
 */
#include "log/timing_log.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace nordel::log {

using namespace std::chrono;

// Shifts UTC by an offset read once, at the first call, then returns whole days plus the fraction
// of the day, so 06:00 adds 0.25. Microseconds come from the time_point itself because gmtime_r
// drops them. The us < 0 step corrects the negative remainder % gives before the epoch.
double SystemClock::now() {
    auto tp = system_clock::now();
    // The zone of the run's first reading: a run that adopts another zone
    // later (a server on UTC) keeps its durations and marks in one scale.
    static const long offset = [] {
        std::time_t t = std::time(nullptr);
        std::tm l{};
        localtime_r(&t, &l);
        return l.tm_gmtoff;
    }();
    std::time_t secs = system_clock::to_time_t(tp) + offset;
    std::tm lt{};
    gmtime_r(&secs, &lt);
    auto us = duration_cast<microseconds>(tp.time_since_epoch()).count() % 1000000;
    if (us < 0) us += 1000000;
    auto day = sys_days(year_month_day(year(lt.tm_year + 1900), month(static_cast<unsigned>(lt.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(lt.tm_mday))));
    double days = static_cast<double>(day.time_since_epoch().count()) + 25569.0;
    double secOfDay = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + static_cast<double>(us) / 1e6;
    return days + secOfDay / 86400.0;
}

std::string formatTime(double value, bool withHours) {
    // Rounds to milliseconds, drops the sign and wraps at 86400000 ms, so only the time within one
    // day prints. Without hours, 12500 ms prints as "12:500".
    long long ms = std::llabs(std::llround(value * kMsPerDay)) % 86400000LL;
    int h = static_cast<int>(ms / 3600000), m = static_cast<int>(ms / 60000 % 60);
    int s = static_cast<int>(ms / 1000 % 60), z = static_cast<int>(ms % 1000);
    char buf[32];
    if (withHours) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", h, m, s, z);
    else std::snprintf(buf, sizeof buf, "%02d:%03d", s, z);
    return buf;
}

// Keeps ASCII letters and digits plus Ç and ç, copying their UTF-8 bytes as they are. Every other
// character is dropped, so "Açaí-1" gives "Aça1".
std::string ApenasNumerosNaString(std::string_view pStr) {
    std::string r;
    for (size_t i = 0; i < pStr.size();) {
        size_t start = i;
        char32_t c = platform::decodeUtf8(pStr, i);
        bool keep = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                    c == U'Ç' || c == U'ç';
        if (keep) r.append(pStr.substr(start, i - start));
    }
    return r;
}

// Trims only blanks, not tabs, then pads like padCode: arg3 "42" and arg4 "1" give "000000042-1".
std::string parametroNota(std::string_view arg3, std::string_view arg4) {
    size_t b = arg3.find_first_not_of(' ');
    size_t e = arg3.find_last_not_of(' ');
    std::string code = b == std::string_view::npos ? std::string() : std::string(arg3.substr(b, e - b + 1));
    if (code.size() < 9) code.insert(0, 9 - code.size(), '0');
    return code + "-" + std::string(arg4);
}

TimingLog::TimingLog(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void TimingLog::create(std::string_view arg1, std::string_view arg3, std::string_view arg4, std::string_view arg5) {
    // The company's folder must exist; the log folders below it are made as
    // needed, so a company's first run keeps its log too.
    std::string company = platform::toLocalPath(arg1);
    sDirLogTempo = platform::toLocalPath(std::string(arg1) + "\\MDFe\\logTempo");
    // The log folder is made only when the company folder exists. Otherwise appendToFile later
    // fails to open the file and drops each line.
    if (!company.empty() && platform::fileExists(arg1)) platform::ensureDir(sDirLogTempo);
    vgbUsuario = std::string(arg5);
    ParametroNota = parametroNota(arg3, arg4);
    logFile_ = platform::joinPath({sDirLogTempo, ParametroNota + ".txt"});

    platform::IniFile tolvia(platform::findExisting(platform::suiteFolder(platform::dirBase(arg1)) + "Tolvia.ini"));
    // Any value other than exactly "S" turns the summary off; a missing key reads as "N".
    vgbExibeLog = tolvia.readString("GERAL", "LOGTEMPO", "N") == "S";

    ZeraTempoLogGeral("Log Tempo");
    TempoTotal = clock_->now();
    AdicionaTempoLog("Início Create DM");
    AdicionaTempoLog("Fim Create DM");
}

void TimingLog::ZeraTempoLogGeral(std::string_view sMsg) {
    sMsgLogTempoGeral.clear();
    SomaTempos = 0;
    double t = clock_->now();
    horainicioGeral = horainicioGeralDprIni = ntempoantGeral = t;
    AdicionaTempoLog(std::string(sMsg) + "=");
}

void TimingLog::AdicionaTempoLog(std::string_view mensagem) {
    // Test-only: a run ended abruptly at a named step (NORDEL_TESTE_ENCERRAR_EM=<step>),
    // for the tests that a rerun settles whatever such an end leaves behind.
    static const char* encerrarEm = std::getenv("NORDEL_TESTE_ENCERRAR_EM");
    // Matches the variable's value as a prefix of the message. _exit skips buffered output and
    // exit handlers, leaving the state of an abrupt end.
    if (encerrarEm && *encerrarEm && mensagem.substr(0, std::strlen(encerrarEm)) == encerrarEm) ::_exit(99);
    if (mensagem.empty() || mensagem == "*FIM*") {
        endSection();
        return;
    }
    stepsSinceEnd_ = true;
    double d = clock_->now() - ntempoantGeral;
    SomaTempos += d;
    std::string line;
    // A step shorter than 2e-7 day is neither written nor summarized unless its message ends with
    // "=", as a section header does. Its time still goes into SomaTempos.
    if (d > 2e-7 || mensagem.back() == '=') {
        double now = clock_->now();
        line = "(" + formatTime(now - horainicioGeral, false) + " ) " + formatTime(now) + " > " + "(";
        double e = clock_->now() - ntempoantGeral;
        std::string full = formatTime(e);
        // Shorter gaps show a shorter tail of the formatted time. Above 0.001 day the full
        // "hh:mm:ss:zzz" is shown, and above 1e-7 only the last six characters, such as "01:234".
        if (e > 0.001) line += full;
        else if (e > 1e-7) line += full.substr(full.size() - 6);
        else if (e > 4e-8) line += full.substr(full.size() - 3);
        else line += full.substr(full.size() - 8);
        line += std::string(") ") + " - " + std::string(mensagem);
        sMsgLogTempoGeral += "\r" + line;
        // The arrow markers flag slower steps and go only into the summary, never the file.
        if (e > 1e-5) sMsgLogTempoGeral += "<<<<----";
        else if (e > 6e-7) sMsgLogTempoGeral += "<<<----";
        else if (e > 4e-7) sMsgLogTempoGeral += "<<----";
    }
    // Reset after the line is built, so the next step measures from here.
    ntempoantGeral = clock_->now();
    if (!line.empty()) appendToFile(line);
}

void TimingLog::closeOpenSection() {
    // Closes only if a step was logged since the last end, so a second call writes no empty
    // section.
    if (stepsSinceEnd_) endSection();
}

void TimingLog::endSection() {
    stepsSinceEnd_ = false;
    double now = clock_->now();
    double d = now - ntempoantGeral;
    SomaTempos += d;
    std::string fin = "(" + formatTime(now - horainicioGeral, false) + " ) " + formatTime(d) + " > " + "(" +
                      formatTime(d) + ") " + " - " + " Final ----->>>";
    sMsgLogTempoGeral += "\r\r" + fin;

    // Sums that agree to the millisecond print the same, so they count as equal.
    std::string soma;
    // The sum is printed only when it differs from the elapsed time by at least half a
    // millisecond.
    if (std::fabs((now - horainicioGeral) - SomaTempos) * kMsPerDay >= 0.5)
        soma = "\r\r Soma dos Tempos:" + formatTime(SomaTempos);

    std::string summary = sMsgLogTempoGeral + "\r";
    // ZeraTempoLogGeral sets both starts to the same value. The load and start-up lines appear
    // only when one of them has changed afterwards.
    if (horainicioGeral != horainicioGeralDprIni) {
        summary += "\r" + formatTime(horainicioGeral - horainicioGeralDprIni, false) + " - Carregar o Executavel";
        summary += "\r" + formatTime(now - horainicioGeralDprIni, false) + " - Execução das Rotinas de Inicialização";
    }
    TempoTotal = now - horainicioGeral;
    std::string piece = "\r" + formatTime(TempoTotal, false) + " - Tempo Total Execução em segundos " + soma;
    summary += piece;
    // Only the total line is written here, because each step was written when it was logged.
    appendToFile(piece);
    if (vgbExibeLog && summary_) summary_(summary);
    // Cleared so the next section's summary starts empty.
    sMsgLogTempoGeral.clear();
}

// Opens and closes the file for each line, so every line reaches the file at once. Text is
// converted to CP1252 and ends with CRLF. A file that cannot be opened loses the line without
// notice.
void TimingLog::appendToFile(const std::string& utf8Line) {
    if (logFile_.empty()) return;
    std::FILE* f = std::fopen(logFile_.c_str(), "ab");
    if (!f) return;
    std::string bytes = platform::fromUtf8(utf8Line, platform::CodePage::CP1252) + "\r\n";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Function-local static, built on first use: one log per process.
TimingLog& tempoLog() {
    static TimingLog log;
    return log;
}

}  // namespace nordel::log
