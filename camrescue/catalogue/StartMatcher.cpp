/*
 * Puts questions about positions in the current chunk to the catalogue and keeps the signature it
 * hands back between calls. startAt fills that kept reference, endRule and endAt read it, and
 * forget drops it, so an end can be looked for only after a start has left a signature. typeAt
 * asks the same question with a reference of its own. When the buffer changes, lend must come
 * before the next query.
 */
#include "camrescue/catalogue/StartMatcher.h"

#include "camrescue/catalogue/SigcatClient.h"

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue {

namespace {

// One signature reference held for the catalogue's in/out argument.
struct SignatureRef {
    IFileSignature* p = nullptr;
    ~SignatureRef() { reset(); }
    void reset() {
        // Clearing the pointer after Release lets reset run again, as the destructor does, without
        // a second release.
        if (p) p->Release();
        p = nullptr;
    }
};

}  // namespace

struct StartMatcher::Held {
    ByteArrayView view;
    SignatureRef signature;
    Held(const std::uint8_t* data, std::size_t size) : view(data, size) {}
};

StartMatcher::StartMatcher(ISupportedFileTypes* catalogue, std::span<const std::uint8_t> chunk)
    : catalogue_(catalogue), held_(std::make_unique<Held>(chunk.data(), chunk.size())) {}

// Defined here because destroying the unique_ptr needs the complete Held, which the header only
// declares.
StartMatcher::~StartMatcher() = default;

void StartMatcher::setSectorSize(std::int32_t bytesPerSector) {
    if (catalogue_) catalogue_->put_SectorSize(bytesPerSector);
}

void StartMatcher::lend(std::span<const std::uint8_t> chunk) {
    held_->view.reset(chunk.data(), chunk.size());
}

std::optional<std::string> StartMatcher::startAt(std::size_t pos) {
    if (!catalogue_) return std::nullopt;
    BStr type;
    VARIANT_BOOL match = VARIANT_FALSE;
    // The kept pointer goes in as it stands, not released first, so the catalogue sees the
    // previous signature and may replace it.
    catalogue_->FindMatchingStart(held_->view.variant(), static_cast<LONG>(pos), &held_->signature.p, type.inOut(),
                                  &match);
    if (match == VARIANT_FALSE) return std::nullopt;
    return type.utf8();
}

std::optional<std::string> StartMatcher::typeAt(std::size_t pos) const {
    if (!catalogue_) return std::nullopt;
    // Starts null, and its destructor releases whatever comes back on either return.
    SignatureRef probe;
    BStr type;
    VARIANT_BOOL match = VARIANT_FALSE;
    catalogue_->FindMatchingStart(held_->view.variant(), static_cast<LONG>(pos), &probe.p, type.inOut(), &match);
    if (match == VARIANT_FALSE) return std::nullopt;
    return type.utf8();
}

std::optional<StartMatcher::EndRule> StartMatcher::endRule() const {
    IFileSignature* s = held_->signature.p;
    if (!s) return std::nullopt;
    BYTE count = 0;
    VARIANT_BOOL fixed = VARIANT_FALSE;
    LONG size = 0;
    s->get_EndSequenceCount(&count);
    s->get_FixedLength(&fixed);
    s->get_FileSize(&size);
    return EndRule{count, fixed != VARIANT_FALSE, size};
}

bool StartMatcher::keepsRule() const { return held_->signature.p != nullptr; }

void StartMatcher::forget() { held_->signature.reset(); }

std::optional<std::int64_t> StartMatcher::endAt(std::size_t pos, std::int64_t fileOffset) {
    IFileSignature* s = held_->signature.p;
    if (!s) return std::nullopt;
    LONG end = -1;
    VARIANT_BOOL match = VARIANT_FALSE;
    // Only the low 32 bits of fileOffset are passed: with a 32-bit LONG, 3000000000 arrives as
    // -1294967296.
    s->MatchesEnd(held_->view.variant(), static_cast<LONG>(pos), static_cast<LONG>(static_cast<std::uint32_t>(fileOffset)),
                  &end, &match);
    if (match == VARIANT_FALSE) return std::nullopt;
    return end;
}

}  // namespace camrescue
