// Assembling one manifest of 200 of the suite's own NF-e (ConsultaSqlMDFe and
// GerarMDFe, connection opened as a run opens it) from a company with 100
// manifests and from one with 100,000, DBF kind:
//   Montagem/100, Montagem/100000 - each on its own
//   Comparacao                    - both in turn in every iteration; its
//                                   "razao" counter is large/small and must stay
//                                   at most 2: every look-up goes through a tag.
// "linhas_varridas" counts the rows read by whole-table scans per assembly: it
// must be the same for both companies (only tables that do not grow with the
// manifests - the company row, the postal codes - are ever scanned).
//
// GerarPorNFe/dbf, GerarPorNFe/firebird: `nordel-tool gerar` (assembly,
// signing, validation, saving) as whole processes, of a manifest of 1,000 own
// NF-e and of one with a single NF-e, in turn in every iteration; the CPU of
// one NF-e is the difference over 999 (median of the iterations). Keys carry
// their check digits: the normal path, not the warnings of wrong keys.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "assembly/consulta_sql_mdfe.h"
#include "bench_process.h"
#include "assembly/gerar_mdfe.h"
#include "setup/company.h"
#include "db/data_sources.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/sqlite_dbf.h"
#include "engine/nordel_mdfe.h"
#include "ui/headless.h"

using namespace nordel;
namespace fs = std::filesystem;

namespace {

constexpr int kDocumentos = 200;
const char* kCodigo = "900";

std::string pad(long long n, int w) {
    std::string s = std::to_string(n);
    return s.size() >= size_t(w) ? s : std::string(size_t(w) - s.size(), '0') + s;
}

// A sample suite with `manifestos` manifests in all, plus manifest 900 with
// 200 of the company's own invoices (and their registries).
struct Empresa {
    std::string raiz, firma;

    explicit Empresa(int manifestos) {
        raiz = (fs::temp_directory_path() / ("nordel_bench_montagem_" + std::to_string(manifestos))).string();
        firma = raiz + "/FIRMA01";
        fs::remove_all(raiz);
        std::string cmd = std::string(NORDEL_FIXTURE_BIN) + " " + raiz + " --manifests " +
                          std::to_string(manifestos - 8) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("nordel-fixture falhou: " + cmd);
        auto c = db::dbf::openDbfConnection(firma, raiz);
        db::Transaction tx(*c);
        c->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL, FORMA_EMI, VERSAO, UF_INI, UF_FIM,"
                " QNFE, VCARGA, CUNID, QCARGA, COD_MOTOR, COMUNCAR, COMUNDES, C_TPCAR, C_XPROD, C_NCM, CODCHAVE)"
                " VALUES (?, '1', 2, 'P', 1, 1, '3.00', 'PR', 'SP', ?, 20000, '01', 1000, '00002', '4106902',"
                " '3550308', 5, 'CARGA DE TESTE', '87089990', '12345678')",
                {db::Value(pad(900, 9)), db::Value(kDocumentos)});
        for (int i = 0; i < kDocumentos; ++i) {
            const std::string nf = pad(900001 + i, 6);
            const std::string chave = "4126121234567800019555001" + pad(900001 + i, 9) + "1" + pad(10000000 + i, 8) + "0";
            c->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF, DESTINATA, CODTRANS, CODFISCAL, NF_CAN, SITUAC, CH_NFE,"
                    " NF_CONTIG, NO_MDFE) VALUES (?, '1', '00001', '00002', '6102', 'N', 'A', '', 'N', ?)",
                    {db::Value(nf), db::Value(pad(900, 9))});
            c->exec("INSERT INTO SINFEREG (CODIGO_NF, SERIE_NF, CHAVE) VALUES (?, '1', ?)",
                    {db::Value("000" + nf), db::Value(chave)});
            c->exec("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, TRANSP_NFE, DEST_DOC)"
                    " VALUES (?, '1', 1, ?, '1', '00002', '00001')",
                    {db::Value(pad(900, 9)), db::Value(nf)});
        }
        tx.commit();
    }
};

const Empresa& empresa(int manifestos) {
    static Empresa pequena(100), grande(100000);
    return manifestos == 100 ? pequena : grande;
}

