#pragma once
// Our report template format: an XML text of bands and objects (see the
// README). A template is loaded from a file or from its text, can have named
// text objects changed and be saved back, and lays out pages from data sets.
#include <map>
#include <memory>
#include <string>

#include "report/datasets.h"
#include "report/page.h"

namespace nordel::report {

// Width in millimetres of a UTF-8 text in Liberation Sans (Arial metrics).
double LarguraTexto(const std::string& utf8, double pontos, bool negrito);

// Page margins in millimetres; a value greater than 0 replaces the template's.
struct TMargens {
    double superior = 0, inferior = 0, esquerda = 0, direita = 0;
};

class TReportTemplate {
public:
    TReportTemplate();
    ~TReportTemplate();
    TReportTemplate(TReportTemplate&&) noexcept;
    TReportTemplate& operator=(TReportTemplate&&) noexcept;

    // Parses a template text; `origem` names it in error messages.
    static TReportTemplate FromText(const std::string& texto, const std::string& origem = "");
    static TReportTemplate FromFile(const std::string& caminho);

    std::string Nome() const;
    // Declared report variables with their defaults.
    std::map<std::string, std::string> Variaveis() const;
    // Sets the text of the text object of that name; false when there is none.
    bool SetObjectText(const std::string& nome, const std::string& texto);
    std::string ToText() const;

    // Lays out the pages. Variables are looked up without regard to case.
    std::vector<TPage> Preparar(const TDataSets& ds, const std::map<std::string, std::string>& variaveis,
                                const TMargens& margens = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace nordel::report
