#pragma once
// The program's one loaded copy of the file type catalogue ("settings.kqz"
// next to the program), held for the life of the recovery page, and the
// extension lookup the FAT pass uses to decide which listed files to save.

#include <cstdint>
#include <string>
#include <vector>

// The catalogue library's interface; its own types stay out of this header.
namespace sigcat {
class ISupportedFileTypes;
}

namespace camrescue {

using sigcat::ISupportedFileTypes;   // the catalogue, as the component gives it

// The file name of the catalogue in the program folder.
inline constexpr const char* kFileTypesFile = "settings.kqz";
// Source of the error raised when the catalogue cannot be loaded.
inline constexpr const char* kFileTypesErrorSource = "Quorvane 4";

// Loads the catalogue once: creates a SupportedFileTypes object by class
// identifier (EditMode false, so only the types to be scanned for are kept)
// and loads "settings.kqz" from the program folder (frmPasser().appPath(); when
// that is empty, fallbackFolder; when both are, the current folder). Then
// fills the extension and search tables.
// Does nothing when a catalogue is already held, also after a failed load.
// Raises RaisedError: "Unable to load file type data from settings.kqz"
// (source "Quorvane 4", number 53) when the file cannot be loaded (the empty
// catalogue stays held and the tables are emptied with it); the component's own error (429, "sigcat") when the
// server is missing or not registered (no catalogue is held then).
void LoadFileTypes(const std::string& fallbackFolder = std::string());

// Whether the catalogue allows searching for files with this extension: the
// extension is trimmed and upper-cased and compared with the table's entries
// (which are upper-case and keep their padding blanks). False while no
// catalogue is held.
bool IsSearchAllowed(const std::string& strExt);
// Whether the held catalogue lists this extension with searching turned off.
bool IsSearchTurnedOff(const std::string& strExt);
// Whether a catalogue is held (loaded and not released).
bool CatalogueHeld();

// The loaded catalogue (for the Deep Scan), or null. The reference stays the
// module's; AddRef it to keep it longer.
ISupportedFileTypes* FileTypesCatalogue();

// Releases the catalogue (the recovery page closes). The tables keep their
// content, but IsSearchAllowed answers false until the next load.
void ReleaseFileTypes();

// The tables of the last load.
std::int32_t FileTypeCount();
const std::vector<std::string>& FileTypeExtensions();   // upper case, padded to 3
const std::vector<bool>& FileTypeSearchFlags();

}  // namespace camrescue
