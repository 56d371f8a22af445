#pragma once
// The store's texts by name (see TextStore.h): the slot each one is kept in,
// in one table. [FATMisc] line N is slot LANG(376 + N) (its line 6, the error
// word, is not in the store); [AdvToolsMisc] line N is slot LANG(230 + N).

namespace camrescue::storetext {

// [FATMisc]
inline constexpr const char* StdDirsUnreadable = "LANG377";       // stddirs.lis could not be read
inline constexpr const char* StdDirsConsequence = "LANG378";      // deleted folders may get a wrong first letter
inline constexpr const char* WarningTitle = "LANG379";            // "camrescue Warning": the boxes' title
inline constexpr const char* StdFilesUnreadable = "LANG380";      // stdfiles.lis could not be read
inline constexpr const char* StdFilesConsequence = "LANG381";     // deleted files may get a wrong first letter
inline constexpr const char* CannotOpenForWriting = "LANG383";    // ... Error code:
inline constexpr const char* CannotOpenForReading = "LANG384";    // ... Error code:
inline constexpr const char* FoldersIncomplete = "LANG385";       // the folders could not be read completely
inline constexpr const char* DeepScanStillFinds = "LANG386";      // the Deep Scan can still find the files
inline constexpr const char* BootSectorUnreadable = "LANG387";    // the file system cannot be searched

// [AdvToolsMisc]
inline constexpr const char* EraseQuestion = "LANG231";
inline constexpr const char* DeviceToolsTitle = "LANG232";
inline constexpr const char* ToolsBootSectorUnreadable = "LANG233";   // ... inserted properly
inline constexpr const char* CardSizeUnknown = "LANG234";
inline constexpr const char* CardTooSmall = "LANG235";
inline constexpr const char* ErasingStoppedAt = "LANG236";            // ... byte
inline constexpr const char* ErasedOfWord = "LANG237";                // "of"
inline constexpr const char* BytesWord = "LANG238";
inline constexpr const char* BytesInTotal = "LANG239";
inline constexpr const char* CardErased = "LANG240";
inline constexpr const char* UnexpectedError = "LANG241";
inline constexpr const char* SaveImageTitle = "LANG242";
inline constexpr const char* ImageExists = "LANG244";
inline constexpr const char* NoSpaceForImage = "LANG245";
inline constexpr const char* ImageCannotBeCreated = "LANG246";
inline constexpr const char* CardUnreadable = "LANG248";
inline constexpr const char* ImageUnwritable = "LANG249";
inline constexpr const char* CardBackedUp = "LANG250";
inline constexpr const char* BackupStoppedAfter = "LANG251";
inline constexpr const char* SectorsOfWord = "LANG252";               // "of"
inline constexpr const char* SectorsWord = "LANG253";
inline constexpr const char* RestoreBootSectorUnreadable = "LANG254";
inline constexpr const char* InsertedAndFormatted = "LANG255";
inline constexpr const char* OpenImageTitle = "LANG256";
inline constexpr const char* SizesDiffer = "LANG257";
inline constexpr const char* SameSizeImage = "LANG258";
inline constexpr const char* RestoreReplaces = "LANG259";
inline constexpr const char* RestoreQuestion = "LANG260";
inline constexpr const char* RestoringStoppedAfter = "LANG262";
inline constexpr const char* CardRestored = "LANG263";

}  // namespace camrescue::storetext
