/*
 * Tests TimingLog, which times the steps of a run as day fractions read from a Clock.
 * ZeraTempoLogGeral opens a section and AdicionaTempoLog adds timed steps, and an empty label or
 * "*FIM*" ends the section with a total line. Each step becomes a text line kept in
 * sMsgLogTempoGeral, and is also written to the log file in CP1252 when one is set. When display
 * is enabled, the summary goes to the handler when the section ends. create derives the log file
 * name from the launch arguments and reads LOGTEMPO from the suite settings file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "log/timing_log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace nordel::log;

namespace {

// The name combines the process id and the object's address, so each TempDir gets its own folder.
// The destructor removes the folder with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("nordel_log_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be read compares as "", so a missing log file fails equality checks instead
// of throwing.
std::string fileText(const fs::path& p) { return nordel::platform::readFile(p.string()).value_or(""); }

// 2026-12-13 12:00:00.000 as a day count.
constexpr double kNoon = 46369.5;

// The clock is shared with the log, so a test moves time forward with advanceMs between log calls.
struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNoon);
    TimingLog log{clock};
};

}  // namespace

TEST(TimingLog, FormatsKeepTheTimeOfDayToTheMillisecond) {
    // formatTime takes days. 90000 ms is one minute and 30 s, giving "00:01:30:000". Passing false
    // keeps only seconds and milliseconds, "30:000".
    EXPECT_EQ(formatTime(kNoon), "12:00:00:000");
    EXPECT_EQ(formatTime(90000.0 / kMsPerDay), "00:01:30:000");
    EXPECT_EQ(formatTime(90000.0 / kMsPerDay, false), "30:000");
    EXPECT_EQ(formatTime(1.0 + 1.0 / kMsPerDay), "00:00:00:001");  // a day or more wraps
}

// A line reads: elapsed time since the section began, then the time of day, then the step length
// in brackets, then the label. The elapsed column shows only seconds and milliseconds, so 91.041 s
// shows as "31:041". Labels ending in "=" are written even for a 1 ms step.
TEST(TimingLog, LinesThresholdsWidthsAndMarkers) {
    struct Step { double ms; std::string label; std::string line; std::string marker; };
    // Each step follows the previous one after `ms` milliseconds.
    const Step steps[] = {
        {5, "A", "", ""},                                                   // too short: dropped
        {30, "B", "(00:035 ) 12:00:00:035 > (00:030)  - B", ""},            // > 17.28 ms, "ss:zzz"
        {40, "C", "(00:075 ) 12:00:00:075 > (00:040)  - C", "<<----"},      // > 34.56 ms
        {60, "D", "(00:135 ) 12:00:00:135 > (00:060)  - D", "<<<----"},     // > 51.84 ms
        {900, "E", "(01:035 ) 12:00:01:035 > (00:900)  - E", "<<<<----"},   // > 864 ms
        {1, "F=", "(01:036 ) 12:00:01:036 > (0:00:001)  - F=", ""},         // "=" kept; last 8 characters
        {5, "G=", "(01:041 ) 12:00:01:041 > (005)  - G=", ""},              // > 3.456 ms: milliseconds only
        {90000, "H", "(31:041 ) 12:01:31:041 > (00:01:30:000)  - H", "<<<<----"},  // > 86.4 s: whole form
    };
    Fixture f;
    f.log.ZeraTempoLogGeral("Sec");
    // In memory each line is preceded by "\r". The file version below has no leading "\r" and ends
    // in "\r\n" instead.
    std::string expected = "\r(00:000 ) 12:00:00:000 > (0:00:000)  - Sec=";
    for (const auto& s : steps) {
        f.clock->advanceMs(s.ms);
        f.log.AdicionaTempoLog(s.label);
        if (!s.line.empty()) expected += "\r" + s.line + s.marker;
    }
    EXPECT_EQ(f.log.sMsgLogTempoGeral, expected);
    // SomaTempos counts every step, including the dropped 5 ms one: 5+30+40+60+900+1+5+90000 =
    // 91041 ms.
    EXPECT_NEAR(f.log.SomaTempos * kMsPerDay, 91041, 1e-2);
}

// The file holds CP1252 bytes, such as "\xED" for í, while the summary handler gets the text as
// written in source. The total is 20+2+100 = 122 ms, shown as "00:122". The 2 ms "curto" step is
// left out of the lines but counted in the total.
TEST(TimingLog, FileGetsLinesInCp1252AndTheSectionEndPiece) {
    TempDir dir;
    Fixture f;
    fs::path file = dir.path / "000000007-1.txt";
    f.log.setLogFile(file.string());
    std::string shown;
    f.log.setSummaryHandler([&](const std::string& s) { shown = s; });

    f.log.ZeraTempoLogGeral("Log Tempo");
    f.clock->advanceMs(20);
    f.log.AdicionaTempoLog("Início Create DM");
    f.clock->advanceMs(2);
    f.log.AdicionaTempoLog("curto");
    f.clock->advanceMs(100);
    f.log.AdicionaTempoLog("");  // ends the section like "*FIM*"

    EXPECT_EQ(fileText(file),
              "(00:000 ) 12:00:00:000 > (0:00:000)  - Log Tempo=\r\n"
              "(00:020 ) 12:00:00:020 > (00:020)  - In\xED" "cio Create DM\r\n"
              "\r00:122 - Tempo Total Execu\xE7\xE3o em segundos \r\n");
    EXPECT_TRUE(shown.empty()) << "LOGTEMPO is not S: no box";
    // Ending a section empties the in-memory text.
    EXPECT_TRUE(f.log.sMsgLogTempoGeral.empty());
    EXPECT_NEAR(f.log.TempoTotal * kMsPerDay, 122, 1e-3);

    // Appends, never truncates; "*FIM*" ends a section the same way and shows the summary when asked.
    f.log.setExibeLog(true);
    // The clock was not reset, so this section opens at 12:00:00:122.
    f.log.ZeraTempoLogGeral("Imprime DAMDFE");
    f.clock->advanceMs(1000);
    f.log.AdicionaTempoLog("*FIM*");
    EXPECT_EQ(shown,
              "\r(00:000 ) 12:00:00:122 > (0:00:000)  - Imprime DAMDFE="
              "\r\r(01:000 ) 00:00:01:000 > (00:00:01:000)  -  Final ----->>>\r"
              "\r01:000 - Tempo Total Execução em segundos ");
    // The first section's lines are still in the file after the second section.
    EXPECT_NE(fileText(file).find("Log Tempo="), std::string::npos);
}

// The end of a run closes what its action left open, and only that: a
// section already ended gets no second total.
TEST(TimingLog, CloseOpenSectionEndsOnlyAnOpenSection) {
    TempDir dir;
    Fixture f;
    fs::path file = dir.path / "000000004-1.txt";
    f.log.setLogFile(file.string());
    // Each ended section writes one "Tempo Total" line, so counting them counts the sections
    // closed so far.
    auto totais = [&] {
        std::string t = fileText(file);
        size_t n = 0;
        for (size_t p = t.find("Tempo Total"); p != std::string::npos; p = t.find("Tempo Total", p + 1)) ++n;
        return n;
    };
    f.log.ZeraTempoLogGeral("Log Tempo");
    f.clock->advanceMs(30);
    f.log.AdicionaTempoLog("Envio");
    f.log.closeOpenSection();
    EXPECT_EQ(totais(), 1u);
    // No section is open now, so this second call writes nothing.
    f.log.closeOpenSection();
    EXPECT_EQ(totais(), 1u);
    f.log.AdicionaTempoLog("");
    EXPECT_EQ(totais(), 2u) << "an explicit end is never skipped";
    f.clock->advanceMs(1);
    f.log.AdicionaTempoLog("curto");  // not written, yet a step of the section
    // The dropped step above opened a new section, so this close writes a third total.
    f.log.closeOpenSection();
    EXPECT_EQ(totais(), 3u);
}

// A clock that moves 1 ms at every reading, like a real one between the
// readings of one call: the sum of the steps then differs from the total.
class TickingClock : public Clock {
public:
    // Each reading advances 1 ms before returning.
    double now() override { return t_ += 1.0 / kMsPerDay; }

private:
    double t_ = kNoon;
};

// Because every reading is 1 ms later, the total and the sum of the steps drift apart. That is the
// only case in which the "Soma dos Tempos" line is added, and it is absent from the ManualClock
// summary above.
TEST(TimingLog, SumOfTimesShownOnlyWhenItDiffersFromTheTotal) {
    TimingLog log(std::make_shared<TickingClock>());
    std::string shown;
    log.setExibeLog(true);
    log.setSummaryHandler([&](const std::string& s) { shown = s; });
    log.ZeraTempoLogGeral("S");
    log.AdicionaTempoLog("x");
    log.AdicionaTempoLog("*FIM*");
    EXPECT_NE(shown.find("\r\r Soma dos Tempos:00:00:00:"), std::string::npos) << shown;
}

// create trims " 7 ", pads it to nine digits and joins it with the series by "-". The file goes
// under the company's MDFe/logTempo folder and starts with the "Log Tempo=" line. LOGTEMPO=S in
// [GERAL] turns on vgbExibeLog.
TEST(TimingLog, CreationNamesTheFileByCodeAndSeriesAndReadsLogTempo) {
    TempDir dir;
    // Only "Firma01" exists while argument 1 says "FIRMA01", so the folder lookup ignores case.
    // The settings file sits at the drive root because there is no separator before FIRMA.
    fs::create_directories(dir.path / "Firma01");
    std::ofstream(dir.path / "Tolvia.ini") << "[GERAL]\r\nLOGTEMPO=S\r\n";
    nordel::platform::setDriveFolder(dir.path.string());
    Fixture f;
    f.log.create("\\FIRMA01", " 7 ", "1", "USR");
    nordel::platform::setDriveFolder("");

    EXPECT_EQ(f.log.ParametroNota, "000000007-1");
    EXPECT_EQ(f.log.vgbUsuario, "USR");
    EXPECT_TRUE(f.log.vgbExibeLog);
    fs::path file = dir.path / "Firma01" / "MDFe" / "logTempo" / "000000007-1.txt";
    EXPECT_EQ(fileText(file), "(00:000 ) 12:00:00:000 > (0:00:000)  - Log Tempo=\r\n");
}

TEST(TimingLog, MissingCompanyFolderLosesLinesSilently) {
    TempDir dir;
    nordel::platform::setDriveFolder(dir.path.string());
    Fixture f;
    // A missing company folder is not created and does not throw; without settings, display stays
    // off.
    EXPECT_NO_THROW(f.log.create("\\FIRMA09", "7", "1", "USR"));
    nordel::platform::setDriveFolder("");
    EXPECT_FALSE(fs::exists(dir.path / "FIRMA09"));
    EXPECT_FALSE(f.log.vgbExibeLog);
}

TEST(TimingLog, OnlyLettersAndDigitsKept) {
    // Digits and letters are kept, and so are ç and Ç, while ã is dropped, as "Ação" → "Aço"
    // shows.
    EXPECT_EQ(ApenasNumerosNaString("12.345-67/Ação ç!"), "1234567Açoç");
    EXPECT_EQ(ApenasNumerosNaString("Ç-ç"), "Çç");
    // parametroNota pads an empty number to nine zeros and keeps a ten-digit one as given.
    EXPECT_EQ(parametroNota("", "2"), "000000000-2");
    EXPECT_EQ(parametroNota("1234567890", "1"), "1234567890-1");
}

// The settings file beside the FIRMA folder says S and the one at the drive root says N, so
// vgbExibeLog reveals which file was read.
TEST(TimingLog, SuiteSettingsAreFoundBesideTheFirmaFolder) {
    struct Case { std::string arg1; std::string tolviaDir; bool exibe; };
    const Case cases[] = {
        {"\\Tarvo\\FIRMA02", "Tarvo", true},    // up to the separator before FIRMA
        {"\\Tarvo\\\\Firma02", "Tarvo", true},  // doubled separator, any case
        {"\\EMPRESA", "", false},               // no FIRMA: "\Tolvia.ini" at the drive root
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so files from one case cannot affect the next.
        TempDir dir;
        fs::create_directories(dir.path / "Tarvo" / "FIRMA02");
        fs::create_directories(dir.path / "EMPRESA");
        std::ofstream(dir.path / "Tarvo" / "Tolvia.ini") << "[GERAL]\r\nLOGTEMPO=S\r\n";
        std::ofstream(dir.path / "Tolvia.ini") << "[GERAL]\r\nLOGTEMPO=N\r\n";
        nordel::platform::setDriveFolder(dir.path.string());
        Fixture f;
        f.log.create(c.arg1, "1", "1", "U");
        nordel::platform::setDriveFolder("");
        EXPECT_EQ(f.log.vgbExibeLog, c.exibe) << c.arg1;
    }
}
