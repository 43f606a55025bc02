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
#include "document/mdfe_writer.h"
#include "events/event_request.h"
#include "platform/ini.h"
#include "report/templates.h"
#include "webservices/mdfe_answers.h"

namespace fs = std::filesystem;
using namespace nordel;

namespace {

std::string raiz;

void semente(const std::string& alvo, const std::string& conteudo) {
    static std::map<std::string, int> n;
    fs::create_directories(raiz + "/" + alvo);
    std::ofstream(raiz + "/" + alvo + "/" + std::to_string(++n[alvo]), std::ios::binary) << conteudo;
}

std::string ler(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string soap(const std::string& resultado, const std::string& corpo) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body><" + resultado + " xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcao\">" + corpo +
           "</" + resultado + "></soap:Body></soap:Envelope>";
}

const char* kNs = " versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: nordel-fuzz-seeds <pasta>\n";
        return 2;
    }
    raiz = argv[1];
    fs::remove_all(raiz);

    // Manifests of every modal, and one processed.
    std::vector<std::string> manifestos;
    for (auto modal : {document::TModalMDFe::moRodoviario, document::TModalMDFe::moAereo,
                       document::TModalMDFe::moAquaviario, document::TModalMDFe::moFerroviario}) {
        auto m = document::amostras::manifestoCompleto(modal);
        document::TMDFeW w(m);
        w.GerarXml();
        manifestos.push_back(w.Gerador.ArquivoFormatoXML);
        semente("mdfe_reader", w.Gerador.ArquivoFormatoXML);
    }
    const std::string prot = "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe935260000000001\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                             "<chMDFe>41261211222333000181580010000000011000000010</chMDFe><dhRecbto>2026-12-13T09:30:00-03:00</dhRecbto>"
                             "<nProt>935260000000001</nProt><digVal>AAAA</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo>"
                             "</infProt></protMDFe>";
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
    for (const auto& [resultado, corpo] : respostas) {
        semente("answers", corpo);
        semente("answers", soap(resultado, corpo));
    }

    // Tables: every field kind the engine writes, a few rows, and an index.
    const std::string tmp = raiz + "/.tabelas";
    fs::create_directories(tmp);
    {
        const std::string p = tmp + "/T.DBF";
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
        t->createIndex(tmp + "/T.CDX", "COD", "COD");
        t->addTag("T.CDX", "NUMDATA", "STR(NUM,8,2)+DTOS(DATA)");
        t->addTag("T.CDX", "UPCOD", "UPPER(COD)");
        semente("cdx", ler(tmp + "/T.CDX"));
    }
    {
        const std::string p = tmp + "/V.DBF";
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
        std::ofstream(utf8.path(), std::ios::binary) << "\xEF\xBB\xBF; comentário\r\n[Seção]\r\nChave = Ação\r\n";
        utf8.writeString("GERAL", "DiasAvisoCertificado", "15");
        semente("ini", ler(utf8.path()));
    }

    // The templates carried in the program.
    for (const auto& m : report::ModelosEmbutidos()) semente("report_template", m.texto);
    semente("report_template", report::ModeloAlternativoDAMDFe());
    semente("report_template", report::ModeloAlternativoEvento());
    semente("report_template", report::ModeloAutorizadoEncerrado());

    fs::remove_all(tmp);
    return 0;
}