// One assembly as the send action runs it, without signing.
size_t montar(const Empresa& e) {
    auto conn = db::dbf::openDbfConnection(e.firma, e.raiz);
    std::ostringstream avisos;
    ui::HeadlessUi ui(avisos);
    db::DadosEmpresa emp;
    if (!setup::CarregaDadosEmpresa(*conn, ui, emp)) throw std::runtime_error(avisos.str());
    db::DataSources ds(conn);
    assembly::ContextoMontagem ctx(ds, emp);
    assembly::ConsultaSqlMDFe(ctx, kCodigo, "1");
    if (!ctx.MsgErroSQL.empty() || ds["dsConsultaMDFe"].empty()) throw std::runtime_error("manifesto não lido: " + ctx.mensagem);
    const std::string chave = assembly::ChaveAleatoriaDoManifesto(ctx, kCodigo, "1");
    dfe::TNordelMDFe motor;
    assembly::GerarMDFe(ctx, motor, kCodigo, "1", chave);
    return motor.Manifestos.Items(0).MDFe().infDoc.infMunDescarga.at(0).infNFe.size();
}

double gVarridasPequena = -1, gVarridasGrande = -1;

void Montagem(benchmark::State& st) {
    const Empresa& e = empresa(int(st.range(0)));
    if (montar(e) != size_t(kDocumentos)) {
        st.SkipWithError("o manifesto não tem os 200 documentos");
        return;
    }
    const uint64_t antes = db::dbf::rowsReadByScans();
    for (auto _ : st) benchmark::DoNotOptimize(montar(e));
    const double varridas = double(db::dbf::rowsReadByScans() - antes) / double(st.iterations());
    st.counters["linhas_varridas"] = varridas;
    (st.range(0) == 100 ? gVarridasPequena : gVarridasGrande) = varridas;
}
BENCHMARK(Montagem)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

double cpuAgora() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double gRazao = -1;

// Both companies in every iteration, order alternating, on CPU time.
void Comparacao(benchmark::State& st) {
    const Empresa& p = empresa(100);
    const Empresa& g = empresa(100000);
    double tp = 0, tg = 0;
    int volta = 0;
    auto medir = [](const Empresa& e, double& t) {
        const double a = cpuAgora();
        benchmark::DoNotOptimize(montar(e));
        t += cpuAgora() - a;
    };
    for (auto _ : st) {
        if (volta++ % 2 == 0) {
            medir(p, tp);
            medir(g, tg);
        } else {
            medir(g, tg);
            medir(p, tp);
        }
    }
    st.counters["ms_100"] = tp * 1000 / double(st.iterations());
    st.counters["ms_100000"] = tg * 1000 / double(st.iterations());
    st.counters["razao"] = gRazao = tg / tp;
}
BENCHMARK(Comparacao)->Unit(benchmark::kMillisecond);

// ---- gerar per NF-e, whole processes ----

constexpr int kNFe = 1000;

// Runs a program with the suite's settings added to this process's environment.
benchproc::Filho rodarCom(const std::vector<std::string>& args, const std::vector<std::string>& ambiente) {
    return benchproc::rodar(args, {}, ambiente);
}

std::vector<std::string> lerAmbiente(const fs::path& arquivo) {
    std::vector<std::string> v;
    std::ifstream in(arquivo);
    for (std::string l; std::getline(in, l);)
        if (l.find('=') != std::string::npos && l[0] != '#') v.push_back(l);
    return v;
}

// A sample suite of one kind with manifest 900 (1,000 NF-e) and 901 (one NF-e).
struct SuiteGerar {
    fs::path dir;
    bool firebird;
    std::vector<std::string> env;
    std::string bin = NORDEL_BIN_DIR, erro;

