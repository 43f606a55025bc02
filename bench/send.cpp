// Action 4 as the suite runs it: one whole `nordel` process per manifest,
// headless, against the SEFAZ simulator on loopback (one synchronous round
// trip), next to the floor of the same work — one XML signature by xmlsec1
// plus one mutual-TLS request by curl — measured in the same iteration, in
// turning order, on the CPU time of the child processes. Twice: with the
// DAMDFE exported to PDF (the renderer process counted), and without it (the
// run ends where the print would start, so only `nordel` itself is measured).
// Also the peak RSS of each.
#include <benchmark/benchmark.h>

#include "bench_process.h"

namespace {

using namespace nordel::benchproc;

struct Envio {
    Suite suite{400};
    std::string manifestoAssinado;
    int proximo = 1001;

    static Envio& get() {
        static Envio e;
        return e;
    }
    Envio() {
        if (!suite.erro.empty()) return;
        // One send to warm the caches and leave a signed manifest for xmlsec1.
        if (suite.nordel("4", 1).rc != 0) {
            suite.erro = "o envio do manifesto 1 falhou";
            return;
        }
        for (auto& e : fs::directory_iterator(fs::path(suite.suite()) / "FIRMA01" / "MDFe" / "LogMDe")) {
            const std::string p = e.path().string();
            if (p.size() > 9 && p.substr(p.size() - 9) == "-mdfe.xml") manifestoAssinado = p;
        }
        if (manifestoAssinado.empty()) suite.erro = "manifesto assinado não encontrado";
    }
    Filho piso() {
        return suite.xmlsecAssinar(manifestoAssinado) + suite.curl();
    }
};

// Ends a send where the DAMDFE print starts: everything else of action 4 is done.
constexpr const char* kAntesDaImpressao = "Antes de abrir SQL do ImprimeMDFe=";

struct Resultado {
    double razao = -1, rssMb = -1;
};
Resultado gComExportacao, gSemExportacao;

void medir(benchmark::State& st, bool exportar, Resultado& res) {
    Envio& a = Envio::get();
    if (!a.suite.erro.empty()) {
        st.SkipWithError(a.suite.erro.c_str());
        return;
    }
    std::vector<double> razoes;
    double cpuEnvio = 0, cpuPiso = 0;
    long rss = 0;
    int volta = 0;
    for (auto _ : st) {
        // The simulator refuses a second open manifest of the same truck:
        // the earlier ones are closed in its state between iterations.
        st.PauseTiming();
        a.suite.situacaoNoSimulador("E");
        st.ResumeTiming();
        Filho e, p;
        auto enviar = [&] {
            if (!exportar) ::setenv("NORDEL_TESTE_ENCERRAR_EM", kAntesDaImpressao, 1);
            Filho f = a.suite.nordel("4", a.proximo++);
            ::unsetenv("NORDEL_TESTE_ENCERRAR_EM");
            // The test hook ends the run with 99 at the print step.
            if (!exportar && f.rc == 99) f.rc = 0;
            return f;
        };
        // The order turns every iteration, so neither side always runs on warm caches.
        if (volta++ % 2 == 0) {
            e = enviar();
            p = a.piso();
        } else {
            p = a.piso();
            e = enviar();
        }
        if (e.rc != 0 || p.rc != 0) {
            st.SkipWithError(e.rc != 0 ? "o envio não foi autorizado" : "xmlsec1 ou curl falhou");
            return;
        }
        cpuEnvio += e.cpu;
        cpuPiso += p.cpu;
        rss = std::max(rss, e.maxRssKb);
        if (p.cpu > 0) razoes.push_back(e.cpu / p.cpu);
    }
    res.razao = mediana(razoes);
    res.rssMb = double(rss) / 1024.0;
    st.counters["envio_cpu_ms"] = cpuEnvio * 1000 / double(st.iterations());
    st.counters["piso_cpu_ms"] = cpuPiso * 1000 / double(st.iterations());
    st.counters["razao"] = res.razao;
    st.counters["rss_pico_mb"] = res.rssMb;
}

void EnvioPorProcesso(benchmark::State& st) { medir(st, true, gComExportacao); }
void EnvioSemExportarDAMDFE(benchmark::State& st) { medir(st, false, gSemExportacao); }
BENCHMARK(EnvioPorProcesso)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(EnvioSemExportarDAMDFE)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bool ok = true;
    auto meta = [&ok](const char* texto, double valor, double limite, const char* unidade) {
        if (valor < 0) return;
        ok = ok && valor <= limite;
        std::printf("%s: %.2f%s (limite %g%s) %s\n", texto, valor, unidade, limite, unidade,
                    valor <= limite ? "OK" : "ACIMA DO LIMITE");
    };
    std::printf("\n");
    meta("Ação 4 por processo, com o DAMDFE em PDF / (xmlsec1 --sign + curl mTLS), CPU", gComExportacao.razao, 3.0, "x");
    meta("Pico de RSS da ação 4 com o DAMDFE em PDF (programa ou gerador do PDF)", gComExportacao.rssMb, 30.0, " MB");
    meta("Ação 4 por processo, sem exportar o DAMDFE / (xmlsec1 --sign + curl mTLS), CPU", gSemExportacao.razao, 1.5, "x");
    meta("Pico de RSS do nordel na ação 4 sem exportar o DAMDFE", gSemExportacao.rssMb, 25.0, " MB");
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
