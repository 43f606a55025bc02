// Writing a manifest's XML as the number of carried documents grows.
#include <benchmark/benchmark.h>

#include "document/mdfe_writer.h"
#include "document/time_zone.h"
#include "sample_manifests.h"

using namespace nordel::document;

static void BM_GerarXmlDocumentos(benchmark::State& state) {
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
    state.counters["us_por_doc"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GerarXmlDocumentos)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_ManifestoCompletoPorModal(benchmark::State& state) {
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    TMDFe m = amostras::manifestoCompleto(static_cast<TModalMDFe>(state.range(0)));
    TMDFeW w(m);
    for (auto _ : state) benchmark::DoNotOptimize(w.GerarXml());
}
BENCHMARK(BM_ManifestoCompletoPorModal)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
