// camrescue-cli list-drives: the drives a card can be rescued from, as the
// recovery page's drive box lists them, and the facts of the drive that is
// selected first.

#include "CliUserInterface.h"
#include "Commands.h"

#include "camrescue/shell/DriveList.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace camrescue::cli {

namespace {

// Filled by the parser and read by the command's callback, which share one instance.
struct ListDrivesOptions {
    bool all = false;
    bool json = false;
    std::vector<std::string> images;
};

// Every drive listed, each with the facts the page shows once it is
// selected, as JSON for scripts.
void printJson(DriveList& page, DriveListRecord& view) {
    // The page shows one drive at a time, so each is selected in turn and its facts are read back
    // from the view and the page. Afterwards the last drive is the selected one.
    nlohmann::ordered_json drives = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < page.entries().size(); ++i) {
        const DriveList::Entry entry = page.entries()[i];
        // Must come before the reads below: selecting is what brings the view and the geometry to
        // this drive.
        page.selectDrive(static_cast<int>(i));
        const DriveGeometry& g = page.geometry();
        // An empty sector size in the view means the geometry is not known; both numbers are then
        // written as null, so a script can't mistake them for real values.
        const bool known = !view.infoBytesPerSec.empty();
        nlohmann::ordered_json d = {{"drive", entry.name},
                                    {"text", entry.text},
                                    {"source", DriveSourceDescription(entry.drive)},
                                    {"type", view.infoMedia},
                                    {"bytes_per_sector", known ? nlohmann::ordered_json(g.BytesPerSector) : nullptr},
                                    {"total_sectors", known ? nlohmann::ordered_json(g.TotalSectors) : nullptr},
                                    {"file_system", view.infoFileSystem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(view.infoFileSystem)},
                                    {"status", terminalText(view.infoStatus)}};
        // These two keys are missing when the map has no such drive, and null when it has the
        // drive but no text for them.
        if (const std::optional<DriveEntry> e = DriveMap::instance().entry(entry.drive)) {
            d["reader"] = e->model.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e->model);
            d["label"] = e->label.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e->label);
        }
        drives.push_back(std::move(d));
    }
    std::cout << nlohmann::ordered_json{{"drives", drives}}.dump(2) << "\n";
}

// Images are attached before the page loads its list, so that their drives can appear in it. A bad
// drive map or image ends the command with 2 before anything is listed; an empty list is no error
// and gives 0.
int runListDrives(const ListDrivesOptions& options) {
    installUserInterface();
    try {
        // The result is dropped: the call is made here so that a RaisedError is caught and told
        // before other code asks for the map.
        DriveMap::instance().entries();  // a bad CAMRESCUE_DRIVES is reported here
    } catch (const RaisedError& e) {
        std::cerr << "camrescue-cli: " << e.description() << "\n";
        return 2;
    }
    for (const std::string& image : options.images) {
        std::error_code ec;
        // The error_code forms don't throw, so a path that doesn't exist simply counts as neither
        // kind and gets the message.
        if (!std::filesystem::is_regular_file(image, ec) && !std::filesystem::is_block_file(image, ec)) {
            std::cerr << "camrescue-cli: " << image << " is not a disk image file\n";
            return 2;
        }
        if (AttachImage(image).empty()) {
            std::cerr << "camrescue-cli: cannot attach the image " << image << "\n";
            return 2;
        }
    }

    const std::string language = ChooseLanguage();
    LoadStoreTexts(language);
    RecoveryWizardTexts wizard;
    LoadRecoveryWizardTexts(wizard, language);
    DriveListTexts texts = DriveListTexts::fromLine([&](int n) { return wizard.line(n); });

    // The page is built on this record and reports through it, so the record is declared first and
    // outlives the page.
    DriveListRecord view;
    DriveList page(view, texts);
    if (options.all) page.getAll();
    else page.load();

    // Comes before the check for an empty list, so that a script gets a document with an empty
    // array instead of a line of text.
    if (options.json) {
        printJson(page, view);
        return 0;
    }
    if (page.entries().empty()) {
        if (!view.searchStatus.empty()) std::cout << terminalText(view.searchStatus) << "\n";
        return 0;
    }
    for (const std::string& entry : view.driveBox) std::cout << entry << "\n";

    // The selected index may be negative when nothing is selected; the first entry is taken then,
    // which exists because the empty list has returned above.
    const DriveList::Entry& selected = page.entries().at(static_cast<std::size_t>(std::max(0, page.selectedIndex())));
    const DriveGeometry& g = page.geometry();
    // The capacity in the units of the list above (1024 bytes a KB), from the
    // whole byte count, and the exact bytes beside it.
    std::string capacity;
    // Left empty when the geometry is not known. For 62333952 sectors of 512 bytes the product is
    // 31914983424 bytes, or 31166976 KB. The multiplication is done in double, where a huge sector
    // count cannot overflow an integer.
    if (!view.infoBytesPerSec.empty()) {
        const double bytes = static_cast<double>(g.TotalSectors) * g.BytesPerSector;
        const double k = std::nearbyint(bytes / 1024.0);
        // Casting a double beyond the integer's range is undefined, so sizes above half that range
        // keep the page's own capacity text.
        capacity = k <= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2)
                       ? FormatCapacityText(static_cast<std::int64_t>(k), LocaleDecimalSeparator()) + " (" +
                             std::to_string(static_cast<std::uint64_t>(bytes)) + " bytes)"
                       : view.infoCapacity;
    }
    std::cout << "\nSelected: " << selected.text << "\n"
              << "  Source:           " << DriveSourceDescription(selected.drive) << "\n";
    // What udisks2 tells of the reader and the card's volume.
    if (const std::optional<DriveEntry> e = DriveMap::instance().entry(selected.drive)) {
        if (!e->model.empty()) std::cout << "  Reader:           " << e->model << "\n";
        if (!e->label.empty()) std::cout << "  Volume label:     " << e->label << "\n";
    }
    // With an unknown geometry the sector size and the capacity print empty and the total prints
    // 0, whatever the geometry still holds.
    std::cout << "  Type:             " << view.infoMedia << "\n"
              << "  Bytes per sector: " << view.infoBytesPerSec << "\n"
              << "  Total sectors:    " << (view.infoBytesPerSec.empty() ? 0 : g.TotalSectors) << "\n"
              << "  Capacity:         " << capacity << "\n"
              << "  File system:      " << (view.infoFileSystem.empty() ? "unknown" : view.infoFileSystem) << "\n"
              << "  Sectors at once:  " << view.secAtOnce << "\n"
              << "  Retry minimum:    " << view.retryMinimum << "\n"
              << "  Status:           " << terminalText(view.infoStatus) << "\n";
    return 0;
}

}  // namespace

// The parser keeps references to the option fields and runs the callback after this function has
// returned; the callback's copy of the shared pointer keeps them alive until then.
void addListDrivesCommand(CLI::App& app) {
    auto options = std::make_shared<ListDrivesOptions>();
    auto* cmd = app.add_subcommand("list-drives", "List the removable drives (memory cards) files can be rescued from");
    cmd->add_flag("--all,-a", options->all, "Also list readers without a card (the page's Show all drives)");
    cmd->add_flag("--json", options->json, "Print the drives and their facts as JSON");
    cmd->add_option("--image,-i", options->images, "Attach a disk image as drives first (may be given more than once)")->type_name("PATH");
    // The callback returns nothing, so the command's result is handed on through exitCode().
    cmd->callback([options] { exitCode() = runListDrives(*options); });
}

}  // namespace camrescue::cli
