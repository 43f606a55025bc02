#pragma once
// What the simulated authoriser remembers between runs, in SQLite inside the state folder.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace nordel::sefazsim {

struct StoredManifest {
    std::string key, tpAmb, cUF, emitter, series, number, plate;
    char status = 'A';  // A authorised, C cancelled, E closed
    std::string nProt, dhRecbto, digVal;
    std::string mdfeXml;   // the signed MDFe element as received
    std::string protXml;   // the protMDFe element of the authorisation
    std::string interested;  // emitter and autXML documents, separated by ','
};

struct StoredEvent {
    std::string key, type, seq, nProt, dhReg;
    std::string procXml;  // procEventoMDFe document
};

struct StoredReceipt {
    std::string nRec, tpAmb, cUF, sender, dhRecbto;
    int queries = 0;
    int cStat = 0;
    std::string xMotivo, protXml;
};

struct DistDoc {
    long long nsu = 0;
    std::string schema, xml;
};

class State {
public:
    State() = default;
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool open(const std::string& folder, std::string& error);

    long long next(const std::string& sequence);

    std::optional<StoredManifest> manifest(const std::string& key);
    std::optional<StoredManifest> manifestByNumber(const std::string& emitter, const std::string& series,
                                                   const std::string& number, const std::string& tpAmb);
    // Open manifests of a vehicle plate, oldest first.
    std::vector<StoredManifest> openForPlate(const std::string& emitter, const std::string& plate, const std::string& tpAmb);
    std::vector<StoredManifest> openManifests(const std::string& emitter, const std::string& tpAmb);
    void insertManifest(const StoredManifest& m);
    void setStatus(const std::string& key, char status);

    bool hasEvent(const std::string& key, const std::string& type, const std::string& seq);
    void insertEvent(const StoredEvent& e);
    std::vector<StoredEvent> events(const std::string& key);

    void insertReceipt(const StoredReceipt& r);
    std::optional<StoredReceipt> receipt(const std::string& nRec);
    void countReceiptQuery(const std::string& nRec);
    // Receipt of the lot that authorised a key (15 zeros when there is none).
    std::string receiptOfKey(const std::string& key);

    void addDistribution(const std::string& interested, const std::string& schema, const std::string& xml);
    std::vector<DistDoc> distribution(const std::string& document, long long afterNsu, int limit);
    std::optional<DistDoc> distributionItem(const std::string& document, long long nsu);
    long long maxNsu(const std::string& document);

    void begin();
    void commit();
    void rollback();

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
};

}  // namespace nordel::sefazsim
