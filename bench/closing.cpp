// Batch closing as the suite runs it at the end of a day: 200 authorised
// manifests, one `nordel … 15` process each (mode 3: closed, not printed),
// against the SEFAZ simulator on loopback; manifests per second, and the
// ratio to the floor measured in the same iteration, in turning order, on
// child CPU time: a `nordel-tool --help` process (a start that does nothing), one curl
// mutual-TLS request and one RSA signature by openssl.
#include <benchmark/benchmark.h>

#include "bench_process.h"

namespace {

using namespace nordel::benchproc;

constexpr int kManifestos = 200;

struct Encerramento {
    Suite suite{kManifestos};
    int proximo = 1001;

    static Encerramento& get() {
        static Encerramento e;
        return e;
    }
    Encerramento() {
        if (!suite.erro.empty()) return;
        // Every manifest authorised first; the simulator refuses a second open
        // manifest of the same truck, so each is closed in its state meanwhile
        // and all are opened again for the closing.
        std::ofstream(suite.dir / "texto.txt") << "<infEvento Id=\"ID110112\">encerramento</infEvento>";
        if (std::system(("openssl pkcs12 -in '" + suite.suite() +
                         "/certificados/FIRMA01.pfx' -nocerts -nodes -passin env:NORDEL_BENCH_SENHA -out '" +
                         (suite.dir / "chave.pem").string() + "' 2>/dev/null")
                            .c_str()) != 0) {
            suite.erro = "chave do certificado não extraída";
            return;
        }
        for (int i = 0; i < kManifestos; ++i) {
            if (suite.nordel("4", 1001 + i).rc != 0) {
                suite.erro = "envio do manifesto " + std::to_string(1001 + i) + " falhou";
                return;
            }
            suite.situacaoNoSimulador("E");
        }
        suite.situacaoNoSimulador("A");
    }
    Filho piso() {
        return rodar({suite.bin + "/nordel-tool", "--help"}) + suite.curl() +
               rodar({"/usr/bin/openssl", "dgst", "-sha1", "-sign", (suite.dir / "chave.pem").string(), "-out",
                      (suite.dir / "assinatura.bin").string(), (suite.dir / "texto.txt").string()});
    }
};

double gRazao = -1, gPorSegundo = -1;

void EncerramentoPorProcesso(benchmark::State& st) {
    Encerramento& a = Encerramento::get();
    if (!a.suite.erro.empty()) {
        st.SkipWithError(a.suite.erro.c_str());
        return;
    }
    std::vector<double> razoes;
    double cpuEnc = 0, cpuPiso = 0, parede = 0;
    int volta = 0;
    for (auto _ : st) {
        Filho e, p;
        auto t0 = std::chrono::steady_clock::now();
        if (volta++ % 2 == 0) {
            e = a.suite.nordel("15", a.proximo++, "3");
            parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            p = a.piso();
        } else {
            p = a.piso();
            t0 = std::chrono::steady_clock::now();
            e = a.suite.nordel("15", a.proximo++, "3");
            parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        if (e.rc != 0 || p.rc != 0) {
            st.SkipWithError(e.rc != 0 ? "o encerramento falhou" : "nordel-tool, curl ou openssl falhou");
            return;
        }
        cpuEnc += e.cpu;
        cpuPiso += p.cpu;
        if (p.cpu > 0) razoes.push_back(e.cpu / p.cpu);
    }
    gRazao = mediana(razoes);
    gPorSegundo = double(st.iterations()) / parede;
    st.counters["encerramento_cpu_ms"] = cpuEnc * 1000 / double(st.iterations());
    st.counters["piso_cpu_ms"] = cpuPiso * 1000 / double(st.iterations());
    st.counters["manifestos_por_s"] = gPorSegundo;
    st.counters["razao"] = gRazao;
}
BENCHMARK(EncerramentoPorProcesso)->Iterations(kManifestos)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (gRazao >= 0) {
        std::printf("\nEncerramento em lote: %.1f manifestos/s\n", gPorSegundo);
        std::printf("Ação 15 por processo / (nordel-tool vazio + curl mTLS + assinatura RSA), CPU: %.2fx (limite 3x) %s\n",
                    gRazao, gRazao <= 3.0 ? "OK" : "ACIMA DO LIMITE");
    }
    benchmark::Shutdown();
    return 0;
}
