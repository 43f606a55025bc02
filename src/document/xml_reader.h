#pragma once
// Tag-search reader shared by every XML reader of the system. It works on the
// text itself, never on a tree: groups are cut out level by level and fields
// are read from the group currently selected.
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <variant>

#include "document/mdfe_model.h"
#include "document/xml_generator.h"

namespace nordel::document {

// One field as read, converted by its field type.
class CampoLido {
public:
    CampoLido() = default;
    explicit CampoLido(std::string s) : v_(std::move(s)) {}
    explicit CampoLido(int64_t i) : v_(i) {}
    explicit CampoLido(double d) : v_(d) {}
    explicit CampoLido(const DateTime& d) : v_(d) {}

    // Text of the value (numbers in C form, dates as "yyyy-mm-ddThh:nn:ss").
    std::string AsString() const;
    int64_t AsInt64() const;
    int AsInt() const { return static_cast<int>(AsInt64()); }
    double AsDouble() const;
    DateTime AsDateTime() const;
    const auto& get() const { return v_; }

private:
    std::variant<std::monostate, std::string, int64_t, double, DateTime> v_;
};

class TLeitor {
public:
    static constexpr int kNiveis = 12;

    std::string Arquivo;
    std::string Grupo;

    // Loads a file's text; false when it cannot be read.
    bool CarregarArquivo(const std::string& CaminhoArquivo);
    bool CarregarArquivo(std::istream& Stream);

    // Selects the item-th group `TagInicio` inside the group of level nivel-1
    // (level 0 is always Arquivo); stores it at level nivel and in Grupo.
    // Group names match exactly; empty when absent.
    const std::string& rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim = {}, int item = 1);

    // One element of Grupo (names ignore letter case). A stop tag found before
    // the element keeps the read from reaching into a later group.
    CampoLido rCampo(TTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada = {}) const;
    // Shorthands for the common types.
    std::string rStr(std::string_view TAG, std::string_view TAGparada = {}) const;
    int rInt(std::string_view TAG, std::string_view TAGparada = {}) const;
    double rDec(std::string_view TAG, std::string_view TAGparada = {}) const;
    DateTime rDatHor(std::string_view TAG, std::string_view TAGparada = {}) const;
    DateTime rDat(std::string_view TAG, std::string_view TAGparada = {}) const;

    // The CNPJ element, or the CPF element when that is empty.
    std::string rCampoCNPJCPF(std::string_view TAGparada = {}) const;
    // Attribute of the tag `Tag` in Grupo, entity-decoded ("" when absent).
    std::string rAtributo(std::string_view Atributo, std::string_view Tag) const;
    // The text of a level (0 is Arquivo).
    const std::string& Nivel(int nivel) const;

    // Position of the last occurrence of SubStr in S (npos when absent).
    static size_t PosLast(std::string_view SubStr, std::string_view S);
    // Raw content of an element of Grupo, trimmed, before any conversion.
    std::string ConteudoTag(std::string_view TAG, std::string_view TAGparada = {}) const;

private:
    // Where the last item of a group list was found, so that reading items
    // 1..n in turn walks the parent once instead of from its start each time.
    struct Cursor {
        uint64_t geracaoPai = 0;
        std::string inicio, fim;
        int item = 0;
        size_t offset = 0;  // in the parent, just after item-1 groups
    };
    std::array<std::string, kNiveis> niveis_;
    std::array<uint64_t, kNiveis> geracoes_{};
    std::array<Cursor, kNiveis> cursores_;
};

// Decodes a field's text: removes a CDATA wrapper, otherwise turns the XML
// entities (named, decimal and hexadecimal) into their characters.
std::string DecodificarEntidades(std::string_view texto);

// Text -> number the tolerant way: "." and "," both act as the decimal
// separator and only the last one counts (1.234,56 -> 1234.56); 0 when the
// text does not convert.
double TextoParaDecimal(std::string_view texto);

}  // namespace nordel::document
