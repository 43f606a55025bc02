#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nordel::log {

// Points in time are day counts with fractions (0 = 1899-12-30 00:00, local
// time), the unit the log's thresholds are written in.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
};

class SystemClock : public Clock {
public:
    double now() override;
};

// A clock that moves only when told to (tests).
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 46000.5) : t_(start) {}
    double now() override { return t_; }
    void set(double t) { t_ = t; }
    void advanceMs(double ms) { t_ += ms / 86400000.0; }

private:
    double t_;
};

constexpr double kMsPerDay = 86400000.0;

// "hh:mm:ss:zzz" (withHours) or "ss:zzz" of the time-of-day part of a value,
// rounded to the millisecond; durations of a day or more wrap.
std::string formatTime(double value, bool withHours = true);

// Keeps only 0-9, A-Z, a-z, Ç and ç, in their order.
std::string ApenasNumerosNaString(std::string_view pStr);

// Argument 3 trimmed and left-padded with "0" to 9 characters, "-", argument 4.
std::string parametroNota(std::string_view arg3, std::string_view arg4);

// The timing log of one run: each notable step records how long it took since
// the previous one and since the start of the section; every recorded line is
// appended at once to <company>/MDFe/logTempo/<code>-<series>.txt (CP1252,
// CR LF). Writing never fails the run.
class TimingLog {
public:
    explicit TimingLog(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());

    // The data module's creation: log folder and file from the arguments
    // (1 = company folder, 3 = code, 4 = series, 5 = user), LOGTEMPO from the
    // suite's Tolvia.ini, then the section "Log Tempo" with its first lines.
    void create(std::string_view arg1, std::string_view arg3, std::string_view arg4, std::string_view arg5);

    // Records one step; "*FIM*" or an empty label ends the section instead.
    void AdicionaTempoLog(std::string_view mensagem);
    // Ends the section as an empty label does, when steps were recorded since
    // it last ended: the end of every run closes what its action left open.
    void closeOpenSection();
    // Starts a new section named sMsg.
    void ZeraTempoLogGeral(std::string_view sMsg);

    // Shown the section summary when LOGTEMPO is "S" (the program sets it to
    // its message box).
    void setSummaryHandler(std::function<void(const std::string&)> h) { summary_ = std::move(h); }
    void setExibeLog(bool v) { vgbExibeLog = v; }
    // Local path of the log file; empty means lines are kept in memory only.
    void setLogFile(std::string path) { logFile_ = std::move(path); }
    const std::string& logFile() const { return logFile_; }

    Clock& clock() { return *clock_; }

    bool vgbExibeLog = false;
    std::string sMsgLogTempoGeral;
    std::string ParametroNota;
    std::string sDirLogTempo;
    std::string vgbUsuario;
    double SomaTempos = 0;
    double horainicioGeral = 0;
    double horainicioGeralDprIni = 0;
    double ntempoantGeral = 0;
    double TempoTotal = 0;

private:
    void appendToFile(const std::string& utf8Line);
    void endSection();

    std::shared_ptr<Clock> clock_;
    std::function<void(const std::string&)> summary_;
    std::string logFile_;
    bool stepsSinceEnd_ = false;
};

// The run's timing log (one per process, like the data module that owns it).
TimingLog& tempoLog();

}  // namespace nordel::log
