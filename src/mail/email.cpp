/*
 * Checks one message's header values and attachment, then sends it over SMTP with implicit TLS
 * through libcurl. ValidaEmail and temControle vet values that become header lines,
 * CodificarCabecalho and CodificarParametro encode non-ASCII names, linhasCRLF and paraLatin1
 * shape the body, and dataRFC5322 and IdentificadorMensagem supply Date and Message-ID. EnviaEmail
 * fills a Curl holder whose destructor frees the handle, lists and MIME tree on every later
 * return, and runs the transfer through runWhileBusy. A debug callback keeps the server's last
 * line, so a failure can quote the server's reason with the password masked.
 */
#include "mail/email.h"

#include "platform/busy.h"
#include "platform/curl_lazy.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::mail {

namespace {

// The 39 characters the suite refuses in an address, in CP1252.
const std::string& caracteresProibidos() {
    static const std::string s = platform::fromUtf8("!#$%¨&*()+=§¬¢¹²³£´`çÇ,;:<>~^?/|[]{}ºª°", platform::CodePage::CP1252);
    return s;
}

// Any C0 control byte or DEL counts; this keeps CR and LF out of values spliced into header lines,
// where they would start a new header.
bool temControle(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// UTF-8 -> ISO-8859-1; characters beyond it become '?'.
std::string paraLatin1(std::string_view utf8) {
    // decodeUtf8 moves i past one character per call: "ç" (U+00E7) becomes the single byte E7,
    // while "€" (U+20AC) becomes '?'.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = platform::decodeUtf8(utf8, i);
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

// Every line break as CR LF, as SMTP wants.
std::string linhasCRLF(std::string_view t) {
    std::string out;
    // A lone CR, a lone LF and a CR LF pair each become one CR LF, so "a\r\nb\nc\rd" yields three
    // breaks.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r') {
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (t[i] == '\n') {
            out += "\r\n";
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string base64(std::string_view in) {
    static const char* tab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each full 3-byte group gives 4 characters; 1 or 2 leftover bytes are padded with "==" or
    // "=". For example, "Ma" leaves 2 bytes and gives "TWE=".
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += tab[v >> 18 & 63];
        out += tab[v >> 12 & 63];
        out += tab[v >> 6 & 63];
        out += tab[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += tab[v >> 18 & 63];
        out += tab[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += tab[v >> 18 & 63];
        out += tab[v >> 12 & 63];
        out += tab[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Printable ASCII passes through unencoded, except text holding "=?", which a reader could take
// for the start of an encoded word.
bool asciiSimples(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return s.find("=?") == std::string_view::npos;
}

}  // namespace

std::string ProblemaNoTextoEmail(std::string_view t) {
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "ç" counts
    // once; exactly 300 characters still passes.
    for (unsigned char c : t)
        if ((c & 0xC0) != 0x80) ++n;  // characters, not bytes
    if (n <= kLimiteTextoEmail) return {};
    return "O texto do e-mail deve ter até " + std::to_string(kLimiteTextoEmail) + " caracteres (informado: " +
           std::to_string(n) + ").";
}

std::string IdentificadorMensagem(std::string_view remetente) {
    std::string dominio(remetente.substr(remetente.find('@') == std::string_view::npos ? remetente.size()
                                                                                        : remetente.find('@') + 1));
    // Only what an id-right may hold (dot-atom text).
    std::string limpo;
    for (char c : dominio)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') limpo += c;
    if (limpo.empty()) limpo = "nordel.localhost";
    std::random_device rd;
    char buf[96];
    // Seconds since the epoch plus 64 random bits in hex keep ids apart between messages; the
    // buffer has ample room for the longest prefix.
    std::snprintf(buf, sizeof buf, "<%lld.%08x%08x@", static_cast<long long>(std::time(nullptr)), rd(), rd());
    return buf + limpo + ">";
}

namespace {

std::string dataRFC5322() {
    static const char* dias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&t, &lt);
    // tm_gmtoff is seconds east of UTC; at three hours west, off is -180, which prints as "-0300".
    long off = lt.tm_gmtoff / 60;
    char sinal = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", dias[lt.tm_wday], lt.tm_mday,
                  meses[lt.tm_mon], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, sinal, off / 60, off % 60);
    return buf;
}

// Server reply text without its code and enhanced status code
// ("535 5.7.8 Username and Password not accepted" -> "Username and ...").
std::string textoDaResposta(std::string linha) {
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.pop_back();
    size_t i = 0;
    while (i < linha.size() && std::isdigit(static_cast<unsigned char>(linha[i]))) ++i;
    // The code is stripped only when it has exactly three digits followed by a space or dash. A
    // following dotted token of digits is stripped too, when a space comes after it.
    if (i == 3 && i < linha.size() && (linha[i] == ' ' || linha[i] == '-')) {
        ++i;
        size_t j = i;
        while (j < linha.size() && (std::isdigit(static_cast<unsigned char>(linha[j])) || linha[j] == '.')) ++j;
        if (j > i && j < linha.size() && linha[j] == ' ' && linha.substr(i, j - i).find('.') != std::string::npos)
            i = j + 1;
        return linha.substr(i);
    }
    return linha;
}

// Keeps the last line the server sent (never what the client sent: the
// authentication exchange carries the password).
int guardarResposta(CURL*, curl_infotype tipo, char* dados, size_t n, void* ultima) {
    // Only incoming lines are kept, each overwriting the last, so the string ends as the final
    // server line before the transfer stopped.
    if (tipo == CURLINFO_HEADER_IN) *static_cast<std::string*>(ultima) = std::string(dados, n);
    return 0;
}

std::string semSenha(std::string texto, const std::string& senha) {
    if (senha.empty()) return texto;
    // Every occurrence is masked, so a server line or curl error that echoes the password shows
    // "***" instead.
    for (size_t p; (p = texto.find(senha)) != std::string::npos;) texto.replace(p, senha.size(), "***");
    return texto;
}

struct Curl {
    // curl_easy_init can return null; EnviaEmail checks h before any use, and the destructor skips
    // cleanup then.
    CURL* h = curl_easy_init();
    curl_mime* mime = nullptr;
    curl_slist* cabecalhos = nullptr;
    curl_slist* destinatarios = nullptr;
    // curl refers to these lists and this MIME tree during the transfer, so they are freed only
    // here, together with the handle.
    ~Curl() {
        curl_slist_free_all(cabecalhos);
        curl_slist_free_all(destinatarios);
        if (mime) curl_mime_free(mime);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

bool ValidaEmail(std::string_view texto) {
    std::string s = platform::fromUtf8(texto, platform::CodePage::CP1252);
    if (s.size() > 255) s.resize(255);
    if (s.empty()) return true;
    const size_t n = s.size();
    const size_t arroba = s.find('@'), ponto = s.find('.'), hifen = s.find('-');
    auto adjacentes = [](size_t a, size_t b) { return a != std::string::npos && b != std::string::npos && (a + 1 == b || b + 1 == a); };
    if (arroba == std::string::npos || ponto == std::string::npos) return false;
    if (arroba == 0 || arroba == n - 1) return false;
    if (ponto == 0 || ponto == n - 1) return false;
    if (s.find(' ') != std::string::npos) return false;
    if (adjacentes(arroba, ponto)) return false;
    if (s.find_first_of(caracteresProibidos()) != std::string::npos) return false;
    // Any second '@' after the first rejects the address.
    if (s.find('@', arroba + 1) != std::string::npos) return false;
    if (s.find("..") != std::string::npos) return false;
    if (s.back() == '.') return false;
    if (s.front() == '.' || s.front() == '_' || s.front() == '-') return false;
    if (adjacentes(arroba, hifen)) return false;
    return true;
}

std::string CodificarCabecalho(std::string_view utf8) {
    if (asciiSimples(utf8)) return std::string(utf8);
    // Encoded words of at most 75 characters, never splitting a character.
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        // The chunk grows one whole character at a time while it stays within 45 bytes. 45 bytes
        // become 60 base64 characters, and with the 12 of "=?UTF-8?B?" and "?=" each word is at
        // most 72.
        size_t fim = i;
        while (fim < utf8.size()) {
            size_t prox = fim;
            platform::decodeUtf8(utf8, prox);
            if (prox - i > 45) break;
            fim = prox;
        }
        // This guarantees progress, so the loop always ends.
        if (fim == i) fim = i + 1;
        // Words are joined by CR LF and a space, which folds the header; readers unfold it into
        // one value.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(utf8.substr(i, fim - i)) + "?=";
        i = fim;
    }
    return out;
}

std::string CodificarParametro(std::string_view utf8) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "UTF-8''";
    for (unsigned char c : utf8) {
        // Unreserved characters stay as they are, and every other byte, including each byte of a
        // UTF-8 character, becomes %XX. For example, "ação.pdf" becomes
        // "UTF-8''a%C3%A7%C3%A3o.pdf".
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

ResultadoEmail EnviaEmail(const MensagemEmail& m) {
    ResultadoEmail r;
    // Header values: only validated ones.
    if (m.Destinatario.empty() || temControle(m.Destinatario) || !ValidaEmail(m.Destinatario)) {
        r.texto = kEmailInvalido;
        return r;
    }
    if (temControle(m.Titulo)) {
        r.texto = "Favor informar um assunto sem quebras de linha.";
        return r;
    }
    if (m.Username.empty() || temControle(m.Username) || m.Username.find_first_of("<> ") != std::string::npos ||
        m.Host.empty() || m.Host.find_first_of(" /@?#\\") != std::string::npos || temControle(m.Host)) {
        r.texto = kErroConexao;
        return r;
    }
    // The PDF that was written goes along, or nothing goes out.
    std::optional<std::string> pdf = m.Anexo.empty() ? std::nullopt : platform::readFile(m.Anexo);
    // A missing file and an empty file both stop the send.
    if (!pdf || pdf->empty()) {
        r.texto = "Arquivo do anexo não encontrado: " + m.Anexo + "\rO e-mail não foi enviado.";
        return r;
    }
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is used as
    // the name.
    std::string nomeAnexo = m.Anexo.substr(m.Anexo.find_last_of('/') + 1);

    static std::once_flag init;
    // curl_global_init must run once per process before handles are made; call_once ensures a
    // single call.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl c;
    if (!c.h) {
        r.texto = kErroConexao;
        return r;
    }
    const std::string url = "smtps://" + m.Host + ":" + std::to_string(m.Porta);
    const std::string ca = !m.CaBundle.empty() ? m.CaBundle : platform::installSetting("CaBundleEmail");
    char erro[CURL_ERROR_SIZE] = {0};
    std::string ultimaResposta;
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    // Only smtps is allowed, so the transfer cannot fall back to an unencrypted protocol.
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) curl_easy_setopt(c.h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c.h, CURLOPT_USERNAME, m.Username.c_str());
    curl_easy_setopt(c.h, CURLOPT_PASSWORD, m.Password.c_str());
    // Login authentication, as the suite's client does.
    curl_easy_setopt(c.h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    // A connection slower than 60 s, or a transfer under 1 byte/s for 60 s, aborts instead of
    // blocking the run.
    curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(c.h, CURLOPT_DEBUGFUNCTION, guardarResposta);
    curl_easy_setopt(c.h, CURLOPT_DEBUGDATA, &ultimaResposta);
    // libcurl calls the debug callback only with VERBOSE on; the callback keeps incoming lines
    // only.
    curl_easy_setopt(c.h, CURLOPT_VERBOSE, 1L);

    const std::string de = "<" + m.Username + ">";
    curl_easy_setopt(c.h, CURLOPT_MAIL_FROM, de.c_str());
    // ValidaEmail refuses '<' and '>', so the brackets added here cannot be unbalanced by the
    // address itself.
    c.destinatarios = curl_slist_append(c.destinatarios, ("<" + m.Destinatario + ">").c_str());
    curl_easy_setopt(c.h, CURLOPT_MAIL_RCPT, c.destinatarios);

    for (const std::string& h :
         {"Date: " + dataRFC5322(), "Message-ID: " + IdentificadorMensagem(m.Username),
          "From: " + (m.Nome.empty() ? std::string() : CodificarCabecalho(m.Nome) + " ") + de,
          "Reply-To: " + de, "To: <" + m.Destinatario + ">", "Subject: " + CodificarCabecalho(m.Titulo)})
        c.cabecalhos = curl_slist_append(c.cabecalhos, h.c_str());
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.cabecalhos);

    c.mime = curl_mime_init(c.h);
    curl_mimepart* texto = curl_mime_addpart(c.mime);
    // Line breaks are normalised first, then the text is transcoded; quoted-printable carries the
    // Latin-1 bytes over 7-bit transport.
    const std::string corpo = paraLatin1(linhasCRLF(m.Mensagem));
    curl_mime_data(texto, corpo.data(), corpo.size());
    curl_mime_type(texto, "text/plain; charset=iso-8859-1");
    curl_mime_encoder(texto, "quoted-printable");

    curl_mimepart* anexo = curl_mime_addpart(c.mime);
    curl_mime_data(anexo, pdf->data(), pdf->size());
    // The name parameter carries the RFC 2047 form for readers that ignore the filename* below.
    const std::string tipo = "application/pdf; name=\"" + CodificarCabecalho(nomeAnexo) + "\"";
    curl_mime_type(anexo, tipo.c_str());
    curl_mime_encoder(anexo, "base64");
    // The file name in RFC 2231 form, so accents arrive intact.
    curl_slist* cabAnexo = curl_slist_append(nullptr, ("Content-Disposition: attachment; filename*=" +
                                                       CodificarParametro(nomeAnexo)).c_str());
    // The final 1 hands cabAnexo to the part, which frees it with the MIME tree.
    curl_mime_headers(anexo, cabAnexo, 1);
    curl_easy_setopt(c.h, CURLOPT_MIMEPOST, c.mime);

    // The windows keep painting while the mail server answers.
    CURLcode rc = CURLE_OK;
    // The lambda captures c, rc and the strings the options point to by reference; they stay alive
    // until the call returns.
    platform::runWhileBusy([&] { rc = curl_easy_perform(c.h); });
    if (rc == CURLE_OK) {
        r.texto = kEnviadoComSucesso;
        r.enviado = true;
        return r;
    }
    // Certificate failures get their own message with curl's error text, since the account
    // settings are not the cause then.
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE) {
        r.texto = semSenha(std::string(kErroConexaoPrefixo) + "o certificado do servidor de e-mail " + m.Host +
                               " não é confiável (" + (erro[0] ? erro : curl_easy_strerror(rc)) + ").",
                           m.Password);
        return r;
    }
    const std::string resposta = textoDaResposta(ultimaResposta);
    // Only a reply whose text starts with "USERNAME" (case-insensitive) is shown as it came; any
    // other failure gets the fixed kErroConexao.
    if (platform::upperAscii(resposta).rfind("USERNAME", 0) == 0)
        r.texto = semSenha(kErroConexaoPrefixo + resposta, m.Password);
    else
        r.texto = kErroConexao;
    return r;
}

}  // namespace nordel::mail
