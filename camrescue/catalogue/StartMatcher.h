#pragma once
// The catalogue as the Deep Scan asks it, in the program's own types: which
// file type starts at a position of the chunk in memory, and where a file of
// the type found last ends by the catalogue's rule. The catalogue library's
// own types (its variants, strings and signature objects) stay in here.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sigcat {
class ISupportedFileTypes;
}

namespace camrescue {

using sigcat::ISupportedFileTypes;   // the catalogue, as the component gives it

class StartMatcher {
public:
    // catalogue may be null: nothing is recognised. chunk is the memory the
    // positions below are in.
    StartMatcher(ISupportedFileTypes* catalogue, std::span<const std::uint8_t> chunk);
    ~StartMatcher();
    StartMatcher(const StartMatcher&) = delete;
    StartMatcher& operator=(const StartMatcher&) = delete;

    bool recognises() const { return catalogue_ != nullptr; }
    void setSectorSize(std::int32_t bytesPerSector);
    // The chunk's memory moved (its buffer was swapped for another).
    void lend(std::span<const std::uint8_t> chunk);

    // The type of the file that starts at pos of the chunk, or none. The
    // type's end rule is kept for endRule and endAt (a start that is not
    // recognised leaves the rule as the catalogue leaves it).
    std::optional<std::string> startAt(std::size_t pos);
    // The same, keeping nothing.
    std::optional<std::string> typeAt(std::size_t pos) const;

    // The kept type's end rule: how many end sequences it has, whether it
    // has a fixed length, and that length.
    struct EndRule {
        int endSequences = 0;
        bool fixedLength = false;
        std::int32_t fixedSize = 0;
    };
    // The kept rule; std::nullopt when none is kept.
    std::optional<EndRule> endRule() const;
    bool keepsRule() const;
    void forget();
    // Where the kept type's end sequence ends when looked for at pos of the
    // chunk (fileOffset: the file's bytes before pos): the chunk position of
    // the file's last byte, or none when it is not there.
    std::optional<std::int64_t> endAt(std::size_t pos, std::int64_t fileOffset);

private:
    struct Held;
    ISupportedFileTypes* catalogue_;
    std::unique_ptr<Held> held_;
};

}  // namespace camrescue
