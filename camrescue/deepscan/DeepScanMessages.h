#pragma once
// What the Deep Scan reports, as the boxes both programs show: the recovery
// page's and the command line's (through the UserInterface seam).

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"

namespace camrescue {

class DeepScanMessages final : public DeepScanReport {
public:
    explicit DeepScanMessages(const RecoveryWizardTexts& texts) : texts_(texts) {}
    void fileNotWritten(const std::string& path, DeepScanWriteFailure failure) override;
    void writeRaised(long raised) override;
    void driveNotOpened(const std::string& text) override;
    void dataAreaUnreadable() override;
    void finished(const DeepScanResult& result) override;
    void failed(const EngineError& error, std::uint8_t drive) override;

    // The finishing box's text: the files found, those passed over, the
    // sectors skipped, and why the scan ended early.
    std::string summary(const DeepScanResult& result) const;

private:
    const RecoveryWizardTexts& texts_;
};

// The box that says a drive could not be opened (either pass's report of it).
void ShowDriveNotOpened(const std::string& text);

}  // namespace camrescue
