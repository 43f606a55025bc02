/*
 * Prints the main fields of every MDF-e found in one XML file. The registered lambda checks the
 * arguments, loads the file into the engine's manifest collection, and maps loading errors to exit
 * codes. `imprimir` then writes one labelled block per manifest. Small helpers format numbers to
 * fixed decimals, blank out zero dates, name the modal, and recover the UTC offset of dhEmi from
 * the original XML text.
 */
#include <cctype>
#include <cstdio>
#include <iostream>

#include "command.h"
#include "engine/nordel_mdfe.h"
#include "document/access_key.h"
#include "document/manifest_collection.h"
#include "document/xml_reader.h"
#include "platform/errors.h"

using namespace nordel;
using namespace nordel::document;

namespace {

// Fixed decimals, rounded by `printf`: `valor(1500.5, 2)` gives "1500.50".
std::string valor(double v, int casas) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", casas, v);
    return b;
}

// A zero date prints as empty rather than as a formatted zero.
std::string dataHora(const DateTime& d) { return d.isZero() ? std::string() : FormatarDataHora(d); }

// Unknown modal values fall through to an empty name.
const char* nomeModal(TModalMDFe m) {
    switch (m) {
        case TModalMDFe::moRodoviario: return "rodoviário";
        case TModalMDFe::moAereo: return "aéreo";
        case TModalMDFe::moAquaviario: return "aquaviário";
        case TModalMDFe::moFerroviario: return "ferroviário";
    }
    return "";
}

// The UTC offset that dhEmi carries ("-03:00"), empty without one.
std::string fusoDhEmi(const std::string& xml) {
    TLeitor l;
    l.Grupo = xml;
    const std::string v = l.rStr("dhEmi");
    // A date and time of 19 characters plus the 6 of "+hh:mm" gives 25. Anything shorter cannot
    // carry an offset.
    if (v.size() < 25) return {};
    // The last six characters must read sign, two digits, ':', two digits. Otherwise no offset is
    // shown.
    const std::string f = v.substr(v.size() - 6);
    const bool ok = (f[0] == '+' || f[0] == '-') && std::isdigit((unsigned char)f[1]) &&
                    std::isdigit((unsigned char)f[2]) && f[3] == ':' && std::isdigit((unsigned char)f[4]) &&
                    std::isdigit((unsigned char)f[5]);
    return ok ? f : std::string();
}

void imprimir(Manifesto& item) {
    const TMDFe& m = item.MDFe();
    auto linha = [](const char* rotulo, const std::string& v) { std::cout << rotulo << v << "\n"; };
    linha("Chave:          ", item.NumID());
    linha("Versão:         ", valor(m.infMDFe.versao, 2));
    linha("Número:         ", std::to_string(m.Ide.nMDF));
    linha("Série:          ", std::to_string(m.Ide.serie));
    const std::string fuso = fusoDhEmi(item.XMLOriginal());
    // The offset is added only when there is a date to attach it to.
    linha("Emissão:        ", dataHora(m.Ide.dhEmi) + (m.Ide.dhEmi.isZero() ? "" : fuso));
    // Any value other than production is shown as homologation.
    linha("Ambiente:       ", m.Ide.tpAmb == TTipoAmbiente::taProducao ? "1 - produção" : "2 - homologação");
    linha("Modal:          ", toCode(m.Ide.modal) + " - " + nomeModal(m.Ide.modal));
    linha("Percurso:       ", m.Ide.UFIni + " -> " + m.Ide.UFFim);
    linha("Emitente:       ", m.emit.xNome);
    linha("CNPJ/CPF:       ", m.emit.CNPJCPF);
    linha("IE:             ", m.emit.IE);
    linha("UF:             ", m.emit.enderEmit.UF);
    linha("Qtd. CT-e:      ", std::to_string(m.tot.qCTe));
    linha("Qtd. NF-e:      ", std::to_string(m.tot.qNFe));
    linha("Qtd. MDF-e:     ", std::to_string(m.tot.qMDFe));
    linha("Valor da carga: ", valor(m.tot.vCarga, 2));
    // The weight gets four decimals, and the unit is shown by its code.
    linha("Peso da carga:  ", valor(m.tot.qCarga, 4) + " (unidade " + toCode(m.tot.cUnid) + ")");
    // The plate line appears only for the road modal with a traction vehicle plate.
    if (m.Ide.modal == TModalMDFe::moRodoviario && !m.rodo.veicTracao.placa.empty())
        linha("Placa:          ", m.rodo.veicTracao.placa);
    // Signed means a non-empty SignatureValue. The signature itself is not checked here.
    linha("Assinado:       ", m.signature.SignatureValue.empty() ? "não" : "sim");
    // Reception date and status are shown only when a protocol number exists.
    if (m.procMDFe.nProt.empty()) {
        linha("Protocolo:      ", "(sem protocolo)");
    } else {
        linha("Protocolo:      ", m.procMDFe.nProt);
        linha("Recebimento:    ", dataHora(m.procMDFe.dhRecbto));
        linha("Situação:       ", std::to_string(m.procMDFe.cStat) + " - " + m.procMDFe.xMotivo);
    }
}

}  // namespace

// Registers "ler". The handler is the lambda below.
NORDEL_TOOL_COMMAND(
    "ler", "mostra os dados principais de um MDF-e lido do XML",
    "Uso: nordel-tool ler <arquivo.xml>\n"
    "\n"
    "Lê o MDF-e (simples, assinado ou mdfeProc com o protocolo; layout 3.00 ou\n"
    "1.00) e mostra chave, número, série, modal, emitente, totais e protocolo.\n"
    "Um arquivo com vários manifestos mostra cada um deles.\n"
    "Código de saída 0 quando lido, 1 quando o XML não é um MDF-e, 2 para uso\n"
    "incorreto ou arquivo ausente.\n",
    [](const std::vector<std::string>& args) -> int {
        // Any unknown option ends with code 2, checked before the argument count.
        for (const auto& a : args)
            if (nordel::tool::opcaoDesconhecida(a)) return 2;
        if (args.size() != 1) {
            std::cerr << "Uso: nordel-tool ler <arquivo.xml>\n";
            return 2;
        }
        dfe::TNordelMDFe motor;
        try {
            // A file that loads but holds no manifest exits with code 1.
            if (!motor.Manifestos.LoadFromFile(args[0])) {
                std::cerr << "Nenhum MDF-e encontrado em " << args[0] << "\n";
                return 1;
            }
        } catch (const ENordelMDFeException& e) {
            std::cerr << args[0] << ": " << e.what() << "\n";
            return 1;
        } catch (const ENordelDFeException& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        // A blank line separates the manifests when a file holds several.
        for (size_t i = 0; i < motor.Manifestos.Count(); ++i) {
            if (i) std::cout << "\n";
            imprimir(motor.Manifestos.Items(i));
        }
        return 0;
    });