    explicit SuiteGerar(bool fb) : firebird(fb) {
        char modelo[] = "/tmp/nordel_bench_gerar_XXXXXX";
        dir = ::mkdtemp(modelo);
        ::chmod(dir.c_str(), 0755);  // the Firebird server reaches its database through here
        const char* s = std::getenv("NORDEL_SCHEMAS");
        env = {std::string("NORDEL_SCHEMAS=") + (s && *s ? s : NORDEL_SCHEMAS_DIR), "NORDEL_HEADLESS=1"};
        // The Firebird test account, as the tests take it.
        if (firebird && !std::getenv("NORDEL_FIREBIRDUSER")) {
            if (!fs::exists(kFirebirdEnv)) {
                erro = "sem servidor Firebird de teste (" + std::string(kFirebirdEnv) + ")";
                return;
            }
            for (auto& l : lerAmbiente(kFirebirdEnv)) env.push_back(l);
        }
        const std::string suite = (dir / "suite").string();
        if (rodarCom({bin + "/nordel-fixture", suite, "--kind", firebird ? "firebird" : "dbf", "--emissao",
                      "10/12/2026 10:20:30"},
                     env)
                .rc != 0) {
            erro = "nordel-fixture falhou";
            return;
        }
        for (auto& l : lerAmbiente(dir / "suite" / "nordel.env")) env.insert(env.begin(), l);
        for (int m : {900, 901}) {
            const int n = m == 900 ? kNFe : 1, primeiro = m == 900 ? 0 : kNFe;
            bool ok = firebird ? sql(blocoFirebird(m, primeiro, n))
                               : sql(valoresDbf("SINF", m, primeiro, n)) && sql(valoresDbf("SINFEREG", m, primeiro, n)) &&
                                     sql(valoresDbf("MDFEDOC", m, primeiro, n));
            ok = ok && sql("INSERT INTO SIMDFE (CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL, FORMA_EMI, VERSAO, UF_INI, UF_FIM,"
                           " QNFE, VCARGA, CUNID, QCARGA, COD_MOTOR, COMUNCAR, COMUNDES, C_TPCAR, C_XPROD, C_NCM, CODCHAVE,"
                           " DT_EMI, HS_EMI) VALUES (" + codigo(m) + ", '1', 2, 'P', 1, 1, '3.00', 'PR', 'SP', " +
                           std::to_string(n) + ", 20000, '01', 1000, '00002', '4106902', '3550308', 5, 'CARGA DE TESTE',"
                           " '87089990', '12345678', '2026-12-10', '10:20:30')");
            // A single load carries its payment (the authorisers' rule for one document).
            if (n == 1)
                ok = ok &&
                     sql("INSERT INTO MDFEPAG (CODIGO_MD, SERIE_MD, SEQ, XNOME, CNPJCPF, VCONTRATO, INDPAG, PIX) VALUES (" +
                         codigo(m) + ", '1', 1, 'CONTRATANTE DE TESTE', '11111111000191', 20000, 0, 'pix@teste.example')") &&
                     sql("INSERT INTO MDFEPAGC (CODIGO_MD, SERIE_MD, SEQ, TPCOMP, VCOMP) VALUES (" + codigo(m) +
                         ", '1', 1, '04', 20000)");
            if (!ok) {
                erro = "inserção do manifesto " + std::to_string(m) + " falhou";
                return;
            }
        }
        // One run each beforehand: the check digits hold and nothing is drawn later.
        if (gerar(900).rc != 0 || gerar(901).rc != 0) erro = "nordel-tool gerar falhou";
    }
    ~SuiteGerar() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static constexpr const char* kFirebirdEnv = "/var/lib/nordel-test/firebird.env";

    std::string codigo(int m) const { return firebird ? std::to_string(m) : "'" + pad(m, 9) + "'"; }
    std::vector<std::string> banco() const {
        return firebird ? std::vector<std::string>{"--banco", "FIRMA01"} : std::vector<std::string>{};
    }
    bool sql(const std::string& comando) {
        std::vector<std::string> a = {bin + "/nordel-tool", "sql", "\\FIRMA01", comando};
        for (auto& b : banco()) a.push_back(b);
        return rodarCom(a, env).rc == 0;
    }
    benchproc::Filho gerar(int m) {
        std::vector<std::string> a = {bin + "/nordel-tool", "gerar", "\\FIRMA01", std::to_string(m), "1"};
        for (auto& b : banco()) a.push_back(b);
        return rodarCom(a, env);
    }
    // DBF kind: the rows as literal values (SQLite's dialect takes many rows at once).
    std::string valoresDbf(const std::string& tabela, int m, int primeiro, int n) const {
        std::string sql;
        for (int i = primeiro; i < primeiro + n; ++i) {
            const std::string nf = pad(900001 + i, 6);
            sql += sql.empty() ? " VALUES " : ", ";
            if (tabela == "SINF") sql += "('" + nf + "', '1', '00001', '00002', '6102', 'N', 'A', '', 'N', " + codigo(m) + ")";
            else if (tabela == "SINFEREG") sql += "('000" + nf + "', '1', '" + benchproc::chaveNFe(i) + "')";
            else sql += "(" + codigo(m) + ", '1', 1, '" + nf + "', '1', '00002', '00001')";
        }
        if (tabela == "SINF")
            return "INSERT INTO SINF (CODIGO_NF, SERIE_NF, DESTINATA, CODTRANS, CODFISCAL, NF_CAN, SITUAC, CH_NFE, NF_CONTIG,"
                   " NO_MDFE)" + sql;
        if (tabela == "SINFEREG") return "INSERT INTO SINFEREG (CODIGO_NF, SERIE_NF, CHAVE)" + sql;
        return "INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, TRANSP_NFE, DEST_DOC)" + sql;
    }
    // Firebird kind: one block that writes the rows, keys as chaveNFe makes them.
    std::string blocoFirebird(int m, int primeiro, int n) const {
        const std::string i0 = std::to_string(primeiro), fim = std::to_string(primeiro + n), cod = std::to_string(m);
        return "EXECUTE BLOCK AS DECLARE i INTEGER = " + i0 +
               "; DECLARE k VARCHAR(44); DECLARE s INTEGER; DECLARE w INTEGER; DECLARE j INTEGER;"
               " BEGIN WHILE (i < " + fim + ") DO BEGIN"
               " k = '4126121234567800019555001' || LPAD(900001 + i, 9, '0') || '1' || LPAD(10000000 + i, 8, '0');"
               " s = 0; w = 2; j = 43;"
               " WHILE (j >= 1) DO BEGIN s = s + CAST(SUBSTRING(k FROM j FOR 1) AS INTEGER) * w;"
               " w = IIF(w = 9, 2, w + 1); j = j - 1; END"
               " s = MOD(s, 11); k = k || IIF(s < 2, 0, 11 - s);"
               " INSERT INTO SINF (CODIGO_NF, SERIE_NF, DESTINATA, CODTRANS, CODFISCAL, NF_CAN, SITUAC, CH_NFE, NF_CONTIG,"
               " NO_MDFE) VALUES (900001 + :i, '1', '00001', '00002', '6102', 'N', 'A', '', 'N', " + cod + ");"
               " INSERT INTO SINFEREG (CODIGO_NF, SERIE_NF, CHAVE) VALUES (900001 + :i, '1', :k);"
               " INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, TRANSP_NFE, DEST_DOC)"
               " VALUES (" + cod + ", '1', 1, 900001 + :i, '1', '00002', '00001');"
               " i = i + 1; END END";
    }
};

