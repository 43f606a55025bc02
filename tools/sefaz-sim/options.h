#pragma once
// Command-line settings of the SEFAZ simulator.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nordel::sefazsim {

enum class FaultKind { Delay, Http500, Drop, Malformed, OutOfService, Reject };

struct Fault {
    FaultKind kind = FaultKind::Delay;
    int value = 0;        // milliseconds for Delay, cStat (108/109) for OutOfService, cStat for Reject
    std::string text;     // Reject: the xMotivo (empty: a generic text)
    int times = -1;       // how many requests it hits; -1 means every one
    std::shared_ptr<std::atomic<int>> used = std::make_shared<std::atomic<int>>(0);

    // Claims one use of the fault; false once its count is spent.
    bool take() const;
    std::string describe() const;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = -1;
    std::string cert, key, clientCa, schemas, stateDir;
    int environment = 2;                 // 1 production, 2 homologation
    int receiptQueriesInProcessing = 0;  // receipt queries answered 105 before 104
    // The asynchronous reception and the receipt query, switched off by the
    // authorisers (NT 2024.001); off: both answer 996.
    bool asyncServices = false;
    std::map<std::string, std::vector<Fault>> faults;  // by service id, or "todos"
    bool help = false;
};

// Service ids accepted by --falha, in the order shown by --help.
const std::vector<std::string>& serviceIds();

bool parseOptions(int argc, char** argv, Options& out, std::string& error);
std::string usageText();

}  // namespace nordel::sefazsim
