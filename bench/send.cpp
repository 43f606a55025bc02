// Action 4 as the suite runs it: one whole `nordel` process per manifest,
// headless, against the SEFAZ simulator on loopback, next to the floor of
// the same work — one XML signature by xmlsec1 plus one mutual-TLS request
// by curl — measured in the same iteration, in turning order, on the CPU
// time of the child processes. Also the peak RSS of the send.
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

double gRazao = -1;
double gRssMb = -1;

void EnvioPorProcesso(benchmark::State& st) {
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
        // The order turns every iteration, so neither side always runs on warm caches.
        if (volta++ % 2 == 0) {
            e = a.suite.nordel("4", a.proximo++);
            p = a.piso();
        } else {
            p = a.piso();
            e = a.suite.nordel("4", a.proximo++);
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
    gRazao = mediana(razoes);
    gRssMb = double(rss) / 1024.0;
    st.counters["envio_cpu_ms"] = cpuEnvio * 1000 / double(st.iterations());
    st.counters["piso_cpu_ms"] = cpuPiso * 1000 / double(st.iterations());
    st.counters["razao"] = gRazao;
    st.counters["rss_pico_mb"] = gRssMb;
}
BENCHMARK(EnvioPorProcesso)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (gRazao >= 0) {
        std::printf("\nAção 4 por processo / (xmlsec1 --sign + curl mTLS), CPU: %.2fx (limite 3x) %s\n", gRazao,
                    gRazao <= 3.0 ? "OK" : "ACIMA DO LIMITE");
        std::printf("Pico de RSS da ação 4 sem tela: %.1f MB (limite 30 MB) %s\n", gRssMb,
                    gRssMb <= 30.0 ? "OK" : "ACIMA DO LIMITE");
    }
    benchmark::Shutdown();
    return 0;
}
