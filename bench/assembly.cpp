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
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "assembly/consulta_sql_mdfe.h"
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
    return rc;
}
