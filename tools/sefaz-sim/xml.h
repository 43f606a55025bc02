#pragma once
// libxml2 helpers of the simulator: safe parsing, element lookup, standalone extraction and
// validation against the official schemas (parsed once and kept).
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nordel::sefazsim {

inline constexpr const char* kMdfeNs = "http://www.portalfiscal.inf.br/mdfe";
inline constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Parses without network access, entity expansion or DTDs (a DTD is refused).
DocPtr parseXml(const std::string& text, std::string& error);

xmlNode* firstElement(xmlNode* parent);
xmlNode* nextElement(xmlNode* node);
// First element child with this local name (any namespace).
xmlNode* child(xmlNode* parent, const char* name);
// First element with this local name in the subtree (the node itself included).
xmlNode* descendant(xmlNode* node, const char* name);
std::string text(const xmlNode* node);
std::string childText(xmlNode* parent, const char* name);
std::string attr(xmlNode* node, const char* name);
bool hasNs(const xmlNode* node, const char* href);

// Copies an element into a document of its own, declaring on it the namespaces it uses from
// its ancestors, so that canonical forms match what the sender signed.
DocPtr extractElement(xmlDoc* doc, xmlNode* node, std::string& error);
// The element as text (no declaration), namespaces declared on the element itself.
std::string serialize(xmlNode* node);

// Escapes text for element content and attribute values.
std::string esc(const std::string& s);

class SchemaCache {
public:
    explicit SchemaCache(std::string folder);
    ~SchemaCache();
    SchemaCache(const SchemaCache&) = delete;
    SchemaCache& operator=(const SchemaCache&) = delete;
    // schema: "PL_MDFe_300a/enviMDFe_v3.00.xsd". Returns false with the validator's first message.
    bool validate(xmlDoc* doc, const std::string& schema, std::string& message);
    const std::string& folder() const { return folder_; }

private:
    xmlSchemaPtr load(const std::string& schema, std::string& error);
    std::string folder_;
    bool flat_ = false;  // the schema files lie directly in folder_
    std::mutex mutex_;
    std::map<std::string, xmlSchemaPtr> cache_;
};

}  // namespace nordel::sefazsim
