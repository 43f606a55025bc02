#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace nordel::sefazsim {

const std::vector<std::string>& serviceIds() {
    static const std::vector<std::string> ids = {"status", "recepcao", "retrecepcao", "recepcaosinc",
                                                 "consulta", "evento", "naoenc", "distdfe"};
    return ids;
}

// fetch_add returns the count before this call: with times = 2 the first two calls see 0 and 1 and
// succeed, and the third sees 2 and fails. The counter keeps rising after that.
bool Fault::take() const {
    if (times < 0) return true;
    int n = used->fetch_add(1);
    return n < times;
}

// Gives the fault back in --falha syntax, e.g. a 250 ms delay limited to 3 requests reads
// 'atraso:250@3'; a rejection's text is not included.
std::string Fault::describe() const {
    std::string s;
    switch (kind) {
        case FaultKind::Delay: s = "atraso:" + std::to_string(value); break;
        case FaultKind::Http500: s = "http500"; break;
        case FaultKind::Drop: s = "queda"; break;
        case FaultKind::Malformed: s = "malformado"; break;
        case FaultKind::OutOfService: s = "paralisado:" + std::to_string(value); break;
        case FaultKind::Reject: s = "rejeicao:" + std::to_string(value); break;
    }
    if (times >= 0) s += "@" + std::to_string(times);
    return s;
}

// Only 1 to 9 plain digits are accepted, so signs and negative numbers fail and atoi cannot exceed
// the int range.
static bool parseInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    out = std::atoi(text.c_str());
    return true;
}

static bool parseFault(const std::string& given, Options& opt, std::string& error) {
    auto eq = given.find('=');
    if (eq == std::string::npos) {
        error = "Falha mal formada (esperado servico=tipo[:valor][@vezes]): " + given;
        return false;
    }
    std::string service = given.substr(0, eq);
    std::string rest = given.substr(eq + 1);
    const auto& ids = serviceIds();
    if (service != "todos" && std::find(ids.begin(), ids.end(), service) == ids.end()) {
        error = "Serviço desconhecido em --falha: " + service;
        return false;
    }
    Fault f;
    // The first '@' ends the kind part, so everything after it, even inside a rejeicao text, is
    // read as the count.
    auto at = rest.find('@');
    if (at != std::string::npos) {
        if (!parseInt(rest.substr(at + 1), f.times)) {
            error = "Número de vezes inválido em --falha: " + given;
            return false;
        }
        rest = rest.substr(0, at);
    }
    std::string kind = rest, value;
    auto colon = rest.find(':');
    if (colon != std::string::npos) {
        kind = rest.substr(0, colon);
        value = rest.substr(colon + 1);
    }
    if (kind == "atraso") {
        f.kind = FaultKind::Delay;
        if (!parseInt(value, f.value)) {
            error = "Atraso sem milissegundos válidos em --falha: " + given;
            return false;
        }
    } else if (kind == "http500") {
        f.kind = FaultKind::Http500;
    } else if (kind == "queda") {
        f.kind = FaultKind::Drop;
    } else if (kind == "malformado") {
        f.kind = FaultKind::Malformed;
    } else if (kind == "paralisado") {
        f.kind = FaultKind::OutOfService;
        // paralisado alone means 108; a value, when given, must be 108 or 109.
        f.value = 108;
        if (!value.empty() && (!parseInt(value, f.value) || (f.value != 108 && f.value != 109))) {
            error = "Paralisação aceita só 108 ou 109 em --falha: " + given;
            return false;
        }
    } else if (kind == "rejeicao") {
        // rejeicao:<cStat>[:<texto>]: the manifest is refused with that status.
        f.kind = FaultKind::Reject;
        auto c2 = value.find(':');
        // The code runs up to the second ':', so the text may itself contain ':';
        // 'rejeicao:539:Duplicidade' gives value 539 and text 'Duplicidade'.
        std::string code = value.substr(0, c2);
        if (c2 != std::string::npos) f.text = value.substr(c2 + 1);
        if (!parseInt(code, f.value) || f.value < 100 || f.value > 999) {
            error = "Rejeição sem código de 100 a 999 em --falha: " + given;
            return false;
        }
        if (service != "recepcao" && service != "recepcaosinc" && service != "evento") {
            error = "Rejeição forçada só vale para recepcao, recepcaosinc e evento: " + given;
            return false;
        }
        // Clearing value lets the rejection pass the no-value check below, as its value was
        // already used.
        value.clear();
    } else {
        error = "Tipo de falha desconhecido: " + kind;
        return false;
    }
    // Only atraso and paralisado carry a value; e.g. 'http500:1' is refused here.
    if (f.kind != FaultKind::Delay && f.kind != FaultKind::OutOfService && !value.empty()) {
        error = "O tipo de falha " + kind + " não leva valor: " + given;
        return false;
    }
    // Several faults may be given for one service; they are kept in command-line order.
    opt.faults[service].push_back(f);
    return true;
}

