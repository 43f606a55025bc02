#pragma once
// Records of SEFAZ's answers to the MDF-e services. Each is read from the
// answer XML already cut out of the SOAP envelope (Leitor.Arquivo); LerXml
// is true when the root was found and read, false when absent or on error
// (what was read before an error is kept).
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "document/mdfe_model.h"
#include "document/xml_reader.h"
#include "events/event_answer.h"

namespace nordel::dfe {

using document::DateTime;
using document::TTipoAmbiente;

// The fields at the root of every answer.
class TRetornoSefaz {
public:
    document::TLeitor Leitor;
    std::string versao;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;

protected:
    // Reads tpAmb, verAplic, cStat, xMotivo and (when the answer has it) cUF
    // from Leitor, once the root is in it.
    void LerCabecalho(bool comUF = true);
    // The one reading path of every answer: the root `raiz` (versao, the
    // listed child groups blanked out of Leitor.Grupo), the common fields
    // (cUF when comUF), then the record's own from the root's text. False
    // when the root is absent or a read fails.
    bool LerRetorno(const std::string& raiz, std::initializer_list<const char*> grupos, bool comUF,
                    const std::function<void(const std::string& textoRaiz)>& proprios);
};

class TRetConsStatServ : public TRetornoSefaz {
public:
    explicit TRetConsStatServ(std::string sufixo = "MDFe") : FSufixo(std::move(sufixo)) {}
    DateTime dhRecbto;
    int tMed = 0;
    DateTime dhRetorno;
    std::string xObs;
    bool LerXml();

private:
    std::string FSufixo;
};

struct TInfRec {
    std::string nRec;
    DateTime dhRecbto;
    int tMed = 0;
};

class TretEnvMDFe : public TRetornoSefaz {
public:
    TInfRec infRec;
    bool LerXml();
};

struct TProtDFeCollectionItem {
    std::string XMLprotDFe;
    std::string Id;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    std::string chDFe;
    DateTime dhRecbto;
    std::string nProt;
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;
};

class TRetConsReciDFe : public TRetornoSefaz {
public:
    explicit TRetConsReciDFe(std::string sufixo = "MDFe") : FSufixo(std::move(sufixo)) {}
    std::string nRec;
    int cMsg = 0;
    std::string xMsg;
    std::vector<TProtDFeCollectionItem> ProtDFe;
    bool LerXml();

private:
    std::string FSufixo;
};

class TRetConsSitMDFe : public TRetornoSefaz {
public:
    std::string chMDFe;
    std::string XMLprotMDFe;
    document::TProcMDFe protMDFe;
    std::vector<std::unique_ptr<events::TRetEventoMDFe>> procEventoMDFe;
    bool LerXml();
};

struct TRetInfMDFeNaoEnc {
    std::string chMDFe;
    std::string nProt;
};

class TRetConsMDFeNaoEnc : public TRetornoSefaz {
public:
    std::vector<TRetInfMDFeNaoEnc> InfMDFe;
    bool LerXml();
};

enum class TSchemaDFe { schErro, schresMDFe, schresEvento, schprocMDFe, schprocEventoMDFe };

struct TResDFe {
    std::string chDFe, CNPJCPF, xNome, IE, digVal, nProt;
    DateTime dhEmi, dhRecbto;
    std::string cSitDFe;
};

struct TResEvento {
    int cOrgao = 0;
    std::string CNPJCPF, chDFe, tpEvento, xEvento, nProt;
    DateTime dhEvento, dhRecbto;
    int nSeqEvento = 0;
};

struct TDocZipCollectionItem {
    std::string NSU;
    TSchemaDFe schema = TSchemaDFe::schErro;
    std::string NomeSchema;
    std::string InfZip;  // Base64 as received
    std::string XML;     // decompressed
    TResDFe resDFe;
    TResEvento resEvento;
    events::TInfEvento procEvento;
    events::TRetInfEvento procEventoRet;
    std::string NomeArquivo;
};

class TRetDistDFeInt : public TRetornoSefaz {
public:
    explicit TRetDistDFeInt(std::string sufixo = "MDFe") : FSufixo(std::move(sufixo)) {}
    DateTime dhResp;
    std::string ultNSU, maxNSU;
    std::vector<TDocZipCollectionItem> docZip;
    // Why a docZip could not be unpacked (naming its NSU); empty when all were.
    std::string ErroDocZip;
    bool LerXml();

private:
    std::string FSufixo;
};

// A docZip holds one document (a manifest with its protocol or an event):
// anything that inflates beyond this is refused rather than held in memory.
inline constexpr size_t kLimiteDescompactado = 16u << 20;

// gzip / zlib stream -> bytes; raises ENordelDFeException on bad data or
// when the result would pass `limite` bytes.
std::string DescompactarGZip(const std::string& dados, size_t limite = kLimiteDescompactado);
// Bytes -> gzip stream (no file name, time 0, operating system 255).
std::string CompactarGZip(const std::string& dados);

}  // namespace nordel::dfe
