#pragma once
// A Deep Scan result folder of real camera files as a run leaves it: a photo
// twice (the same bytes), a photo cut short, a raw, videos (one with its THM
// beside it) and an audio memo, with the folder's check index written by the
// same check a run makes. Returns false when the shared test data is absent.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"

#include <filesystem>
#include <vector>

namespace camrescue::test {

inline bool MakeCheckedDeepScanFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (!haveTestData()) return false;
    fs::create_directories(folder);
    const fs::path d = testDataDir();
    const struct {
        const char* from;
        const char* to;
    } copies[] = {
        {"jpeg/Nikon_D90__DSC_0003.JPG", "00001.JPG"},
        {"jpeg/Nikon_D90__DSC_0003.JPG", "00002.JPG"},   // the same bytes again
        {"raw/Canon_PowerShot_G2__CRW_0305.CRW", "00004.CRW"},
        {"video/Canon_PowerShot_S40__MVI_0121.AVI", "00005.AVI"},
        {"video/Canon_PowerShot_S40__MVI_0121.THM", "00005.THM"},
        {"video/mei__xmp480qt.mov", "00006.MOV"},
        {"audio/Olympus_C-3000__P1010006.WAV", "00007.WAV"},
        {"jpeg/Canon_EOS_RP___MG_0635.JPG", "00008.JPG"},
    };
    for (const auto& c : copies) fs::copy_file(d / c.from, folder / c.to, fs::copy_options::overwrite_existing);
    // A photo whose second half was lost.
    std::vector<std::uint8_t> cut = readFileBytes(d / "jpeg" / "GoPro_Hero7Black__GOPR8511.JPG");
    cut.resize(cut.size() / 2);
    writeFileBytes(folder / "00003.JPG", cut);
    std::vector<verify::CheckedFile> checks;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != verify::kCheckIndexName)
            checks.push_back({e.path().string(), verify::CheckFile(e.path().string())});
    return verify::WriteCheckIndexes(checks).empty();
}

}  // namespace camrescue::test
