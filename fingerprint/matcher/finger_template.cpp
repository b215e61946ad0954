/*
 * Builds and releases the template and feature records. newTemp decodes the chip word into a
 * sensor size and a per-chip-type row that sets the point caps, family flags and impression cap.
 * It starts the template empty, with its coverage region allocated. For chip types 0 and 63 the
 * template stores an adjusted width, which SensorImageWidth maps back so that ImageOfSensor
 * compares incoming images with the raw sensor width.
 */
#include "finger_template.h"

#include <initializer_list>

#include "core_mat.h"
#include "cpl.h"
#include "library_state.h"
#include "params.h"
#include "region.h"
#include "variant.h"

namespace fpm {

int32_t newTemp(FingerTemplate** cell, int32_t count, uint32_t chipWord, int32_t reserved) {
    static_cast<void>(reserved);
    // *cell is cleared before anything can fail, so every later error leaves it null.
    if (cell == nullptr) return kErrNull;
    *cell = nullptr;
    auto* t = static_cast<FingerTemplate*>(FPM_MALLOC(sizeof(FingerTemplate), 0));
    if (t == nullptr) return kErrNoMemory;

    const ChipInfo chip = DecodeChipInfo(chipWord);
    const ChipTypeRow row = ChipTypeInfo(chip.chipType);
    t->chipType = chip.chipType;
    t->sensorCols = chip.cols;
    // These sensors' images are brought to a width of their own (feature extraction).
    if (chip.chipType == 0 && chip.cols == 108) t->sensorCols = 104;
    if (chip.chipType == 63 && chip.cols == 118) t->sensorCols = 120;
    t->sensorRows = chip.rows;
    t->familyFlagA = row.family;
    t->familyFlagB = row.family;
    t->maxPoints = row.points;
    t->maxPointsAlloc = row.points;
    t->curTempNum = 0;
    // A negative count would make a template that no packed form carries.
    t->maxTempNum = count < 0 ? 0 : (count < row.cap ? count : row.cap);
    t->pairCount = 0;
    for (PairEntry& pair : t->pairs) pair = kEmptyPair;
    t->stitchWord0 = t->stitchAnchor = t->stitchWord1 = t->stitchWord2 = t->stitchCount = 0;
    t->region = CoverageRegion{0, 0, nullptr, nullptr};
    // A failed region leaves the template freed and *cell still null.
    if (RegionInit(&t->region, t->sensorRows, t->sensorCols) != kOk) {
        cpl_free(t);
        return kErrNoMemory;
    }
    // -1 is the unused entry: 0 would name slot 0 of an empty template.
    for (int32_t& slot : t->searchOrder) slot = -1;
    t->orderWord = -1;
    cpl_strncpy(t->versionText, ThisVariant().versionText, kVersionBytes - 1);
    t->text[0] = '\0';
    t->tailWord0 = t->tailWord1 = t->tailWord2 = t->tailWord3 = t->tailWord4 = 0;
    *cell = t;
    return kOk;
}

int32_t SensorImageWidth(const FingerTemplate* t) {
    if (t->chipType == 0 && t->sensorCols == 104) return 108;
    if (t->chipType == 63 && t->sensorCols == 120) return 118;
    return t->sensorCols;
}

bool ImageOfSensor(const SensorImage* image, const FingerTemplate* t) {
    const int32_t width = image->width;
    const int32_t height = image->height;
    // width * height is formed only after ImageSizeOk passes, because && short-circuits.
    return ImageSizeOk(width, height) && static_cast<uint32_t>(width * height) <= image->capacity &&
           width == SensorImageWidth(t) && height == t->sensorRows;
}

void FreeFeature(FingerFeature* feature) {
    if (feature == nullptr) return;
    for (CoreMat** m : {&feature->bitImage1, &feature->bitImage2, &feature->maskImage, &feature->pixelMask}) {
        MatRelease(*m);
    }
    if (feature->points != nullptr) cpl_free(feature->points);
    cpl_free(feature);
}


void FreeTemplate(FingerTemplate* tmpl) {
    if (tmpl == nullptr) return;
    // A study must not reach a released template.
    if (State().heldMatch == tmpl) State().heldMatch = nullptr;
    // Every slot up to kMaxImpressions is visited; FreeFeature skips null slots, and each slot is
    // cleared after release.
    for (int32_t i = 0; i < kMaxImpressions; ++i) {
        FreeFeature(tmpl->pFeature[i]);
        tmpl->pFeature[i] = nullptr;
    }
    RegionRelease(&tmpl->region);
    cpl_free(tmpl);
}

}  // namespace fpm
