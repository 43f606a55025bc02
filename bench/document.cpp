// Writing a manifest's XML as the number of carried documents grows.
#include <benchmark/benchmark.h>

#include "document/mdfe_writer.h"
#include "document/time_zone.h"
#include "sample_manifests.h"

using namespace nordel::document;

// Each iteration writes the XML again from the same writer, so the timing covers only GerarXml.
// The manifest is built once, before the loop, with state.range(0) documents (100, 1,000 or
// 10,000).
static void BM_GerarXmlDocumentos(benchmark::State& state) {
    // The time-zone detection mode is set before the manifest is built, so every run writes its
    // dates under the same setting.
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    TMDFe m = amostras::manifestoComDocumentos(static_cast<int>(state.range(0)));
    TMDFeW w(m);
    size_t bytes = 0;
    for (auto _ : state) {
        w.GerarXml();
        bytes = w.Gerador.ArquivoFormatoXML.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["docs"] = static_cast<double>(state.range(0));
    // kIsIterationInvariantRate multiplies the document count by the iterations and divides by the
    // elapsed time, giving documents per second; kInvert turns that into time per document. For
    // example, 10,000 documents in 50 ms gives 5 µs each.
    state.counters["us_por_doc"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    // Holds the size from the last iteration, which shows that the output grows with the document
    // count.
    state.counters["bytes"] = static_cast<double>(bytes);
    // Gives Complexity() the N it fits its curve against, one point for each of the three
    // arguments.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GerarXmlDocumentos)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_ManifestoCompletoPorModal(benchmark::State& state) {
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    TMDFe m = amostras::manifestoCompleto(static_cast<TModalMDFe>(state.range(0)));
    TMDFeW w(m);
    for (auto _ : state) benchmark::DoNotOptimize(w.GerarXml());
}
// Runs one benchmark for each TModalMDFe value from 0 to 3, cast from the argument in the first
// lines.
BENCHMARK(BM_ManifestoCompletoPorModal)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Reading grows linearly: the per-document time of a 10,000-document manifest
// against a 1,000-document one, both read in the same iteration on CPU time.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "document/mdfe_reader.h"

namespace {

// Process CPU time in seconds, so time spent waiting on the system does not count in the reading
// ratio.
double cpuAgora() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Writes a sample manifest to get its XML, so reading is measured on output the writer itself
// produced.
std::string xmlCom(int docs) {
    TMDFe m = amostras::manifestoComDocumentos(docs);
    TMDFeW w(m);
    w.GerarXml();
    return w.Gerador.ArquivoFormatoXML;
}

// Only LerXml is timed. The count that follows sums NF-e, CT-e and MDF-e entries over every
// unloading municipality and reports on stderr when it differs from what was written, without
// failing the run.
double lerCpu(const std::string& xml, size_t esperados) {
    TMDFe m;
    TMDFeR r(m);
    r.Leitor.Arquivo = xml;
    const double t0 = cpuAgora();
    r.LerXml();
    const double t = cpuAgora() - t0;
    size_t n = 0;
    for (auto& mun : m.infDoc.infMunDescarga) n += mun.infNFe.size() + mun.infCTe.size() + mun.infMDFeTransp.size();
    if (n != esperados) std::fprintf(stderr, "leitura incompleta: %zu de %zu documentos\n", n, esperados);
    return t;
}

// Stays -1 until BM_LeituraLinear has produced a ratio; main prints the verdict only when the
// value is not negative.
double gRazaoLeitura = -1;

void BM_LeituraLinear(benchmark::State& state) {
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    const std::string mil = xmlCom(1000), dezMil = xmlCom(10000);
    std::vector<double> razoes;
    int volta = 0;
    for (auto _ : state) {
        double a, b;
        // Alternating which size is read first keeps either size from always running on caches
        // warmed by the other.
        if (volta++ % 2 == 0) {
            a = lerCpu(mil, 1000);
            b = lerCpu(dezMil, 10000);
        } else {
            b = lerCpu(dezMil, 10000);
            a = lerCpu(mil, 1000);
        }
        // Ratio of per-document times. If the 1,000-document read takes 10 ms and the
        // 10,000-document read takes 120 ms, it is (0.12/10000)/(0.01/1000) = 1.2. A zero time for
        // the small read is skipped so there is no division by zero.
        if (a > 0) razoes.push_back((b / 10000) / (a / 1000));
    }
    std::sort(razoes.begin(), razoes.end());
    // Takes the upper median of the sorted ratios: with 10 iterations, this is index 5.
    gRazaoLeitura = razoes.empty() ? -1 : razoes[razoes.size() / 2];
    state.counters["razao_por_doc"] = gRazaoLeitura;
}
BENCHMARK(BM_LeituraLinear)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Linear reading gives a ratio near 1, and above 1.5 is printed as over the limit. The exit
    // code stays 0 either way.
    if (gRazaoLeitura >= 0)
        std::printf("\nLeitura: tempo por documento com 10.000 / com 1.000: %.2fx (limite 1.5x) %s\n", gRazaoLeitura,
                    gRazaoLeitura <= 1.5 ? "OK" : "ACIMA DO LIMITE");
    benchmark::Shutdown();
    return 0;
}
