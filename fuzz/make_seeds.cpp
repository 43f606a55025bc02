// Writes the seed corpus of every fuzz target with the program's own writers:
//   nordel-fuzz-seeds <folder>   ->  <folder>/<target>/<n>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/document/sample_manifests.h"
#include "db/dbf/dbf_table.h"
#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "dfe/test_certificates.h"
#include "document/mdfe_writer.h"
#include "events/event_request.h"
#include "platform/ini.h"
#include "report/page_io.h"
#include "report/templates.h"
#include "webservices/mdfe_answers.h"

namespace fs = std::filesystem;
using namespace nordel;

namespace {

// Root folder of the corpus, set from the command line in main before any seed is written; every
// path below is built on it.
std::string raiz;

// Writes one seed as <root>/<target>/<n>, where n counts from 1 for each target through the static
// map, so the third call for "dbf" writes dbf/3; the folder is created on every call, and an
// existing one is left as it is.
void semente(const std::string& alvo, const std::string& conteudo) {
    static std::map<std::string, int> n;
    fs::create_directories(raiz + "/" + alvo);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before later code reads it back.
    std::ofstream(raiz + "/" + alvo + "/" + std::to_string(++n[alvo]), std::ios::binary) << conteudo;
}

std::string ler(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Wraps a bare answer in a SOAP 1.2 envelope whose body element is named after the service's
// result element; the namespace is the MDFeRecepcao one for every result.
std::string soap(const std::string& resultado, const std::string& corpo) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body><" + resultado + " xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcao\">" + corpo +
           "</" + resultado + "></soap:Body></soap:Envelope>";
}

// Attributes spliced right after an element's name, as in "<retEventoMDFe" + kNs + ">"; the
// leading space keeps the name and the first attribute apart.
const char* kNs = " versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"";

// A request as a client sends it to the simulator: HTTP, SOAP 1.2, the payload.
std::string pedido(const std::string& caminho, const std::string& wsdl, const std::string& acao, const std::string& dados,
                   bool emPartes = false) {
    // One namespace serves the header, the body wrapper and, joined with the action name, the
    // action parameter of the Content-Type.
    const std::string ns = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + wsdl;
    const std::string env = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
                            "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>41</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg>"
                            "</soap12:Header><soap12:Body><mdfeDadosMsg xmlns=\"" + ns + "\">" + dados +
                            "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
    // The header block is left open here: one of the two returns below adds either a
    // Content-Length line or a Transfer-Encoding line, and then the blank line. X-Cliente carries
    // the CNPJ that the simulator target's handler reads as the client's document.
    std::string h = "POST " + caminho + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" +
                    ns + "/" + acao + "\"\r\nX-Cliente: 11222333000181\r\n";
    if (!emPartes) return h + "Content-Length: " + std::to_string(env.size()) + "\r\n\r\n" + env;
    // In the chunked form the whole envelope goes as one chunk, with its size in hex, followed by
    // the zero-size last chunk; an envelope of 700 bytes is sent as "2bc" and then its bytes.
    char tam[16];
    std::snprintf(tam, sizeof tam, "%zx", env.size());
    return h + "Transfer-Encoding: chunked\r\n\r\n" + tam + "\r\n" + env + "\r\n0\r\n\r\n";
}

}  // namespace

