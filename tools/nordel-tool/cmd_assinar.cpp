/*
 * Reads an XML file, signs one element with a PKCS#12 certificate, and writes the signed XML to
 * standard output or to the file given with -o. The order is fixed: configurarPFX prepares the
 * TDFeSSL object, then the certificate is loaded, then its validity is checked, and only then is
 * Assinar called. Exit code 2 means bad usage or a password variable that is not set, 1 means the
 * input could not be read or the output could not be written, and 0 means success.
 */
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command.h"
#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "platform/files.h"

using namespace nordel::dfe;

NORDEL_TOOL_COMMAND(
    "assinar", "assina um XML (MDF-e, evento) com um certificado PKCS#12",
    "Uso: nordel-tool assinar --pfx ARQUIVO --senha-env VARIAVEL <entrada.xml>\n"
    "                         [--doc-element MDFe] [--inf-element infMDFe] [-o saida.xml]\n"
    "\n"
    "Assina o elemento --inf-element (padrão infMDFe) e põe a assinatura XML-DSig\n"
    "como último filho de --doc-element (padrão MDFe). Para um evento use\n"
    "--doc-element eventoMDFe --inf-element infEvento.\n"
    "A senha é lida da variável de ambiente indicada (nunca da linha de comando).\n"
    "O XML assinado vai para a saída padrão, ou para o arquivo de -o.\n",
    [](const std::vector<std::string>& args) -> int {
        std::string pfx, senhaEnv, entrada, saida, docElement = "MDFe", infElement = "infMDFe";
        // Each option takes the next argument only when there is one. When "--pfx" is the last
        // argument, temValor is false, and the option falls through to "Opção desconhecida" with
        // exit 2. A second positional argument is also rejected, because entrada is already set.
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            bool temValor = i + 1 < args.size();
            if (a == "--pfx" && temValor)
                pfx = args[++i];
            else if (a == "--senha-env" && temValor)
                senhaEnv = args[++i];
            else if (a == "--doc-element" && temValor)
                docElement = args[++i];
            else if (a == "--inf-element" && temValor)
                infElement = args[++i];
            else if ((a == "-o" || a == "--saida") && temValor)
                saida = args[++i];
            else if (!a.empty() && a[0] != '-' && entrada.empty())
                entrada = a;
            else {
                std::cerr << "Opção desconhecida: " << a << "\n";
                return 2;
            }
        }
        // Only --pfx and an input file are checked here. Without --senha-env, configurarPFX sets
        // no password at all.
        if (pfx.empty() || entrada.empty()) {
            std::cerr << "Uso: nordel-tool assinar --pfx ARQUIVO --senha-env VARIAVEL <entrada.xml>\n";
            return 2;
        }
        auto xml = nordel::platform::readFile(entrada);
        if (!xml) {
            std::cerr << "Arquivo: " << entrada << " não encontrado\n";
            return 1;
        }
        TDFeSSL ssl;
        // configurarPFX fails only when the named environment variable is not defined.
        if (!nordel::tool::configurarPFX(ssl, pfx, senhaEnv)) return 2;
        ssl.CarregarCertificado();
        ssl.VerificarValidadeCertificado();
        std::string assinado = ssl.Assinar(*xml, docElement, infElement);
        // The signed text is written exactly as Assinar returns it, with no newline added.
        if (saida.empty()) {
            std::cout << assinado;
            return 0;
        }
        if (!nordel::platform::writeFileAtomic(saida, assinado)) {
            std::cerr << "Não foi possível gravar o arquivo: " << saida << "\n";
            return 1;
        }
        return 0;
    });
