// What a clerk or a sysadmin reads when something is missing or wrong: each
// message names the file, folder, setting or server to fix, and the exit code
// says what happened. The real programs, headless, on a sample suite whose
// SEFAZ address answers nothing (its port is closed).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

namespace {

struct Caso {
    const char* nome;
    std::string comando;              // after the suite's settings; $D is the test folder, $B the programs
    int saida;                        // exit code
    std::vector<std::string> textos;  // each on standard output or error
    std::vector<std::string> ausentes = {};
};

TEST(Mensagens, CadaFalhaDizOQueCorrigir) {
    const std::string bin = envText("NORDEL_TEST_BIN");
    const fs::path dir = fs::temp_directory_path() / ("nordel_mensagens_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "vazia");
    // A port nobody listens on: the fixture's services file points there.
    auto porta = shell("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                       "print(s.getsockname()[1])'");
    ASSERT_EQ(porta.rc, 0) << porta.out;
    porta.out.pop_back();
    auto f = shell(shq(bin + "/nordel-fixture") + " " + shq((dir / "suite").string()) + " --sefaz-porta " + porta.out);
    ASSERT_EQ(f.rc, 0) << f.out;
    const std::string D = dir.string();

    const std::vector<Caso> casos = {
        {"certificado ausente", "NORDEL_PASTACERTIFICADOS=$D/vazia \"$B/nordel\" '\\FIRMA01' 4 1 1 USR", 1,
         {"Certificado digital não encontrado: " + D + "/vazia/FIRMA01.pfx", "(DADOSSIS CER_DIR)",
          "configuração PastaCertificados de ", "Nordel: certificado digital não encontrado: " + D + "/vazia/FIRMA01.pfx"},
         {"não especificados", "vencido"}},
        {"schemas ausentes", "NORDEL_SCHEMAS=$D/vazia \"$B/nordel\" '\\FIRMA01' 4 1 1 USR", 1,
         {"MDFe configurado para 3.0 Schemas não encontrados!", "Pasta dos schemas: " + D + "/vazia/",
          "configuração Schemas de "},
         {"-mdfe.xml"}},
        {"SEFAZ inalcançável", "\"$B/nordel\" '\\FIRMA01' 3 1 1 USR", 1,
         {"- Inativo ou Inoperante tente novamente.\nNão foi possível conectar a 127.0.0.1:" + porta.out +
          ": servidor inalcançável ou conexão recusada.\nErro Interno: 12029\nErro HTTP: 0"}},
        {"pasta da empresa como caminho", "\"$B/nordel\" \"$D/suite/FIRMA01\" 99 1 1 USR", 0,
         {"Parâmetros do MDF-e", " 99 - Lista estas informações"}, {"\\\\suite"}},
        {"pasta fora do drive", "\"$B/nordel\" \"$D/vazia\" 99 1 1 USR", 2,
         {"Nordel: a pasta da empresa " + D + "/vazia não fica dentro do drive da instalação (Drive: " + D + "/suite)"}},
        {"certificado sem --senha-env", "\"$B/nordel-tool\" certificado --pfx \"$D/suite/certificados/FIRMA01.pfx\"", 2,
         {"Informe a variável de ambiente da senha com --senha-env VARIAVEL",
          "Uso: nordel-tool certificado --pfx ARQUIVO --senha-env VARIAVEL"}},
        {"opção desconhecida no ler", "\"$B/nordel-tool\" ler --xml \"$D/x.xml\"", 2, {"Opção desconhecida: --xml"},
         {"Nenhum MDF-e"}},
        {"opção desconhecida no gerar", "\"$B/nordel-tool\" gerar '\\FIRMA01' 1 1 --bnaco X", 2,
         {"Opção desconhecida: --bnaco"}},
        {"opção desconhecida no validar", "\"$B/nordel-tool\" validar --schema a.xsd b.xml", 2,
         {"Opção desconhecida: --schema"}},
        // A program without the Qt package beside it (a server without nordel-qt).
        {"DAMDFE sem nordel-qt",
         "x=$(\"$B/nordel-tool\" gerar '\\FIRMA01' 1 1 | sed -n 's/^Arquivo: //p') && mkdir -p \"$D/solo\" && "
         "cp \"$B/nordel-tool\" \"$D/solo/\" && \"$D/solo/nordel-tool\" damdfe \"$x\" --pdf \"$D/x.pdf\"",
         1, {"O DAMDFe (PDF, visualização e impressão) precisa do pacote nordel-qt: " + D + "/solo/nordel-pdf não encontrado."}},
    };
    for (const auto& c : casos) {
        const std::string cmd = "cd " + shq(D) + " && D=" + shq(D) + " B=" + shq(bin) +
                                " && S=\"$NORDEL_SCHEMAS\" && set -a && . ./suite/nordel.env && set +a && "
                                "export NORDEL_SCHEMAS=\"$S\" NORDEL_HEADLESS=1 && " + c.comando + " < /dev/null";
        const std::string saida = D + "/saida.txt";
        auto rc = shell("bash -c " + shq(cmd) + " >" + shq(saida) + " 2>&1; echo $?");
        std::string out = nordel::shelltest::readAll(saida);
        std::erase(out, '\r');
        EXPECT_EQ(std::atoi(rc.out.c_str()), c.saida) << c.nome << "\n" << out;
        for (const auto& t : c.textos) EXPECT_NE(out.find(t), std::string::npos) << c.nome << ": " << t << "\n" << out;
        for (const auto& t : c.ausentes) EXPECT_EQ(out.find(t), std::string::npos) << c.nome << ": " << t << "\n" << out;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
