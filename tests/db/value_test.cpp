// Typed values, the data sources and the statement adaptation.
#include <gtest/gtest.h>

#include <cmath>

#include "db/data_sources.h"
#include "db/dbf/sqlite_dbf.h"
#include "db/value.h"

using namespace nordel::db;

// Parsing accepts ISO, compact and day-first slash forms. Every parsed date must survive a round
// trip through its Julian day number.
TEST(Value, DatesAndDecimalsConvertExactly) {
    struct {
        const char* in;
        const char* iso;
    } dates[] = {{"2024-02-29", "2024-02-29"}, {"20240131", "2024-01-31"}, {"31/12/1999", "1999-12-31"}};
    for (auto& d : dates) {
        auto x = Date::parse(d.in);
        ASSERT_TRUE(x) << d.in;
        EXPECT_EQ(x->iso(), d.iso);
        EXPECT_EQ(Date::fromJulianDay(x->julianDay()), *x);
    }
    EXPECT_EQ(Date::parse("2024-01-01")->julianDay(), 2460311);  // published Julian day number
    // The bad inputs are a non-leap 29 February, day 32, empty text, month 13 and letters.
    for (const char* bad : {"2023-02-29", "32/01/2024", "", "2024-13-01", "abc"}) EXPECT_FALSE(Date::parse(bad)) << bad;

    // Rescaling rounds half away from zero, so 0.005 gives 0.01 and -0.005 gives -0.01.
    EXPECT_EQ(Decimal::parse("-12.5")->rescaled(2).toString(), "-12.50");
    EXPECT_EQ(Decimal::parse("0.005")->rescaled(2).toString(), "0.01");
    EXPECT_EQ(Decimal::parse("-0.005")->rescaled(2).toString(), "-0.01");
    EXPECT_EQ(Decimal::parse(" 7 ")->toString(), "7");
    EXPECT_FALSE(Decimal::parse("1.2.3"));
    // The whole 64-bit range, nothing beyond it read as another number.
    EXPECT_EQ(Decimal::parse("-922337203685477.5807")->toString(), "-922337203685477.5807");
    EXPECT_EQ(Decimal::parse("100000000000000.000000")->toString(), "100000000000000.0000");
    // Equality compares values across scales.
    EXPECT_TRUE(*Decimal::parse("9223372036854775807") == *Decimal::parse("9223372036854775807.000"));
    EXPECT_FALSE(*Decimal::parse("922337203685477580.7") == *Decimal::parse("922337203685477580"));
    // 1000000000000000.0001 would need 10^19 + 1, and a nonzero last digit cannot be dropped.
    for (const char* bad : {"922337203685477.5808", "12345678901234567890", "1000000000000000.0001", ".1234567890123456789"})
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
    struct {
        double v;
        int scale;
        const char* text;  // empty: none
    } doubles[] = {{12.345, 2, "12.35"}, {1e15, 4, "1000000000000000.000"}, {-2.5e17, 6, "-250000000000000000.0"},
                   {1e19, 0, ""}, {-1e300, 2, ""}, {NAN, 2, ""}, {INFINITY, 0, ""}};
    for (auto& d : doubles) {
        auto x = Decimal::fromDouble(d.v, d.scale);
        EXPECT_EQ(x ? x->toString() : "", d.text) << d.v;
    }
    // Dates print day first, and a default Date is null.
    EXPECT_EQ(Value(Date{2024, 3, 5}).asText(), "05/03/2024");
    EXPECT_EQ(Value("42").asInt(), 42);
    EXPECT_TRUE(Value(Date{}).isNull());
}

// Lookup ignores case. has reports a missing field, while indexing throws.
TEST(Value, RowsFindFieldsWithoutRegardToCase) {
    auto cols = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"CODIGO_MD", "Serie"});
    Row r(cols, {Value("000000012"), Value("1")});
    EXPECT_EQ(r["codigo_md"].asText(), "000000012");
    EXPECT_EQ(r["SERIE"].asText(), "1");
    EXPECT_FALSE(r.has("STATUS"));
    EXPECT_THROW(r["STATUS"], EDatabaseError);
}

// With no connection, every data-source name still resolves, case-insensitively, and reports its
// table without the "ds" prefix. Only opening a statement fails. An unknown name throws at lookup.
TEST(DataSources, EveryNameIsBoundAndUnboundUseFails) {
    DataSources none(nullptr);
    for (const char* n : {"dsDADOSSIS", "dsSIMDFE", "dsSIMDFEREG", "dsConsultaMDFe", "dsCarregamento", "dsMotorista",
                          "dsDownloadXML", "dsSINF", "dsSICRTC"}) {
        EXPECT_NO_THROW(none[n]) << n;
        EXPECT_THROW(none[n].open("SELECT 1"), EDatabaseError) << n;
    }
    EXPECT_EQ(none["dssimdfe"].table(), "SIMDFE");
    EXPECT_THROW(none["dsNada"], EDatabaseError);
}

// Advantage's SELECT ... INTO #tmp becomes CREATE TEMP TABLE ... AS SELECT. Bare #name and \NAME
// identifiers are double-quoted. Text in single quotes, including doubled '' and backslashes, is
// left as it is, and so are identifiers already quoted.
TEST(AdaptStatement, AdvantageTemporaryTablesBecomeSqliteOnes) {
    using nordel::db::dbf::adaptStatement;
    EXPECT_EQ(adaptStatement("SELECT a, b INTO #tmp FROM SIMDFE WHERE x = '#1'"),
              "CREATE TEMP TABLE \"#tmp\" AS SELECT a, b FROM SIMDFE WHERE x = '#1'");
    EXPECT_EQ(adaptStatement("SELECT * FROM #tmp t JOIN MDFEDOC d ON d.CODIGO_MD = t.a"),
              "SELECT * FROM \"#tmp\" t JOIN MDFEDOC d ON d.CODIGO_MD = t.a");
    EXPECT_EQ(adaptStatement("SELECT NOMUNICIPI FROM \\SICEP WHERE COCEP = ?"), "SELECT NOMUNICIPI FROM \"\\SICEP\" WHERE COCEP = ?");
    EXPECT_EQ(adaptStatement("SELECT * FROM \"\\SICEP\" WHERE x = 'a\\b'"), "SELECT * FROM \"\\SICEP\" WHERE x = 'a\\b'");
    EXPECT_EQ(adaptStatement("UPDATE SIMDFE SET STATUS = 'it''s #x' WHERE 1"), "UPDATE SIMDFE SET STATUS = 'it''s #x' WHERE 1");
}
