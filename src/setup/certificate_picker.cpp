/*
 * Builds the list of PKCS#12 certificate files shown by the certificate picker, plus the callback
 * that retries one of them with a typed password. ListaDeCertificados tries each .pfx/.p12 file
 * first without a password, then with the company's stored one, and abrirCom fills the list entry
 * when a file opens. SelecionarCertificado fetches that stored password from the database and
 * hands the list to the UI. File bytes and passwords are wiped with LimparSegredo once an attempt
 * is over.
 */
#include "setup/certificate_picker.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/crypt.h"
#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::setup {

namespace {

std::string lerArquivo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opens the PKCS#12 bytes with one password and fills the entry; false when
// the password does not open them. The password copy inside the facade is
// dropped with it.
bool abrirCom(const std::string& dados, const std::string& senha, ui::CertificadoDaLista& c,
              std::chrono::system_clock::time_point agora) {
    dfe::TDFeSSL ssl;
    ssl.SetSSLCryptLib(dfe::cryOpenSSL);
    ssl.SetDadosPFX(dados);
    ssl.SetSenha(senha);
    // Any std::exception from loading counts as a failed open. The entry is then left untouched,
    // so data from an earlier attempt is not overwritten.
    try {
        ssl.CarregarCertificado();
    } catch (const std::exception&) {
        return false;
    }
    const dfe::TDadosCertificado& d = ssl.DadosCertificado();
    c.titular = d.RazaoSocial();
    c.cnpj = d.CNPJ();
    c.emissor = d.Certificadora();
    c.validade = d.DataVencTexto(false);
    c.numeroSerie = d.NumeroSerie;
    // Expiry is judged at the instant passed in, so one listing uses the same moment for every
    // file.
    c.vencido = d.Vencido(agora);
    c.precisaSenha = false;
    return true;
}

}  // namespace

ui::CertificatePickerData ListaDeCertificados(const std::string& pasta, std::function<std::string()> senhaConhecida,
                                              std::chrono::system_clock::time_point agora) {
    ui::CertificatePickerData data;
    data.pasta = pasta;
    std::vector<std::filesystem::path> arquivos;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop simply
    // ends and the list stays empty.
    for (auto& e : std::filesystem::directory_iterator(pasta, ec)) {
        if (!e.is_regular_file(ec)) continue;
        // Extensions are compared upper-cased, so "cert.Pfx" is listed too.
        std::string ext = platform::upperAscii(e.path().extension().string());
        if (ext == ".PFX" || ext == ".P12") arquivos.push_back(e.path());
    }
    std::sort(arquivos.begin(), arquivos.end());
    for (const auto& arq : arquivos) {
        ui::CertificadoDaLista c;
        c.arquivo = arq.filename().string();
        std::string dados = lerArquivo(arq);
        bool aberto = abrirCom(dados, "", c, agora);
        if (!aberto && senhaConhecida) {
            std::string senha = senhaConhecida();
            if (!senha.empty()) aberto = abrirCom(dados, senha, c, agora);
            dfe::LimparSegredo(senha);
        }
        dfe::LimparSegredo(dados);
        // Set after the attempts, this overrides the false that abrirCom writes whenever neither
        // attempt opened the file.
        c.precisaSenha = !aberto;
        data.certificados.push_back(std::move(c));
    }
    const std::string dir = pasta;
    // The callback captures the folder and the instant by value, so it can run after this function
    // returns. It wipes the caller's password string and returns empty on success or a message
    // otherwise. An empty or unreadable file fails without trying the password.
    data.abrir = [dir, agora](ui::CertificadoDaLista& c, std::string& senha) -> std::string {
        const std::filesystem::path arq = std::filesystem::path(dir) / c.arquivo;
        std::string dados = lerArquivo(arq);
        const bool aberto = !dados.empty() && abrirCom(dados, senha, c, agora);
        dfe::LimparSegredo(senha);
        dfe::LimparSegredo(dados);
        if (!aberto) return "Senha incorreta para o certificado " + c.arquivo + " (ou o arquivo não é um certificado PKCS#12).";
        return {};
    };
    return data;
}

std::optional<std::string> SelecionarCertificado(ui::Ui& ui, const DadosExecucao& ctx, db::Connection* conn) {
    // The company's certificate password, kept as the suite stores it
    // (scrambled) and decoded only for each attempt.
    std::string cerSenha;
    if (conn) {
        try {
            if (auto r = conn->queryOne("SELECT CER_SENHA FROM DADOSSIS"))
                if (const db::Value* v = r->find("CER_SENHA")) cerSenha = v->asText();
        } catch (const std::exception&) {
            // No company row yet: only files without a password open by themselves.
        }
    }
    auto senhaConhecida = [cerSenha]() {
        // A blank stored password yields an empty string, which skips the second attempt.
        // Otherwise the password is decoded anew on every call, once per file that needs it.
        return platform::trim(cerSenha).empty() ? std::string() : config::Crypt("D", cerSenha);
    };
    ui::CertificatePickerData data = ListaDeCertificados(PastaCertificadosSistema(ctx), senhaConhecida);
    return ui.escolherCertificado(data);
}

}  // namespace nordel::setup
