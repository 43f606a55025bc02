#pragma once
// In-memory tables the templates read: data set and field names are matched
// without regard to case.
#include <map>
#include <string>
#include <vector>

#include "document/mdfe_model.h"

namespace nordel::report {

enum class TTipoValor { Texto, Inteiro, Dinheiro, DataHora, Memo, Blob };

struct TValor {
    TTipoValor tipo = TTipoValor::Texto;
    std::string texto;   // text, memo and blob
    double numero = 0;   // integer and money
    document::DateTime data;

    static TValor Texto(std::string s) { TValor v; v.texto = std::move(s); return v; }
    static TValor Memo(std::string s) { TValor v; v.tipo = TTipoValor::Memo; v.texto = std::move(s); return v; }
    static TValor Blob(std::string s) { TValor v; v.tipo = TTipoValor::Blob; v.texto = std::move(s); return v; }
    static TValor Inteiro(long long n) { TValor v; v.tipo = TTipoValor::Inteiro; v.numero = double(n); return v; }
    static TValor Dinheiro(double n) { TValor v; v.tipo = TTipoValor::Dinheiro; v.numero = n; return v; }
    static TValor DataHora(const document::DateTime& d) { TValor v; v.tipo = TTipoValor::DataHora; v.data = d; return v; }

    // Text in the system's formats (dates dd/mm/yyyy hh:nn:ss, decimal comma).
    std::string Exibir() const;
    // Text by a picture: numeric ("#,##0.00", "0.0000") or date ("dd/mm/yyyy").
    std::string Exibir(const std::string& formato) const;
    bool Vazio() const;
};

class TDataSet {
public:
    TDataSet() = default;
    TDataSet(std::string nome, std::vector<std::string> campos);

    const std::string& Nome() const { return nome_; }
    const std::vector<std::string>& Campos() const { return campos_; }
    size_t RecordCount() const { return linhas_.size(); }
    bool TemCampo(const std::string& campo) const;

    // Appends an empty row and makes it the one Set writes to.
    void Append();
    void Set(const std::string& campo, TValor v);
    // Appends to the text of a field of the last row (multi-line fields).
    void Acrescentar(const std::string& campo, const std::string& texto);
    // Value of a field; nullptr when the row or field does not exist.
    const TValor* Get(size_t linha, const std::string& campo) const;
    void Clear() { linhas_.clear(); }

private:
    std::string nome_;
    std::vector<std::string> campos_;
    std::vector<std::map<std::string, TValor>> linhas_;
};

class TDataSets {
public:
    TDataSet& Add(const std::string& nome, std::vector<std::string> campos);
    TDataSet* Find(const std::string& nome);
    const TDataSet* Find(const std::string& nome) const;
    TDataSet& operator[](const std::string& nome);
    std::vector<std::string> Nomes() const;

private:
    std::map<std::string, TDataSet> sets_;  // key: upper-case name
};

}  // namespace nordel::report
