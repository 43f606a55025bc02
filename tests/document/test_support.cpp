/*
 * Test helpers for the document tests. They cover a temporary folder tied to an object's lifetime,
 * shell commands with their exit code and output, whole-file reads and writes in binary mode, the
 * schema folder taken from the environment, and libxml2 XSD validation. Validation runs in three
 * steps: it parses the schema, then parses the in-memory XML with network access off, then
 * validates. It frees every libxml2 object it created before returning. All parser and validator
 * messages go into one string, which is also the result, so an empty string means the document
 * passed.
 */
#include "test_support.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_shell.h"

namespace nordel::document::teste {

PastaTemporaria::PastaTemporaria() {
    // mkdtemp rewrites the trailing six X characters in place, so the template must sit in a
    // writable buffer that ends in XXXXXX; data() on a non-const string provides that buffer.
    std::string modelo = (std::filesystem::temp_directory_path() / "nordel-doc-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
}

ResultadoComando executar(const std::string& comando) {
    auto r = nordel::shelltest::shell(comando);
    return {r.rc, r.out};
}

std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void gravarArquivo(const std::string& caminho, const std::string& conteudo) {
    std::ofstream f(caminho, std::ios::binary);
    f << conteudo;
}

std::string pastaSchemas() {
    const char* s = std::getenv("NORDEL_SCHEMAS");
    return s ? std::string(s) : std::string();
}

namespace {
void coletar(void* ctx, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf truncates a message longer than 2047 characters instead of overflowing. Each
    // callback call appends one formatted fragment, so one error may arrive in several pieces.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    static_cast<std::string*>(ctx)->append(buf);
}
}  // namespace

std::string validarXsd(const std::string& xml, const std::string& arquivoXsd) {
    std::string erros;
    xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(arquivoXsd.c_str());
    xmlSchemaSetParserErrors(pctx, coletar, coletar, &erros);
    xmlSchemaPtr schema = xmlSchemaParse(pctx);
    xmlSchemaFreeParserCtxt(pctx);
    if (!schema) return "schema ilegível: " + arquivoXsd + "\n" + erros;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mdfe.xml", "UTF-8", XML_PARSE_NONET);
    if (!doc) {
        xmlSchemaFree(schema);
        return "XML mal formado";
    }
    xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidErrors(vctx, coletar, coletar, &erros);
    int rc = xmlSchemaValidateDoc(vctx, doc);
    xmlSchemaFreeValidCtxt(vctx);
    xmlFreeDoc(doc);
    xmlSchemaFree(schema);
    // A non-zero rc with no collected text still yields a non-empty string, so callers can always
    // compare the result with "".
    if (rc == 0) return "";
    return erros.empty() ? "inválido (" + std::to_string(rc) + ")" : erros;
}

}  // namespace nordel::document::teste
