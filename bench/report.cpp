// One-page DAMDFE to PDF (the end of the send flow) beside writing the same
// manifest's XML. Run with --benchmark_repetitions to read the medians.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "document/mdfe_writer.h"
#include "report/damdfe_report.h"
#include "report/qt/qt_output.h"
#include "report/templates.h"
#include "report_samples.h"

using namespace nordel;

namespace {

// A road-mode sample manifest, passed once through report::amostras::XML, so every benchmark
// starts from the same manifest.
document::TMDFe amostra() {
    document::TMDFe m = report::amostras::Manifesto(document::TModalMDFe::moRodoviario);
    report::amostras::XML(m);
    return m;
}

void BM_GerarXML(benchmark::State& st) {
    document::TMDFe m = amostra();
    for (auto _ : st) {
        // The writer is built inside the loop, so its construction is timed along with GerarXml.
        document::TMDFeW w(m);
        w.GerarXml();
        benchmark::DoNotOptimize(w.Gerador.ArquivoFormatoXML);
    }
}

void BM_PrepararDAMDFe(benchmark::State& st) {
    document::TMDFe m = amostra();
    report::TNordelMDFeDAMDFEFR fr;
    fr.FastFile = report::ModeloEmbutido("DAMDFe_Retrato.fr3");
    for (auto _ : st) {
        // Builds the report pages without any output. Reading the page count keeps the work from
        // being optimised away.
        fr.PrepararDAMDFe(&m);
        benchmark::DoNotOptimize(fr.Documento().pages.size());
    }
}

void BM_DAMDFeParaPDF(benchmark::State& st) {
    document::TMDFe m = amostra();
    // The process id keeps the PDF directory apart for each run; it is removed after all
    // iterations.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/nordel-bench-report-" + std::to_string(getpid());
    report::TNordelMDFeDAMDFEFR fr;
    fr.FastFile = report::ModeloEmbutido("DAMDFe_Retrato.fr3");
    fr.Saida = &report::qt::SaidaPadrao();
    fr.SetPathPDF(dir + "/damdfe.pdf");
    // Each iteration renders the report and exports it to the PDF path set above.
    for (auto _ : st) fr.ImprimirDAMDFePDF(&m);
    std::filesystem::remove_all(dir);
}

}  // namespace

// Nine repetitions, with only the aggregate rows reported, give the mean, median and standard
// deviation for each benchmark.
BENCHMARK(BM_GerarXML)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PrepararDAMDFe)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DAMDFeParaPDF)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