// Exits with 2 unless exactly one folder is given. The steps run in a fixed order because later
// ones read back earlier output: the damdfe_xml and sefaz_sim seeds are taken from the files
// already under event_reader.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: nordel-fuzz-seeds <pasta>\n";
        return 2;
    }
    raiz = argv[1];
    // The whole root is removed first, so the per-target counters starting at 1 never mix with
    // seeds from an earlier run.
    fs::remove_all(raiz);

    // Manifests of every modal, and one processed.
    std::vector<std::string> manifestos;
    // Each modal's manifest is saved as a seed and also kept in manifestos, which later feeds the
    // processed manifest, the damdfe_xml seeds and the signed requests.
    for (auto modal : {document::TModalMDFe::moRodoviario, document::TModalMDFe::moAereo,
                       document::TModalMDFe::moAquaviario, document::TModalMDFe::moFerroviario}) {
        auto m = document::amostras::manifestoCompleto(modal);
        document::TMDFeW w(m);
        w.GerarXml();
        manifestos.push_back(w.Gerador.ArquivoFormatoXML);
        semente("mdfe_reader", w.Gerador.ArquivoFormatoXML);
    }
    // The same access key, CNPJ and protocol number recur across the seeds, so the processed
    // documents, events and requests refer to one another.
    const std::string prot = "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe935260000000001\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                             "<chMDFe>41261211222333000181580010000000011000000010</chMDFe><dhRecbto>2026-12-13T09:30:00-03:00</dhRecbto>"
                             "<nProt>935260000000001</nProt><digVal>AAAA</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo>"
                             "</infProt></protMDFe>";
    // The processed manifest joins the first, road-modal manifest with the protocol above.
    const std::string proc = std::string("<mdfeProc") + kNs + ">" + manifestos[0] + prot + "</mdfeProc>";
    semente("mdfe_reader", proc);

    // Events: the request of a few types, processed with an answer.
    const std::string retInf = "<infEvento Id=\"ID935260000000077\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cOrgao>41</cOrgao>"
                               "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo>"
                               "<chMDFe>41261211222333000181580010000000011000000010</chMDFe><tpEvento>110112</tpEvento>"
                               "<xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento>"
                               "<dhRegEvento>2026-12-13T09:30:00-03:00</dhRegEvento><nProt>935260000000077</nProt></infEvento>";
    const std::string retEvento = std::string("<retEventoMDFe") + kNs + ">" + retInf + "</retEventoMDFe>";
    semente("event_reader", retEvento);
    for (auto tipo : {events::TTpEvento::teCancelamento, events::TTpEvento::teEncerramento,
                      events::TTpEvento::teInclusaoCondutor}) {
        // The same request fields and details are set for all three types; only tpEvento differs.
        events::TEventoMDFe ev;
        ev.Evento.emplace_back();
        auto& i = ev.Evento.back().InfEvento;
        i.chMDFe = "41261211222333000181580010000000011000000010";
        i.CNPJCPF = "11222333000181";
        i.dhEvento = document::DateTime::at(2026, 12, 13, 9, 30, 0);
        i.tpEvento = tipo;
        i.nSeqEvento = 1;
        i.detEvento.nProt = "935260000000001";
        i.detEvento.xJust = "Cancelamento por erro de digitacao";
        i.detEvento.dtEnc = document::DateTime::date(2026, 12, 13);
        i.detEvento.cUF = 41;
        i.detEvento.cMun = 4106902;
        i.detEvento.xNome = "MARIA SOUZA";
        i.detEvento.CPF = "98765432100";
        ev.GerarXML();
        semente("event_reader", ev.Gerador.ArquivoFormatoXML);
        // Each type yields two seeds: the request as written, and the processed event that joins
        // it with retInf.
        semente("event_reader", events::MontarProcEventoMDFe(ev.Gerador.ArquivoFormatoXML, retInf, "3.00"));
    }

    // Answers of each service, bare and in their SOAP envelope.
    const std::string zip = dfe::Base64Encode(dfe::CompactarGZip(proc));
    const std::vector<std::pair<std::string, std::string>> respostas = {
        {"mdfeStatusServicoMDFResult", std::string("<retConsStatServMDFe") + kNs + "><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                                       "<cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>41</cUF>"
                                       "<dhRecbto>2026-12-13T09:30:00-03:00</dhRecbto><tMed>1</tMed></retConsStatServMDFe>"},
        {"mdfeRecepcaoLoteResult", std::string("<retEnviMDFe") + kNs + "><tpAmb>2</tpAmb><cUF>41</cUF><verAplic>SVRS</verAplic>"
                                   "<cStat>103</cStat><xMotivo>Lote recebido com sucesso</xMotivo><infRec><nRec>411000000000001</nRec>"
                                   "<dhRecbto>2026-12-13T09:30:00-03:00</dhRecbto><tMed>1</tMed></infRec></retEnviMDFe>"},
        {"mdfeRetRecepcaoResult", std::string("<retConsReciMDFe") + kNs + "><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                                  "<nRec>411000000000001</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>41</cUF>" +
                                  prot + "</retConsReciMDFe>"},
        {"mdfeConsultaMDFResult", std::string("<retConsSitMDFe") + kNs + "><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                                  "<cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo><cUF>41</cUF>" + prot +
                                  "<procEventoMDFe versao=\"3.00\">" + retEvento + "</procEventoMDFe></retConsSitMDFe>"},
        {"mdfeConsNaoEncResult", std::string("<retConsMDFeNaoEnc") + kNs + "><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                                 "<cStat>111</cStat><xMotivo>Consulta com MDF-e nao encerrados</xMotivo><cUF>41</cUF><infMDFe>"
                                 "<chMDFe>41261211222333000181580010000000011000000010</chMDFe><nProt>935260000000001</nProt>"
                                 "</infMDFe></retConsMDFeNaoEnc>"},
        {"mdfeDistDFeInteresseResult", std::string("<retDistDFeInt versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">") +
                                       "<tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cStat>138</cStat><xMotivo>Documento localizado</xMotivo>"
                                       "<dhResp>2026-12-13T09:30:00-03:00</dhResp><ultNSU>000000000000001</ultNSU>"
                                       "<maxNSU>000000000000001</maxNSU><loteDistDFeInt><docZip NSU=\"000000000000001\" "
                                       "schema=\"procMDFe_3.00.xsd\">" + zip + "</docZip></loteDistDFeInt></retDistDFeInt>"},
    };
    // Each of the six answers is saved twice, bare and inside soap(), so the answers target gets
    // twelve seeds.
    for (const auto& [resultado, corpo] : respostas) {
        semente("answers", corpo);
        semente("answers", soap(resultado, corpo));
    }

    // Tables: every field kind the engine writes, a few rows, and an index.
    const std::string tmp = raiz + "/.tabelas";
    // A scratch folder inside the root holds the table, index and settings files; they become
    // seeds through ler, and the folder is removed at the end.
    fs::create_directories(tmp);
    {
        const std::string p = tmp + "/T.DBF";
        // Five fields, one of them a memo; the four rows leave OK and the memo unset, take COD
        // values CÓDA to CÓDD, and take NUM values 0, 12.5, 25 and 37.5 from 12.5 * i.
        db::dbf::DbfTable::create(p, {{"COD", 'C', 10}, {"NUM", 'N', 8, 2}, {"DATA", 'D', 8}, {"OK", 'L', 1}, {"OBS", 'M', 10}},
                                  platform::CodePage::CP1252);
        auto t = db::dbf::DbfTable::open(p);
        for (int i = 0; i < 4; ++i) {
            auto r = t->blankRecord();
            t->setValue(r, 0, db::Value(std::string("CÓD") + char('A' + i)));
            t->setValue(r, 1, db::Value(*db::Decimal::fromDouble(12.5 * i, 2)));
            t->setValue(r, 2, db::Value(db::Date::parse("13/12/2026").value()));
            t->append(std::move(r));
        }
        semente("dbf", ler(p));
        // One index file gets three tags: COD, then a numeric-and-date concatenation and an
        // upper-cased code added to the same file, before the file is taken as the cdx seed.
        t->createIndex(tmp + "/T.CDX", "COD", "COD");
        t->addTag("T.CDX", "NUMDATA", "STR(NUM,8,2)+DTOS(DATA)");
        t->addTag("T.CDX", "UPCOD", "UPPER(COD)");
        semente("cdx", ler(tmp + "/T.CDX"));
    }
    {
        const std::string p = tmp + "/V.DBF";
        // A table with no records, a 300-character field and code page 850.
        db::dbf::DbfTable::create(p, {{"NOME", 'C', 300}, {"VALOR", 'N', 15, 4}}, platform::CodePage::CP850);
        semente("dbf", ler(p));
    }

    // Key expressions of the suite's indexes, over the fuzz table's fields.
    for (const char* e : {"COD_DOC", "COD_DOC+SERIE", "STR(VALOR,12,2)", "DTOS(EMISSAO)", "UPPER(COD_DOC)+DTOS(EMISSAO)",
                          "PADL(ALLTRIM(COD_DOC),10)", "LEFT(COD_DOC,4)+RIGHT(SERIE,2)", "SUBSTR(COD_DOC,2,3)",
                          "VALOR", "EMISSAO", "VAL(SERIE)+NUMERO", "TRIM(COD_DOC)+\"-\"+LTRIM(SERIE)", "PADR(LOWER(SERIE),5)"})
        semente("key_expr", e);

    // Settings files as the program writes them.
    {
        platform::IniFile ini(tmp + "/ConfigTarvo.ini");
        ini.writeString("MDFE", "DAMDFE", "1");
        ini.writeString("MDFE", "SSLType", "5");
        ini.writeString("CERTIFICADO", "SerieCertificado", "\"0123ABCD\"");
        ini.writeString("GERAL", "BDCS", "1");
        ini.writeString("GERAL", "DIRSERVIDOR", "C:\\Dados\\Fb");
        semente("ini", ler(ini.path()));
        platform::IniFile utf8(tmp + "/U.ini");
        // The file is rewritten by hand with a UTF-8 byte-order mark, a comment, CRLF line ends
        // and accented names; then one key is written through IniFile, so the seed mixes both.
        std::ofstream(utf8.path(), std::ios::binary) << "\xEF\xBB\xBF; comentário\r\n[Seção]\r\nChave = Ação\r\n";
        utf8.writeString("GERAL", "DiasAvisoCertificado", "15");
        semente("ini", ler(utf8.path()));
    }

    // The templates carried in the program.
    for (const auto& m : report::ModelosEmbutidos()) semente("report_template", m.texto);
    semente("report_template", report::ModeloAlternativoDAMDFe());
    semente("report_template", report::ModeloAlternativoEvento());
    semente("report_template", report::ModeloAutorizadoEncerrado());

    // The DAMDFE reads the same saved manifests and processed events.
    for (const auto& m : manifestos) semente("damdfe_xml", m);
    semente("damdfe_xml", proc);
    // Every file found under event_reader becomes a damdfe_xml seed too: the event answer, the
    // requests and the processed events alike.
    for (const auto& e : fs::directory_iterator(raiz + "/event_reader")) semente("damdfe_xml", ler(e.path().string()));

    // The page stream: one page with every kind of item, and an empty document.
    {
        // The document gets a title and a creator, and its page is filled with a text, a
        // rectangle, a line, an image and a module grid.
        report::TReportDocument doc;
        doc.info.title = "DAMDFE";
        doc.info.creator = "Nordel";
        doc.pages.emplace_back();
        auto& pg = doc.pages.back();
        report::TTextItem t;
        t.x = 10, t.y = 10, t.w = 100, t.h = 8;
        t.lines = {"MANIFESTO ELETRÔNICO", "de documentos fiscais"};
        t.bold = true;
        t.align = report::THAlign::Center;
        pg.items.push_back(t);
        report::TRectItem r;
        r.w = r.h = 20;
        r.filled = true;
        pg.items.push_back(r);
        report::TLineItem l;
        l.x2 = 200;
        pg.items.push_back(l);
        report::TImageItem im;
        // Only the eight-byte PNG signature, with no image after it.
        im.data = "\x89PNG\r\n\x1a\n";
        pg.items.push_back(im);
        report::TModulesItem q;
        q.cols = q.rows = 3;
        // Nine module values for three columns by three rows.
        q.modules = {1, 0, 1, 0, 1, 0, 1, 0, 1};
        pg.items.push_back(q);
        doc.pages.push_back(pg);
        semente("page_stream", report::SerializarDocumento(doc));
        semente("page_stream", report::SerializarDocumento(report::TReportDocument()));
    }

    using namespace std::string_literals;
    // Scrambler inputs: start value, mode bits, text (or key line and text).
    for (const std::string& t : {"\x07\x02" "senha123"s, "\x10\x00" "A1B2C3D4E5"s, "\xff\x06" "Ação façanha"s,
                                 "\x00\x01" "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvb\nabcXYZ"s})
        semente("scramblers", t);

    // Statements over the tables of every field kind, with their values.
    for (const std::string& q : {
             "SELECT * FROM VFPTAB"s, "SELECT * FROM VFP9TAB ORDER BY NOME"s, "SELECT CODIGO, NOTAS FROM DB3TAB WHERE VALOR > ?\0d10.5"s,
             "SELECT * FROM DB4TAB WHERE DATA = ?\0t13/12/2026"s,
             "INSERT INTO VFPTAB (CODIGO, NOME, DATA, MOMENTO, VALOR, TAXA, QTDE, ATIVO, PRECO, OBS, FOTO) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
             "\0s000050\0sNOVO\0t01/02/2024\0s2024-02-01 10:20:30\0d12.3456\0d1.5\0i42\0i1\0n\0smemo texto\0sbin"s,
             "INSERT INTO VFP9TAB (CODIGO, CIDADE, NOME, APELIDO, CHAVE, DESCR, MOMENTO, SALDO) VALUES (?,?,?,?,?,?,?,?)"
             "\0sC1\0sCURITIBA\0sJOSÉ\0n\0s\x01\x02\0sdescrição longa\0s2023-12-31 23:59:59\0d-5.25"s,
             "INSERT INTO DB3TAB (CODIGO, NOME, VALOR, DATA, ATIVO, NOTAS) VALUES (?,?,?,?,?,?)\0s000009\0sNOME\0d99.99\0t29/02/2024\0i0\0snota"s,
             "UPDATE DB4TAB SET NOTAS = NOTAS || ? WHERE CODIGO = ?\0s mais\0s000001"s,
             "UPDATE VFPTAB SET MOMENTO = NULL, PRECO = NULL WHERE CODIGO = '000001'"s,
             "DELETE FROM VFP9TAB WHERE ID > ?\0i12"s,
             "SELECT CODIGO INTO #TMP FROM VFPTAB WHERE ATIVO"s,
             "SELECT IIF(QTDE > 1, 'A', 'B'), TRIM(NOME), SUBSTRING(NOME, 2, 3), CAST(VALOR AS SQL_INTEGER) FROM VFPTAB"s,
             "SELECT a.CODIGO, b.NOTAS FROM DB3TAB a JOIN DB4TAB b ON a.CODIGO = b.CODIGO"s,
             " -- comentario"s, "/* */ ;"s})
        semente("dbf_sql", q);

    // Certificates: PKCS#12 under "1234", DER and PEM, near and far expiry dates
    // (UTCTime and GeneralizedTime); the authority is also the simulator's.
    auto ca = dfe::teste::CriarCATeste("AC NORDEL FUZZ RFB v5", 1024);
    // The authority's PEM goes into the root's parent folder as sefaz_sim_ac.pem, the file name
    // the simulator target loads its trust store from.
    std::ofstream(raiz + "/../sefaz_sim_ac.pem", std::ios::binary) << ca.CertificadoPEM;
    dfe::teste::TCertificadoTeste assinante;
    // An empty end sets no fixed end date and no CNPJ other-name, and that certificate becomes the
    // signer below. 20491231235959Z is the last instant RFC 5280 lets UTCTime carry, so the dates
    // from 2050 on need GeneralizedTime.
    for (const char* fim : {"", "20491231235959Z", "20500101000000Z", "23000929120000Z", "99991231235959Z"}) {
        dfe::teste::TOpcoesCertificado op;
        op.CNPJNoNome = "11222333000181";
        op.CNPJOtherName = *fim ? "11222333000181" : "";
        op.FimFixo = fim;
        op.Bits = 1024;
        auto c = dfe::teste::CriarCertificadoTeste(ca, op);
        // Each certificate gives three seeds: the PKCS#12 file, the PEM text and its DER bytes.
        semente("certificate", c.PFX);
        semente("certificate", c.CertificadoPEM);
        const std::string pem = c.CertificadoPEM;
        std::string b64;
        // The DER is taken from the PEM body: it starts after the first newline, past the BEGIN
        // line, and runs up to the first '-' of the END line, with newlines dropped; a failed
        // decode gives an empty seed.
        for (size_t i = pem.find('\n') + 1; i < pem.size() && pem[i] != '-'; ++i)
            if (pem[i] != '\n') b64 += pem[i];
        semente("certificate", dfe::Base64Decode(b64).value_or(""));
        if (!*fim) assinante = c;
    }

    // Requests of the eight simulated services, the manifest and the event signed.
    {
        // Signing uses OpenSSL with the libxml2 signer, and the signer certificate's own PFX and
        // password.
        dfe::TDFeSSL ssl;
        ssl.SetSSLCryptLib(dfe::cryOpenSSL);
        ssl.SetSSLXmlSignLib(dfe::xsLibXml2);
        ssl.SetDadosPFX(assinante.PFX);
        ssl.SetSenha(assinante.SenhaPFX);
        std::string mdfe = manifestos[0];
        // The XML declaration is removed because the signed manifest is put inside enviMDFe, where
        // a declaration may not appear.
        if (mdfe.rfind("<?xml", 0) == 0) mdfe.erase(0, mdfe.find("?>") + 2);
        const std::string assinado = ssl.Assinar(mdfe, "MDFe", "infMDFe");
        std::string evento;
        // The wanted file holds "<eventoMDFe", no procEventoMDFe, and 110112, which is the
        // tpEvento of retInf; the answer seed fails the first test and the processed events fail
        // the second.
        for (const auto& e : fs::directory_iterator(raiz + "/event_reader")) {
            std::string t = ler(e.path().string());
            if (t.find("<eventoMDFe") != std::string::npos && t.find("procEventoMDFe") == std::string::npos &&
                t.find("110112") != std::string::npos)
                evento = t;
        }
        if (evento.rfind("<?xml", 0) == 0) evento.erase(0, evento.find("?>") + 2);
        // If no such file exists, no event is signed and the event request below is skipped.
        if (!evento.empty()) evento = ssl.Assinar(evento, "eventoMDFe", "infEvento");
        const std::string ch = "41261211222333000181580010000000011000000010";
        const std::string ws = "/ws/";
        semente("sefaz_sim", pedido(ws + "mdfestatusservico/mdfestatusservico.asmx", "MDFeStatusServico", "mdfeStatusServicoMDF",
                                    std::string("<consStatServMDFe") + kNs + "><tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServMDFe>"));
        semente("sefaz_sim", pedido(ws + "mdferecepcao/mdferecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLote",
                                    std::string("<enviMDFe") + kNs + "><idLote>1</idLote>" + assinado + "</enviMDFe>"));
        // The receipt query goes in chunked form (last argument true), the only seed sent that
        // way.
        semente("sefaz_sim", pedido(ws + "mdferetrecepcao/mdferetrecepcao.asmx", "MDFeRetRecepcao", "mdfeRetRecepcao",
                                    std::string("<consReciMDFe") + kNs + "><tpAmb>2</tpAmb><nRec>411000000000001</nRec></consReciMDFe>", true));
        // The synchronous service takes the signed manifest itself, gzip-compressed and
        // Base64-encoded, with no enviMDFe around it.
        semente("sefaz_sim", pedido(ws + "mdferecepcaosinc/mdferecepcaosinc.asmx", "MDFeRecepcaoSinc", "mdfeRecepcao",
                                    dfe::Base64Encode(dfe::CompactarGZip(assinado))));
        semente("sefaz_sim", pedido(ws + "mdfeconsulta/mdfeconsulta.asmx", "MDFeConsulta", "mdfeConsultaMDF",
                                    std::string("<consSitMDFe") + kNs + "><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + ch +
                                        "</chMDFe></consSitMDFe>"));
        if (!evento.empty())
            semente("sefaz_sim", pedido(ws + "mdferecepcaoevento/mdferecepcaoevento.asmx", "MDFeRecepcaoEvento", "mdfeRecepcaoEvento", evento));
        semente("sefaz_sim", pedido(ws + "mdfeconsnaoenc/mdfeconsnaoenc.asmx", "MDFeConsNaoEnc", "mdfeConsNaoEnc",
                                    std::string("<consMDFeNaoEnc") + kNs + "><tpAmb>2</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ>"
                                    "<CNPJ>11222333000181</CNPJ></consMDFeNaoEnc>"));
        semente("sefaz_sim", pedido(ws + "mdfedistribuicaodfe/mdfedistribuicaodfe.asmx", "MDFeDistribuicaoDFe", "mdfeDistDFeInteresse",
                                    "<distDFeInt versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>2</tpAmb>"
                                    "<CNPJ>11222333000181</CNPJ><distNSU><ultNSU>000000000000000</ultNSU></distNSU></distDFeInt>"));
        // A GET for the WSDL: the simulator target's handler answers 404 to any method but POST.
        semente("sefaz_sim", "GET /ws/mdfeconsulta/mdfeconsulta.asmx?wsdl HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }

    // Only the scratch folder is removed; the seeds and the authority's PEM stay.
    fs::remove_all(tmp);
    return 0;
}
