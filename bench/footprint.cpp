// What a user running many small tasks, and a few large manifests, feels:
// whole-process start-up next to one `xmlsec1 --sign` of a manifest (CPU, in
// the same iteration, turning order), peak RSS of the common commands, and an
// INSERT ... SELECT of 10,000 DBF rows next to 10,000 rows into an indexed
// native SQLite table with one commit (CPU and wall time, same iteration), and
// nordel-pdf refusing a damaged 20 MB page stream (CPU and peak RSS).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include "bench_process.h"

namespace {

using namespace nordel::benchproc;

// Row count for the comparison between the DBF insert and the native SQLite insert.
constexpr int kLinhas = 10000;
// SIMDFE counts a manifest's NF-e in N(4): 9,999 is the largest it holds.
constexpr int kDocumentos = 9999;

double agora(clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// SINF and MDFEDOC use a recursive CTE that counts i from 0 to linhas - 1, so one statement
// inserts linhas rows with codes from 900001 upward. SINFEREG gets a series of VALUES statements
// joined by "; ".
std::string sqlNfe(const char* tabela, int linhas = kLinhas) {
    const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(linhas - 1) + ") ";
    if (std::string(tabela) == "SINF")
        return "INSERT INTO SINF (CODIGO_NF, SERIE_NF, DESTINATA, CODTRANS, CODFISCAL, NF_CAN, SITUAC, CH_NFE, "
               "NF_CONTIG, NO_MDFE) " + n +
               "SELECT printf('%06d', 900001 + i), '1', '00001', '00002', '6102', 'N', 'A', '', 'N', '000000900' FROM n";
    if (std::string(tabela) == "SINFEREG") {
        // Keys with their check digits, so that gerar takes the normal path;
        // 1,000 rows a statement keep each command line within the system's limit.
        std::string sql;
        // Every 1,000th row starts a new INSERT, preceded by "; " except for the first; the other
        // rows extend the current VALUES list. For 9,999 rows this makes 10 statements. Each code
        // is "000" followed by a six-digit number, such as 000900001.
        for (int i = 0; i < linhas; ++i)
            sql += (i % 1000 ? ", ('" : i ? "; INSERT INTO SINFEREG (CODIGO_NF, SERIE_NF, CHAVE) VALUES ('"
                                          : "INSERT INTO SINFEREG (CODIGO_NF, SERIE_NF, CHAVE) VALUES ('") +
                   std::string("000") + std::to_string(900001 + i) + "', '1', '" + chaveNFe(i) + "')";
        return sql;
    }
    return "INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, TRANSP_NFE, DEST_DOC) " + n +
           "SELECT '000000900', '1', 1, printf('%06d', 900001 + i), '1', '00002', '00001' FROM n";
}

// A fixture built once, on the first call to get(). It holds the suite, the company directory, a
// signed manifest path and a copy of SINF taken before the inserts. Any failure is left in
// suite.erro, which every benchmark checks through PREPARAR before it runs.
struct Pegada {
    Suite suite{0};
    std::string firma, manifesto, pristino;

    static Pegada& get() {
        static Pegada p;
        return p;
    }
    Pegada() {
        if (!suite.erro.empty()) return;
        firma = suite.suite() + "/FIRMA01";
        // A signed one-manifest XML for xmlsec1 and `ler`.
        if (rodar({suite.bin + "/nordel-tool", "gerar", "\\FIRMA01", "1", "1"}).rc != 0) {
            suite.erro = "nordel-tool gerar do manifesto 1 falhou";
            return;
        }
        // If more than one file ends in -mdfe.xml, the manifest kept is whichever the directory
        // iterator yields last.
        for (auto& e : fs::directory_iterator(fs::path(firma) / "MDFe" / "XML"))
            if (e.path().string().ends_with("-mdfe.xml")) manifesto = e.path().string();
        // SINF as it was, for every iteration of the insert.
        pristino = (suite.dir / "sinf").string();
        // The copy is taken after manifest 1 is generated but before the rows of manifest 900 go
        // in, so restaurarSinf returns SINF to that state.
        fs::create_directories(pristino);
        // Copies every file whose stem is SINF, whatever its extension, so the table and its
        // companion files are restored together.
        for (auto& e : fs::directory_iterator(firma))
            if (e.path().stem() == "SINF") fs::copy_file(e.path(), pristino + "/" + e.path().filename().string());
        // Manifest 900 with 9,999 of the company's own NF-e, for `gerar`.
        for (const char* t : {"SINF", "SINFEREG", "MDFEDOC"}) {
            std::string comandos = sqlNfe(t, kDocumentos);
            // Runs each statement separated by "; " as its own nordel-tool sql call, and fim + 2
            // skips the separator. When no separator is left, find returns npos and min clamps fim
            // to the end. A failure records erro, but the remaining statements still run.
            for (size_t i = 0, fim; i < comandos.size(); i = fim + 2) {
                fim = std::min(comandos.find("; ", i), comandos.size());
                if (sql(comandos.substr(i, fim - i)).rc != 0) suite.erro = std::string("inserção em ") + t + " falhou";
            }
        }
        // QNFE matches the 9,999 documents inserted above.
        if (sql("INSERT INTO SIMDFE (CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL, FORMA_EMI, VERSAO, UF_INI, UF_FIM, "
                "QNFE, VCARGA, CUNID, QCARGA, COD_MOTOR, COMUNCAR, COMUNDES, C_TPCAR, C_XPROD, C_NCM, CODCHAVE) "
                "VALUES ('000000900', '1', 2, 'P', 1, 1, '3.00', 'PR', 'SP', " + std::to_string(kDocumentos) +
                ", 20000, '01', 1000, '00002', '4106902', '3550308', 5, 'CARGA DE TESTE', '87089990', '12345678')")
                .rc != 0)
            suite.erro = "inserção em SIMDFE falhou";
    }
    // Each call starts a separate nordel-tool process against the company directory.
    Filho sql(const std::string& comando) { return rodar({suite.bin + "/nordel-tool", "sql", firma, comando}); }
    // Overwrites the company's SINF files with the saved copies, so each insert iteration starts
    // from the same table.
    void restaurarSinf() {
        for (auto& e : fs::directory_iterator(pristino))
            fs::copy_file(e.path(), firma + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
    }
    Filho xmlsec() { return suite.xmlsecAssinar(manifesto); }
};

// A result that stays -1, because its benchmark was skipped or measured nothing, is reported by
// meta as not measured and counts as a failure.
double gPartida = -1, gLer = -1, gInsercaoCpu = -1, gInsercaoParede = -1;
double gRssParametros = -1, gRssLer = -1, gRssGerar = -1;

// Needs a benchmark::State named st in scope. If the fixture failed, the benchmark is skipped with
// that message.
#define PREPARAR(p)                                  \
    Pegada& p = Pegada::get();                       \
    if (!p.suite.erro.empty()) {                     \
        st.SkipWithError(p.suite.erro.c_str());      \
        return;                                      \
    }

void PartidaENordelTool(benchmark::State& st) {
    PREPARAR(p)
    std::vector<double> partida, ler;
    long rssP = 0, rssL = 0;
    int volta = 0;
    for (auto _ : st) {
        Filho a, b, x;
        // Keeps nordel action 99 and nordel-tool ler together, so both fall on the same side of
        // xmlsec1 in the turning order.
        auto programa = [&] {
            a = p.suite.nordel("99", 1);
            b = rodar({p.suite.bin + "/nordel-tool", "ler", p.manifesto});
        };
        if (volta++ % 2 == 0) {
            programa();
            x = p.xmlsec();
        } else {
            x = p.xmlsec();
            programa();
        }
        if (a.rc != 0 || b.rc != 0 || x.rc != 0) {
            st.SkipWithError("nordel 99, nordel-tool ler ou xmlsec1 falhou");
            return;
        }
        // Both ratios divide by the CPU time of the same xmlsec1 run. For example, nordel 99 at 4
        // ms against xmlsec1 at 10 ms gives 0.4, under the 0.5 limit. Iterations in which xmlsec1
        // reported no CPU time are left out.
        if (x.cpu > 0) {
            partida.push_back(a.cpu / x.cpu);
            ler.push_back(b.cpu / x.cpu);
        }
        // The highest peak RSS over all iterations, in kilobytes, divided by 1024 below to give
        // MB.
        rssP = std::max(rssP, a.maxRssKb);
        rssL = std::max(rssL, b.maxRssKb);
    }
    gPartida = mediana(partida);
    gLer = mediana(ler);
    gRssParametros = double(rssP) / 1024;
    gRssLer = double(rssL) / 1024;
    st.counters["nordel99_razao"] = gPartida;
    st.counters["ler_razao"] = gLer;
}
BENCHMARK(PartidaENordelTool)->Iterations(30)->Unit(benchmark::kMillisecond);

void GerarDezMilDocumentos(benchmark::State& st) {
    PREPARAR(p)
    long rss = 0;
    for (auto _ : st) {
        // Regenerates manifest 900 in each iteration; only the peak RSS is reported as a goal, not
        // the time.
        Filho g = rodar({p.suite.bin + "/nordel-tool", "gerar", "\\FIRMA01", "900", "1"});
        if (g.rc != 0) {
            st.SkipWithError("nordel-tool gerar do manifesto de 9.999 documentos falhou");
            return;
        }
        rss = std::max(rss, g.maxRssKb);
    }
    gRssGerar = double(rss) / 1024;
    st.counters["rss_mb"] = gRssGerar;
}
BENCHMARK(GerarDezMilDocumentos)->Iterations(2)->Unit(benchmark::kMillisecond);

// The SQLite side: the same rows into an indexed table of a database file.
Filho sqliteNativo(const fs::path& arquivo) {
    // Removing the file first means every call creates the table and indexes from nothing.
    fs::remove(arquivo);
    // This process's CPU time covers opening, schema, insert and close, to set against the
    // whole-process CPU time of nordel-tool sql.
    const double c0 = agora(CLOCK_PROCESS_CPUTIME_ID);
    sqlite3* db = nullptr;
    sqlite3_open(arquivo.string().c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE SINF (CODIGO_NF TEXT, SERIE_NF TEXT, DESTINATA TEXT, CODTRANS TEXT, CODFISCAL TEXT, "
                 "NF_CAN TEXT, SITUAC TEXT, CH_NFE TEXT, NF_CONTIG TEXT, NO_MDFE TEXT);"
                 "CREATE INDEX SINF_COD ON SINF (CODIGO_NF, SERIE_NF); CREATE INDEX SINF_MDFE ON SINF (NO_MDFE);",
                 nullptr, nullptr, nullptr);
    Filho f;
    // The whole 10,000-row insert runs inside one transaction, so SQLite commits once. Only this
    // call's result becomes rc.
    f.rc = sqlite3_exec(db, ("BEGIN; " + sqlNfe("SINF") + "; COMMIT;").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    f.cpu = agora(CLOCK_PROCESS_CPUTIME_ID) - c0;
    return f;
}

void InsercaoDezMilLinhas(benchmark::State& st) {
    PREPARAR(p)
    std::vector<double> cpu, parede;
    int volta = 0;
    for (auto _ : st) {
        // Pausing hides the restore only from the library's own timer. The ratios use their own
        // clocks, taken around each side alone.
        st.PauseTiming();
        p.restaurarSinf();
        st.ResumeTiming();
        Filho d, s;
        double wd = 0, ws = 0;
        // Wall time around the whole nordel-tool sql process, start-up included.
        auto dbf = [&] {
            const double w = agora(CLOCK_MONOTONIC);
            d = p.sql(sqlNfe("SINF"));
            wd = agora(CLOCK_MONOTONIC) - w;
        };
        auto nativo = [&] {
            const double w = agora(CLOCK_MONOTONIC);
            s = sqliteNativo(p.suite.dir / "nativo.db");
            ws = agora(CLOCK_MONOTONIC) - w;
        };
        if (volta++ % 2 == 0) {
            dbf();
            nativo();
        } else {
            nativo();
            dbf();
        }
        if (d.rc != 0 || s.rc != 0) {
            st.SkipWithError("a inserção falhou");
            return;
        }
        // DBF over native. For example, 300 ms against 40 ms gives 7.5, within the limit of 10.
        if (s.cpu > 0) cpu.push_back(d.cpu / s.cpu);
        if (ws > 0) parede.push_back(wd / ws);
    }
    gInsercaoCpu = mediana(cpu);
    gInsercaoParede = mediana(parede);
    st.counters["razao_cpu"] = gInsercaoCpu;
    st.counters["razao_parede"] = gInsercaoParede;
}
BENCHMARK(InsercaoDezMilLinhas)->Iterations(6)->Unit(benchmark::kMillisecond);

// A damaged page stream of 20 MB for nordel-pdf: one page announcing as many
// line items as the bytes hold, the last one cut short.
double gPdfCpu = -1, gPdfRss = -1;

void NordelPdfFluxoHostil(benchmark::State& st) {
    const std::string pdf = std::string(NORDEL_BIN_DIR) + "/nordel-pdf";
    if (!fs::exists(pdf)) {
        st.SkipWithError("nordel-pdf não compilado (sem Qt)");
        return;
    }
    // The process id in the name keeps concurrent runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("nordel_bench_pdf_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string entrada = (dir / "hostil.bin").string();
    {
        std::string s = "NORDEL-PAGINAS-1\n";
        auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
        auto f64 = [&](double v) { s.append(reinterpret_cast<const char*>(&v), 8); };
        for (int i = 0; i < 6; ++i) u32(0);
        u32(1);
        u32(1);
        f64(210);
        f64(297);
        // Fills the file up to 20 MiB: after the header and the 4-byte count, the rest holds as
        // many 41-byte lines as fit.
        const uint32_t n = uint32_t(((20u << 20) - s.size() - 4) / 41);
        u32(n);
        // Each line is one byte of value 3 followed by five 8-byte zeros, 41 bytes in all, which
        // matches the divisor above.
        std::string linha(1, '\3');
        for (int i = 0; i < 5; ++i) linha.append(8, '\0');
        for (uint32_t i = 0; i < n; ++i) s += linha;
        // Dropping the final byte leaves the last announced line short.
        s.pop_back();
        std::ofstream(entrada, std::ios::binary) << s;
    }
    double cpu = 0;
    long rss = 0;
    for (auto _ : st) {
        // Exit code 1 is the expected refusal. Any other code, success included, stops the loop
        // with an error.
        Filho f = rodar({pdf, (dir / "nao.pdf").string()}, entrada);
        if (f.rc != 1) {
            st.SkipWithError("nordel-pdf não recusou o fluxo danificado");
            break;
        }
        // Keeps the worst CPU time and RSS over the runs rather than a median.
        cpu = std::max(cpu, f.cpu);
        rss = std::max(rss, f.maxRssKb);
    }
    // Runs after the loop has finished or been broken, so the 20 MB input does not outlive the
    // benchmark.
    fs::remove_all(dir);
    gPdfCpu = cpu;
    gPdfRss = double(rss) / 1024;
    st.counters["cpu_s"] = gPdfCpu;
    st.counters["rss_mb"] = gPdfRss;
}
BENCHMARK(NordelPdfFluxoHostil)->Iterations(5)->Unit(benchmark::kMillisecond);

bool gFalhou = false;

// Prints one goal line. A negative value means the benchmark did not run, and that counts as a
// failure, as does any value above the limit.
void meta(const char* texto, double v, double limite, const char* unidade) {
    if (v < 0) {
        std::printf("%s: não medido\n", texto);
        gFalhou = true;
        return;
    }
    std::printf("%s: %.2f%s (limite %.1f%s) %s\n", texto, v, unidade, limite, unidade,
                v <= limite ? "OK" : "ACIMA DO LIMITE");
    if (v > limite) gFalhou = true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    meta("nordel '\\FIRMA01' 99 sem tela / xmlsec1 --sign, CPU", gPartida, 0.5, "x");
    meta("nordel-tool ler / xmlsec1 --sign, CPU", gLer, 0.7, "x");
    meta("Pico de RSS de nordel 99 sem tela", gRssParametros, 10, " MB");
    meta("Pico de RSS de nordel-tool ler (um manifesto)", gRssLer, 10, " MB");
    meta("Pico de RSS de nordel-tool gerar (9.999 documentos)", gRssGerar, 60, " MB");
    meta("INSERT ... SELECT de 10.000 linhas DBF / SQLite nativo, CPU", gInsercaoCpu, 10, "x");
    meta("INSERT ... SELECT de 10.000 linhas DBF / SQLite nativo, tempo real", gInsercaoParede, 10, "x");
    meta("nordel-pdf recusando um fluxo danificado de 20 MB, CPU", gPdfCpu, 1, " s");
    meta("Pico de RSS de nordel-pdf recusando um fluxo danificado de 20 MB", gPdfRss, 100, " MB");
    benchmark::Shutdown();
    // The exit code is nonzero when any goal was over its limit or not measured.
    return gFalhou ? 1 : 0;
}
