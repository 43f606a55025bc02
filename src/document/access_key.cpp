/*
 * Builds and checks the 44-character access key and the state, municipality, CNPJ and CPF codes it
 * carries. A key is composed field by field with zero padding and closed with a modulo-11 digit.
 * The same weighted sum, with a different top weight, checks CNPJ and CPF. Validation and the
 * field extractors first reduce any text to a key through ChaveDoTexto. Numeric codes come from a
 * replaceable source, or else from a Mersenne Twister seeded once.
 */
#include "document/access_key.h"

#include <chrono>
#include <random>

namespace nordel::document {

namespace {

// One row per state: abbreviation and numeric code. Lookups in both directions scan this table
// linearly.
struct UF { const char* sigla; int codigo; };
constexpr UF kUFs[] = {
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53}, {"ES", 32}, {"GO", 52},
    {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15}, {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22},
    {"RJ", 33}, {"RN", 24}, {"RS", 43}, {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17},
};

// A function-local static, so the injected source exists before any first use; an empty function
// means nothing is injected.
std::function<int()>& fonteAleatoria() {
    static std::function<int()> f;
    return f;
}

// An injected source wins whenever it is set, and its values are not range-checked here
// (GerarCodigoNumerico rejects those out of range). The fallback generator is seeded only once, on
// the first call without injection, from the clock XOR random_device.
int sortear() {
    if (auto& f = fonteAleatoria()) return f();
    static std::mt19937 gerador(static_cast<unsigned>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    std::uniform_int_distribution<int> dist(0, 99999998);
    return dist(gerador);
}

// Left-pads with '0' to n, or keeps the first n characters.
std::string ajustar(std::string s, size_t n) {
    // ajustar("123", 5) gives "00123"; ajustar("1234567", 3) gives "123".
    if (s.size() > n) return s.substr(0, n);
    return std::string(n - s.size(), '0') + s;
}

// Negative values become "0", so a negative field pads to all zeros.
std::string numeroTexto(long long v) { return std::to_string(v < 0 ? 0 : v); }

bool digitosValidos(std::string_view d, size_t n) {
    if (d.size() != n) return false;
    for (char c : d)
        if (c < '0' || c > '9') return false;
    return true;
}

// Weights run 2, 3, … pesoMax from the rightmost character and then wrap to 2. For "12" with
// pesoMax 9: 2*2 + 1*3 = 7, r = 7, digit 11-7 = 4. A remainder of 0 or 1 gives 0.
int digitoPesos(std::string_view d, int pesoMax) {
    int soma = 0, peso = 2;
    for (size_t i = d.size(); i-- > 0;) {
        soma += (d[i] - '0') * peso;
        peso = peso == pesoMax ? 2 : peso + 1;
    }
    int r = soma % 11;
    return r < 2 ? 0 : 11 - r;
}

}  // namespace

std::string SomenteNumeros(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

std::string SomenteAlfanumericos(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out.push_back(c);
    }
    return out;
}

std::string ChaveDoTexto(std::string_view text) {
    std::string c = SomenteAlfanumericos(text);
    size_t i = c.find_first_of("0123456789");
    return i == std::string::npos ? std::string() : c.substr(i);
}

void DefinirFonteAleatoria(std::function<int()> fonte) { fonteAleatoria() = std::move(fonte); }

// Redraws until a value passes; an injected source that yields only rejected values makes this
// loop forever.
int GerarCodigoNumerico(int numeroDocumento) {
    static constexpr int proibidos[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                        77777777, 88888888, 99999999, 12345678, 23456789, 34567890, 45678901,
                                        56789012, 67890123, 78901234, 89012345, 90123456, 1234567};
    for (;;) {
        int c = sortear();
        if (c < 0 || c > 99999998 || c == numeroDocumento) continue;
        bool ok = true;
        for (int p : proibidos)
            if (c == p) { ok = false; break; }
        if (ok) return c;
    }
}

int CalcularDigitoModulo11(std::string_view digitos) { return digitoPesos(SomenteAlfanumericos(digitos), 9); }

std::string ComporChaveAcesso(int cUF, const DateTime& dataEmissao, std::string_view cnpjcpf, int serie,
                              int numero, int tpEmis, int codigo, int modelo) {
    // 0 and -1 ask for a fresh code, drawn so that it differs from the document number.
    if (codigo == 0 || codigo == -1) codigo = GerarCodigoNumerico(numero);
    else if (codigo < -1) codigo = 0;
    char aamm[8];
    // The year is reduced to two digits that are never negative, and a negative month prints as
    // "00". For example, 2024 and month 3 give "2403".
    std::snprintf(aamm, sizeof aamm, "%02d%02d", ((dataEmissao.year % 100) + 100) % 100,
                  dataEmissao.month < 0 ? 0 : dataEmissao.month % 100);
    std::string chave;
    chave.reserve(44);
    chave += ajustar(numeroTexto(cUF), 2);
    chave += aamm;
    chave += ajustar(SomenteAlfanumericos(cnpjcpf), 14);
    chave += ajustar(numeroTexto(modelo), 2);
    chave += ajustar(numeroTexto(serie), 3);
    chave += ajustar(numeroTexto(numero), 9);
    chave += ajustar(numeroTexto(tpEmis), 1);
    chave += ajustar(numeroTexto(codigo), 8);
    // The fields add up to 43 characters (2+4+14+2+3+9+1+8), so the check digit makes 44.
    chave += static_cast<char>('0' + CalcularDigitoModulo11(chave));
    return chave;
}

bool CNPJValido(std::string_view cnpj) {
    std::string d(cnpj);
    // The two check digits must be numeric, while the first 12 characters may be upper-case
    // letters. Lower case is rejected, so callers normalise first.
    if (d.size() != 14 || !digitosValidos(d.substr(12), 2)) return false;
    for (size_t i = 0; i < 12; ++i)
        if (!((d[i] >= '0' && d[i] <= '9') || (d[i] >= 'A' && d[i] <= 'Z'))) return false;
    // Weights wrap at 9: the first digit covers 12 characters and the second covers those 12 plus
    // the first digit.
    return digitoPesos(d.substr(0, 12), 9) == d[12] - '0' && digitoPesos(d.substr(0, 13), 9) == d[13] - '0';
}

bool CPFValido(std::string_view cpf) {
    std::string d(cpf);
    if (!digitosValidos(d, 11)) return false;
    // With top weight 11 the weights never wrap over 9 or 10 digits, so they run 2..10 and 2..11.
    return digitoPesos(d.substr(0, 9), 11) == d[9] - '0' && digitoPesos(d.substr(0, 10), 11) == d[10] - '0';
}

bool ChaveAcessoValida(std::string_view texto) {
    std::string c = ChaveDoTexto(texto);
    if (c.size() != 44) return false;
    // Letters only where the issuer's CNPJ stands (positions 7 to 20).
    if (!digitosValidos(std::string_view(c).substr(0, 6), 6) || !digitosValidos(std::string_view(c).substr(20), 24))
        return false;
    // The earlier checks guarantee c[43] is a digit, and they also make the stoi calls below safe.
    if (CalcularDigitoModulo11(std::string_view(c).substr(0, 43)) != c[43] - '0') return false;
    if (!CodigoUFValido(std::stoi(c.substr(0, 2)))) return false;
    int mes = std::stoi(c.substr(4, 2));
    if (mes < 1 || mes > 12) return false;
    int serie = std::stoi(c.substr(22, 3));
    // For series 920 to 969 the 14-character issuer field holds a CPF left-padded with zeros, so
    // only its last 11 characters are checked.
    if (serie >= 920 && serie <= 969) return CPFValido(c.substr(9, 11));
    return CNPJValido(c.substr(6, 14));
}

int DigitoDaChave(std::string_view chave) {
    std::string c = ChaveDoTexto(chave);
    return c.empty() ? 0 : c.back() - '0';
}

int CodigoDaChave(std::string_view chave) {
    std::string c = ChaveDoTexto(chave);
    if (c.size() < 43) return 0;
    // For model 59 the code is the 6 characters before the check digit; for any other model it is
    // the 8 before it.
    if (c.substr(20, 2) == "59") return std::stoi(c.substr(37, 6));
    return std::stoi(c.substr(35, 8));
}

int ModeloDaChave(std::string_view chave) {
    std::string c = ChaveDoTexto(chave);
    return c.size() < 22 ? 0 : std::stoi(c.substr(20, 2));
}

std::string CodigoParaSiglaUF(int codigo) {
    // 90 and 91 map to "DF" ahead of the table scan; CodigoUFValido also accepts them directly.
    if (codigo == 90 || codigo == 91) return "DF";
    for (const auto& u : kUFs)
        if (u.codigo == codigo) return u.sigla;
    return "";
}

int SiglaParaCodigoUF(std::string_view sigla) {
    for (const auto& u : kUFs)
        if (sigla == u.sigla) return u.codigo;
    return 0;
}

bool CodigoUFValido(int codigo) { return codigo == 90 || codigo == 91 || !CodigoParaSiglaUF(codigo).empty(); }

bool SiglaUFValida(std::string_view sigla) { return sigla == "EX" || SiglaParaCodigoUF(sigla) != 0; }

// 9999999 and the listed exceptions pass at once.
bool CodigoMunicipioValido(int codigo) {
    if (codigo == 9999999) return true;
    static constexpr int excecoes[] = {2201919, 2202251, 2201988, 2611533, 3117836,
                                       3152131, 4305871, 5203939, 5203962};
    for (int e : excecoes)
        if (codigo == e) return true;
    // Any other code sharing the first six digits of an exception is rejected, because only the
    // listed check digit is allowed there.
    for (int e : excecoes)
        if (codigo / 10 == e / 10) return false;
    if (codigo < 1000000 || codigo > 9999999) return false;
    std::string d = std::to_string(codigo);
    if (!CodigoUFValido(std::stoi(d.substr(0, 2)))) return false;
    // The four digits after the state code must not be all zero.
    if (d.substr(2, 4) == "0000") return false;
    int soma = 0;
    for (int i = 0; i < 6; ++i) {
        // Weights 1,2,1,2,1,2 over the first six digits, summing the digits of each product. For
        // 123456x the products are 1,4,3,8,5,12, the sum is 1+4+3+8+5+3 = 24, and the seventh
        // digit must be 6.
        int p = (d[i] - '0') * (i % 2 == 0 ? 1 : 2);
        soma += p / 10 + p % 10;
    }
    int r = soma % 10;
    int dv = r == 0 ? 0 : 10 - r;
    return dv == d[6] - '0';
}

}  // namespace nordel::document
