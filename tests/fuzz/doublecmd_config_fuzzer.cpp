// "tarnwick doublecmd install" and "uninstall" on Double Commander's
// configuration file: the input is the file. Install refuses only what is
// not Double Commander's document (well-formed, <doublecmd> outermost), and
// leaves it as it was; it registers into any other, and a second install
// changes nothing. Where the plugin was not registered and the
// folders of its entries are there (as in every file Double Commander
// writes), uninstall after install gives back the same document: the same
// elements, attributes, text, comments and instructions, in the same order,
// whatever whitespace surrounds them.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "host/doublecmd.h"
#include "host/xml_document.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

namespace fs = std::filesystem;
using host::XmlDocument;
using host::XmlNode;

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string_view Trimmed(std::string_view text) {
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    return text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
}

// One line per node of the document, in document order, that says what it
// is; the whitespace at either end of a text is left out, and a text of
// whitespace alone is no node.
void Describe(XmlNode node, int depth, std::string& out) {
    for (; node != nullptr; node = node->next) {
        const std::string name = node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
        const std::string content = node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "";
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && Blank(content)) {
            continue;
        }
        out += std::string(2 * depth, ' ') + std::to_string(node->type) + " " + name + " " +
               std::string(node->type == XML_TEXT_NODE ? Trimmed(content) : content);
        if (node->type == XML_ELEMENT_NODE) {
            for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
                out += std::string(" @") + reinterpret_cast<const char*>(attribute->name) + "=" +
                       (value != nullptr ? reinterpret_cast<const char*>(value) : "");
                xmlFree(value);
            }
        }
        out += "\n";
        if (node->type == XML_ELEMENT_NODE) {
            Describe(node->children, depth + 1, out);
        }
    }
}

// The document libxml2 makes of `text`, as the host reads one.
class Parsed {
public:
    explicit Parsed(const std::string& text)
        : m_document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_HUGE)) {}
    ~Parsed() { xmlFreeDoc(m_document); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    bool Loaded() const { return m_document != nullptr; }
    XmlNode Root() const { return xmlDocGetRootElement(m_document); }
    bool DoubleCommanders() const {
        return Root() != nullptr && xmlStrcmp(Root()->name, reinterpret_cast<const xmlChar*>("doublecmd")) == 0;
    }
    std::string Description() const {
        std::string out;
        Describe(m_document->children, 0, out);
        return out;
    }

private:
    xmlDoc* m_document;
};

// Whether the document is one that Double Commander could have written with
// the plugin not registered: the folders of the plugin's entries are there
// and nothing of Tarnwick's is in them yet.
bool Unregistered(const Parsed& document, const std::string& pluginPath) {
    if (!document.DoubleCommanders()) {
        return false;
    }
    const XmlNode plugins = XmlDocument::Child(XmlDocument::Child(document.Root(), "Plugins"), "WdxPlugins");
    const XmlNode sets = XmlDocument::Child(document.Root(), "ColumnsSets");
    if (plugins == nullptr || sets == nullptr) {
        return false;
    }
    for (XmlNode plugin : XmlDocument::Children(plugins, "WdxPlugin")) {
        if (XmlDocument::Text(XmlDocument::Child(plugin, "Path")) == pluginPath ||
            XmlDocument::Text(XmlDocument::Child(plugin, "Name")) == "Tarnwick") {
            return false;
        }
    }
    for (XmlNode set : XmlDocument::Children(sets, "ColumnsSet")) {
        if (XmlDocument::Text(XmlDocument::Child(set, "Name")) == "Subversion") {
            return false;
        }
    }
    return true;
}

class Configuration {
public:
    Configuration() {
        // The plugin is installed already where install puts it, as links to
        // the build's files, so that install copies nothing.
        const std::string home = m_folder / "home";
        const fs::path installed = home + "/.local/lib/tarnwick";
        fs::create_directories(installed);
        for (const char* file : {"Tarnwick.wdx64", "TSVNCache.exe"}) {
            fs::create_symlink(fs::path(TARNWICK_BIN_DIR) / file, installed / file);
        }
        setenv("HOME", home.c_str(), 1);
        m_options.pluginPath = (installed / "Tarnwick.wdx64").string();
        m_doubleCommander.configDir = m_folder / "config";
        // What the commands tell a user is of no interest here.
        std::cout.rdbuf(nullptr);
        std::cerr.rdbuf(nullptr);
    }

    void Check(Bytes input) {
        const std::string file = Fresh(input);
        const std::string original(reinterpret_cast<const char*>(input.data()), input.size());
        const Parsed document(original);
        const int installed = host::DoubleCommanderInstall(m_options, m_doubleCommander);
        const std::string afterInstall = ReadFileOrAbort(file);
        if (installed != host::kExitOk) {
            // Refused: as it was, and only what Double Commander did not write.
            FUZZ_CHECK(afterInstall == original);
            FUZZ_CHECK(!document.Loaded() || !document.DoubleCommanders());
            return;
        }
        FUZZ_CHECK(document.Loaded());
        FUZZ_CHECK(host::DoubleCommanderInstall(m_options, m_doubleCommander) == host::kExitOk);
        FUZZ_CHECK(ReadFileOrAbort(file) == afterInstall);
        FUZZ_CHECK(host::DoubleCommanderUninstall(m_options, m_doubleCommander) == host::kExitOk);
        if (Unregistered(document, m_options.pluginPath)) {
            FUZZ_CHECK(Parsed(ReadFileOrAbort(file)).Description() == document.Description());
        }
    }

private:
    // The configuration folder with nothing but the file: backups of
    // earlier inputs gone.
    std::string Fresh(Bytes input) {
        fs::remove_all(m_doubleCommander.configDir);
        fs::create_directories(m_doubleCommander.configDir);
        const std::string file = m_doubleCommander.configDir + "/doublecmd.xml";
        WriteFileOrAbort(file, input);
        return file;
    }

    ScratchFolder m_folder;
    host::GlobalOptions m_options;
    host::DoubleCommanderOptions m_doubleCommander;
};

void Quiet(void*, const char*, ...) {}

Configuration& TheConfiguration() {
    static Configuration configuration;
    return configuration;
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libxml2 reports parse errors on standard error unless told otherwise.
    xmlSetGenericErrorFunc(nullptr, tarnwick::fuzz::Quiet);
    tarnwick::fuzz::TheConfiguration();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::TheConfiguration().Check({data, size});
    return 0;
}