bool parseOptions(int argc, char** argv, Options& opt, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // --help takes effect at once: later arguments are not read and required options are not
        // checked.
        if (a == "--help" || a == "-h") {
            opt.help = true;
            return true;
        }
        // Consumes the next argument and moves i past it; a flag given last with no value is an
        // error.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) {
                error = "Falta o valor de " + a;
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--porta") {
            if (!value(v)) return false;
            // Port 0 passes, asking for any free port; parseInt already refuses negatives.
            if (!parseInt(v, opt.port) || opt.port > 65535) {
                error = "Porta inválida: " + v;
                return false;
            }
        } else if (a == "--endereco") {
            if (!value(opt.host)) return false;
        } else if (a == "--cert") {
            if (!value(opt.cert)) return false;
        } else if (a == "--chave") {
            if (!value(opt.key)) return false;
        } else if (a == "--ca-clientes") {
            if (!value(opt.clientCa)) return false;
        } else if (a == "--schemas") {
            if (!value(opt.schemas)) return false;
        } else if (a == "--estado") {
            if (!value(opt.stateDir)) return false;
        } else if (a == "--ambiente") {
            if (!value(v)) return false;
            if (v != "1" && v != "2") {
                error = "Ambiente deve ser 1 (produção) ou 2 (homologação): " + v;
                return false;
            }
            // v is known to be '1' or '2', so the digit maps straight to 1 or 2.
            opt.environment = v[0] - '0';
        } else if (a == "--consultas-em-processamento") {
            if (!value(v)) return false;
            if (!parseInt(v, opt.receiptQueriesInProcessing)) {
                error = "Número inválido em --consultas-em-processamento: " + v;
                return false;
            }
        } else if (a == "--servicos-assincronos") {
            opt.asyncServices = true;
        } else if (a == "--falha") {
            if (!value(v) || !parseFault(v, opt, error)) return false;
        } else {
            error = "Opção desconhecida: " + a;
            return false;
        }
    }
    if (opt.schemas.empty()) {
        // NORDEL_SCHEMAS fills in only when --schemas was not given.
        if (const char* env = std::getenv("NORDEL_SCHEMAS")) opt.schemas = env;
    }
    // port stays -1 until --porta is given, so it is turned into an empty string to share the
    // missing-option check; missing options are reported in this order.
    std::vector<std::pair<std::string, std::string>> required = {
        {"--porta", opt.port < 0 ? "" : "x"}, {"--cert", opt.cert},       {"--chave", opt.key},
        {"--ca-clientes", opt.clientCa},       {"--schemas", opt.schemas}, {"--estado", opt.stateDir}};
    for (auto& [name, val] : required) {
        if (val.empty()) {
            error = "Falta a opção obrigatória " + name;
            return false;
        }
    }
    return true;
}

std::string usageText() {
    std::ostringstream o;
    o << "Uso: nordel-sefaz-sim --porta P --cert servidor.pem --chave servidor.key --ca-clientes ca.pem\n"
         "                      --schemas PASTA --estado PASTA [opções]\n"
         "\n"
         "Simulador local dos web services MDF-e da SEFAZ (ambiente SVRS), em HTTPS com certificado\n"
         "de cliente obrigatório (TLS 1.2 ou superior).\n"
         "\n"
         "Opções:\n"
         "  --porta P            porta TCP; 0 escolhe uma livre. Ao escutar, escreve \"PORTA <n>\".\n"
         "  --endereco E         endereço de escuta (padrão 127.0.0.1)\n"
         "  --cert ARQ           certificado do servidor (PEM)\n"
         "  --chave ARQ          chave privada do servidor (PEM)\n"
         "  --ca-clientes ARQ    AC que assina os certificados de cliente aceitos (PEM); também\n"
         "                       usada para validar o certificado das assinaturas\n"
         "  --schemas PASTA      pasta com PL_MDFe_300a e PL_MDFeDistDFe_100 (padrão: NORDEL_SCHEMAS)\n"
         "  --estado PASTA       pasta do estado (simulador.db) e das mensagens gravadas (mensagens/)\n"
         "  --ambiente 1|2       ambiente atendido: 1 produção, 2 homologação (padrão 2)\n"
         "  --consultas-em-processamento N\n"
         "                       consultas de recibo respondidas 105 antes do 104 (padrão 0)\n"
         "  --servicos-assincronos\n"
         "                       atende a recepção de lotes (recepcao) e a consulta de recibo\n"
         "                       (retrecepcao), desativadas pela NT 2024.001; sem esta opção as duas\n"
         "                       respondem 996, como os autorizadores desde 30/06/2024\n"
         "  --falha SERVICO=TIPO[:VALOR][@VEZES]\n"
         "                       injeta uma falha; pode repetir. VEZES limita às primeiras requisições.\n"
         "                       SERVICO: todos";
    // The service list comes from serviceIds, so the help matches what --falha accepts.
    for (auto& id : serviceIds()) o << ", " << id;
    o << "\n"
         "                       TIPO: atraso:MS (atraso fixo), http500 (falha SOAP com HTTP 500),\n"
         "                             queda (conexão cortada no meio da resposta), malformado\n"
         "                             (envelope SOAP truncado), paralisado[:108|109] (serviço fora),\n"
         "                             rejeicao:CSTAT[:TEXTO] (recepcao, recepcaosinc, evento: o MDF-e ou o evento é rejeitado)\n"
         "  --help               mostra esta ajuda\n"
         "\n"
         "Caminhos atendidos (POST, SOAP 1.2):\n"
         "  /ws/mdfestatusservico/MDFeStatusServico.asmx          status\n"
         "  /ws/mdferecepcao/MDFeRecepcao.asmx                    recepcao\n"
         "  /ws/mdferetrecepcao/MDFeRetRecepcao.asmx              retrecepcao\n"
         "  /ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx            recepcaosinc\n"
         "  /ws/mdfeconsulta/MDFeConsulta.asmx                    consulta\n"
         "  /ws/mdferecepcaoevento/MDFeRecepcaoEvento.asmx        evento\n"
         "  /ws/mdfeconsnaoenc/MDFeConsNaoEnc.asmx                naoenc\n"
         "  /WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx      distdfe\n";
    return o.str();
}

}  // namespace nordel::sefazsim
