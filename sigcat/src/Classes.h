/*
 * Declares the objects that hold a catalogue of file signatures and match it against bytes, along
 * with helpers for 64-bit arithmetic and block-wise file writing. The catalogue is a tree:
 * SupportedFileTypes holds file types, these hold signatures, and a signature holds a start
 * sequence, contents at offsets and end sequences. Patterns are stored as plain Entry runs, and
 * ByteValue objects carry single entries across the interface. Children are kept as counted
 * interface pointers, so they may come from another implementation; the free helper functions read
 * those through the interface. Loading follows the tree, with readRecord methods advancing a
 * shared position.
 */
#pragma once
// The seven classes of the server.

#include "Frame.h"
#include "Pattern.h"

#include <sigcat/CatalogueFormat.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sigcat {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kTextOffset = kCatalogueTextOffset;

// ---------------------------------------------------------------------------
class ByteValue final : public ComObject<ByteValue, IByteValue> {
public:
    HRESULT get_DontCare(VARIANT_BOOL* pVal) override;
    HRESULT put_DontCare(VARIANT_BOOL newVal) override;
    HRESULT get_Value(BYTE* pVal) override;
    HRESULT put_Value(BYTE newVal) override;
    HRESULT Serialise(SHORT* pVal) override;
    HRESULT Deserialise(SHORT intValue) override;

    // Folds both fields into one number: the byte 0x41 gives 65, and a don't-care gives kDontCare
    // whatever value_ holds.
    Entry entry() const { return dontCare_ ? kDontCare : static_cast<Entry>(value_); }
    void setEntry(std::int32_t v);

    // A new ByteValue set from an entry, as by Deserialise.
    static ComPtr<ByteValue> fromEntry(Entry e);

private:
    // A new object is a don't-care until a value or an entry is set, or the flag is cleared, which
    // leaves a concrete 0.
    bool dontCare_ = true;
    // Stays 0 while dontCare_ is set; put_DontCare and setEntry both keep this rule.
    BYTE value_ = 0;
};

// The pattern entry of any IByteValue (Serialise), or nothing when it fails.
std::optional<Entry> entryOf(IByteValue* bv);

// A VT_ARRAY|VT_DISPATCH VARIANT of new ByteValues, one per entry.
HRESULT makeByteValueArray(const Entry* e, std::size_t k, VARIANT* out);

// ---------------------------------------------------------------------------
class FileContent final : public ComObject<FileContent, IFileContent> {
public:
    HRESULT get_MinSize(LONG* pVal) override;
    HRESULT get_Offset(LONG* pVal) override;
    HRESULT put_Offset(LONG newVal) override;
    HRESULT get_ContentExists(VARIANT_BOOL* pVal) override;
    HRESULT AddContent(IByteValue* objNewValue) override;
    HRESULT Serialise(VARIANT* byteArray) override;
    HRESULT Deserialise(VARIANT bytData, LONG* lngStart, VARIANT_BOOL* pVal) override;
    HRESULT ToString(BSTR* sVal) override;
    HRESULT get_Content(VARIANT* pVal) override;
    HRESULT get_ContentAsInts(VARIANT* pVal) override;

    static constexpr LONG kMinSize = 7;
    LONG offset() const { return offset_; }
    const Entries& entries() const { return entries_; }
    std::u16string text() const;
    void appendRecord(std::vector<std::uint8_t>& out) const;
    // Reads a content record at pos; pos moves past it on success only.
    bool readRecord(Bytes data, std::int64_t& pos);

private:
    LONG offset_ = 0;
    // Plain numbers, not objects, so changing a ByteValue obtained from get_Content does not
    // change this pattern.
    Entries entries_;
};

// Text form and entries of any IFileContent (ours directly, others through the interface).
std::u16string contentText(IFileContent* fc);

// ---------------------------------------------------------------------------
class FileSignature final : public ComObject<FileSignature, IFileSignature> {
public:
    FileSignature();
    ~FileSignature() override;

