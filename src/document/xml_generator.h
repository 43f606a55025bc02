#pragma once
// Text-based XML generator: appends groups and fields to a growing text and
// checks each field's type, size and occurrence while writing. Bad data never
// stops it; every problem becomes an alert line.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/mdfe_model.h"

namespace nordel::document {

enum class TTipoCampo {
    tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe6, tcDe8, tcDe10,
    tcHor, tcDatCFe, tcHorCFe, tcDatVcto, tcBoolStr, tcStrOrig, tcNumStr
};

struct TGeradorOpcoes {
    char DecimalChar = '.';
    bool SomenteValidar = false;
    bool IdentarXML = false;
    int TamanhoIdentacao = 3;
    bool RetirarEspacos = true;
    bool RetirarAcentos = true;
    bool SuprimirDecimais = false;
    bool TagVaziaNoFormatoResumido = true;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    std::string QuebraLinha;
};

// A field's value as the caller has it.
class Valor {
public:
    Valor() = default;
    Valor(const char* s) : v_(std::string(s)) {}
    Valor(std::string s) : v_(std::move(s)) {}
    Valor(std::string_view s) : v_(std::string(s)) {}
    Valor(int i) : v_(static_cast<int64_t>(i)) {}
    Valor(long i) : v_(static_cast<int64_t>(i)) {}
    Valor(long long i) : v_(static_cast<int64_t>(i)) {}
    Valor(double d) : v_(d) {}
    Valor(const DateTime& d) : v_(d) {}
    Valor(bool b) : v_(b) {}
    const auto& get() const { return v_; }

private:
    std::variant<std::monostate, std::string, int64_t, double, DateTime, bool> v_;
};

// Text of a value: numbers in C form, dates as FormatarDataHora, true/false.
std::string asString(const Valor& v);

// Field content filter: accents, escaping, spaces, line breaks, trim.
std::string TratarConteudoXML(std::string_view texto, const TGeradorOpcoes& opcoes);
// Number of characters of a UTF-8 text.
size_t ComprimentoTexto(std::string_view utf8);

// "yyyy-mm-ddThh:nn:ss" and "yyyy-mm-dd".
std::string FormatarDataHora(const DateTime& d);
std::string FormatarData(const DateTime& d);

class TGerador {
public:
    std::string ArquivoFormatoXML;
    std::vector<std::string> ListaDeAlertas;
    TGeradorOpcoes Opcoes;
    std::string Prefixo;
    std::string IDNivel;

    void LimparAlertas() { ListaDeAlertas.clear(); }
    void SetIgnorarGrupos(std::string grupos) { ignorados_ = std::move(grupos); }
    const std::string& IgnorarGrupos() const { return ignorados_; }
    const std::string& TagNivel() const { return tagNivel_; }
    // Starts a new document: empty text, empty chain, level 0 (alerts kept).
    void Reiniciar();

    void wGrupo(std::string_view TAG, std::string_view ID = "", bool Identar = true);
    void wCampo(TTipoCampo Tipo, std::string_view ID, std::string_view TAG, int min, int max, int ocorrencias,
                const Valor& valor, std::string_view Descricao = "", bool ParseTextoXML = true,
                std::string_view Atributo = "");
    void wCampoCNPJCPF(std::string_view ID1, std::string_view ID2, std::string_view CNPJCPF,
                       bool obrigatorio = true, bool PreencheZeros = true);
    void wCampoCNPJ(std::string_view ID, std::string_view CNPJ, int cPais, bool obrigatorio);
    void wCampoCPF(std::string_view ID, std::string_view CPF, int cPais, bool obrigatorio);
    void wAlerta(std::string_view ID, std::string_view TAG, std::string_view Descricao, std::string_view Alerta);
    void wTexto(std::string_view Texto);
    bool SalvarArquivo(const std::string& CaminhoArquivo);

private:
    void escrever(std::string_view s);
    void indentar();
    std::string ignorados_;
    std::string tagNivel_;
    int nivel_ = 0;
};

}  // namespace nordel::document
