/*
 * Holds the report's data sets: named tables whose rows map upper-cased field names to typed
 * values that format themselves for display. Set names and field names are matched without regard
 * to ASCII case. Rows are added with Append, and Set and Acrescentar write into the last row,
 * creating it when the set has none. Set accepts only fields declared when the set was added.
 */
#include "report/datasets.h"

#include <cmath>

#include "platform/errors.h"
#include "platform/paths.h"
#include "report/format.h"

namespace nordel::report {

using platform::upperAscii;

std::string TValor::Exibir() const {
    switch (tipo) {
        // llround rounds halves away from zero, so 2.5 shows as 3 and -2.5 as -3.
        case TTipoValor::Inteiro: return std::to_string((long long)std::llround(numero));
        case TTipoValor::Dinheiro: return FormatarGeral(numero);
        case TTipoValor::DataHora: return FormatarDataHora(data);
        default: return texto;
    }
}

std::string TValor::Exibir(const std::string& f) const {
    if (f.empty()) return Exibir();
    if (tipo == TTipoValor::DataHora) return FormatarDataHora(data, f);
    if (tipo == TTipoValor::Inteiro || tipo == TTipoValor::Dinheiro) {
        // A numeric format with neither '0' nor '#' uses the default display. Otherwise the
        // decimals are the run of '0'/'#' after the first '.', so "#,##0.00" gives 2 decimals with
        // thousands grouping.
        if (f.find('0') == std::string::npos && f.find('#') == std::string::npos) return Exibir();
        int dec = 0;
        if (auto p = f.find('.'); p != std::string::npos)
            for (size_t i = p + 1; i < f.size() && (f[i] == '0' || f[i] == '#'); ++i) ++dec;
        bool milhares = f.find(',') != std::string::npos;
        return FormatarDecimal(numero, dec, milhares);
    }
    return texto;
}

bool TValor::Vazio() const {
    switch (tipo) {
        case TTipoValor::Inteiro:
        // Numbers never count as empty, even when zero.
        case TTipoValor::Dinheiro: return false;
        case TTipoValor::DataHora: return data.isZero();
        default: return Trim(texto).empty();
    }
}

TDataSet::TDataSet(std::string nome, std::vector<std::string> campos) : nome_(std::move(nome)), campos_(std::move(campos)) {}

bool TDataSet::TemCampo(const std::string& campo) const {
    for (auto& c : campos_)
        if (platform::iequalsAscii(c, campo)) return true;
    return false;
}

void TDataSet::Append() { linhas_.emplace_back(); }

void TDataSet::Set(const std::string& campo, TValor v) {
    if (linhas_.empty()) Append();
    if (!TemCampo(campo)) throw ENordelDFeException("Campo " + campo + " não existe em " + nome_);
    linhas_.back()[upperAscii(campo)] = std::move(v);
}

void TDataSet::Acrescentar(const std::string& campo, const std::string& texto) {
    if (linhas_.empty()) Append();
    // Unlike Set, this does not check that the field is declared.
    auto& v = linhas_.back()[upperAscii(campo)];
    // An empty Texto value turns into Memo on its first append.
    if (v.tipo == TTipoValor::Texto && v.texto.empty()) v.tipo = TTipoValor::Memo;
    v.texto += texto;
}

const TValor* TDataSet::Get(size_t linha, const std::string& campo) const {
    if (linha >= linhas_.size()) return nullptr;
    auto& l = linhas_[linha];
    auto it = l.find(upperAscii(campo));
    if (it != l.end()) return &it->second;
    // A declared field not written in this row reads as this shared empty value. An undeclared
    // field or a row past the end gives nullptr.
    static const TValor vazio;
    return TemCampo(campo) ? &vazio : nullptr;
}

TDataSet& TDataSets::Add(const std::string& nome, std::vector<std::string> campos) {
    // Adding a name that already exists replaces that set and drops its rows.
    return sets_[upperAscii(nome)] = TDataSet(nome, std::move(campos));
}

TDataSet* TDataSets::Find(const std::string& nome) {
    auto it = sets_.find(upperAscii(nome));
    return it == sets_.end() ? nullptr : &it->second;
}

const TDataSet* TDataSets::Find(const std::string& nome) const {
    auto it = sets_.find(upperAscii(nome));
    return it == sets_.end() ? nullptr : &it->second;
}

TDataSet& TDataSets::operator[](const std::string& nome) {
    if (auto* d = Find(nome)) return *d;
    // Unknown names throw here rather than creating a set.
    throw ENordelDFeException("Conjunto de dados " + nome + " não existe");
}

std::vector<std::string> TDataSets::Nomes() const {
    std::vector<std::string> r;
    for (auto& [k, v] : sets_) r.push_back(v.Nome());
    return r;
}

}  // namespace nordel::report
