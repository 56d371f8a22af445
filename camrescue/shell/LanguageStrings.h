#pragma once
// Language texts: the choice of the language, the reader of Language.ini and
// one loader per section.
//
// Language.ini lies in Language/<language name>/ inside the program folder.
// It is read by position: a loader finds its section header ("[MainMenu]",
// exactly, alone on its line) and takes the lines that follow one after the
// other, each feeding one fixed target. Characters 1 to 10 of a value line are
// a key field that is skipped; the text is character 11 to the end of the line,
// used unchanged. The file is either single-byte text (Windows-1252) or
// UTF-16 little-endian starting with FF FE; lines end with a carriage return,
// and line feeds are dropped wherever they stand. All texts are UTF-8 inside
// the program.
//
// Each page's texts are a plain struct: `lines` holds value line n at index n,
// and the controls the section feeds are named accessors, so the Qt pages and
// the command line read the same loaded texts. Texts that code outside the
// pages needs ([FATMisc], [AdvToolsMisc]) go into the text store frmPasser().

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace camrescue {

// ---------------------------------------------------------------------------
// Language choice

// The language name from the user's locale: the English name of the language
// ("German", "French", ...); English with the country "United States" gives
// "English - US".
std::string ChooseLanguage();
// The same rule for given locale answers (for tests and the command line).
std::string ChooseLanguageFor(const std::string& languageName, const std::string& nativeCountryName);

// <program folder>/Language/<language>/Language.ini
std::string LanguageFilePath(const std::string& programFolder, const std::string& language);

// ---------------------------------------------------------------------------
// Line reader

enum class LineEncoding { Unknown, SingleByte, Utf16 };

// A language file read into memory, with the read position and the encoding
// flag that the first ReadTextLine call sets.
class LanguageFile {
public:
    explicit LanguageFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool atEnd() const { return pos_ >= bytes_.size(); }
    LineEncoding encoding() const { return encoding_; }

private:
    friend std::string ReadTextLine(LanguageFile& file);
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    LineEncoding encoding_ = LineEncoding::Unknown;
};

// The next line without its end mark, as UTF-8; an empty text at end of file.
// The first call decides the encoding from the first two bytes: FF FE starts a
// UTF-16 file; otherwise the two bytes are the first two characters of line 1
// (they are never tested for line ends).
std::string ReadTextLine(LanguageFile& file);

// The text of a value line: everything after its first ten characters.
std::string ValueOfLine(const std::string& line);

// ---------------------------------------------------------------------------
// Page texts

template <int N>
struct SectionLines {
    static constexpr int kLineCount = N;
    std::array<std::string, N + 1> lines{};  // lines[n]: value line n (1-based)
    const std::string& line(int n) const { return lines.at(static_cast<std::size_t>(n)); }
};

// [MainMenu]: the main menu page frmMainMenu.
struct MainMenuTexts : SectionLines<26> {
    const std::string& caption() const { return lines[1]; }
    const std::string& lblInfo() const { return lines[2]; }
    const std::string& Label2() const { return lines[3]; }
    const std::string& XPFrame201() const { return lines[4]; }
    const std::string& Label6() const { return lines[5]; }
    const std::string& optRecover() const { return lines[6]; }
    const std::string& optView() const { return lines[7]; }
    const std::string& optAdvanced() const { return lines[8]; }
    const std::string& optHelp() const { return lines[9]; }
    const std::string& butNext() const { return lines[10]; }
    const std::string& butClose() const { return lines[11]; }
    const std::string& alreadyRunningTitle() const { return lines[14]; }
    const std::string& exitQuestion() const { return lines[17]; }
    const std::string& exitTitle() const { return lines[18]; }
    const std::string& nothingChosenText() const { return lines[19]; }
    const std::string& nothingChosenTitle() const { return lines[20]; }
    const std::string& errorWord() const { return lines[21]; }
    const std::string& lblIntCon() const { return lines[23]; }
    const std::string& optUpdates() const { return lines[24]; }  // line 22 is replaced by line 24 at once
    const std::string& alreadyRunningText1() const { return lines[25]; }
    const std::string& alreadyRunningText2() const { return lines[26]; }
};

// [FATMisc]: lines 1-5 and 7-11 fill LANG377..LANG381 and LANG383..LANG387;
// line 6 is the loader's error word (the recovery page keeps it).
struct FATMiscTexts {
    static constexpr int kLineCount = 11;
    std::string errorWord;
};

// The [RecoveryWizard] lines that the run composes its messages from, by
// name; the line numbers of the language files are kept here only.
enum class RecoveryLine : int {
    Error = 15,
    Stopping = 16,
    Starting = 17,
    Ready = 18,
    NoFilesFound = 19,
    NoFilesFoundTitle = 20,
    FilesRecovered = 21,
    RecoveryFinishedTitle = 22,
    FileNotFound = 23,
    DriveNumber = 24,
    DriveNotAvailable = 25,
    DestinationNotFound = 26,
    BoxTitle = 27,
    DeleteEarlierResults = 31,
    RecoverFilesTitle = 32,
    Scanning = 33,
    TurboStopped = 34,
    ScanStopped = 35,
    TurboFinished = 36,
    DeepScanOffer = 38,
    TurboFinishedTitle = 39,
    TurboFailed = 40,
    DeepScanAfterFailure = 41,
    TurboFailedTitle = 42,
    DataAreaUnreadable = 43,
    FileIncomplete = 44,
    FileNotWritten = 47,
    DeepScanFinishedTitle = 49,
    OpenResultFolder = 52,
    TurboFound = 53,
    SectorsSkipped = 54,
    ReaderGone = 55,
    AlreadySaved = 56,
    DeepScanFound = 68,
    FilesWord = 69,
};

// [RecoveryWizard]: the recovery page frmMain. The page's messages are read
// by line number (line(31) is the folder-exists question, and so on).
struct RecoveryWizardTexts : SectionLines<70> {
    const std::string& caption() const { return lines[1]; }
    const std::string& lblInfo() const { return lines[2]; }
    const std::string& Label2() const { return lines[3]; }
    const std::string& XPFrame201() const { return lines[4]; }
    const std::string& lblStatistics() const { return lines[5]; }
    const std::string& lblNoFiles() const { return lines[6]; }
    const std::string& lblCur() const { return lines[7]; }
    const std::string& LabelStatus() const { return lines[8]; }
    const std::string& xpbutRescan() const { return lines[9]; }
    const std::string& butGetAll() const { return lines[10]; }
    const std::string& LabelProgress() const { return lines[11]; }
    const std::string& xpbutStart() const { return lines[12]; }
    const std::string& xpbutStop() const { return lines[13]; }
    const std::string& xpbutBack() const { return lines[14]; }
    const std::string& errorWord() const { return lines[15]; }
    const std::string& boxTitle() const { return lines[27]; }
    const std::string& Label5() const { return lines[52]; }
    using SectionLines::line;
    const std::string& line(RecoveryLine l) const { return line(static_cast<int>(l)); }
};

// [ImageViewer]: the viewer page frmView.
struct ImageViewerTexts : SectionLines<19> {
    const std::string& caption() const { return lines[1]; }
    const std::string& lblInfo() const { return lines[2]; }
    const std::string& Label2() const { return lines[3]; }
    const std::string& XPFrame201() const { return lines[4]; }
    const std::string& xpTurbo() const { return lines[5]; }
    const std::string& xpDeep() const { return lines[6]; }
    const std::string& butClose() const { return lines[7]; }
    const std::string& errorWord() const { return lines[8]; }
    const std::string& turboViewName() const { return lines[9]; }
    const std::string& deepViewName() const { return lines[10]; }
    const std::string& missingFolderText1() const { return lines[11]; }
    const std::string& missingFolderText2() const { return lines[12]; }
    const std::string& missingFolderTitle() const { return lines[13]; }
    const std::string& noFilesPart1() const { return lines[14]; }
    const std::string& noFilesPart2() const { return lines[15]; }
    const std::string& noFilesPart3() const { return lines[16]; }
    const std::string& addingStatus() const { return lines[17]; }
    const std::string& cannotOpenText() const { return lines[18]; }
    const std::string& cannotOpenTitle() const { return lines[19]; }
};

// [AdvancedTools]: the tools page frmAdvTools.
struct AdvancedToolsTexts : SectionLines<27> {
    const std::string& caption() const { return lines[1]; }
    const std::string& Label1() const { return lines[2]; }
    const std::string& Label14() const { return lines[3]; }
    const std::string& XPFrame201() const { return lines[4]; }
    const std::string& optBackup() const { return lines[5]; }
    const std::string& optRestore() const { return lines[6]; }
    const std::string& optSecureErase() const { return lines[7]; }
    const std::string& cmdGo() const { return lines[8]; }
    const std::string& cmdCancel() const { return lines[9]; }
    const std::string& errorWord() const { return lines[10]; }
    const std::string& lblNoDevice() const { return lines[11]; }  // also the no-drives message
    const std::string& messageTitle() const { return lines[12]; }  // nothing-chosen and no-drives
    const std::string& nothingChosenText() const { return lines[13]; }
    const std::string& optChangeDir() const { return lines[14]; }
    const std::string& optCDDVD() const { return lines[15]; }
    const std::string& Label6() const { return lines[16]; }
    const std::string& driveLabelStart() const { return lines[17]; }
    const std::string& driveLabelBackup() const { return lines[18]; }
    const std::string& driveLabelRestore() const { return lines[19]; }
    const std::string& driveLabelErase() const { return lines[20]; }
    const std::string& Label3() const { return lines[22]; }
    const std::string& butDestOK() const { return lines[23]; }
    const std::string& butDestCancel() const { return lines[24]; }
    const std::string& destSavedText() const { return lines[25]; }
    const std::string& destSavedTitle() const { return lines[26]; }
};

// [AdvToolsMisc]: line n fills LANG(230 + n); the loader's error word is the
// tools page's own ([AdvancedTools] line 10).
constexpr int kAdvToolsMiscLineCount = 39;

// [HelpandSupport]: the about page frmAbout, plus line 2 of the file.
struct HelpandSupportTexts : SectionLines<18> {
    std::string lblLangVer;  // line 2 of the file, whole
    const std::string& caption() const { return lines[1]; }
    const std::string& lblInfo() const { return lines[2]; }
    const std::string& Label2() const { return lines[3]; }
    const std::string& XPFrame201() const { return lines[4]; }
    const std::string& lblLine1() const { return lines[5]; }
    const std::string& Label1() const { return lines[6]; }
    const std::string& Label4() const { return lines[7]; }
    const std::string& Label5() const { return lines[8]; }
    const std::string& Label6() const { return lines[9]; }
    const std::string& Label8() const { return lines[10]; }
    const std::string& butClose() const { return lines[11]; }
    const std::string& Label3() const { return lines[14]; }
    const std::string& versionWord() const { return lines[15]; }
    const std::string& errorWord() const { return lines[16]; }
    const std::string& lblWeb() const { return lines[18]; }
};

// [Desktop]: texts of the desktop program on this system that the other
// sections do not hold (the result page, a reader that stopped answering, the
// box buttons, disk images), by name.
enum class DesktopLine : int {
    ReaderGone = 1,          // the run ended because the drive stopped answering
    ReaderGoneTitle = 2,
    DeepScanStoppedTitle = 3,
    DeepScanStopped = 4,
    ResultFrame = 5,
    ResultComplete = 6,
    ResultStopped = 7,
    ResultReaderGone = 8,
    ResultTurboFiles = 9,
    ResultDeepFiles = 10,
    ResultDamaged = 11,
    ResultFolder = 12,
    OpenFolderButton = 13,
    ViewFilesButton = 14,
    OpenDiskImage = 15,
    OpenDiskImageTitle = 16,
    DiskImageFilter = 17,
    AllFilesFilter = 18,
    WholeDisk = 19,
    YesButton = 20,
    NoButton = 21,
    CancelButton = 22,
    OkButton = 23,
    CardWord = 24,
    ImageFileWord = 25,
    NoFileManager = 26,
    ResultFailed = 27,
    ResultNoFiles = 28,
    GridMode = 29,
    ListMode = 30,
    SortBy = 31,
    SortName = 32,
    SortDate = 33,
    SortSize = 34,
    CopyTo = 35,
    CopyToTitle = 36,
    FilesCopied = 37,
    NotCopied = 38,
    CopyFilesTitle = 39,
    NothingSelected = 40,
    Preview = 41,
    RightsCannotRead = 42,   // %1 the device
    RightsHowTo = 43,        // %1 the device, %2 its group
    SplashLine = 44,
    RecentImages = 45,
    DestinationNow = 46,
    TransferProgress = 47,   // %1 done, %2 total, %3 speed, %4 time left
    ImageCannotBeOpened = 48,       // %1 the image file, %2 ": " and the cause, or nothing
    WholeDiskCannotBeOpened = 49,   // %1 the drive letter
    FilterAll = 50,                 // the viewer's choice of files by their check
    FilterWholeOnly = 51,
    FilterDamagedOnly = 52,
    // What the file system pass could not read or trust, said in the box at
    // the run's end (%1, %2: counts, sectors, names, an engine's own reason).
    BootUnreadableBackupUsed = 53,  // %1 the backup's sector
    BootUnreadableNoBackup = 54,
    BootUnreadable = 55,
    BootInvalidBackupUsed = 56,     // %1 " (" why ")" or nothing, %2 the backup's sector
    BootInvalidNoBackup = 57,       // %1 as above
    BootInvalid = 58,               // %1 as above
    VolumeFromBackup = 59,          // %1 the backup's sector
    VolumeDoesNotFit = 60,
    TableSectorsUnreadable = 61,    // %1 sectors
    TableSectorsFromCopy = 62,      // %1 sectors
    FolderSectorsUnreadable = 63,   // %1 sectors, %2 the folders
    RootFolder = 64,
    ListAndMore = 65,               // %1 the first names, %2 how many more
    FilesCutShort = 66,             // %1 files, %2 their names
    FilesNotSaved = 67,             // %1 files, %2 their names with why
    EntriesAlreadySaved = 68,       // %1 entries
    OutputLimitReached = 69,        // %1 MB written, %2 files not saved
    DeepScanWholeCard = 70,         // %1 one of the three reasons below
    WholeCardNoBootSector = 71,
    WholeCardDataAreaPastEnd = 72,
    WholeCardNoFiles = 73,
    // The earlier results a run replaces.
    EarlierFilesKept = 74,          // %1 files
    EarlierNotSetAside = 75,        // %1 what failed
    EarlierPutBack = 76,            // %1 files
    EarlierStillAside = 77,         // %1 files, %2 the folder
    EarlierNotDeleted = 78,         // %1 what failed
    // The Deep Scan question's count leaves out the old folders, read after it.
    OldFoldersNext = 79,
    // After the Deep Scan: photos found cut short are followed through the free clusters.
    Reassembling = 80,
    // The viewer's tooltip of such a photo.
    PutBackTogether = 81,           // %1 pieces
    // A card no group the user could join may read.
    RightsOwnerOnly = 82,           // %1 the device, %2 its owner
    // The check of the saved files, on the page and in the viewer.
    CheckingSavedFiles = 83,
    FilesChecked = 84,              // %1 done, %2 all
    UnreadableInFiles = 85,         // %1 files
    DamagedTip = 86,                // %1 what is wrong
    // The run's end on the page instead of a row of boxes: whether the Deep
    // Scan follows is chosen before the start; the result page offers it.
    DeepScanAfterPass = 87,
    DeepScanNowButton = 88,
    ResultChecked = 89,
    ResultCheckedCounts = 90,       // %1 whole, %2 damaged, %3 unchecked
    ResultDamagedFiles = 91,
    ResultDeepScanNotRun = 92,
    // The file being saved on the page's current line.
    SavingFileOf = 93,              // %1 the name, %2 how many so far, %3 of how many
    // A backup's phases and its one progress line.
    BackupCopying = 94,
    BackupCopyingAgain = 95,
    BackupTrimming = 96,
    BackupScraping = 97,
    BackupRetrying = 98,            // %1 the pass
    BackupProgress = 99,            // %1 the phase, %2 the transfer line, %3 unreadable so far
    // The Deep Scan's resume question, a backup's messages, and what the
    // check found in words of the language.
    ResumeTitle = 100,
    ResumeStoppedAt = 101,      // %1 folder, %2 sector, %3 of, %4 percent, %5 files
    ResumeAsk = 102,
    ResumeRefused = 103,        // %1 folder, %2 why
    ResumePositionUnreadable = 104, // %1 file, %2 why
    ResumeOtherSize = 105,      // %1 %2 then, %3 %4 now
    ResumeFirstSectorUnreadable = 106,
    ResumeOtherCard = 107,
    ResumeOtherCatalogue = 108,
    NotSavedReaderGone = 109,   // %1 the file
    StoppedAtRequest = 110,
    PartialImageKept = 111,     // %1 the file
    ContinueBackup = 112,       // %1 image, %2 map
    CardStoppedAnswering = 113,
    UnreadableInImage = 114,    // %1 sectors, %2 list, %3 map
    BackupBusy = 115,
    MapWithoutImage = 116,
    PartialWithoutMap = 117,
    MapUnreadable = 118,
    ImageOfLargerCard = 119,
    ImageOfOtherCard = 120,     // %1 image, %2 how it differs
    MapNotWritten = 121,
    FirstPassDone = 122,
    ImageNotRenamed = 123,      // %1 name, %2 why, %3 where it is
    DamageCorrupt = 124,
    DamageCorruptAt = 125,      // %1 byte
    DamageTruncated = 126,
    DamageZeros = 127,
    DamageIndex = 128,
    DamageStructure = 129,
    DamageUnreadable = 130,
    CheckDetailsShown = 131,    // "1": the check's own (English) sentences are shown
    // The viewer's list: which date it shows, and each file's check.
    DateTaken = 132,            // %1 the date
    DateOfFile = 133,           // %1 the date
    StatusColumn = 134,
    StatusWhole = 135,
    StatusDamaged = 136,
    StatusUnchecked = 137,
    DateTakenTip = 138,
    DateOfFileTip = 139,
    // An image opened for recovery whose map says the backup is not complete.
    UnfinishedBackup = 140,     // %1 the image, %2 how much is not read
    // The erase question: what stays on the card.
    EraseKeeps = 141,           // %1 bytes
    EraseWholeCard = 142,
    // A card in the list that this user may not read (instead of its size).
    DriveNotReadable = 143,
    // Deep Scan Now, when the drive holds another card since.
    AnotherCardNow = 144,       // %1 the drive
};

struct DesktopTexts : SectionLines<144> {
    using SectionLines::line;
    const std::string& line(DesktopLine l) const { return line(static_cast<int>(l)); }
    // The line with %1, %2 ... replaced by the arguments in turn.
    std::string format(DesktopLine l, const std::vector<std::string>& args) const;
};

// The process-wide [Desktop] texts, as the last LoadDesktopTexts left them
// (the recovery run and the box buttons read them).
const DesktopTexts& desktopTexts();

// ---------------------------------------------------------------------------
// Section loaders
//
// Each opens the file of the language in the program folder (by default the
// one in frmPasser().appPath(), or programFolder() while that is empty), finds
// its header, places the section's lines and closes the file. A language
// without a file takes the section from the English file; a path-not-found
// error retries once from English; other errors show the loader's error box
// through ui() and stop, keeping what was placed. A file without the header
// leaves the targets unchanged.

enum class LoadResult {
    Loaded,          // from the language's own file
    LoadedEnglish,   // from the English file instead
    NoFile,          // no file, not even the English one: nothing loaded
    MissingSection,  // the file has no such header: targets unchanged
    Failed,          // an error stopped the loader (its box was shown)
    Fatal,           // [MainMenu] only: the English file is missing; the fatal
                     // message was shown and the program must end
};

LoadResult LoadMainMenuTexts(MainMenuTexts& texts, const std::string& language);
LoadResult LoadFATMiscTexts(FATMiscTexts& texts, const std::string& language);
LoadResult LoadRecoveryWizardTexts(RecoveryWizardTexts& texts, const std::string& language);
LoadResult LoadImageViewerTexts(ImageViewerTexts& texts, const std::string& language);
LoadResult LoadAdvancedToolsTexts(AdvancedToolsTexts& texts, const std::string& language);
// errorWord: the tools page's error word ([AdvancedTools] line 10).
LoadResult LoadAdvToolsMiscTexts(const std::string& errorWord, const std::string& language);
LoadResult LoadHelpandSupportTexts(HelpandSupportTexts& texts, const std::string& language);
// Fills desktopTexts(); LoadRecoveryWizardTexts and LoadStoreTexts load it too.
LoadResult LoadDesktopTexts(const std::string& language);

// For front ends without pages (the command line): fills every store slot,
// [FATMisc] and [AdvToolsMisc], for the language.
void LoadStoreTexts(const std::string& language);

// The message shown when the main menu must fall back to English and the
// English file cannot be found.
extern const char* const kFatalLanguageTitle;
std::string FatalLanguageMessage();

}  // namespace camrescue
