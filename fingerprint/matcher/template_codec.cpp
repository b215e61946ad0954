/*
 * Packs a FingerTemplate into a tagged little-endian byte stream and reads it back. The stream is
 * a header carrying a check word and the payload length, followed by a payload of items. Each item
 * is a tag byte followed either by a 4-byte value or by a 4-byte length and that many bytes, and
 * records nest further items. EncodeFingerTemplate writes the header values, one record per
 * impression, one pair record per valid anchor relation, then the stitch and trailer records, and
 * PackedSize must predict exactly that many bytes. DecodeFingerTemplate checks the header and
 * check word and lets Decoder walk the items into a fresh template. It then repairs references to
 * impressions it did not receive and rebuilds the region and stitch state before handing the
 * template out.
 */
#include "template_codec.h"

#include <cstring>

#include "core_mat.h"
#include "cpl.h"
#include "finger_template.h"
#include "fp_crc.h"
#include "le_bytes.h"
#include "region.h"
#include "stitch.h"

namespace fpm {
namespace {

// Each item starts with one of these tags. The ranges noted below are indexed by offset from their
// first tag (kTagStitchedWord + i, kTagPairA + k, kTagTail0 + k, and kTagCols2 through
// kTagElemCode), so the members of each range must stay consecutive.
enum Tag : uint8_t {
    kTagCrc = 0x87,
    kTagLength = 0x86,
    kTagFormat = 0x81,
    kTagCurTempNum = 0x91,
    kTagPairCount = 0x92,
    kTagStitch = 0x93,
    kTagTrailer = 0x94,
    kTagFeature = 0x95,
    kTagPair = 0x96,
    kTagMaxTempNum = 0x97,
    kTagChipType = 0x98,
    kTagRows = 0x9A,
    kTagCols = 0x9B,
    kTagFamilyA = 0x9C,
    kTagFamilyB = 0x9D,
    kTagMaxPoints = 0x9E,
    kTagMaxPointsAlloc = 0x9F,
    kTagSearchOrder = 0xA1,
    kTagOrderWord = 0xA2,
    kTagVersion = 0xA3,
    kTagText = 0xA4,
    kTagTail0 = 0xA5,  // to 0xA8
    kTagSkipped = 0xB1,
    kTagBits1 = 0xB2,
    kTagPointCount = 0xB3,
    kTagPoints = 0xB4,
    kTagStitchedWord = 0xB5,  // the ten words to 0xBE
    kTagGsc = 0xC0,
    kTagCols2 = 0xC1,
    kTagRows2 = 0xC2,
    kTagStep = 0xC3,
    kTagElemCode = 0xC4,
    kTagData = 0xC5,
    kTagBlockMask = 0xCE,
    kTagBits2 = 0xCF,
    kTagPairValid = 0xE1,
    kTagPairIndex = 0xE3,
    kTagPairA = 0xE4,  // a, b, tx, c, d, ty to 0xE9
    kTagStitchSkipped = 0xF1,
    kTagAnchor = 0xF2,
    kTagStitchWord1 = 0xF3,
    kTagStitchWord2 = 0xF4,
    kTagStitchCount = 0xF5,
};

// A value item is a tag byte followed by a 4-byte little-endian word.
constexpr int32_t kValueItem = 5;
constexpr int32_t kItemHead = 5;  // tag and length of a blob or record
// A matrix record is its 5-byte head, four value items (20 bytes) and the head of its data blob
// (5), so 30 bytes plus the data.
constexpr int32_t kMatrixOverhead = 30;
constexpr int32_t kFeatureWords = 11;  // the ten words and the GSC value
// A pair record is its head, the index and valid items, and six word items: 5 + 8 × 5 = 45.
constexpr int32_t kPairRecord = 45;
// The stitch record is its head plus four value items: 5 + 4 × 5 = 25.
constexpr int32_t kStitchRecord = 25;
// PackedSize counts this as the trailer's whole size, so it must match what EncodeFingerTemplate
// writes into the trailer record.
constexpr int32_t kTrailerRecord = 1333;
// The value items written before the first feature record: format, chip type, rows, cols, current
// count, maximum count, pair count, the two point limits and the two family flags.
constexpr int32_t kHeaderItems = 11;
constexpr int32_t kMaxPointsAllowed = 210;
constexpr int32_t kMaxChipType = 63;

// Chip types whose descriptors are 20 bytes (a zero word follows in memory).
bool ShortDescriptor(int32_t chipType) {
    return chipType == 0 || chipType == 2 || chipType == 3 || chipType == 6 || chipType == 7 || chipType == 62 ||
           chipType == 63;
}
// The number of descriptor bytes stored per point; chip types not listed use the full
// kDescriptorBytes.
int32_t DescriptorBytes(int32_t chipType) { return ShortDescriptor(chipType) ? 20 : kDescriptorBytes; }
// Each point is stored as a packed 4-byte word for coordinates and direction, followed by its
// descriptor.
int32_t PointBytes(int32_t chipType) { return 4 + DescriptorBytes(chipType); }

// One bit per 4 × 4 block, rounded up. A 160 × 160 image has 40 × 40 = 1600 blocks, giving (1600 +
// 7) / 8 = 200 bytes. The result is capped at the mask array's size.
int32_t BlockMaskBytes(int32_t width, int32_t height) {
    const int32_t bytes = (((width + 3) / 4) * ((height + 3) / 4) + 7) / 8;
    return bytes < kBlockMaskBytes ? bytes : kBlockMaskBytes;
}

// An absent matrix is not written, so it counts as zero bytes.
int32_t MatrixRecordSize(const CoreMat* m) { return m == nullptr ? 0 : kMatrixOverhead + m->size; }

// Mirrors WriteFeature item for item: the record head, both matrices, the mask blob, the point
// count item, the points blob head and its points, and the eleven trailing words. The two must
// change together.
int32_t FeatureRecordSize(const FingerTemplate* t, const FingerFeature* f) {
    return kItemHead + MatrixRecordSize(f->bitImage1) + MatrixRecordSize(f->bitImage2) + kItemHead +
           BlockMaskBytes(f->width, f->height) + kValueItem + kItemHead + f->pointCount * PointBytes(t->chipType) +
           kFeatureWords * kValueItem;
}

// Clamps curTempNum to [0, kMaxImpressions], so loops over pFeature stay within kMaxImpressions
// slots even for a bad count.
int32_t Impressions(const FingerTemplate* t) {
    return t->curTempNum < 0 ? 0 : (t->curTempNum > kMaxImpressions ? kMaxImpressions : t->curTempNum);
}

// The other impressions whose relation with the anchor is valid: the pair records.
template <typename Visit>
void ForEachAnchorPair(const FingerTemplate* t, Visit visit) {
    // No pair is visited unless the template has stitched impressions.
    if (t->stitchCount <= 0) return;
    const int32_t a = t->stitchAnchor;
    for (int32_t j = 0; j < Impressions(t); ++j) {
        if (j == a) continue;
        // The index handed to visit is the entry's position in t->pairs, which lets the decoder
        // put the entry back in the same place.
        const PairEntry* e = PairOf(t, j, a);
        if (e != nullptr && e->valid >= 0) visit(static_cast<int32_t>(e - t->pairs), *e);
    }
}

// ---- Writing ----

struct Writer {
    // The next byte to write; the caller must provide room for everything written.
    uint8_t* p;
    void Byte(uint8_t b) { *p++ = b; }
    void Word(uint32_t v) {
        le::Put32(p, v);
        p += 4;
    }
    void Value(uint8_t tag, int32_t v) {
        Byte(tag);
        Word(static_cast<uint32_t>(v));
    }
    void Blob(uint8_t tag, const uint8_t* data, int32_t length) {
        Byte(tag);
        Word(static_cast<uint32_t>(length));
        if (length > 0) std::memcpy(p, data, static_cast<size_t>(length));
        p += length;
    }
    // Writes the tag and reserves the length word. The returned position must be handed to Close
    // once the record's items are written.
    uint8_t* Open(uint8_t tag) {
        Byte(tag);
        uint8_t* length = p;
        p += 4;
        return length;
    }
    // Back-fills the reserved word with the number of bytes written since it, which is the length
    // of the record body.
    void Close(uint8_t* length) {
        const uint32_t n = static_cast<uint32_t>(p - (length + 4));
        Writer at{length};
        at.Word(n);
    }
};

// A null matrix writes nothing, matching the zero that MatrixRecordSize counts for it.
void WriteMatrix(Writer& w, uint8_t tag, const CoreMat* m) {
    if (m == nullptr) return;
    uint8_t* record = w.Open(tag);
    w.Value(kTagCols2, m->cols);
    w.Value(kTagRows2, m->rows);
    w.Value(kTagStep, m->step);
    w.Value(kTagElemCode, m->elemCode);
    w.Blob(kTagData, m->data, m->size);
    w.Close(record);
}

void WriteFeature(Writer& w, const FingerTemplate* t, const FingerFeature* f) {
    uint8_t* record = w.Open(kTagFeature);
    WriteMatrix(w, kTagBits1, f->bitImage1);
    WriteMatrix(w, kTagBits2, f->bitImage2);
    // The blob carries only the bytes BlockMaskBytes gives for this size. On reading, any mask
    // bytes past them stay 0xFF.
    w.Blob(kTagBlockMask, f->mask, BlockMaskBytes(f->width, f->height));
    w.Value(kTagPointCount, f->pointCount);
    const int32_t descriptor = DescriptorBytes(t->chipType);
    w.Byte(kTagPoints);
    // The points blob head is written by hand. Its length, pointCount × PointBytes, is checked
    // exactly by the decoder.
    w.Word(static_cast<uint32_t>(f->pointCount * PointBytes(t->chipType)));
    for (int32_t i = 0; i < f->pointCount; ++i) {
        const FeaturePoint& p = f->points[i];
        // The coordinates are multiples of 16 and the directions of 256.
        const uint32_t direction = p.direction >= 0 ? static_cast<uint32_t>(p.direction) >> 8
                                                    : 0x80u + (static_cast<uint32_t>(-int32_t{p.direction}) >> 8);
        // The word holds coordA in bits 16-31, coordB in bits 4-19 and the direction byte in bits
        // 0-7. Both coordinates have their low four bits clear, so coordA occupies bits 20-31 and
        // coordB bits 8-19 without overlap. A negative direction sets 0x80 plus its magnitude over
        // 256: -512 gives 0x82.
        w.Word((uint32_t{p.coordB} << 4) | (uint32_t{p.coordA} << 16) | direction);
        // Only DescriptorBytes of each descriptor are stored.
        std::memcpy(w.p, p.descriptor, static_cast<size_t>(descriptor));
        w.p += descriptor;
    }
    const int32_t words[10] = {f->stitched, f->pairBase,  f->typeZeroCount, f->quality,   f->coverage,
                               f->featWord6, f->maskArea, f->slotIndex,     f->featWord9, f->hitCount};
    // Tags 0xB5 to 0xBE follow the order of words, and FeatureItems reads them back by the same
    // offsets.
    for (int32_t i = 0; i < 10; ++i) w.Value(static_cast<uint8_t>(kTagStitchedWord + i), words[i]);
    w.Value(kTagGsc, f->gscValue);
    w.Close(record);
}

// ---- Reading ----

uint32_t Le32(const uint8_t* p) { return le::Get32(p); }

// One item at a reading position inside [.., end).
struct Item {
    uint8_t tag;
    int32_t value;         // of a value item
    const uint8_t* body;   // of a blob or record
    int32_t length;
};

class Reader {
public:
    // Reads from p up to, but not including, end; every read first checks how many bytes are left.
    Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
    bool AtEnd() const { return p_ >= end_; }
    // Callers check AtEnd first. The byte is only peeked here; the item itself is read by Value or
    // Span.
    uint8_t PeekTag() const { return *p_; }
    void SkipByte() { ++p_; }
    // A value item: tag and 4 bytes, all inside.
    bool Value(Item* item) {
        if (end_ - p_ < kValueItem) return false;
        item->tag = p_[0];
        item->value = static_cast<int32_t>(Le32(p_ + 1));
        p_ += kValueItem;
        return true;
    }
    // A blob or record: tag, length L, L bytes, all inside.
    bool Span(Item* item) {
        if (end_ - p_ < kItemHead) return false;
        const uint32_t length = Le32(p_ + 1);
        // The comparison is done in 64 bits, so a huge length such as 0xFFFFFFFF fails instead of
        // wrapping. On failure the reading position is left unchanged.
        if (length > static_cast<uint64_t>(end_ - p_ - kItemHead)) return false;
        item->tag = p_[0];
        item->body = p_ + kItemHead;
        item->length = static_cast<int32_t>(length);
        p_ += kItemHead + length;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// What a walker's handler gives for a tag it does not know: passed by one byte.
constexpr int32_t kPassTag = 1;

// Walks the items of [p, end): `handle(tag, reader)` reads an item of a tag it
// knows and gives 0 or an error, or kPassTag.
template <typename Handle>
int32_t WalkItems(const uint8_t* p, const uint8_t* end, Handle handle) {
    Reader r(p, end);
    while (!r.AtEnd()) {
        // Each call must consume an item from r and give kOk, give an error, or give kPassTag. A
        // handler that gave kOk without reading would repeat on the same tag.
        const int32_t result = handle(r.PeekTag(), r);
        if (result == kPassTag) {
            // The loop then tries an item at the following byte.
            r.SkipByte();
        } else if (result != kOk) {
            return result;
        }
    }
    return kOk;
}

// Reads a value item into *word.
int32_t ReadValue(Reader& r, int32_t* word) {
    Item item;
    // A value item cut off by the end is a format error, and *word is left untouched.
    if (!r.Value(&item)) return kFormatError;
    *word = item.value;
    return kOk;
}

// The header words that shape the impressions: once one is taken they may not change.
struct Shape {
    // Eight int32 fields with no padding between them, so SameShape can compare two shapes
    // bytewise.
    int32_t chipType, rows, cols, familyA, familyB, maxPoints, maxPointsAlloc, maxTempNum;
};
Shape ShapeOf(const FingerTemplate* t) {
    return {t->chipType,    t->sensorRows, t->sensorCols,     t->familyFlagA,
            t->familyFlagB, t->maxPoints,  t->maxPointsAlloc, t->maxTempNum};
}
bool SameShape(const Shape& x, const Shape& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Guards the values later used to size allocations and bound counts: maxPointsAlloc sizes each
// points array, and maxTempNum limits how many impressions are taken.
bool HeaderValid(const FingerTemplate* t) {
    return t->chipType >= 0 && t->chipType <= kMaxChipType && ImageSizeOk(t->sensorCols, t->sensorRows) &&
           t->maxTempNum >= 0 && t->maxTempNum <= kMaxImpressions && t->maxPoints >= 0 &&
           t->maxPoints <= t->maxPointsAlloc && t->maxPointsAlloc <= kMaxPointsAllowed;
}

// The pairBase each impression slot must carry: slot 0 gives 0, slot 1 gives 1, slot 3 gives 1 + 3
// = 4, and slot 4 gives 7.
int32_t CanonicalPairBase(int32_t slot) { return slot == 0 ? 0 : 1 + slot * (slot - 1) / 2; }

class Decoder {
public:
    explicit Decoder(FingerTemplate* t) : t_(t) {}

    // Header words may arrive in any order and repeat, but once a feature record is taken they
    // must keep the values it was built with. HeaderValid is checked again at the end, which also
    // covers streams that held no feature.
    int32_t Payload(const uint8_t* p, const uint8_t* end) {
        const int32_t result = WalkItems(p, end, [&](uint8_t tag, Reader& r) {
            Item item;
            if (int32_t* word = HeaderWord(tag)) {
                if (ReadValue(r, word) != kOk) return kFormatError;
                return taken_ && !SameShape(shape_, ShapeOf(t_)) ? kFormatError : kOk;
            }
            // The impressions are counted as their records are read: the
            // stream's count (0x91) is read and left behind in both versions.
            if (tag == kTagFormat || tag == kTagCurTempNum) return r.Value(&item) ? kOk : kFormatError;
            // Any other payload-level tag is passed by one byte.
            if (tag != kTagFeature && tag != kTagPair && tag != kTagStitch && tag != kTagTrailer) return kPassTag;
            if (!r.Span(&item)) return kFormatError;
            if (tag == kTagFeature) return Feature(item);
            if (tag == kTagPair) return Pair(item);
            if (tag == kTagStitch) return Stitch(item);
            return Trailer(item);
        });
        if (result != kOk) return result;
        return HeaderValid(t_) ? kOk : kFormatError;
    }

    // References to impressions the stream does not hold, as removing them leaves them.
    void Repair() {
        // n is the number of impressions actually taken. The search order keeps its in-range slots
        // in their order and pads the rest with -1, so with n = 2, {1, 3, 0, -1, …} becomes {1, 0,
        // -1, …}.
        const int32_t n = t_->curTempNum;
        int32_t out = 0;
        for (int32_t i = 0; i < kMaxImpressions; ++i) {
            const int32_t slot = t_->searchOrder[i];
            if (slot >= 0 && slot < n) t_->searchOrder[out++] = slot;
        }
        while (out < kMaxImpressions) t_->searchOrder[out++] = -1;
        // An anchor outside the taken impressions drops the stitch and clears the stitched flag of
        // every impression.
        if (t_->stitchCount > 0 && (t_->stitchAnchor < 0 || t_->stitchAnchor >= n)) {
            t_->stitchCount = 0;
            for (int32_t i = 0; i < n; ++i) t_->pFeature[i]->stitched = 0;
        }
        // pairCount is forced to the base that slot n would get (n = 3 gives 4), whatever the
        // stream said. Entries from there on are reset to kEmptyPair.
        t_->pairCount = n == 0 ? 0 : CanonicalPairBase(n);
        for (int32_t e = t_->pairCount; e < kPairEntries; ++e) t_->pairs[e] = kEmptyPair;
    }

private:
    // Header words are stored straight into the template. pairCount is read here, but Repair later
    // overwrites it.
    int32_t* HeaderWord(uint8_t tag) {
        switch (tag) {
            case kTagChipType: return &t_->chipType;
            case kTagRows: return &t_->sensorRows;
            case kTagCols: return &t_->sensorCols;
            case kTagMaxTempNum: return &t_->maxTempNum;
            case kTagPairCount: return &t_->pairCount;
            case kTagMaxPoints: return &t_->maxPoints;
            case kTagMaxPointsAlloc: return &t_->maxPointsAlloc;
            case kTagFamilyA: return &t_->familyFlagA;
            case kTagFamilyB: return &t_->familyFlagB;
            default: return nullptr;
        }
    }

    int32_t Feature(const Item& record) {
        // The record's bytes were already consumed by Span, so the walk carries on after it.
        if (t_->curTempNum >= t_->maxTempNum || t_->curTempNum >= kMaxImpressions) return kOk;  // skipped whole
        // The header read so far must be valid before it sizes the first feature; at that point
        // the shape becomes fixed.
        if (!HeaderValid(t_)) return kFormatError;
        if (!taken_) {
            taken_ = true;
            shape_ = ShapeOf(t_);
        }
        auto* f = static_cast<FingerFeature*>(FPM_MALLOC(sizeof(FingerFeature), 0));
        if (f == nullptr) return kDecodeNoMemory;
        f->width = t_->sensorCols;
        f->height = t_->sensorRows;
        // The mask starts with every bit set, and a shorter mask blob overwrites only its first
        // bytes.
        for (uint8_t& b : f->mask) b = 0xFF;
        // At least one point's room is allocated, even when maxPointsAlloc is 0.
        const int32_t room = t_->maxPointsAlloc > 0 ? t_->maxPointsAlloc : 1;
        f->points = static_cast<FeaturePoint*>(FPM_MALLOC(static_cast<uint32_t>(room) * sizeof(FeaturePoint), 0));
        if (f->points == nullptr) {
            FreeFeature(f);
            return kDecodeNoMemory;
        }
        const int32_t result = FeatureItems(record, f);
        const int32_t slot = t_->curTempNum;
        // The impression's pairBase must match its slot, so the fourth record taken (slot 3) needs
        // 4. On any failure the half-built feature is freed and the slot stays unused.
        if (result != kOk || f->pairBase != CanonicalPairBase(slot)) {
            FreeFeature(f);
            return result != kOk ? result : kFormatError;
        }
        t_->pFeature[slot] = f;
        t_->curTempNum = slot + 1;
        return kOk;
    }

    int32_t FeatureItems(const Item& record, FingerFeature* f) {
        int32_t blobPoints = -1;
        int32_t* words[10] = {&f->stitched, &f->pairBase,  &f->typeZeroCount, &f->quality,   &f->coverage,
                              &f->featWord6, &f->maskArea, &f->slotIndex,     &f->featWord9, &f->hitCount};
        const int32_t result = WalkItems(record.body, record.body + record.length, [&](uint8_t tag, Reader& r) {
            if (tag >= kTagStitchedWord && tag <= kTagStitchedWord + 9) return ReadValue(r, words[tag - kTagStitchedWord]);
            if (tag == kTagGsc) return ReadValue(r, &f->gscValue);
            if (tag == kTagPointCount) {
                if (ReadValue(r, &f->pointCount) != kOk) return kFormatError;
                // pointCount is capped by maxPointsAlloc, the room allocated for points, so Points
                // never writes past it.
                return f->pointCount < 0 || f->pointCount > t_->maxPointsAlloc ? kFormatError : kOk;
            }
            if (tag != kTagBits1 && tag != kTagBits2 && tag != kTagBlockMask && tag != kTagPoints && tag != kTagSkipped) {
                return kPassTag;
            }
            Item item;
            if (!r.Span(&item)) return kFormatError;
            if (tag == kTagBits1 || tag == kTagBits2) return Matrix(item, tag == kTagBits1 ? &f->bitImage1 : &f->bitImage2);
            if (tag == kTagBlockMask) {
                // A mask longer than the array is refused; a shorter one leaves 0xFF in the
                // remaining bytes.
                if (item.length > kBlockMaskBytes) return kFormatError;
                uint8_t mask[kBlockMaskBytes];
                std::memset(mask, 0xFF, sizeof mask);
                if (item.length > 0) std::memcpy(mask, item.body, static_cast<size_t>(item.length));
                std::memcpy(f->mask, mask, sizeof mask);
            } else if (tag == kTagPoints) {
                // The blob must hold exactly the point count read so far, so the count item has to
                // come before the points, as WriteFeature writes it.
                if (int64_t{f->pointCount} * PointBytes(t_->chipType) != item.length) return kFormatError;
                Points(item.body, f->pointCount, f->points);
                blobPoints = f->pointCount;
            }
            return kOk;
        });
        // With no points blob, blobPoints stays -1 and the count must be 0. A count item after the
        // blob that changes the count also fails here.
        if (result != kOk) return result;
        // Every point counted is one read.
        return f->pointCount == (blobPoints < 0 ? 0 : blobPoints) ? kOk : kFormatError;
    }

    // Reverses WriteFeature's packing. The 0xFFF0 masks keep the upper 12 bits of each coordinate.
    // Direction byte 0x82 gives -(2 << 8) = -512, and 0x03 gives 768.
    void Points(const uint8_t* p, int32_t count, FeaturePoint* points) const {
        const int32_t descriptor = DescriptorBytes(t_->chipType);
        for (int32_t i = 0; i < count; ++i, p += 4 + descriptor) {
            const uint32_t word = Le32(p);
            FeaturePoint& q = points[i];
            q = FeaturePoint{};
            q.coordA = static_cast<uint16_t>((word >> 16) & 0xFFF0u);
            q.coordB = static_cast<uint16_t>((word >> 4) & 0xFFF0u);
            const uint32_t b = word & 0xFFu;
            q.direction = static_cast<int16_t>(b < 0x80u ? static_cast<int32_t>(b << 8) : -static_cast<int32_t>((b - 0x80u) << 8));
            // Only the stored descriptor bytes are copied; the rest of q.descriptor keeps its
            // value from FeaturePoint{}.
            std::memcpy(q.descriptor, p + 4, static_cast<size_t>(descriptor));
        }
    }

    // A bit matrix of the impression's size (halved with familyFlagA).
    int32_t Matrix(const Item& record, CoreMat** holder) {
        int32_t cols = 0, rows = 0, step = 0, elemCode = 0;
        int32_t* fields[4] = {&cols, &rows, &step, &elemCode};
        const uint8_t* data = nullptr;
        int32_t dataLength = -1;
        const int32_t result = WalkItems(record.body, record.body + record.length, [&](uint8_t tag, Reader& r) {
            // Tags 0xC1-0xC4 map by offset to cols, rows, step and elemCode.
            if (tag >= kTagCols2 && tag <= kTagElemCode) return ReadValue(r, fields[tag - kTagCols2]);
            if (tag != kTagData) return kPassTag;
            Item item;
            if (!r.Span(&item)) return kFormatError;
            data = item.body;
            dataLength = item.length;
            return kOk;
        });
        if (result != kOk) return result;
        // With familyFlagA set, the matrix must be half the sensor size on each axis: 160 × 160
        // gives 80 × 80 and (6400 + 7) / 8 = 800 data bytes. A size mismatch, a missing data blob
        // (length -1), a step other than -1, or another element code is a format error.
        const bool half = t_->familyFlagA != 0;
        const int32_t wantCols = half ? t_->sensorCols / 2 : t_->sensorCols;
        const int32_t wantRows = half ? t_->sensorRows / 2 : t_->sensorRows;
        if (cols != wantCols || rows != wantRows || step != -1 || elemCode != kBitElements ||
            dataLength != (cols * rows + 7) / 8) {
            return kFormatError;
        }
        CoreMat* m = MatCreatNew(cols, rows, kBitElements);
        if (m == nullptr) return kDecodeNoMemory;
        if (dataLength > 0) std::memcpy(m->data, data, static_cast<size_t>(dataLength));
        // A repeated matrix tag replaces the earlier matrix, which is released only after the new
        // one has been built.
        MatRelease(*holder);
        *holder = m;
        return kOk;
    }

    int32_t Pair(const Item& record) {
        // A record without an index item lands in entry 0, and absent fields keep kEmptyPair's
        // values.
        int32_t index = 0;
        PairEntry e = kEmptyPair;
        int32_t* words[6] = {&e.a, &e.b, &e.tx, &e.c, &e.d, &e.ty};
        const int32_t result = WalkItems(record.body, record.body + record.length, [&](uint8_t tag, Reader& r) {
            if (tag == kTagPairIndex) return ReadValue(r, &index);
            if (tag == kTagPairValid) return ReadValue(r, &e.valid);
            if (tag >= kTagPairA && tag < kTagPairA + 6) return ReadValue(r, words[tag - kTagPairA]);
            return kPassTag;
        });
        if (result != kOk) return result;
        // The index comes from the stream, so it is bounded by kPairEntries before the store.
        if (index < 0 || index >= kPairEntries) return kFormatError;
        t_->pairs[index] = e;
        return kOk;
    }

    int32_t Stitch(const Item& record) {
        return WalkItems(record.body, record.body + record.length, [&](uint8_t tag, Reader& r) {
            if (tag == kTagAnchor) return ReadValue(r, &t_->stitchAnchor);
            if (tag == kTagStitchWord1) return ReadValue(r, &t_->stitchWord1);
            if (tag == kTagStitchWord2) return ReadValue(r, &t_->stitchWord2);
            if (tag == kTagStitchCount) return ReadValue(r, &t_->stitchCount);
            Item item;
            // A skipped blob in the stitch record is consumed and ignored.
            if (tag == kTagStitchSkipped) return r.Span(&item) ? kOk : kFormatError;
            return kPassTag;
        });
    }

    int32_t Trailer(const Item& record) {
        // words[0] is the order word; tags 0xA5-0xA8 fill words[1] to words[4], the four tail
        // words.
        int32_t* words[5] = {&t_->orderWord, &t_->tailWord0, &t_->tailWord1, &t_->tailWord2, &t_->tailWord3};
        return WalkItems(record.body, record.body + record.length, [&](uint8_t tag, Reader& r) {
            if (tag == kTagOrderWord) return ReadValue(r, words[0]);
            if (tag >= kTagTail0 && tag < kTagTail0 + 4) return ReadValue(r, words[tag - kTagTail0 + 1]);
            if (tag != kTagSearchOrder && tag != kTagVersion && tag != kTagText) return kPassTag;
            Item item;
            if (!r.Span(&item)) return kFormatError;
            if (tag == kTagSearchOrder) return SearchOrder(item);
            char* field = tag == kTagVersion ? t_->versionText : t_->text;
            // A version or text shorter than its field overwrites only its first bytes; the rest
            // keeps what the template already held.
            if (item.length > (tag == kTagVersion ? kVersionBytes : kTextBytes)) return kFormatError;
            if (item.length > 0) std::memcpy(field, item.body, static_cast<size_t>(item.length));
            return kOk;
        });
    }

    // The blob's bytes over the little-endian bytes of the search order.
    int32_t SearchOrder(const Item& blob) {
        // A blob shorter than the whole order replaces only the leading entries: 8 bytes set
        // entries 0 and 1 and leave the rest as they were.
        if (blob.length > kMaxImpressions * 4) return kFormatError;
        uint8_t bytes[kMaxImpressions * 4];
        for (int32_t i = 0; i < kMaxImpressions; ++i) {
            for (int32_t k = 0; k < 4; ++k) {
                bytes[4 * i + k] = static_cast<uint8_t>(static_cast<uint32_t>(t_->searchOrder[i]) >> (8 * k));
            }
        }
        if (blob.length > 0) std::memcpy(bytes, blob.body, static_cast<size_t>(blob.length));
        for (int32_t i = 0; i < kMaxImpressions; ++i) t_->searchOrder[i] = static_cast<int32_t>(Le32(bytes + 4 * i));
        return kOk;
    }

    FingerTemplate* t_;
    bool taken_ = false;  // a feature record was taken
    Shape shape_{};
};

}  // namespace

// The header's check word covers only the payload, not the header itself.
uint32_t PayloadCrc(const uint8_t* data, int32_t length) { return crc32_jamcrc(data, length) ^ 0xFFFFFFFFu; }

int32_t PackedSize(const FingerTemplate* t) {
    if (t == nullptr) return 0;
    // The header, the eleven header items, the stitch record and the trailer are fixed in size.
    // Each present impression and each pair record are added to them. The total must agree byte
    // for byte with EncodeFingerTemplate, since templatePack's caller sizes dst with it.
    int32_t size = kHeaderBytes + kHeaderItems * kValueItem + kStitchRecord + kTrailerRecord;
    for (int32_t i = 0; i < Impressions(t); ++i) {
        if (t->pFeature[i] != nullptr) size += FeatureRecordSize(t, t->pFeature[i]);
    }
    return size + PairRecordsSize(t);
}

// 45 bytes for each pair ForEachAnchorPair visits, or zero when nothing is stitched.
int32_t PairRecordsSize(const FingerTemplate* t) {
    if (t == nullptr) return 0;
    int32_t size = 0;
    ForEachAnchorPair(t, [&](int32_t, const PairEntry&) { size += kPairRecord; });
    return size;
}

// The payload is written first, after the header space, and then the check word and length are
// filled in. *length receives the payload length without the header, and *end the position just
// past it; either may be null.
int32_t EncodeFingerTemplate(uint8_t** end, uint8_t* dst, int32_t* length, const FingerTemplate* t) {
    if (dst == nullptr || t == nullptr) return kErrNull;
    Writer w{dst + kHeaderBytes};
    w.Value(kTagFormat, kFormatNumber);
    w.Value(kTagChipType, t->chipType);
    w.Value(kTagRows, t->sensorRows);
    w.Value(kTagCols, t->sensorCols);
    w.Value(kTagCurTempNum, t->curTempNum);
    w.Value(kTagMaxTempNum, t->maxTempNum);
    w.Value(kTagPairCount, t->pairCount);
    w.Value(kTagMaxPoints, t->maxPoints);
    w.Value(kTagMaxPointsAlloc, t->maxPointsAlloc);
    w.Value(kTagFamilyA, t->familyFlagA);
    w.Value(kTagFamilyB, t->familyFlagB);
    for (int32_t i = 0; i < Impressions(t); ++i) {
        if (t->pFeature[i] != nullptr) WriteFeature(w, t, t->pFeature[i]);
    }
    ForEachAnchorPair(t, [&](int32_t index, const PairEntry& e) {
        uint8_t* record = w.Open(kTagPair);
        w.Value(kTagPairIndex, index);
        w.Value(kTagPairValid, e.valid);
        const int32_t words[6] = {e.a, e.b, e.tx, e.c, e.d, e.ty};
        for (int32_t k = 0; k < 6; ++k) w.Value(static_cast<uint8_t>(kTagPairA + k), words[k]);
        w.Close(record);
    });
    uint8_t* stitch = w.Open(kTagStitch);
    w.Value(kTagAnchor, t->stitchAnchor);
    w.Value(kTagStitchWord1, t->stitchWord1);
    w.Value(kTagStitchWord2, t->stitchWord2);
    w.Value(kTagStitchCount, t->stitchCount);
    w.Close(stitch);
    uint8_t* trailer = w.Open(kTagTrailer);
    uint8_t order[kMaxImpressions * 4];
    Writer o{order};
    // Each search-order slot is written as a little-endian word, so -1 becomes 0xFFFFFFFF.
    for (int32_t slot : t->searchOrder) o.Word(static_cast<uint32_t>(slot));
    w.Blob(kTagSearchOrder, order, sizeof order);
    w.Value(kTagOrderWord, t->orderWord);
    // Both text fields are written at full size, whatever their content.
    w.Blob(kTagVersion, reinterpret_cast<const uint8_t*>(t->versionText), kVersionBytes);
    w.Blob(kTagText, reinterpret_cast<const uint8_t*>(t->text), kTextBytes);
    const int32_t tail[4] = {t->tailWord0, t->tailWord1, t->tailWord2, t->tailWord3};
    for (int32_t k = 0; k < 4; ++k) w.Value(static_cast<uint8_t>(kTagTail0 + k), tail[k]);
    w.Close(trailer);

    const int32_t payload = static_cast<int32_t>(w.p - (dst + kHeaderBytes));
    Writer head{dst};
    head.Byte(kTagCrc);
    head.Word(PayloadCrc(dst + kHeaderBytes, payload));
    head.Byte(kTagLength);
    head.Word(static_cast<uint32_t>(payload));
    if (length != nullptr) *length = payload;
    if (end != nullptr) *end = w.p;
    return kOk;
}

int32_t DecodeFingerTemplate(const uint8_t** cursor, int32_t* remaining, FingerTemplate** out) {
    // On every failure, *cursor, *remaining and *out are left as they were.
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || out == nullptr) return kFormatError;
    const uint8_t* p = *cursor;
    const int32_t available = *remaining;
    // The header is the CRC tag at byte 0 with its word at byte 1, then the length tag at byte 5
    // with its word at byte 6.
    if (available < kHeaderBytes || p[0] != kTagCrc || p[5] != kTagLength) return kFormatError;
    const uint32_t n = Le32(p + 6);
    // The stated payload must fit within what follows the header. The comparison is unsigned, so a
    // length above INT32_MAX fails here.
    if (n > static_cast<uint32_t>(available - kHeaderBytes)) return kFormatError;
    const int32_t payload = static_cast<int32_t>(n);
    // The check word is verified before anything is allocated.
    if (PayloadCrc(p + kHeaderBytes, payload) != Le32(p + 1)) return kFormatError;

    auto* t = static_cast<FingerTemplate*>(FPM_MALLOC(sizeof(FingerTemplate), 0));
    if (t == nullptr) return kDecodeNoMemory;
    // All pair entries start empty, so any entry that no pair record names stays kEmptyPair.
    for (PairEntry& e : t->pairs) e = kEmptyPair;
    Decoder decoder(t);
    int32_t result = decoder.Payload(p + kHeaderBytes, p + kHeaderBytes + payload);
    if (result == kOk) {
        decoder.Repair();
        // The region and stitch state are not in the stream; they are rebuilt from the decoded
        // sizes and impressions. A failure here is reported as kDecodeNoMemory.
        if (RegionInit(&t->region, t->sensorRows, t->sensorCols) != kOk || updateStitch(t) != kOk) {
            result = kDecodeNoMemory;
        }
    }
    if (result != kOk) {
        // On any failure the partly built template is freed and nothing is returned.
        FreeTemplate(t);
        return result;
    }
    *out = t;
    *cursor = p + kHeaderBytes + payload;
    *remaining = available - kHeaderBytes - payload;
    // On success, *cursor and *remaining step past this template, so any bytes after it can be
    // read next.
    return kOk;
}

}  // namespace fpm
