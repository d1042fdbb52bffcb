/*
 * Turns RTF, DOCX, DOC and ODT documents into plain text. For the two zip formats, control runs
 * from an opened archive through readEntry, which pulls out one XML entry, to docxFromXml or
 * odtFromXml, which parse it in place and gather text in callbacks handed to walk. Their limits
 * apply in turn: file size before opening, XML size while decompressing, output size during the
 * walk and again in capped. extractorFor serves callers with a path, while the functions at the
 * end enter the same chain with zip bytes or bare XML. A step with nothing to give passes nullopt
 * up.
 */
#include "QXReader/DocumentText.h"

#include "QXCore/FileBytes.h"
#include "QXReader/ChildProcess.h"
#include "QXReader/RtfReader.h"
#include "QXReader/TextDecoding.h"

#include <zip.h>
#include <pugixml.hpp>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>

namespace qx {
namespace {

// ---- zip containers (DOCX, ODT) -------------------------------------------------------------

using ZipPtr = std::unique_ptr<zip_t, void (*)(zip_t*)>;

// Discarding closes the archive without writing anything back, which suits archives that are only
// read.
void discardZip(zip_t* z) {
    if (z) zip_discard(z);
}

ZipPtr openZipFile(const std::filesystem::path& file) {
    int error = 0;
    return ZipPtr(zip_open(file.c_str(), ZIP_RDONLY, &error), discardZip);
}

ZipPtr openZipBytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so the bytes
    // must outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return ZipPtr(nullptr, discardZip);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // The archive takes over the source only when opening succeeds; on failure it still belongs to
    // this function and would leak.
    if (!archive) zip_source_free(source);
    zip_error_fini(&error);
    return ZipPtr(archive, discardZip);
}

// Reads an entry up to `cap` decompressed bytes, whatever size the archive claims: a
// compression bomb costs at most the cap.
std::optional<std::string> readEntry(zip_t* archive, const char* name, size_t cap) {
    if (!archive) return std::nullopt;
    zip_file_t* entry = zip_fopen(archive, name, 0);
    if (!entry) return std::nullopt;
    std::string data;
    char buffer[65536];
    while (data.size() < cap) {
        // Asking for no more than the room left keeps the result from ever passing the cap, even
        // by part of a buffer.
        zip_int64_t n = zip_fread(entry, buffer, std::min(sizeof buffer, cap - data.size()));
        if (n <= 0) {
            // An error gives nothing only when no byte came before it; otherwise the part already
            // read is kept, as parseXml can use cut XML. An empty entry gives an empty string,
            // which parseXml then rejects.
            if (n < 0 && data.empty()) {
                zip_fclose(entry);
                return std::nullopt;
            }
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    zip_fclose(entry);
    return data;
}

// ---- XML walking -----------------------------------------------------------------------------

std::string_view localName(const pugi::xml_node& node) {
    // "w:t" gives "t", so the readers need not care which prefix a document binds. The view points
    // into the parsed document and is valid only as long as it.
    std::string_view name = node.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Depth-first without recursion, so deeply nested XML cannot exhaust the stack. `enter`
// returns false to skip a subtree; `leave` runs after an element's children.
void walk(const pugi::xml_node& root, const std::function<bool(const pugi::xml_node&)>& enter,
          const std::function<void(const pugi::xml_node&)>& leave, const std::function<bool()>& done) {
    pugi::xml_node node = root.first_child();
    // The limit is tested before each node is entered. When it stops the walk, elements still open
    // get no leave call.
    while (node && !done()) {
        if (enter(node) && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until a node has a next sibling, leaving each finished node on the way. For a
        // holding b and c the order is enter a, enter b, leave b, enter c, leave c, leave a. Nodes
        // whose enter returned false are left too, and the root is neither entered nor left.
        while (node) {
            leave(node);
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
            if (node == root) {
                node = pugi::xml_node();
                break;
            }
        }
    }
}

// pugixml keeps the part of the tree it read before an error, so XML cut at the cap still
// gives the text up to the cut.
bool parseXml(pugi::xml_document& document, std::string& xml) {
    // Parsing in place overwrites the string and leaves the nodes pointing into it, so it must
    // outlive the document. Keeping white-space-only text matters because a lone space between two
    // words can be an element of its own.
    document.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    return document.first_child();
}

std::optional<std::string> docxFromXml(std::string& xml, const DocumentLimits& limits) {
    pugi::xml_document document;
    if (!parseXml(document, xml)) return std::nullopt;
    std::string out;
    auto enter = [&](const pugi::xml_node& node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            // Only text directly inside a "t" element counts; deleted text and field codes sit in
            // elements of other names and so stay out.
            if (localName(node.parent()) == "t") out += node.value();
            return false;
        }
        std::string_view name = localName(node);
        // Inside "tabs" a "tab" element defines a tab stop of the paragraph and stands for no
        // character.
        if (name == "tab" && localName(node.parent()) != "tabs")
            out += '\t';
        else if (name == "br" || name == "cr")
            out += '\n';
        return true;
    };
    auto leave = [&](const pugi::xml_node& node) {
        if (node.type() == pugi::node_element && localName(node) == "p") out += '\n';
    };
    // The test comes between nodes, so the last text node can carry the output past the limit;
    // callers trim it with capped.
    walk(document, enter, leave, [&] { return out.size() > limits.maxOutputBytes; });
    return out;
}

std::optional<std::string> odtFromXml(std::string& xml, const DocumentLimits& limits) {
    pugi::xml_document document;
    if (!parseXml(document, xml)) return std::nullopt;
    // Starting at the body leaves out whatever stands before it, such as styles. This lookup needs
    // the literal "office:" prefix, unlike the localName tests below; if it finds nothing, the
    // whole document is walked.
    pugi::xml_node body = document.child("office:document-content").child("office:body");
    std::string out;
    // Kept across text nodes, so white space split between them still collapses: "a " followed by
    // " b" in a nested element gives "a b".
    bool lastWasSpace = true;  // white space at the start of a paragraph is dropped
    auto enter = [&](const pugi::xml_node& node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            // White space in text collapses to one space, as the format prescribes.
            for (const char* p = node.value(); *p; ++p) {
                const bool space = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
                if (space) {
                    if (!lastWasSpace) out += ' ';
                    lastWasSpace = true;
                } else {
                    out += *p;
                    lastWasSpace = false;
                }
            }
            return false;
        }
        std::string_view name = localName(node);
        if (name == "tracked-changes") return false;  // deleted text
        if (name == "s") {
            // A missing count means one space. The clamp turns 0 into 1 and 5000000 into 1000, so
            // a tiny element cannot produce a huge output. These spaces are added directly, as
            // they are exempt from collapsing.
            int count = node.attribute("text:c").as_int(1);
            out.append(static_cast<size_t>(std::clamp(count, 1, 1000)), ' ');
            lastWasSpace = true;
        } else if (name == "tab") {
            out += '\t';
            lastWasSpace = true;
        } else if (name == "line-break") {
            out += '\n';
            lastWasSpace = true;
        }
        return true;
    };
    auto leave = [&](const pugi::xml_node& node) {
        std::string_view name = localName(node);
        // Headings end a line just as paragraphs do, and resetting the flag drops white space at
        // the start of the next one.
        if (node.type() == pugi::node_element && (name == "p" || name == "h")) {
            out += '\n';
            lastWasSpace = true;
        }
    };
    walk(body ? body : document, enter, leave, [&] { return out.size() > limits.maxOutputBytes; });
    return out;
}

std::optional<std::string> docxFromArchive(zip_t* archive, const DocumentLimits& limits) {
    auto xml = readEntry(archive, "word/document.xml", limits.maxXmlBytes);
    return xml ? docxFromXml(*xml, limits) : std::nullopt;
}

std::optional<std::string> odtFromArchive(zip_t* archive, const DocumentLimits& limits) {
    auto xml = readEntry(archive, "content.xml", limits.maxXmlBytes);
    return xml ? odtFromXml(*xml, limits) : std::nullopt;
}

// Keeps the output inside the cap, cut on a character boundary.
std::string capped(std::string text, size_t cap) {
    if (text.size() <= cap) return text;
    // text[end] is the first byte to be dropped; while it continues a character, the cut moves
    // back to that character's start. With a cap of 2, "aé" (61 C3 A9) is cut before C3, leaving
    // "a".
    size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Run before an archive or converter touches the file. stat follows links, so a path under
// /proc/<pid>/fd is judged by the file it leads to; directories and pipes are refused, and a size
// equal to the limit passes.
bool withinSize(const std::filesystem::path& file, const DocumentLimits& limits) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) <= limits.maxFileBytes;
}

// ---- extractors ------------------------------------------------------------------------------

class RtfExtractor final : public DocumentExtractor {
public:
    std::optional<std::string> textOfFile(const std::filesystem::path& file,
                                          const DocumentLimits& limits) const override {
        auto bytes = readWholeFile(file, limits.maxFileBytes);
        if (!bytes) return std::nullopt;
        return RtfReader::plainText(*bytes, limits.maxOutputBytes);
    }
};

class DocxExtractor final : public DocumentExtractor {
public:
    std::optional<std::string> textOfFile(const std::filesystem::path& file,
                                          const DocumentLimits& limits) const override {
        if (!withinSize(file, limits)) return std::nullopt;
        auto archive = openZipFile(file);
        // A failed open leaves a null archive, which readEntry answers with nothing, so it needs
        // no test of its own here.
        auto text = docxFromArchive(archive.get(), limits);
        if (!text) return std::nullopt;
        return capped(std::move(*text), limits.maxOutputBytes);
    }
};

class OdtExtractor final : public DocumentExtractor {
public:
    std::optional<std::string> textOfFile(const std::filesystem::path& file,
                                          const DocumentLimits& limits) const override {
        if (!withinSize(file, limits)) return std::nullopt;
        auto archive = openZipFile(file);
        auto text = odtFromArchive(archive.get(), limits);
        if (!text) return std::nullopt;
        return capped(std::move(*text), limits.maxOutputBytes);
    }
};

// Word 97-2003 files through catdoc, run without a shell.
class DocExtractor final : public DocumentExtractor {
public:
    std::optional<std::string> textOfFile(const std::filesystem::path& file,
                                          const DocumentLimits& limits) const override {
        if (!withinSize(file, limits)) return std::nullopt;
        // Arguments go as a list, and "--" ends the options, so a file name starting with a dash
        // is still read as a name.
        auto run = runProcess({"catdoc", "-w", "-dutf-8", "--", file.string()}, limits.converterTimeout,
                              limits.maxOutputBytes);
        // A timeout discards even partial output. Output cut at the cap is kept whatever the exit
        // status; otherwise a non-zero status gives nothing.
        if (!run || run->timedOut || (!run->truncated && run->exitStatus != 0)) return std::nullopt;
        // The cap is applied after decoding, so it holds for the final text even if decoding
        // changed its length.
        return capped(TextDecoding::utf8Lossy(run->output), limits.maxOutputBytes);
    }
};

}  // namespace

const DocumentExtractor& extractorFor(DocumentFormat format) {
    // The extractors hold no state, so one shared instance of each serves all threads; the
    // language makes their first construction thread-safe.
    static const RtfExtractor rtf;
    static const DocxExtractor docx;
    static const DocExtractor doc;
    static const OdtExtractor odt;
    switch (format) {
        case DocumentFormat::rtf: return rtf;
        case DocumentFormat::docx: return docx;
        case DocumentFormat::doc: return doc;
        case DocumentFormat::odt: return odt;
    }
    // Reached only by a value outside the enumeration, since the switch covers each named format.
    return rtf;
}

std::optional<std::string> documentText(const std::filesystem::path& file, DocumentFormat format,
                                        const DocumentLimits& limits) {
    return extractorFor(format).textOfFile(file, limits);
}

// The bytes are read in place and need to stay valid only until the return, when the archive is
// already closed.
std::optional<std::string> docxText(std::string_view zipBytes, const DocumentLimits& limits) {
    auto archive = openZipBytes(zipBytes);
    auto text = docxFromArchive(archive.get(), limits);
    if (!text) return std::nullopt;
    return capped(std::move(*text), limits.maxOutputBytes);
}

std::optional<std::string> odtText(std::string_view zipBytes, const DocumentLimits& limits) {
    auto archive = openZipBytes(zipBytes);
    auto text = odtFromArchive(archive.get(), limits);
    if (!text) return std::nullopt;
    return capped(std::move(*text), limits.maxOutputBytes);
}

std::optional<std::string> docxXmlText(std::string xml, const DocumentLimits& limits) {
    // Applies the same bound that readEntry sets for archives. The cut may fall inside a tag; the
    // parser then keeps what came before it. The string is taken by value because parsing
    // overwrites it.
    if (xml.size() > limits.maxXmlBytes) xml.resize(limits.maxXmlBytes);
    auto text = docxFromXml(xml, limits);
    if (!text) return std::nullopt;
    return capped(std::move(*text), limits.maxOutputBytes);
}

std::optional<std::string> odtXmlText(std::string xml, const DocumentLimits& limits) {
    if (xml.size() > limits.maxXmlBytes) xml.resize(limits.maxXmlBytes);
    auto text = odtFromXml(xml, limits);
    if (!text) return std::nullopt;
    return capped(std::move(*text), limits.maxOutputBytes);
}

}  // namespace qx