    HRESULT AddContent(IFileContent* objFC) override;
    HRESULT RemoveContent(IFileContent* objFC) override;
    HRESULT get_EndSequenceCount(BYTE* pVal) override;
    HRESULT get_FixedLength(VARIANT_BOOL* pVal) override;
    HRESULT put_FixedLength(VARIANT_BOOL newVal) override;
    HRESULT get_FileSize(LONG* pVal) override;
    HRESULT put_FileSize(LONG newVal) override;
    HRESULT get_StartSequence(VARIANT* pVal) override;
    HRESULT put_StartSequence(VARIANT newVal) override;
    HRESULT get_Content(VARIANT* pVal) override;
    HRESULT get_EndSequence(BYTE item, VARIANT* pVal) override;
    HRESULT AddEndSequence(VARIANT objSeq) override;
    HRESULT RemoveEndSequence(VARIANT objSeq) override;
    HRESULT MatchesStart(VARIANT* bytSeq, LONG lngStartAt, VARIANT_BOOL* blnMatch) override;
    HRESULT MatchesContent(VARIANT* bytSeq, LONG lngLowLim, LONG lngOffset, VARIANT_BOOL* blnMatch) override;
    HRESULT MatchesEnd(VARIANT* bytSeq, LONG lngStartAt, LONG lngOffset, LONG* lngEndPoint,
                       VARIANT_BOOL* blnMatch) override;
    HRESULT Serialise(VARIANT* bytReturn) override;
    HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) override;
    HRESULT ToString(BSTR* strData) override;
    HRESULT EndToString(SHORT item, BSTR* strData) override;

    const Entries& start() const { return start_; }
    std::u16string startText() const { return entriesText(start_); }
    // Tests the start sequence with its first entry at startAt. With 10 bytes of data, startAt 4
    // leaves 6 bytes to compare, startAt 10 leaves none but is still accepted, and 11 or a
    // negative value gives false.
    bool matchesStartAt(Bytes data, LONG startAt) const {
        if (startAt < 0 || static_cast<std::size_t>(startAt) > data.size()) return false;
        // Passes on the number of bytes left, so the comparison knows where the data ends and need
        // not read beyond it.
        return runMatches(start_.data(), start_.size(), data.data() + startAt, data.size() - startAt);
    }
    bool matchesEnd(Bytes data, LONG startAt, LONG offset, LONG& endPoint) const;
    void appendRecord(std::vector<std::uint8_t>& out) const;
    bool readRecord(Bytes data, std::int64_t& pos);

private:
    void reset();
    // Contents are looked up by text, not by object identity, so another object with the same text
    // counts as the same content. The text begins with the offset, for example 00000010: for
    // offset 16, so equal bytes at different offsets stay distinct.
    std::optional<std::size_t> findContent(const std::u16string& text) const;
    std::optional<std::size_t> findEnd(const std::u16string& text) const;
    bool tailIsClear(Bytes data, LONG startAt, LONG offset, std::int64_t e, LONG sectorSize) const;

    Entries start_;
    // Counted references to objects that callers may also hold, so a content can change after it
    // was added without any call on this signature.
    std::vector<ComPtr<IFileContent>> contents_;
    // One Entries run per end sequence. Callers count items from 1 while this vector counts from
    // 0, and the count is reported as a BYTE, which cannot express more than 255.
    std::vector<Entries> ends_;
    bool fixedLength_ = false;
    LONG fileSize_ = 0;
};

// ---------------------------------------------------------------------------
class SupportedFileType final : public ComObject<SupportedFileType, ISupportedFileType> {
public:
    ~SupportedFileType() override;