double gPorNFe[2] = {-1, -1};  // DBF, Firebird (microseconds)

void GerarPorNFe(benchmark::State& st) {
    const bool fb = st.range(0) == 1;
    static std::unique_ptr<SuiteGerar> suites[2];
    if (!suites[fb]) suites[fb] = std::make_unique<SuiteGerar>(fb);
    SuiteGerar& s = *suites[fb];
    if (!s.erro.empty()) {
        st.SkipWithError(s.erro.c_str());
        return;
    }
    std::vector<double> porNFe;
    int volta = 0;
    for (auto _ : st) {
        benchproc::Filho grande, pequeno;
        if (volta++ % 2 == 0) {
            grande = s.gerar(900);
            pequeno = s.gerar(901);
        } else {
            pequeno = s.gerar(901);
            grande = s.gerar(900);
        }
        if (grande.rc != 0 || pequeno.rc != 0) {
            st.SkipWithError("nordel-tool gerar falhou");
            return;
        }
        porNFe.push_back((grande.cpu - pequeno.cpu) / (kNFe - 1) * 1e6);
    }
    gPorNFe[fb] = benchproc::mediana(porNFe);
    st.counters["us_por_nfe"] = gPorNFe[fb];
    suites[fb].reset();
}
BENCHMARK(GerarPorNFe)->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int rc = 0;
    std::printf("\n");
    if (gRazao < 0) {
        std::printf("Montagem com 100.000 / com 100 manifestos, CPU: não medida\n");
        rc = 1;
    } else {
        std::printf("Montagem com 100.000 / com 100 manifestos, CPU: %.2fx (limite 2x) %s\n", gRazao, gRazao <= 2 ? "OK" : "ACIMA DO LIMITE");
        if (gRazao > 2) rc = 1;
    }
    const bool iguais = gVarridasPequena >= 0 && gVarridasPequena == gVarridasGrande;
    std::printf("Linhas lidas por varredura por montagem: %.0f e %.0f (iguais nas duas empresas) %s\n", gVarridasPequena,
                gVarridasGrande, iguais ? "OK" : "DIFERENTES");
    if (!iguais) rc = 1;
    const char* tipos[2] = {"DBF", "Firebird"};
    const double limites[2] = {50, 100};
    for (int k = 0; k < 2; ++k) {
        if (gPorNFe[k] < 0) {
            std::printf("gerar por NF-e (%s, 1.000 - 1 NF-e, processos inteiros, CPU): não medido\n", tipos[k]);
            rc = 1;
            continue;
        }
        const bool ok = gPorNFe[k] <= limites[k];
        std::printf("gerar por NF-e (%s, 1.000 - 1 NF-e, processos inteiros, CPU): %.1f µs (limite %.0f µs) %s\n", tipos[k],
                    gPorNFe[k], limites[k], ok ? "OK" : "ACIMA DO LIMITE");
        if (!ok) rc = 1;
    }
    return rc;
}
