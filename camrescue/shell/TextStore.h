#pragma once
// The process-wide store of language texts that code outside the pages needs
// (the hidden store form frmPasser): slots LANG231..LANG269 and LANG377..LANG387
// (there is no LANG382), plus txtAppPath, the program folder. Until a loader
// fills a slot it holds its own name ("LANG240" reads "LANG240").

#include <map>
#include <string>

namespace camrescue {

class TextStore {
public:
    TextStore();
    // The text of a slot by name ("LANG379"); an unknown name reads as itself.
    std::string text(const std::string& slot) const;
    void setText(const std::string& slot, const std::string& value);
    bool hasSlot(const std::string& slot) const;

    const std::string& appPath() const { return appPath_; }
    void setAppPath(const std::string& path) { appPath_ = path; }

    // Back to the state at program start (every slot holds its own name).
    void reset();

private:
    std::map<std::string, std::string> slots_;
    std::string appPath_;
};

// The one store of the process ("frmPasser").
TextStore& frmPasser();

}  // namespace camrescue
