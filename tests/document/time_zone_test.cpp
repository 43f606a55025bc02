/*
 * Tests the time-zone helpers through their public functions. SufixoFusoHorario picks the offset
 * suffix for a state and a date, DataHoraComFuso appends that suffix to a date-time, and
 * DomingoDePascoa gives Easter Sunday. The system offset source and the manual mode can both be
 * swapped in. TimeZoneConf is process-wide state, so each test that changes the detection mode or
 * the offset source first creates a ConfRestaurada. Its destructor puts back system detection and
 * the default offset source when the test body ends, whether the expectations passed or not.
 */
#include <gtest/gtest.h>

#include "document/time_zone.h"
#include "platform/errors.h"

using namespace nordel::document;

namespace {
struct ConfRestaurada {
    ~ConfRestaurada() {
        TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzSistema);
        DefinirFonteDeslocamentoSistema(nullptr);
    }
};
}  // namespace

TEST(FusoHorario, PorEstado) {
    ConfRestaurada r;
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    struct Caso { const char* uf; DateTime d; const char* sufixo; };
    // The table covers the daylight-saving season edges and the carnival shift. It also covers
    // states without daylight saving, the empty state, a numeric state code and an unknown code.
    const Caso casos[] = {
        {"SP", DateTime::date(2021, 12, 10), "-03:00"},
        {"AC", DateTime::date(2021, 12, 10), "-05:00"},
        {"AM", DateTime::date(2017, 12, 10), "-04:00"},   // no daylight saving there
        {"MT", DateTime::date(2017, 12, 10), "-03:00"},   // daylight saving
        {"SP", DateTime::date(2017, 12, 10), "-02:00"},
        {"SP", DateTime::date(2017, 10, 14), "-03:00"},   // day before the 3rd Sunday of October 2017
        {"SP", DateTime::date(2017, 10, 15), "-02:00"},
        {"SP", DateTime::date(2018, 2, 17), "-02:00"},    // 3rd Sunday (18th) is not carnival in 2018
        {"SP", DateTime::date(2018, 2, 18), "-03:00"},
        {"RJ", DateTime::date(2012, 2, 20), "-02:00"},    // 3rd Sunday = carnival 2012: one week more
        {"RJ", DateTime::date(2012, 2, 26), "-03:00"},
        {"SP", DateTime::date(2018, 11, 3), "-03:00"},    // 2018 season starts in November
        {"SP", DateTime::date(2018, 11, 4), "-02:00"},
        {"SP", DateTime::date(2019, 12, 1), "-03:00"},    // no daylight saving from 2019/2020 on
        {"BA", DateTime::date(2017, 12, 10), "-03:00"},
        {"", DateTime::date(2017, 12, 10), "-02:00"},     // empty state is DF
        {"91", DateTime::date(2017, 12, 10), "-02:00"},
        {"XX", DateTime::date(2017, 12, 10), "-03:00"},
    };
    // State and date are streamed on failure so a failing row of the table can be told apart from
    // the others.
    for (const auto& c : casos)
        EXPECT_EQ(SufixoFusoHorario(c.uf, c.d), c.sufixo) << c.uf << " " << c.d.year << "-" << c.d.month << "-" << c.d.day;
}

TEST(FusoHorario, DataHoraComFuso) {
    ConfRestaurada r;
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    EXPECT_EQ(DataHoraComFuso(DateTime::at(2017, 12, 10, 7, 5, 9), "MS"), "2017-12-10T07:05:09-03:00");
    EXPECT_EQ(DataHoraComFuso(DateTime::at(2024, 6, 1, 23, 59, 59), "AC"), "2024-06-01T23:59:59-05:00");
    // A default-constructed DateTime gives an empty string rather than a bare suffix.
    EXPECT_EQ(DataHoraComFuso(DateTime{}, "SP"), "");
}

TEST(FusoHorario, Pascoa) {
    EXPECT_EQ(DomingoDePascoa(2012), DateTime::date(2012, 4, 8));
    EXPECT_EQ(DomingoDePascoa(2019), DateTime::date(2019, 4, 21));
    EXPECT_EQ(DomingoDePascoa(2024), DateTime::date(2024, 3, 31));
}

TEST(FusoHorario, SistemaEManual) {
    ConfRestaurada r;
    // In system mode the source's minutes are used whatever the state: -180 minutes gives -03:00
    // for AC instead of its table value of -05:00, and 330 gives +05:30.
    DefinirFonteDeslocamentoSistema([] { return -180; });
    EXPECT_EQ(SufixoFusoHorario("AC", DateTime::date(2024, 1, 1)), "-03:00");
    DefinirFonteDeslocamentoSistema([] { return 330; });
    EXPECT_EQ(DeslocamentoSistema(), "+05:30");
    DefinirFonteDeslocamentoSistema(nullptr);
    // With the real source back, only the "+HH:MM" length of 6 can be checked, because the
    // machine's offset varies.
    EXPECT_EQ(DeslocamentoSistema().size(), 6u);

    DefinirFonteDeslocamentoSistema([] { return -240; });
    auto& conf = TimeZoneConf();
    conf.setModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    // Manual mode with no text set yet reports the system offset: -240 minutes gives -04:00.
    EXPECT_EQ(conf.TimeZoneStr(), "-04:00");
    conf.setTimeZoneStr("+02:00");
    // Once set, the manual text overrides the state: SP, which the table gives as -03:00 for that
    // date, now yields +02:00.
    EXPECT_EQ(SufixoFusoHorario("SP", DateTime::date(2024, 1, 1)), "+02:00");
    struct Caso { const char* texto; const char* erro; };
    // Each malformed text must throw ENordelDFeException with its own message. Reaching
    // ADD_FAILURE means setTimeZoneStr accepted the text.
    for (auto c : {Caso{"-3:00", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
                   Caso{"*03:00", "Primeiro caractere deve ser \"+,-\". Ex: -03:00"},
                   Caso{"-03-00", "Quarto caractere deve ser \":\". Ex: -03:00"},
                   Caso{"-12:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
                   Caso{"+15:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
                   Caso{"-03:60", "Minuto deve estar entre 0 a 59. Ex: -03:00"}}) {
        try {
            conf.setTimeZoneStr(c.texto);
            ADD_FAILURE() << c.texto;
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_STREQ(e.what(), c.erro);
        }
    }
    // Every rejected text left the previous valid value +02:00 in place.
    EXPECT_EQ(conf.TimeZoneStr(), "+02:00");
    conf.setTimeZoneStr("");
    // An empty manual text falls back to the system offset again.
    EXPECT_EQ(conf.TimeZoneStr(), "-04:00");
    conf.setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    // Outside manual mode the stored text reads as empty.
    EXPECT_EQ(conf.TimeZoneStr(), "");
}
