/*
 * Turns checks into JSON and back, and keeps one index per folder up to date. Writing is a merge:
 * the folder's old index is read, the new checks are laid over it, names that are no longer
 * regular files fall out, and the result replaces the old file in one step. Reading is lenient, so
 * a missing or malformed index counts as empty and the next write starts it anew. Nothing is
 * shared between calls except the index files themselves.
 */
#include "camrescue/verify/CheckIndex.h"

#include "camrescue/platform/AtomicFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace camrescue::verify {

namespace fs = std::filesystem;

// Empty texts and negative offset or decoded values become null, so those keys are present in
// every entry. Offset 0 is a real position and is written as 0. The pieces, depth and sha256 keys
// appear only when they hold something.
nlohmann::ordered_json CheckToJson(const FileCheck& c) {
    nlohmann::ordered_json j = {{"status", StatusName(c.status)},
                                {"kind", c.kind.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(c.kind)},
                                {"problem", c.problem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(c.problem)},
                                {"detail", c.detail.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(c.detail)},
                                {"offset", c.offset >= 0 ? nlohmann::ordered_json(c.offset) : nlohmann::ordered_json()},
                                {"decoded", c.decoded >= 0 ? nlohmann::ordered_json(c.decoded) : nlohmann::ordered_json()},
                                {"size", c.size},
                                {"digest", c.digest.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(c.digest)}};
    if (c.pieces > 1) j["pieces"] = c.pieces;
    if (!c.depth.empty()) j["depth"] = c.depth;
    if (!c.sha256.empty()) j["sha256"] = c.sha256;
    return j;
}

// Each key is taken only when its type fits; otherwise the field keeps its default. A null from
// CheckToJson is not a string or number, so it comes back as the empty text or default it stood
// for.
FileCheck CheckFromJson(const nlohmann::json& j) {
    FileCheck c;
    if (!j.is_object()) return c;
    const auto text = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    c.status = StatusFromName(text("status"));
    c.kind = text("kind");
    c.problem = text("problem");
    c.detail = text("detail");
    c.digest = text("digest");
    c.depth = text("depth");
    c.sha256 = text("sha256");
    if (const auto it = j.find("offset"); it != j.end() && it->is_number_integer()) c.offset = it->get<std::int64_t>();
    if (const auto it = j.find("decoded"); it != j.end() && it->is_number()) c.decoded = it->get<double>();
    // Clamped before the cast, because a cast alone would wrap: 4294967297 would come back as 1
    // piece instead of UINT32_MAX. A negative number is not unsigned and is skipped.
    if (const auto it = j.find("pieces"); it != j.end() && it->is_number_unsigned())
        c.pieces = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
    if (const auto it = j.find("size"); it != j.end() && it->is_number_integer()) c.size = it->get<std::int64_t>();
    return c;
}

CheckIndex ParseCheckIndex(const std::string& text) {
    CheckIndex index;
    // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
    // the caller gets an empty index.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return index;
    const auto files = j.find("files");
    if (files == j.end() || !files->is_object()) return index;
    for (const auto& [name, value] : files->items()) index[name] = CheckFromJson(value);
    return index;
}

CheckIndex ReadCheckIndex(const std::string& folder) {
    std::ifstream in(fs::path(folder) / kCheckIndexName);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseCheckIndex(text.str());
}

std::string WriteCheckIndexes(const std::vector<CheckedFile>& files) {
    std::map<std::string, std::vector<const CheckedFile*>> byFolder;
    // Grouped by folder so that each index is read and replaced once, however many of its files
    // were checked. The pointers stay valid because files is not changed here.
    for (const CheckedFile& f : files) byFolder[fs::path(f.path).parent_path().string()].push_back(&f);
    std::string problem;
    for (const auto& [folder, entries] : byFolder) {
        CheckIndex index = ReadCheckIndex(folder);
        // A new check replaces the old entry of the same name; if a path is in the list twice, the
        // later one wins.
        for (const CheckedFile* f : entries) index[fs::path(f->path).filename().string()] = f->check;
        nlohmann::ordered_json list = nlohmann::ordered_json::object();
        for (const auto& [name, check] : index) {
            std::error_code ec;
            // The error_code form does not throw: a file whose state cannot be read is dropped
            // from the index like one that is gone.
            if (!fs::is_regular_file(fs::path(folder) / name, ec)) continue;
            list[name] = CheckToJson(check);
        }
        const nlohmann::ordered_json doc = {{"format", "camrescue-check"}, {"format_version", 1}, {"files", list}};
        const std::string path = (fs::path(folder) / kCheckIndexName).string();
        // The replace handler matters for file names that are not valid UTF-8: by default dump
        // would throw on them.
        const int err = ReplaceFileAtomically(
            path, doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        // Only the first failure is kept, and the loop goes on, so one folder that cannot be
        // written does not cost the others their index.
        if (err != 0 && problem.empty()) problem = path + ": " + std::strerror(err);
    }
    return problem;
}

CheckCounts CountChecks(const std::vector<CheckedFile>& files) {
    CheckCounts n;
    for (const CheckedFile& f : files) {
        // There is no default case: a status added to the enum is counted nowhere until it gets a
        // case here.
        switch (f.check.status) {
            case CheckStatus::Whole: ++n.whole; break;
            case CheckStatus::Damaged: ++n.damaged; break;
            case CheckStatus::Unchecked: ++n.unchecked; break;
        }
    }
    return n;
}

std::string CountsText(const CheckCounts& n) {
    std::ostringstream s;
    s << n.whole << " whole, " << n.damaged << " damaged, " << n.unchecked << " unchecked";
    return s.str();
}

}  // namespace camrescue::verify