    HRESULT get_FileExtension(BSTR* pVal) override;
    HRESULT put_FileExtension(BSTR newVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_FileType(SHORT* pVal) override;
    HRESULT put_FileType(SHORT newVal) override;
    HRESULT get_Signature(VARIANT* pVal) override;
    HRESULT get_HasSignature(VARIANT_BOOL* pVal) override;
    HRESULT AddSignature(IFileSignature* objSig) override;
    HRESULT RemoveSignature(IFileSignature* objSig) override;
    HRESULT get_AllowSearch(VARIANT_BOOL* pVal) override;
    HRESULT put_AllowSearch(VARIANT_BOOL newVal) override;
    HRESULT MatchesAtStart(VARIANT* bytSeq, LONG lngStartAt, IFileSignature** objSig,
                           VARIANT_BOOL* blnMatch) override;
    HRESULT Serialise(VARIANT* bytData) override;
    HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) override;

    bool allowSearch() const { return allowSearch_; }
    const std::optional<std::u16string>& extension() const { return extension_; }
    const std::vector<ComPtr<IFileSignature>>& signatures() const { return signatures_; }
    void appendRecord(std::vector<std::uint8_t>& out) const;
    bool readRecord(Bytes data, std::int64_t& pos);

private:
    void reset();
    // Searches by signature text, which covers the start sequence only. Two signatures with the
    // same start but different contents or end sequences therefore have the same text.
    std::optional<std::size_t> findSignature(const std::u16string& text) const;

    // Optional, so an extension that was never set can be told apart from an empty one.
    std::optional<std::u16string> extension_;
    std::optional<std::u16string> description_;
    // Starts at 4, the same value that put_FileType stores for input outside 1 to 4.
    SHORT fileType_ = 4;
    bool allowSearch_ = false;
    std::vector<ComPtr<IFileSignature>> signatures_;
};

// The FileExtension text of any ISupportedFileType, or nothing when unset.
std::optional<std::u16string> extensionOf(ISupportedFileType* t);
// The ToString text of any IFileSignature.
std::u16string signatureText(IFileSignature* s);

// ---------------------------------------------------------------------------
class SupportedFileTypes final : public ComObject<SupportedFileTypes, ISupportedFileTypes> {
public:
    ~SupportedFileTypes() override;

    HRESULT get_FileType(SHORT item, ISupportedFileType** pVal) override;
    HRESULT get_ItemCount(LONG* pVal) override;
    HRESULT get_SectorSize(LONG* pVal) override;
    HRESULT put_SectorSize(LONG newVal) override;
    HRESULT get_EditMode(VARIANT_BOOL* pVal) override;
    HRESULT put_EditMode(VARIANT_BOOL newVal) override;
    HRESULT AddFileType(ISupportedFileType* objType) override;
    HRESULT RemoveFileType(ISupportedFileType* objType) override;
    HRESULT FindMatchingStart(VARIANT* varSeq, LONG lngStartAt, IFileSignature** objSig, BSTR* strFileExt,
                              VARIANT_BOOL* blnMatch) override;
    HRESULT Serialise(VARIANT* varData) override;
    HRESULT Deserialise(VARIANT* varData, LONG* lngStart, VARIANT_BOOL* blnCompleted) override;
    HRESULT LoadFromFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) override;
    HRESULT SaveToFile(BSTR strFileName, VARIANT_BOOL* blnSuccess) override;

    // The largest SHORT, which is the index type of get_FileType, so a catalogue within this limit
    // can be addressed by that index.
    static constexpr std::size_t kMaxTypes = 32767;

