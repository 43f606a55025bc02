/*
 * Simulates an MDF-e authoriser's SOAP 1.2 web services. handle checks the content type, SOAP
 * action, envelope namespaces and header, then fills a Call and dispatches on the service id to
 * one handler per service. Before wrapping the handler's XML in a SOAP envelope, it validates that
 * XML against the service's answer schema. The handlers share one pattern: each builds a
 * cStat/xMotivo pair from checks done in a fixed order and stores the final code in the Call.
 * Authorisations and events are written to state_ between begin and commit, with rollback on any
 * exception. All of handle runs under mutex_, so state_ and its counters are used by one call at a
 * time.
 */
#include "services.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <stdexcept>

#include "crypto.h"
#include "rules.h"

namespace nordel::sefazsim {

namespace {

constexpr const char* kVerAplic = "SVRS-SIM-1.0";
constexpr const char* kSchemasMdfe = "PL_MDFe_300a/";
// Passed to gunzip as the inflation limit for the synchronous reception's data area: 8 * 1024 *
// 1024 = 8,388,608 bytes.
constexpr size_t kMaxInflated = 8 * 1024 * 1024;

// Brasília time (UTC-3, no daylight saving), as the authoriser stamps its answers.
std::string brasilia(bool withOffset = true) {
    // Subtracting three hours from the epoch and then breaking it down as UTC gives Brasília's
    // wall-clock fields; for example, 15:00 UTC becomes 12:00, stamped "-03:00".
    std::time_t t = std::time(nullptr) - 3 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    // The format yields 19 characters ("YYYY-MM-DDTHH:MM:SS"), well within the 40-byte buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf) + (withOffset ? "-03:00" : "");
}

// Left-pads with zeros and never truncates: pad(42, 5) is "00042", while pad(123456, 3) stays
// "123456".
std::string pad(long long n, int width) {
    std::string s = std::to_string(n);
    return s.size() >= static_cast<size_t>(width) ? s : std::string(width - s.size(), '0') + s;
}

bool allDigits(const std::string& s, size_t len = 0) {
    // A len of 0 means any length is accepted; an empty string is always refused, so allDigits("",
    // 0) is false.
    if (s.empty() || (len && s.size() != len)) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Modulo 11 check digit of the access key (weights 2..9 from the right; 0 for 10 and 11).
char keyCheckDigit(const std::string& first43) {
    // Weights run 2, 3, …, 9 from the rightmost digit and then restart at 2. Example "123": 3*2 +
    // 2*3 + 1*4 = 16, 16 % 11 = 5, so d = 6. Remainders 0 and 1 give d of 11 and 10, both mapped
    // to '0'.
    int sum = 0, w = 2;
    for (auto it = first43.rbegin(); it != first43.rend(); ++it) {
        sum += (*it - '0') * w;
        w = w == 9 ? 2 : w + 1;
    }
    int d = 11 - sum % 11;
    return static_cast<char>('0' + (d >= 10 ? 0 : d));
}

// The 44-digit test runs first, so key[43] and substr(0, 43) are only reached on a full-length,
// all-digit key.
bool keyValid(const std::string& key) { return allDigits(key, 44) && keyCheckDigit(key.substr(0, 43)) == key[43]; }

bool cnpjValid(const std::string& c) {
    // Fourteen copies of one digit are refused before any check digit is computed.
    if (!allDigits(c, 14) || std::all_of(c.begin(), c.end(), [&](char x) { return x == c[0]; })) return false;
    // dv(12) weights the first 12 digits with w1 to get the 13th digit; dv(13) weights 13 digits
    // with w2 to get the 14th. A remainder below 2 gives check digit 0.
    auto dv = [&](int n) {
        static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += (c[i] - '0') * (n == 12 ? w1[i] : w2[i]);
        int r = sum % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(12) == c[12] - '0' && dv(13) == c[13] - '0';
}

// Same holder: CNPJs by their 8-digit root (branches share a certificate), CPFs whole.
bool sameHolder(const std::string& a, const std::string& b) {
    // An empty side never matches, so a missing CNPJ/CPF is never taken as the signer. Two
    // 14-character values match on their first 8 characters, so "12345678000199" and
    // "12345678000280" count as one holder. Any other length pair must be exactly equal.
    if (a.empty() || b.empty()) return false;
    if (a.size() == 14 && b.size() == 14) return a.compare(0, 8, b, 0, 8) == 0;
    return a == b;
}

// Maps a state abbreviation to the two-digit code that opens access keys, protocol numbers and
// receipt numbers. It is built once, on first use.
const std::map<std::string, std::string>& ufCodes() {
    static const std::map<std::string, std::string> m = {
        {"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"}, {"TO", "17"},
        {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"}, {"PE", "26"}, {"AL", "27"},
        {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"}, {"RJ", "33"}, {"SP", "35"}, {"PR", "41"},
        {"SC", "42"}, {"RS", "43"}, {"MS", "50"}, {"MT", "51"}, {"GO", "52"}, {"DF", "53"}};
    return m;
}

// A linear scan over the codes, not the abbreviations. handle uses it to accept a header cUF, and
// situation uses it to trust a key's first two digits.
bool validUfCode(const std::string& c) {
    for (auto& [uf, code] : ufCodes())
        if (code == c) return true;
    return false;
}

// xMotivo must be 1-255 characters of Latin-1 without control characters or edge blanks.
std::string motivo(const std::string& in) {
    // Counts characters, not bytes. The lead byte gives the UTF-8 length: below 0x80 is one byte,
    // 110xxxxx is two, 1110xxxx is three, anything else is four. Single bytes that are control
    // characters become spaces. Two-byte sequences led by 0xC2 or 0xC3 (U+0080 to U+00FF) are
    // kept, and every other multibyte sequence becomes '?'. Copying stops after 255 characters.
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < in.size() && chars < 255;) {
        unsigned char c = in[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        std::string cp = in.substr(i, len);
        i += len;
        if (len == 1) {
            out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
        } else if (len == 2 && (c == 0xc2 || c == 0xc3)) {
            out += cp;
        } else {
            out += '?';
        }
        ++chars;
    }
    auto first = out.find_first_not_of(' ');
    auto last = out.find_last_not_of(' ');
    // An input that is empty or all blanks still yields a non-empty xMotivo.
    if (first == std::string::npos) return "Rejeicao";
    return out.substr(first, last - first + 1);
}

// Long validator messages pass through motivo, so the combined text is also cut to 255 characters.
std::string schemaMotivo(const std::string& message) { return motivo("Rejeicao: Falha no schema XML - " + message); }

// Only the value is escaped; element names are always literals at the call sites.
std::string el(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + esc(value) + "</" + name + ">";
}

// The leading space lets the result be appended directly after an element name, as in "<retMDFe
// versao=\"3.00\"" + ns().
std::string ns() { return std::string(" xmlns=\"") + kMdfeNs + "\""; }

// detail is the element name detEvento must contain, schema is the file that validates that
// element on its own, and xEvento is the text echoed in the answer.
struct EventKind {
    const char* detail;
    const char* schema;
    const char* xEvento;
};

// Keyed by the six-digit tpEvento. event answers 490 for any type not in this map.
const std::map<std::string, EventKind>& eventKinds() {
    static const std::map<std::string, EventKind> m = {
        {"110111", {"evCancMDFe", "evCancMDFe_v3.00.xsd", "Cancelamento"}},
        {"110112", {"evEncMDFe", "evEncMDFe_v3.00.xsd", "Encerramento"}},
        {"110114", {"evIncCondutorMDFe", "evIncCondutorMDFe_v3.00.xsd", "Inclusao Condutor"}},
        {"110115", {"evIncDFeMDFe", "evInclusaoDFeMDFe_v3.00.xsd", "Inclusao DF-e"}},
        {"110116", {"evPagtoOperMDFe", "evPagtoOperMDFe_v3.00.xsd", "Pagamento Operacao MDF-e"}},
        {"110117", {"evConfirmaServMDFe", "evConfirmaServMDFe_v3.00.xsd", "Confirmacao Servico Transporte"}},
        {"110118", {"evAlteracaoPagtoServMDFe", "evAlteracaoPagtoServMDFe_v3.00.xsd", "Alteracao Pagamento Servico MDFe"}},
    };
    return m;
}

struct Rejection {
    int cStat;
    std::string xMotivo;
};

}  // namespace

// Each entry pairs a service id and its lowercase endpoint path with the SOAP names and the
// request and answer schema files. The vector is a function-local static, so pointers returned by
// serviceByPath stay valid for the life of the program. The distribution schemas begin with "../",
// which schemaPath strips.
const std::vector<ServiceDef>& services() {
    static const std::vector<ServiceDef> list = {
        {"status", "/ws/mdfestatusservico/mdfestatusservico.asmx", "MDFeStatusServico", "mdfeStatusServicoMDF",
         "mdfeStatusServicoMDFResult", "consStatServMDFe_v3.00.xsd", "retConsStatServMDFe_v3.00.xsd"},
        {"recepcao", "/ws/mdferecepcao/mdferecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLote", "mdfeRecepcaoLoteResult",
         "enviMDFe_v3.00.xsd", "retEnviMDFe_v3.00.xsd"},
        {"retrecepcao", "/ws/mdferetrecepcao/mdferetrecepcao.asmx", "MDFeRetRecepcao", "mdfeRetRecepcao",
         "mdfeRetRecepcaoResult", "consReciMDFe_v3.00.xsd", "retConsReciMDFe_v3.00.xsd"},
        {"recepcaosinc", "/ws/mdferecepcaosinc/mdferecepcaosinc.asmx", "MDFeRecepcaoSinc", "mdfeRecepcao",
         "mdfeRecepcaoResult", "mdfe_v3.00.xsd", "retMDFe_v3.00.xsd"},
        {"consulta", "/ws/mdfeconsulta/mdfeconsulta.asmx", "MDFeConsulta", "mdfeConsultaMDF", "mdfeConsultaMDFResult",
         "consSitMDFe_v3.00.xsd", "retConsSitMDFe_v3.00.xsd"},
        {"evento", "/ws/mdferecepcaoevento/mdferecepcaoevento.asmx", "MDFeRecepcaoEvento", "mdfeRecepcaoEvento",
         "mdfeRecepcaoEventoResult", "eventoMDFe_v3.00.xsd", "retEventoMDFe_v3.00.xsd"},
        {"naoenc", "/ws/mdfeconsnaoenc/mdfeconsnaoenc.asmx", "MDFeConsNaoEnc", "mdfeConsNaoEnc", "mdfeConsNaoEncResult",
         "consMDFeNaoEnc_v3.00.xsd", "retConsMDFeNaoEnc_v3.00.xsd"},
        {"distdfe", "/ws/mdfedistribuicaodfe/mdfedistribuicaodfe.asmx", "MDFeDistribuicaoDFe", "mdfeDistDFeInteresse",
         "mdfeDistDFeInteresseResult", "../PL_MDFeDistDFe_100/distDFeInt_v1.00.xsd",
         "../PL_MDFeDistDFe_100/retDistDFeInt_v1.00.xsd"},
    };
    return list;
}

const ServiceDef* serviceByPath(const std::string& path) {
    std::string p = path;
    // The request path is lowercased before comparison, so "/WS/MDFeConsulta/MDFeConsulta.asmx"
    // still matches. The stored paths must stay all lowercase.
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto& s : services())
        if (s.path == p) return &s;
    return nullptr;
}

static std::string schemaPath(const std::string& file) {
    // Distribution schemas live in their own package beside the MDF-e one.
    if (file.rfind("../", 0) == 0) return file.substr(3);
    return std::string(kSchemasMdfe) + file;
}

std::string soapFault(const std::string& code, const std::string& reason) {
    // The code is prefixed with "soap:" (so "Sender" becomes soap:Sender) and is not escaped; only
    // the reason text is escaped.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12Ns +
           "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + code +
           "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt-BR\">" + esc(reason) +
           "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Per-request context built by handle. envelope owns the parsed SOAP document; dados points into
// it, and svc and req point at handle's arguments, so none of these outlive the handle call. Each
// handler stores its final cStat here for the SoapAnswer.
struct Simulator::Call {
    const ServiceDef* svc = nullptr;
    const SoapRequest* req = nullptr;
    int outOfService = 0;
    const Fault* reject = nullptr;
    std::string cUF = "43";  // of the SOAP header; the SVRS code when absent
    std::string versaoDados;
    DocPtr envelope;
    xmlNode* dados = nullptr;
    int cStat = 0;
    // Produces a single character from envValue, which fits the one-digit tpAmb values ("1" or
    // "2") it is compared with.
    std::string env() const { return std::string(1, static_cast<char>('0' + envValue)); }
    // The default 2 is overwritten by handle from opt_.environment before any handler runs.
    int envValue = 2;

    // The request XML as a document of its own.
    DocPtr payload(std::string& error) {
        // The first element inside mdfeDadosMsg is copied into a document of its own, so a schema
        // can validate it as the root. An empty mdfeDadosMsg yields nullptr with a message.
        xmlNode* first = firstElement(dados);
        if (!first) {
            error = "mdfeDadosMsg sem conteúdo XML";
            return nullptr;
        }
        return extractElement(envelope.get(), first, error);
    }
};

// protXml holds a protMDFe for rejections as well as for authorisations; the asynchronous receipt
// stores it in either case.
struct Simulator::ManifestResult {
    int cStat = 0;
    std::string xMotivo, key, cUF, protXml;
};

std::string Simulator::newProtocol(const std::string& cUF) {
    // brasilia() starts "YYYY-", so substr(2, 2) is the year's last two digits. The number is "9",
    // then cUF, then those two digits, then a 10-digit counter: 15 characters. For cUF "43" and
    // counter 7 it is "943", the two year digits, then "0000000007".
    std::string year = brasilia().substr(2, 2);
    return "9" + cUF + year + pad(state_.next("protocolo"), 10);
}

// What the authorisers answer on the retired asynchronous services.
static const char* const kAsyncRetired =
    "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!";

// 109 gets the "no forecast" text; any other code gets the short-term text.
static std::string oosMotivo(int code) {
    return code == 109 ? "Servico Paralisado sem Previsao" : "Servico Paralisado Momentaneamente (curto prazo)";
}

// ---- status --------------------------------------------------------------------------------

DocPtr Simulator::admit(Call& c, int& cStat, std::string& xMotivo) {
    // The checks run in a fixed order: out of service, then payload extraction and schema, then
    // tpAmb. Any failure sets cStat/xMotivo and returns nullptr. On success both are left
    // untouched, so the caller's defaults stand.
    if (c.outOfService) {
        cStat = c.outOfService;
        xMotivo = oosMotivo(cStat);
        return nullptr;
    }
    std::string err;
    DocPtr doc = c.payload(err);
    if (!doc || !schemas_.validate(doc.get(), schemaPath(c.svc->requestSchema), err)) {
        cStat = 215;
        xMotivo = schemaMotivo(err);
        return nullptr;
    }
    // tpAmb is read as a direct child of the request root and compared as text with env().
    if (childText(xmlDocGetRootElement(doc.get()), "tpAmb") != c.env()) {
        cStat = 252;
        xMotivo = "Rejeicao: Ambiente informado diverge do Ambiente de recebimento";
        return nullptr;
    }
    return doc;
}

std::string Simulator::status(Call& c) {
    // These defaults are only replaced when admit refuses the request. The parsed request itself
    // is not needed here.
    int cStat = 107;
    std::string xMotivo = "Servico em Operacao";
    admit(c, cStat, xMotivo);
    c.cStat = cStat;
    std::string r = "<retConsStatServMDFe versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("verAplic", kVerAplic) +
                    el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + el("cUF", c.cUF) +
                    el("dhRecbto", brasilia()) + el("tMed", "1");
    // xObs appears only on the paralysed answers (108/109-style out-of-service codes set by the
    // caller).
    if (c.outOfService) r += el("xObs", "Servico paralisado por simulacao");
    return r + "</retConsStatServMDFe>";
}

// ---- manifest processing (shared by both receptions) -------------------------------------

Simulator::ManifestResult Simulator::processManifest(xmlDoc* doc, const Fault* forced) {
    // Checks run in order: modal group, environment, UF, key check digit, key composition, emitter
    // CNPJ, signature, forced rejection, payment rules, duplicates, then open manifests for the
    // plate. The first failure returns a rejection protocol and writes nothing to state_.
    ManifestResult res;
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* inf = child(root, "infMDFe");
    xmlNode* ide = child(inf, "ide");
    xmlNode* emit = child(inf, "emit");
    std::string id = attr(inf, "Id");
    // The Id is "MDFe" plus 44 digits, 48 characters in all. Any other length leaves the key
    // empty, which then fails keyValid with 253.
    res.key = id.size() == 48 ? id.substr(4) : "";
    res.cUF = childText(ide, "cUF");
    std::string tpAmb = childText(ide, "tpAmb");
    // CNPJ is preferred; a CPF is used only when no CNPJ element exists.
    std::string emitter = child(emit, "CNPJ") ? childText(emit, "CNPJ") : childText(emit, "CPF");

    // The Id attribute and nProt appear only when a protocol number is given, and digVal only when
    // a digest is given. The rejection path supplies neither.
    auto protocolFor = [&](int cStat, const std::string& xMotivo, const std::string& nProt, const std::string& digVal,
                           const std::string& dh) {
        std::string p = "<protMDFe versao=\"3.00\"" + ns() + "><infProt" +
                        (nProt.empty() ? std::string() : " Id=\"MDFe" + nProt + "\"") + ">" + el("tpAmb", tpAmb) +
                        el("verAplic", kVerAplic) + el("chMDFe", res.key) + el("dhRecbto", dh);
        if (!nProt.empty()) p += el("nProt", nProt);
        if (!digVal.empty()) p += el("digVal", digVal);
        return p + el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + "</infProt></protMDFe>";
    };
    // Sanitises the text through motivo, stamps the current time, and returns a copy of res so
    // callers can write "return reject(...)".
    auto reject = [&](int cStat, const std::string& xMotivo) {
        res.cStat = cStat;
        res.xMotivo = motivo(xMotivo);
        res.protXml = protocolFor(cStat, res.xMotivo, "", "", brasilia());
        return res;
    };

    // The modal group is free in the main schema; it has a schema of its own.
    static const std::map<std::string, std::pair<const char*, const char*>> modals = {
        {"1", {"rodo", "mdfeModalRodoviario_v3.00.xsd"}},
        {"2", {"aereo", "mdfeModalAereo_v3.00.xsd"}},
        {"3", {"aquav", "mdfeModalAquaviario_v3.00.xsd"}},
        {"4", {"ferrov", "mdfeModalFerroviario_v3.00.xsd"}}};
    // ide/modal must name an entry here, and infModal's first element must carry the matching
    // name; modal "1" requires <rodo>, for example.
    auto modal = modals.find(childText(ide, "modal"));
    xmlNode* modalElem = firstElement(child(inf, "infModal"));
    if (modal == modals.end() || !modalElem || xmlStrcmp(modalElem->name, BAD_CAST modal->second.first) != 0)
        return reject(580, "Rejeicao: Falha no schema XML especifico para o modal - grupo do modal ausente ou diferente de ide/modal");
    std::string err;
    DocPtr modalDoc = extractElement(doc, modalElem, err);
    if (!modalDoc || !schemas_.validate(modalDoc.get(), std::string(kSchemasMdfe) + modal->second.second, err))
        return reject(580, "Rejeicao: Falha no schema XML especifico para o modal - " + err);

    // This compares against opt_.environment rather than the Call, because processManifest
    // receives only the manifest document.
    if (tpAmb != std::to_string(opt_.environment))
        return reject(252, "Rejeicao: Ambiente informado diverge do Ambiente de recebimento");
    // The emitter's address UF must map to ide/cUF; for example, "RS" maps to "43", so cUF must
    // then be "43".
    auto uf = ufCodes().find(childText(child(emit, "enderEmit"), "UF"));
    if (uf == ufCodes().end() || uf->second != res.cUF)
        return reject(226, "Rejeicao: Codigo da UF do Emitente diverge da UF autorizadora");
    if (!keyValid(res.key))
        return reject(253, "Rejeicao: Digito Verificador da chave de acesso composta invalido");
    std::string dhEmi = childText(ide, "dhEmi");
    // The key is rebuilt from cUF (2), the year and month of dhEmi (2+2), the emitter padded to 14
    // (a CPF gets "000" in front), mod, serie padded to 3, nMDF padded to 9, tpEmis, cMDF and cDV.
    // stoll drops leading zeros before re-padding. A non-numeric serie would throw, and handle
    // turns that into a Receiver fault.
    std::string composed = res.cUF + dhEmi.substr(2, 2) + dhEmi.substr(5, 2) +
                           (emitter.size() == 11 ? "000" + emitter : emitter) + childText(ide, "mod") +
                           pad(std::stoll(childText(ide, "serie")), 3) + pad(std::stoll(childText(ide, "nMDF")), 9) +
                           childText(ide, "tpEmis") + childText(ide, "cMDF") + childText(ide, "cDV");
    if (composed != res.key)
        return reject(227, "Rejeicao: Chave de Acesso do Campo Id difere da concatenacao dos campos correspondentes");
    // Only a 14-character emitter gets the CNPJ digit check; a CPF is not checked here.
    if (emitter.size() == 14 && !cnpjValid(emitter)) return reject(207, "Rejeicao: CNPJ do emitente invalido");

    // A non-zero cStat from verifySignature is used as the rejection code together with its own
    // reason. The signer's document must then share a holder with the emitter.
    SignatureResult sig = verifySignature(doc, root, inf, trust_);
    if (sig.cStat) return reject(sig.cStat, sig.xMotivo);
    if (!sameHolder(sig.signerDocument, emitter))
        return reject(213, "Rejeicao: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");

    // A configured rejection is applied only after the structural and signature checks pass, so it
    // never hides a schema or signature failure. It does come before the payment rules and
    // duplicate checks.
    if (forced)
        return reject(forced->value, forced->text.empty()
                                         ? "Rejeicao: Rejeicao simulada " + std::to_string(forced->value)
                                         : forced->text);
    // A non-zero first member of the pair is the rejection code and the second member is its text.
    if (auto rule = loadPaymentRules(inf); rule.first) return reject(rule.first, rule.second);
    if (auto prev = state_.manifest(res.key))
        return reject(204, "Rejeicao: Duplicidade de MDF-e [nProt:" + prev->nProt + "][dhAut:" + prev->dhRecbto + "]");
    // Normalised by stoll, so "001" and "1" are stored and looked up as the same series.
    std::string series = std::to_string(std::stoll(childText(ide, "serie")));
    std::string number = std::to_string(std::stoll(childText(ide, "nMDF")));
    // Same emitter, series, number and environment under a different key gives 539. The answer
    // reports that key and the receipt that carried it.
    if (auto other = state_.manifestByNumber(emitter, series, number, tpAmb))
        return reject(539, "Rejeição: Duplicidade de MDF-e, com diferença na Chave de Acesso [chMDFe:" + other->key +
                               "][nRec:" + state_.receiptOfKey(other->key) + "]");
    std::string plate;
    // Only the road modal reads a plate, from veicTracao/placa. Other modals store an empty plate
    // and skip the 611 check.
    if (modal->first == "1") plate = childText(child(modalElem, "veicTracao"), "placa");
    if (!plate.empty()) {
        // The same plate, emitter type and unloading state: the authoriser's own words.
        auto sameRoute = [&](const StoredManifest& o) {
            // The stored XML is parsed again for each candidate; one that fails to parse counts as
            // a different route.
            std::string e;
            DocPtr d = parseXml(o.mdfeXml, e);
            xmlNode* oi = d ? child(child(xmlDocGetRootElement(d.get()), "infMDFe"), "ide") : nullptr;
            return oi && childText(oi, "tpEmit") == childText(ide, "tpEmit") &&
                   childText(oi, "UFFim") == childText(ide, "UFFim");
        };
        std::optional<StoredManifest> open;
        for (auto& o : state_.openForPlate(emitter, plate, tpAmb))
            if (sameRoute(o)) {
                open = o;
                break;
            }
        if (open)
            // As the authoriser words it: the open manifest's key starts at the
            // reason's 105th character, so its number is at characters 130 to 138.
            return reject(611, "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente e UF "
                               "descarregamento [chMDFe Não Encerrada:" + open->key + "][NroProtocolo:" +
                                   open->nProt + "]");
    }

    // A new manifest starts with status 'A'. event later moves it to 'C' or 'E'.
    StoredManifest m;
    m.key = res.key;
    m.tpAmb = tpAmb;
    m.cUF = res.cUF;
    m.emitter = emitter;
    m.series = series;
    m.number = number;
    m.plate = plate;
    m.status = 'A';
    m.dhRecbto = brasilia();
    m.digVal = sig.digestValue;
    m.mdfeXml = serialize(root);
    // interested is a comma-joined list that starts with the emitter; each autXML CNPJ/CPF is
    // appended unless it already appears in the text.
    m.interested = emitter;
    for (xmlNode* a = firstElement(inf); a; a = nextElement(a)) {
        if (xmlStrcmp(a->name, BAD_CAST "autXML") != 0) continue;
        std::string d = child(a, "CNPJ") ? childText(a, "CNPJ") : childText(a, "CPF");
        if (!d.empty() && m.interested.find(d) == std::string::npos) m.interested += "," + d;
    }
    // The protocol number, the manifest row and its distribution entry are written in one
    // transaction. On any exception, rollback runs (its own errors are swallowed) and the original
    // exception is rethrown for handle to report.
    state_.begin();
    try {
        m.nProt = newProtocol(res.cUF);
        res.cStat = 100;
        res.xMotivo = "Autorizado o uso do MDF-e";
        res.protXml = protocolFor(100, res.xMotivo, m.nProt, m.digVal, m.dhRecbto);
        m.protXml = res.protXml;
        state_.insertManifest(m);
        // The mdfeProc, the signed manifest followed by its protocol, is what the distribution
        // service later returns for this NSU.
        std::string proc = "<mdfeProc versao=\"3.00\"" + ns() + ">" + m.mdfeXml + m.protXml + "</mdfeProc>";
        state_.addDistribution(m.interested, "procMDFe_v3.00.xsd", proc);
        state_.commit();
    } catch (...) {
        try {
            state_.rollback();
        } catch (...) {
        }
        throw;
    }
    return res;
}

// ---- asynchronous reception ----------------------------------------------------------------

std::string Simulator::reception(Call& c) {
    std::string cUF = c.cUF, err;
    // 103 only means the lot was accepted. A rejected manifest still gets 103 here, and its real
    // outcome is stored in the receipt for receiptResult.
    int cStat = 103;
    std::string xMotivo = "Lote recebido com sucesso", infRec;
    // A disabled asynchronous service answers 996 before the out-of-service and schema checks.
    if (!opt_.asyncServices) {
        cStat = 996;
        xMotivo = kAsyncRetired;
    } else if (c.outOfService) {
        cStat = c.outOfService;
        xMotivo = oosMotivo(cStat);
    } else {
        DocPtr doc = c.payload(err);
        if (!doc || !schemas_.validate(doc.get(), schemaPath(c.svc->requestSchema), err)) {
            cStat = 215;
            xMotivo = schemaMotivo(err);
        } else {
            xmlNode* mdfe = child(xmlDocGetRootElement(doc.get()), "MDFe");
            DocPtr mdfeDoc = extractElement(doc.get(), mdfe, err);
            // A schema-valid lot contains an MDFe, so failing to isolate it is treated as an
            // internal error and becomes a Receiver fault in handle.
            if (!mdfeDoc) throw std::runtime_error("falha ao isolar o MDFe do lote: " + err);
            ManifestResult res = processManifest(mdfeDoc.get(), c.reject);
            cUF = res.cUF;
            StoredReceipt r;
            // The number is cUF, then "1", then a 12-digit counter: 15 digits. For "43" and
            // counter 5 it is "431000000000005".
            r.nRec = cUF + "1" + pad(state_.next("recibo"), 12);
            r.tpAmb = c.env();
            r.cUF = cUF;
            // The transmitting certificate's document is kept so receiptResult can require the
            // same holder.
            r.sender = c.req->clientDocument;
            r.dhRecbto = brasilia();
            r.cStat = res.cStat;
            r.xMotivo = res.xMotivo;
            r.protXml = res.protXml;
            state_.insertReceipt(r);
            infRec = "<infRec>" + el("nRec", r.nRec) + el("dhRecbto", r.dhRecbto) + el("tMed", "1") + "</infRec>";
        }
    }
    c.cStat = cStat;
    return "<retEnviMDFe versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("cUF", cUF) + el("verAplic", kVerAplic) +
           el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + infRec + "</retEnviMDFe>";
}

// ---- receipt result ------------------------------------------------------------------------

std::string Simulator::receiptResult(Call& c) {
    // The default of fifteen zeros keeps nRec well-formed even when the request cannot be read. A
    // given number is echoed only when it has exactly 15 digits.
    std::string err, nRec = "000000000000000", cUF = c.cUF, prot;
    int cStat = 0;
    std::string xMotivo;
    DocPtr doc = c.payload(err);
    if (doc) {
        std::string given = childText(xmlDocGetRootElement(doc.get()), "nRec");
        if (allDigits(given, 15)) nRec = given;
    }
    if (!opt_.asyncServices) {
        cStat = 996;
        xMotivo = kAsyncRetired;
    } else if (c.outOfService) {
        cStat = c.outOfService;
        xMotivo = oosMotivo(cStat);
    } else if (!doc || !schemas_.validate(doc.get(), schemaPath(c.svc->requestSchema), err)) {
        cStat = 215;
        xMotivo = schemaMotivo(err);
    } else if (childText(xmlDocGetRootElement(doc.get()), "tpAmb") != c.env()) {
        cStat = 252;
        xMotivo = "Rejeicao: Ambiente informado diverge do Ambiente de recebimento";
    } else if (auto r = state_.receipt(nRec); !r || r->tpAmb != c.env()) {
        cStat = 106;
        xMotivo = "Lote nao localizado";
    } else if (!sameHolder(r->sender, c.req->clientDocument)) {
        cStat = 223;
        xMotivo = "Rejeicao: CNPJ do transmissor do lote difere do CNPJ do transmissor da consulta";
    } else {
        cUF = r->cUF;
        // Every query that reaches this point is counted. Answers stay 105 while the stored count
        // is below opt_.receiptQueriesInProcessing; after that, 104 is returned with the stored
        // protocol.
        state_.countReceiptQuery(nRec);
        if (r->queries < opt_.receiptQueriesInProcessing) {
            cStat = 105;
            xMotivo = "Lote em processamento";
        } else {
            cStat = 104;
            xMotivo = "Lote processado";
            prot = r->protXml;
        }
    }
    c.cStat = cStat;
    return "<retConsReciMDFe versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("verAplic", kVerAplic) +
           el("nRec", nRec) + el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + el("cUF", cUF) + prot +
           "</retConsReciMDFe>";
}

// ---- synchronous reception -----------------------------------------------------------------

std::string Simulator::syncReception(Call& c) {
    std::string cUF = c.cUF, prot, err;
    int cStat = 0;
    std::string xMotivo;
    std::string compressed, xml;
    // The checks run in order: out of service, then decoding and inflating, then parsing, then
    // schema, then the manifest rules.
    if (c.outOfService) {
        cStat = c.outOfService;
        xMotivo = oosMotivo(cStat);
    } else if (firstElement(c.dados) || !base64Decode(text(c.dados), compressed) ||
               !gunzip(compressed, xml, kMaxInflated)) {
        cStat = 244;
        xMotivo = "Rejeicao: Falha na descompactacao da area de dados";
    } else if (DocPtr doc = parseXml(xml, err); !doc) {
        cStat = 243;
        xMotivo = motivo("Rejeicao: XML mal formado - " + err);
    } else if (!schemas_.validate(doc.get(), schemaPath(c.svc->requestSchema), err)) {
        cStat = 215;
        xMotivo = schemaMotivo(err);
    } else {
        ManifestResult res = processManifest(doc.get(), c.reject);
        cStat = res.cStat;
        xMotivo = res.xMotivo;
        cUF = res.cUF;
        // Only an authorisation carries protMDFe in retMDFe; a rejection answers with cStat and
        // xMotivo alone.
        if (res.cStat == 100) prot = res.protXml;
    }
    c.cStat = cStat;
    return "<retMDFe versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("cUF", cUF) + el("verAplic", kVerAplic) +
           el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + prot + "</retMDFe>";
}

// ---- situation query -----------------------------------------------------------------------

std::string Simulator::situation(Call& c) {
    std::string cUF = c.cUF, extra;
    int cStat = 0;
    std::string xMotivo;
    if (DocPtr doc = admit(c, cStat, xMotivo)) {
        std::string key = childText(xmlDocGetRootElement(doc.get()), "chMDFe");
        // The key's check digit is tested before any lookup, so a malformed key never reaches
        // state_.
        if (!keyValid(key)) {
            cStat = 236;
            xMotivo = "Rejeicao: Chave de Acesso com digito verificador invalido";
        } else if (auto m = state_.manifest(key); !m || m->tpAmb != c.env()) {
            cStat = 217;
            xMotivo = "Rejeicao: MDF-e nao consta na base de dados da SEFAZ";
            // For an unknown key, cUF is taken from the key's first two digits when they form a
            // known code; otherwise it stays the header value.
            cUF = validUfCode(key.substr(0, 2)) ? key.substr(0, 2) : cUF;
        } else {
            cUF = m->cUF;
            // The stored status decides the answer: 'C' gives 101, 'E' gives 132, and anything
            // else gives 100.
            if (m->status == 'C') {
                cStat = 101;
                xMotivo = "Cancelamento de MDF-e homologado";
            } else if (m->status == 'E') {
                cStat = 132;
                xMotivo = "Encerramento de MDF-e homologado";
            } else {
                cStat = 100;
                xMotivo = "Autorizado o uso do MDF-e";
            }
            extra = m->protXml;
            // Each event goes whole (its own procEventoMDFe) inside the answer's procEventoMDFe.
            for (auto& e : state_.events(key)) extra += "<procEventoMDFe versao=\"3.00\">" + e.procXml + "</procEventoMDFe>";
        }
    }
    c.cStat = cStat;
    return "<retConsSitMDFe versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("verAplic", kVerAplic) +
           el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + el("cUF", cUF) + extra + "</retConsSitMDFe>";
}

// ---- events --------------------------------------------------------------------------------

std::string Simulator::event(Call& c) {
    // dhReg is taken once, so the stored event and the answer carry the same registration time.
    std::string err, cOrgao = c.cUF, key, type, seq, xEvento, nProt, dhReg = brasilia();
    int cStat = 0;
    std::string xMotivo;
    bool known = false;  // the request passed its schema: key, type and sequence may be echoed
    DocPtr doc;
    // Builds infEvento from the variables captured so far. The Id attribute and nProt appear only
    // after a protocol is issued, and the event fields only once known is set.
    auto finish = [&]() {
        c.cStat = cStat;
        std::string inf = "<infEvento" + (nProt.empty() ? std::string() : " Id=\"ID" + nProt + "\"") + ">" +
                          el("tpAmb", c.env()) + el("verAplic", kVerAplic) + el("cOrgao", cOrgao) +
                          el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo);
        if (known) {
            inf += el("chMDFe", key) + el("tpEvento", type);
            if (!xEvento.empty()) inf += el("xEvento", xEvento);
            inf += el("nSeqEvento", seq) + el("dhRegEvento", dhReg);
            if (!nProt.empty()) inf += el("nProt", nProt);
        }
        return inf + "</infEvento>";
    };
    auto answer = [&](const std::string& inf) {
        return "<retEventoMDFe versao=\"3.00\"" + ns() + ">" + inf + "</retEventoMDFe>";
    };
    // Every rejection path sets the code, sanitises the text and returns the complete answer.
    auto reject = [&](int code, const std::string& text) {
        cStat = code;
        xMotivo = motivo(text);
        return answer(finish());
    };

    // Out of service answers before the payload is even read.
    if (c.outOfService) return reject(c.outOfService, oosMotivo(c.outOfService));
    doc = c.payload(err);
    if (!doc || !schemas_.validate(doc.get(), schemaPath(c.svc->requestSchema), err))
        return reject(215, schemaMotivo(err));
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* inf = child(root, "infEvento");
    key = childText(inf, "chMDFe");
    type = childText(inf, "tpEvento");
    seq = childText(inf, "nSeqEvento");
    std::string requestOrgao = childText(inf, "cOrgao");
    // tpEvento must be 6 digits before known is set, so only rejections from here on echo the key,
    // type and sequence.
    if (!allDigits(type, 6)) return reject(215, "Rejeicao: Falha no schema XML - tpEvento deve ter 6 digitos");
    known = true;
    auto kind = eventKinds().find(type);
    // A well-formed type that is not in eventKinds gets 490, and xEvento is still left empty in
    // the answer.
    if (kind == eventKinds().end()) return reject(490, "Rejeicao: Tipo do evento nao permitido");
    xEvento = kind->second.xEvento;

    // The detail group is free in the event schema; it has a schema of its own.
    xmlNode* det = firstElement(child(inf, "detEvento"));
    if (!det || xmlStrcmp(det->name, BAD_CAST kind->second.detail) != 0)
        return reject(215, std::string("Rejeicao: Falha no schema XML - detEvento deve conter ") + kind->second.detail);
    // The detail group is copied to its own document and validated as root against the schema for
    // its event type.
    DocPtr detDoc = extractElement(doc.get(), det, err);
    if (!detDoc || !schemas_.validate(detDoc.get(), std::string(kSchemasMdfe) + kind->second.schema, err))
        return reject(215, schemaMotivo(err));

    // Checks after the schemas run in order: environment, key check digit, orgão, Id composition,
    // signature, then lookups in state_.
    if (childText(inf, "tpAmb") != c.env())
        return reject(252, "Rejeicao: Ambiente informado diverge do Ambiente de recebimento");
    if (!keyValid(key)) return reject(236, "Rejeicao: Chave de Acesso com digito verificador invalido");
    // cOrgao must equal the key's first two digits. Until this passes, the answer echoes the
    // header cUF as cOrgao.
    if (requestOrgao != key.substr(0, 2)) return reject(250, "Rejeicao: Codigo do orgao diverge do orgao autorizador");
    cOrgao = requestOrgao;
    int seqNumber = std::stoi(seq);
    std::string id = attr(inf, "Id");
    // The Id is "ID" + tpEvento + key + the sequence padded to 2 or 3 digits; nSeqEvento "1"
    // accepts both "...01" and "...001".
    if (id != "ID" + type + key + pad(seqNumber, 2) && id != "ID" + type + key + pad(seqNumber, 3))
        return reject(227, "Rejeicao: Id do evento difere da concatenacao dos campos correspondentes");
    std::string author = child(inf, "CNPJ") ? childText(inf, "CNPJ") : childText(inf, "CPF");

    SignatureResult sig = verifySignature(doc.get(), root, inf, trust_);
    if (sig.cStat) return reject(sig.cStat, sig.xMotivo);
    if (!sameHolder(sig.signerDocument, author))
        return reject(213, "Rejeicao: CNPJ-Base do Autor difere do CNPJ-Base do Certificado Digital");

    // A manifest missing from state_, or one stored for the other environment, gives 217. The
    // author must then share a holder with its emitter.
    auto m = state_.manifest(key);
    if (!m || m->tpAmb != c.env()) return reject(217, "Rejeicao: MDF-e nao consta na base de dados da SEFAZ");
    if (!sameHolder(author, m->emitter)) return reject(574, "Rejeicao: O autor do evento diverge do emissor do MDF-e");
    // The forced rejection comes after the author checks but before the status and duplicate
    // rules.
    if (c.reject)
        return reject(c.reject->value, c.reject->text.empty() ? "Rejeicao: Rejeicao simulada " + std::to_string(c.reject->value)
                                                              : c.reject->text);
    // A closed manifest takes no event, not even its own closing again.
    if (m->status == 'E') return reject(609, "Rejeicao: MDF-e ja encerrado");
    // Duplicates are checked before cancellation, so repeating the cancellation of a cancelled
    // manifest answers 631 rather than 218.
    if (state_.hasEvent(key, type, seq)) return reject(631, "Rejeicao: Duplicidade de evento");
    if (m->status == 'C') return reject(218, "Rejeicao: MDF-e ja esta cancelado na base de dados da SEFAZ");
    std::string detProt = childText(det, "nProt");
    // Cancellation (110111) and closing (110112) must always quote the authorisation's nProt.
    // Other types are checked only when their detail carries one.
    if ((type == "110111" || type == "110112" || !detProt.empty()) && detProt != m->nProt)
        return reject(222, "Rejeicao: Protocolo de Autorizacao de Uso difere do cadastrado");

    // finish runs after cStat and nProt are set, so retInf carries the Id and the protocol. The
    // procEventoMDFe is validated before insertion; a schema failure throws, which rolls back the
    // protocol, event, status and distribution writes together.
    state_.begin();
    try {
        nProt = newProtocol(m->cUF);
        cStat = 135;
        xMotivo = "Evento registrado e vinculado a MDF-e";
        std::string retInf = finish();
        StoredEvent e;
        e.key = key;
        e.type = type;
        e.seq = seq;
        e.nProt = nProt;
        e.dhReg = dhReg;
        e.procXml = "<procEventoMDFe versao=\"3.00\"" + ns() + ">" + serialize(root) + "<retEventoMDFe versao=\"3.00\">" +
                    retInf + "</retEventoMDFe></procEventoMDFe>";
        DocPtr check = parseXml(e.procXml, err);
        if (!check || !schemas_.validate(check.get(), std::string(kSchemasMdfe) + "procEventoMDFe_v3.00.xsd", err))
            throw std::runtime_error("procEventoMDFe gerado fora do schema: " + err);
        state_.insertEvent(e);
        // Cancellation sets status 'C' and closing sets 'E'; later events are then refused by the
        // checks above.
        if (type == "110111") state_.setStatus(key, 'C');
        if (type == "110112") state_.setStatus(key, 'E');
        state_.addDistribution(m->interested, "procEventoMDFe_v3.00.xsd", e.procXml);
        state_.commit();
        return answer(retInf);
    } catch (...) {
        try {
            state_.rollback();
        } catch (...) {
        }
        throw;
    }
}

// ---- manifests not closed ------------------------------------------------------------------

std::string Simulator::notClosed(Call& c) {
    // The list is built from state_ only when the requested CNPJ/CPF shares a holder with the
    // client certificate.
    std::string list;
    int cStat = 0;
    std::string xMotivo;
    if (DocPtr doc = admit(c, cStat, xMotivo)) {
        xmlNode* root = xmlDocGetRootElement(doc.get());
        std::string document = child(root, "CNPJ") ? childText(root, "CNPJ") : childText(root, "CPF");
        if (!sameHolder(document, c.req->clientDocument)) {
            cStat = 213;
            xMotivo = "Rejeicao: CNPJ-Base do consultante difere do CNPJ-Base do Certificado Digital";
        } else {
            for (auto& m : state_.openManifests(document, c.env()))
                list += "<infMDFe>" + el("chMDFe", m.key) + el("nProt", m.nProt) + "</infMDFe>";
            // 111 with at least one infMDFe entry, 112 with none.
            cStat = list.empty() ? 112 : 111;
            xMotivo = list.empty() ? "Consulta nao encerrados nao localizou MDF-e nessa situacao"
                                   : "Consulta nao encerrados localizou MDF-e nessa situacao";
        }
    }
    c.cStat = cStat;
    return "<retConsMDFeNaoEnc versao=\"3.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("verAplic", kVerAplic) +
           el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + el("cUF", c.cUF) + list + "</retConsMDFeNaoEnc>";
}

// ---- distribution --------------------------------------------------------------------------

std::string Simulator::distribution(Call& c) {
    std::string lot;
    int cStat = 0;
    std::string xMotivo;
    // ult and max start at 0, so a rejected request answers zero-padded NSUs.
    long long ult = 0, max = 0;
    if (DocPtr doc = admit(c, cStat, xMotivo)) {
        xmlNode* root = xmlDocGetRootElement(doc.get());
        std::string document = child(root, "CNPJ") ? childText(root, "CNPJ") : childText(root, "CPF");
        if (!sameHolder(document, c.req->clientDocument)) {
            cStat = 213;
            xMotivo = "Rejeicao: CNPJ-Base do interessado difere do CNPJ-Base do Certificado Digital";
        } else {
            std::vector<DistDoc> docs;
            // distNSU returns up to 50 documents after ultNSU. consNSU returns at most the one
            // document with that NSU, and its NSU becomes ult.
            if (xmlNode* dist = child(root, "distNSU")) {
                ult = std::stoll(childText(dist, "ultNSU"));
                docs = state_.distribution(document, ult, 50);
            } else {
                long long nsu = std::stoll(childText(child(root, "consNSU"), "NSU"));
                if (auto d = state_.distributionItem(document, nsu)) docs.push_back(*d);
                ult = nsu;
            }
            max = state_.maxNsu(document);
            for (auto& d : docs) {
                // Each document is gzip-compressed, base64-encoded and tagged with its 15-digit
                // NSU and its schema name.
                lot += "<docZip NSU=\"" + pad(d.nsu, 15) + "\" schema=\"" + esc(d.schema) + "\">" + base64Encode(gzip(d.xml)) +
                       "</docZip>";
                // ultNSU ends at the highest NSU returned. For example, ultNSU 10 with documents
                // 11 and 12 answers 12, and maxNSU is never below that.
                ult = std::max(ult, d.nsu);
            }
            // loteDistDFeInt appears only when at least one document was found.
            if (!lot.empty()) lot = "<loteDistDFeInt>" + lot + "</loteDistDFeInt>";
            cStat = docs.empty() ? 137 : 138;
            xMotivo = docs.empty() ? "Nenhum documento localizado" : "Documento localizado";
        }
    }
    c.cStat = cStat;
    return "<retDistDFeInt versao=\"1.00\"" + ns() + ">" + el("tpAmb", c.env()) + el("verAplic", kVerAplic) +
           el("cStat", std::to_string(cStat)) + el("xMotivo", xMotivo) + el("dhResp", brasilia(false)) +
           el("ultNSU", pad(ult, 15)) + el("maxNSU", pad(std::max(max, ult), 15)) + lot + "</retDistDFeInt>";
}

// ---- SOAP in and out -----------------------------------------------------------------------

static std::string actionOf(const SoapRequest& req) {
    // The SOAPAction header is preferred. For a content type such as application/soap+xml;
    // charset=utf-8; action="urn:x", the text after "action=" up to the next ';' is used.
    std::string a = req.soapAction;
    if (a.empty()) {
        // SOAP 1.2 carries the action as a parameter of the content type.
        auto pos = req.contentType.find("action=");
        if (pos != std::string::npos) {
            a = req.contentType.substr(pos + 7);
            auto end = a.find(';');
            if (end != std::string::npos) a = a.substr(0, end);
        }
    }
    // Quotes are removed wherever they occur, then surrounding blanks are trimmed; "\"urn:x\" "
    // becomes "urn:x".
    a.erase(std::remove(a.begin(), a.end(), '"'), a.end());
    while (!a.empty() && std::isspace(static_cast<unsigned char>(a.back()))) a.pop_back();
    while (!a.empty() && std::isspace(static_cast<unsigned char>(a.front()))) a.erase(a.begin());
    return a;
}

SoapAnswer Simulator::handle(const ServiceDef& svc, const SoapRequest& req, int outOfService, const Fault* reject) {
    // The lock covers the whole call, including the handlers' reads and writes to state_.
    std::lock_guard<std::mutex> lock(mutex_);
    SoapAnswer out;
    auto fault = [&](int http, const std::string& code, const std::string& reason) {
        out.http = http;
        out.body = soapFault(code, reason);
        return out;
    };
    std::string ct = req.contentType;
    std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // Compared in lowercase, so "Application/SOAP+XML" passes; any other type gets HTTP 415.
    if (ct.find("application/soap+xml") == std::string::npos)
        return fault(415, "Sender", "Tipo de conteúdo não suportado (esperado application/soap+xml, SOAP 1.2): " + req.contentType);
    std::string action = actionOf(req);
    std::string expected = svc.ns() + "/" + svc.action;
    // A missing action is accepted; only an action that differs from namespace + "/" + action is
    // refused.
    if (!action.empty() && action != expected)
        return fault(500, "Sender", "O servidor não reconheceu a ação SOAP \"" + action + "\"; esperada \"" + expected + "\".");

    Call c;
    c.svc = &svc;
    c.req = &req;
    c.outOfService = outOfService;
    c.reject = reject;
    c.envValue = opt_.environment;
    std::string err;
    c.envelope = parseXml(req.body, err);
    if (!c.envelope) return fault(500, "Sender", "Envelope SOAP mal formado: " + err);
    xmlNode* env = xmlDocGetRootElement(c.envelope.get());
    // A SOAP 1.1 envelope gets VersionMismatch ahead of the generic "not a SOAP 1.2 envelope"
    // answer.
    if (hasNs(env, kSoap11Ns))
        return fault(500, "VersionMismatch", "Envelope SOAP 1.1 recebido; este serviço atende SOAP 1.2.");
    if (xmlStrcmp(env->name, BAD_CAST "Envelope") != 0 || !hasNs(env, kSoap12Ns))
        return fault(500, "Sender", "O documento não é um envelope SOAP 1.2.");
    xmlNode* header = nullptr;
    xmlNode* body = nullptr;
    // Header and Body are found among SOAP 1.2 children only; if either appears twice, the last
    // one wins.
    for (xmlNode* n = firstElement(env); n; n = nextElement(n)) {
        if (!hasNs(n, kSoap12Ns)) continue;
        if (xmlStrcmp(n->name, BAD_CAST "Header") == 0) header = n;
        if (xmlStrcmp(n->name, BAD_CAST "Body") == 0) body = n;
    }
    if (!body) return fault(500, "Sender", "Envelope SOAP sem Body.");
    c.dados = firstElement(body);
    // The first element of Body must be mdfeDadosMsg in the service's own namespace.
    if (!c.dados || xmlStrcmp(c.dados->name, BAD_CAST "mdfeDadosMsg") != 0 || !hasNs(c.dados, svc.ns().c_str()))
        return fault(500, "Sender", "O Body deve conter mdfeDadosMsg no namespace " + svc.ns() + ".");
    // The header is optional. A cUF in it replaces the default only when it is a known state code.
    if (xmlNode* cab = child(header, "mdfeCabecMsg")) {
        std::string uf = childText(cab, "cUF");
        if (validUfCode(uf)) c.cUF = uf;
        c.versaoDados = childText(cab, "versaoDados");
    }

    std::string ret;
    try {
        // Any id not listed here falls through to distribution, which leaves distdfe as the only
        // service that reaches it.
        if (svc.id == "status") ret = status(c);
        else if (svc.id == "recepcao") ret = reception(c);
        else if (svc.id == "retrecepcao") ret = receiptResult(c);
        else if (svc.id == "recepcaosinc") ret = syncReception(c);
        else if (svc.id == "consulta") ret = situation(c);
        else if (svc.id == "evento") ret = event(c);
        else if (svc.id == "naoenc") ret = notClosed(c);
        else ret = distribution(c);
    } catch (const std::exception& e) {
        return fault(500, "Receiver", std::string("Erro interno do simulador: ") + e.what());
    }

    // Nothing leaves that the official answer schema would refuse.
    DocPtr check = parseXml(ret, err);
    // A handler answer that fails its own answer schema is replaced by a Receiver fault, so the
    // client never sees it.
    if (!check || !schemas_.validate(check.get(), schemaPath(svc.answerSchema), err))
        return fault(500, "Receiver", "Erro interno do simulador: resposta fora do schema " + svc.answerSchema + ": " + err);

    out.cStat = c.cStat;
    // The header's versaoDados follows the service, 1.00 for distribution and 3.00 otherwise,
    // whatever the request sent.
    std::string versao = svc.id == "distdfe" ? "1.00" : "3.00";
    out.body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12Ns +
               "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
               "<soap:Header><mdfeCabecMsg xmlns=\"" + svc.ns() + "\">" + el("cUF", c.cUF) + el("versaoDados", versao) +
               "</mdfeCabecMsg></soap:Header><soap:Body><" + svc.result + " xmlns=\"" + svc.ns() + "\">" + ret + "</" +
               svc.result + "></soap:Body></soap:Envelope>";
    return out;
}

}  // namespace nordel::sefazsim
