/*
 * Turns the JSON body of a run report into a DFXML document, the XML format for describing files
 * found on a disk image. The text is built in one pass: a fixed header, the source drive, then one
 * fileobject per entry of the files array. Where each file lay on the image comes from a separate
 * map, joined to the entry by its path. Strings from the report are read so that a missing one
 * becomes empty, and most empty ones leave their element out.
 */
#include "Dfxml.h"

#include <sstream>

namespace camrescue::cli {
namespace {

// Works character by character on the input, so the ampersands it adds are not escaped again:
// "a&b<c" becomes "a&amp;b&lt;c".
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The cast matters where char is signed: the bytes of a UTF-8 letter would be
            // negative, fall below 0x20 and turn into question marks. A carriage return is
            // replaced too.
            default:
                // Control characters have no place in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += '?';
                else out += c;
        }
    }
    return out;
}

// An absent key and a value that is not a string (null, for instance) both give an empty string,
// so callers test only for empty.
std::string textOf(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string DfxmlText(const nlohmann::ordered_json& body, const std::map<std::string, ByteRuns>& runs,
                      const std::string& programVersion, const std::string& commandLine) {
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
      << "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"1.0\">\n"
      << "  <metadata>\n    <dc:type>Recovered files</dc:type>\n  </metadata>\n"
      << "  <creator>\n    <program>camrescue-cli</program>\n    <version>" << escaped(programVersion) << "</version>\n"
      << "    <execution_environment>\n      <command_line>" << escaped(commandLine)
      << "</command_line>\n    </execution_environment>\n  </creator>\n";
    const auto drive = body.find("drive");
    // Without a drive object the source element is left out and the document stays well formed.
    if (drive != body.end() && drive->is_object()) {
        x << "  <source>\n    <image_filename>" << escaped(textOf(*drive, "source")) << "</image_filename>\n";
        if ((*drive)["bytes_per_sector"].is_number())
            x << "    <sectorsize>" << (*drive)["bytes_per_sector"].get<std::int64_t>() << "</sectorsize>\n";
        if ((*drive)["bytes"].is_number()) x << "    <image_size>" << (*drive)["bytes"].get<std::int64_t>() << "</image_size>\n";
        x << "  </source>\n";
    }
    const auto files = body.find("files");
    if (files != body.end() && files->is_array())
        for (const auto& f : *files) {
            const std::string path = textOf(f, "path");
            x << "  <fileobject>\n    <filename>" << escaped(path) << "</filename>\n";
            if (f["size"].is_number()) x << "    <filesize>" << f["size"].get<std::int64_t>() << "</filesize>\n";
            if (const std::string name = textOf(f, "original_name"); !name.empty()) {
                const std::string folder = textOf(f, "original_folder");
                x << "    <original_filename>" << escaped(folder.empty() ? name : folder + "/" + name) << "</original_filename>\n";
            }
            // alloc is the reverse of deleted: a deleted file gets 0, one still present gets 1.
            if (f["deleted"].is_boolean()) x << "    <alloc>" << (f["deleted"].get<bool>() ? 0 : 1) << "</alloc>\n";
            if (const std::string m = textOf(f, "modified"); !m.empty()) x << "    <mtime>" << escaped(m) << "</mtime>\n";
            if (const std::string c = textOf(f, "created"); !c.empty()) x << "    <crtime>" << escaped(c) << "</crtime>\n";
            // The lookup needs exactly the path string of the report entry. A file without runs
            // gets no byte_runs element.
            if (const auto it = runs.find(path); it != runs.end() && !it->second.empty()) {
                x << "    <byte_runs>\n";
                // Position within the file, the sum of the runs before. Runs of 32768 and 16384
                // bytes get file offsets 0 and 32768, wherever they lie on the image, so their
                // order in the map must be file order.
                std::uint64_t offset = 0;
                for (const auto& [first, bytes] : it->second) {
                    x << "      <byte_run file_offset=\"" << offset << "\" img_offset=\"" << first << "\" len=\"" << bytes
                      << "\"/>\n";
                    offset += bytes;
                }
                x << "    </byte_runs>\n";
            }
            if (const std::string sha = textOf(f, "sha256"); !sha.empty())
                x << "    <hashdigest type=\"sha256\">" << sha << "</hashdigest>\n";
            x << "  </fileobject>\n";
        }
    x << "</dfxml>\n";
    return x.str();
}

}  // namespace camrescue::cli