private:
    // One start sequence in first-match order.
    struct Candidate {
        // The pointers in a candidate are raw and hold no reference. They are usable only while
        // the objects live and the start sequence keeps its storage, so a stale table must not be
        // followed.
        const Entry* entries;
        std::uint32_t length;
        // The concrete class rather than the interface, which is why a signature from another
        // implementation cannot be a candidate.
        FileSignature* signature;
        ISupportedFileType* item;
    };
    void clear();
    void rebuildTable();
    // Takes an optional, so an item whose extension is unset can be looked for as well.
    std::optional<std::size_t> findItem(const std::optional<std::u16string>& ext) const;
    HRESULT addItem(ISupportedFileType* objType);
    // Hands back an HRESULT beside the bool, which lets a caller tell an error from data that does
    // not form a record.
    bool readRecord(Bytes data, std::int64_t& pos, HRESULT& hr);

    std::vector<ComPtr<ISupportedFileType>> items_;
    bool editMode_ = false;
    std::optional<std::u16string> rememberedFile_;

    // Start-byte dispatch table, valid while tableGeneration_ equals the
    // catalogue generation. bucket b lists (in first-match order) the
    // candidates whose first entry can match byte b; emptyStarts_ those that
    // match with no byte at all.
    bool tableValid_ = false;
    // Types and signatures can be edited through their own interfaces without this object being
    // called, so its own methods cannot notice every change; comparing generations can. A table
    // built at generation 5 is stale once the catalogue reaches 6.
    std::uint64_t tableGeneration_ = 0;
    bool tableUsable_ = false;  // false when an item or signature is not one of ours
    bool anySignature_ = false;
    // Position in this list is match priority: of two candidates that both match, the lower index
    // wins.
    std::vector<Candidate> candidates_;
    // 256 buckets plus a closing entry: bucket b runs from bucketBegin_[b] up to, but not
    // including, bucketBegin_[b + 1]. With 3 at 0x41 and 5 at 0x42, byte 0x41 owns slots 3 and 4
    // of bucketItems_.
    std::array<std::uint32_t, 257> bucketBegin_{};
    // Indices into candidates_, grouped by bucket. A candidate that begins with a don't-care can
    // match any byte, so it appears in all 256 buckets and takes 256 slots.
    std::vector<std::uint32_t> bucketItems_;
    // Kept apart from the buckets, so a lookup has to weigh these indices against those of the
    // bucket to preserve first-match order.
    std::vector<std::uint32_t> emptyStarts_;
};

// ---------------------------------------------------------------------------
class ExtraLong final : public ComObject<ExtraLong, IExtraLong> {
public:
    // The product always fits in 64 bits. As the low half is signed too, 100000 times 30000
    // (3,000,000,000) is carried as LO -1294967296 and HI 0; a negative LO alone does not mean a
    // negative number.
    HRESULT LongXInt(LONG mult1, SHORT mult2, LONG* resultLO, LONG* resultHI) override;
    HRESULT AddLongToInt64(LONG LongToAdd, LONG* Int64LO, LONG* Int64HI, LONG* resultLO, LONG* resultHI) override;
    HRESULT SubInt64FromDouble(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG* result) override;
    HRESULT CompareDiff(double DblVal, LONG* Int64LO, LONG* Int64HI, LONG compareTo, LONG* result) override;
    // A double holds every whole number exactly only up to 2^53 (9,007,199,254,740,992); larger
    // offsets may be rounded.
    HRESULT Int64ToDouble(LONG* Int64LO, LONG* Int64HI, double* result) override;
};

// ---------------------------------------------------------------------------
class LargeFile final : public ComObject<LargeFile, ILargeFile> {
public:
    ~LargeFile() override;

    HRESULT OpenFile(BSTR strFileName, VARIANT_BOOL blnWriteAccess, VARIANT_BOOL* success) override;
    HRESULT WriteData(VARIANT* buffer, LONG bufpos, LONG count, LONG* result) override;
    HRESULT ReadData(VARIANT* buffer, LONG* byteCount) override;
    HRESULT CloseFile(VARIANT_BOOL* success) override;
    HRESULT FileSize(BSTR strFilePath, double* fSize) override;

    // A decimal million, not 1 MiB (1,048,576).
    static constexpr std::size_t kBlockSize = 1000000;

private:
    bool closeFile();
    bool writeAll(const std::uint8_t* p, std::size_t n);
    bool writeBoth(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn);

    // -1 stands for no open file; 0 would not do, since it is a valid descriptor.
    int fd_ = -1;
    bool writing_ = false;
    std::uint8_t* buffer_ = nullptr;
    // Bytes staged but not yet in the file. They can still fail to be written at closing, so the
    // result of CloseFile matters even when earlier writes succeeded.
    std::size_t buffered_ = 0;
};

}  // namespace sigcat
