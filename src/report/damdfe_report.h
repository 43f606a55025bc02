#pragma once
// The DAMDFE components: the template-driven one (TNordelMDFeDAMDFEFR) and
// the alternative renderer with fixed layouts (TNordelMDFeDAMDFeRL). Both
// prepare a device-independent document and hand it to an output device
// (preview, printer, PDF) supplied by the front end.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "document/mdfe_model.h"
#include "report/damdfe_data.h"
#include "report/datasets.h"
#include "report/page.h"

namespace nordel::report {

// What the engine offers its DAMDFE component.
class IDAMDFeMotor {
public:
    virtual ~IDAMDFeMotor() = default;
    // The engine's manifest collection, in order.
    virtual std::vector<const document::TMDFe*> ManifestosDAMDFe() const = 0;
    // The engine's event request; nullptr when there is none.
    virtual const std::vector<TEventoDAMDFe>* EventoDAMDFe() const = 0;
    // Public consultation address for a manifest's UF and environment.
    virtual std::string URLConsultaDAMDFe(const document::TMDFe& m) const;
};

// A simple engine stand-in: a list of manifests and events.
class TDAMDFeFonte : public IDAMDFeMotor {
public:
    std::vector<document::TMDFe> Manifestos;
    std::vector<TEventoDAMDFe> Eventos;
    bool TemEvento = false;
    std::vector<const document::TMDFe*> ManifestosDAMDFe() const override;
    const std::vector<TEventoDAMDFe>* EventoDAMDFe() const override { return TemEvento ? &Eventos : nullptr; }
};

// The preview's e-mail export: the document is written to ArquivoPDF, then
// Enviar runs with that file (the program opens its e-mail window there).
// Without Enviar the preview offers no e-mail button.
struct TEmailExport {
    std::string ArquivoPDF;
    std::function<void(const std::string& pdf)> Enviar;
};

// Output device; the Qt front end implements it.
class IReportOutput {
public:
    virtual ~IReportOutput() = default;
    TEmailExport Email;
    virtual void Preview(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) = 0;
    virtual void Print(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) = 0;
    // Writes the whole file or nothing; throws with a Portuguese message.
    virtual void ExportPdf(const TReportDocument& doc, const std::string& caminho) = 0;
};

enum class TDadoExtra { deValorTotal, deRelacaoDFe };

class TNordelDFeReport {
public:
    virtual ~TNordelDFeReport() = default;

    // Trimmed value, or the program's folder + "pdf/" when empty.
    std::string PathPDF() const;
    // A value with a file extension is split into folder and NomeDocumento.
    void SetPathPDF(const std::string& v);

    std::string NomeDocumento;
    std::string Impressora;
    bool MostraSetup = false;
    bool MostraPreview = true;
    bool MostraStatus = true;
    int NumCopias = 1;
    std::string Logo;
    std::string Sistema;
    std::string Usuario;
    std::string Site;
    std::string Email;
    double MargemSuperior = 8, MargemInferior = 8, MargemEsquerda = 6, MargemDireita = 5.1;
    const std::string& PArquivoPDF() const { return arquivoPDF_; }

    // Where previews, prints and PDFs go.
    IReportOutput* Saida = nullptr;

protected:
    IReportOutput& saida() const;
    std::string pathPDF_;
    std::string arquivoPDF_;
};

class TNordelMDFeDAMDFeClass : public TNordelDFeReport {
public:
    IDAMDFeMotor* NordelMDFe = nullptr;
    std::string ProtocoloMDFe;
    bool MDFeCancelada = false;
    bool MDFeEncerrado = false;
    std::set<TDadoExtra> ImprimeDadosExtras = {TDadoExtra::deValorTotal, TDadoExtra::deRelacaoDFe};

    virtual void ImprimirDAMDFe(const document::TMDFe* mdfe = nullptr);
    virtual void ImprimirDAMDFePDF(const document::TMDFe* mdfe = nullptr);
    virtual void ImprimirEVENTO(const document::TMDFe* mdfe = nullptr);
    virtual void ImprimirEVENTOPDF(const document::TMDFe* mdfe = nullptr);

protected:
    TDadosImpressao dadosImpressao(const document::TMDFe& m) const;
    // Creates the folder and returns folder + name; checks a blank name.
    std::string caminhoPDF(const std::string& nome) const;
};

class TNordelMDFeDAMDFEFR : public TNordelMDFeDAMDFeClass {
public:
    TNordelMDFeDAMDFEFR();

    // A path ending in ".fr3" (any case), or else the template text itself.
    std::string FastFile;
    std::string FastFileEvento;

    TDataSets& DataSets() { return ds_; }
    void CarregaDados();
    void CarregaDadosEventos();
    void LimpaDados();
    void SetDataSetsToFrxReport() {}

    // Prepares the DAMDFE of one manifest, or of every manifest of the engine.
    bool PrepararDAMDFe(const document::TMDFe* mdfe = nullptr);
    // Prepares the event report from the engine's event request.
    bool PrepararEvento();
    // The document last prepared.
    const TReportDocument& Documento() const { return doc_; }
    // Report variables of the current manifest.
    std::map<std::string, std::string> Variaveis() const;

    void ImprimirDAMDFe(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirDAMDFePDF(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirEVENTO(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirEVENTOPDF(const document::TMDFe* mdfe = nullptr) override;

private:
    void prepararUm(const class TReportTemplate& t, const document::TMDFe& m, bool anexar);
    void enviar();

    TDataSets ds_;
    TReportDocument doc_;
    const document::TMDFe* atual_ = nullptr;
    bool homologacao_ = false;
};

class TNordelMDFeDAMDFeRL : public TNordelMDFeDAMDFeClass {
public:
    void ImprimirDAMDFe(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirDAMDFePDF(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirEVENTO(const document::TMDFe* mdfe = nullptr) override;
    void ImprimirEVENTOPDF(const document::TMDFe* mdfe = nullptr) override;

    // The fixed layouts, prepared without printing.
    TReportDocument PrepararDAMDFe(const document::TMDFe& m) const;
    TReportDocument PrepararEvento(const TEventoDAMDFe& e, const document::TMDFe* m) const;

private:
    std::vector<const document::TMDFe*> manifestos(const document::TMDFe* mdfe) const;
    void enviar(const TReportDocument& doc) const;
};

// Data sets of the alternative layouts (filled from the manifest directly).
void CarregaDadosAlternativos(TDataSets& ds, const document::TMDFe& m, const TNordelMDFeDAMDFeClass& c);
void CarregaEventoAlternativo(TDataSets& ds, const TEventoDAMDFe& e, const document::TMDFe* m,
                              const TNordelMDFeDAMDFeClass& c);

}  // namespace nordel::report
