// The packed template: the byte form of a FingerTemplate that the services
// store. A ten-byte header (tag 0x87, the CRC-32 of the payload, tag 0x86,
// the payload length N) before N bytes of tag-length-value items; every
// number a little-endian 32-bit integer, nothing aligned.
//
//   payload := value items of the header words, then per impression a
//              feature record (0x95: bit images, block mask, points, words),
//              per relation of the anchor a pair record (0x96), the stitch
//              state (0x93) and the trailer (0x94: search order, version,
//              text, tail words)
//
// Only the relations of the anchor impression are kept; the working
// matrices, the pixel masks and the coverage region are made again when the
// template is read. The reader refuses whatever would read or write outside
// a field or an allocation, and repairs references to impressions the stream
// does not hold (a stream cut by its impression limit) as removing those
// impressions would have left them.
#ifndef FPM_TEMPLATE_CODEC_H
#define FPM_TEMPLATE_CODEC_H

#include <cstdint>

#include "records.h"

namespace fpm {

constexpr int32_t kFormatError = static_cast<int32_t>(0xFFFF0006u);
constexpr int32_t kDecodeNoMemory = static_cast<int32_t>(0xFFFF0002u);
constexpr int32_t kHeaderBytes = 10;
// The format number the writer puts first.
constexpr int32_t kFormatNumber = 0x4EEE;

// The packed length of the template; 0 for null.
int32_t PackedSize(const FingerTemplate* t);
// The part of it the anchor's pair records take; 0 for null.
int32_t PairRecordsSize(const FingerTemplate* t);

// Writes the packed form into dst (PackedSize bytes); *length gets the
// payload length and *end, when end is not null, the address past the last
// byte. 0, or 0x80000002 for a null dst or template.
int32_t EncodeFingerTemplate(uint8_t** end, uint8_t* dst, int32_t* length, const FingerTemplate* t);

// Reads one packed template from *cursor (*remaining bytes there): on
// success *out gets a new template, *cursor moves past it and *remaining
// shrinks by its length. 0; kFormatError; kDecodeNoMemory. Nothing is held
// after a failure.
int32_t DecodeFingerTemplate(const uint8_t** cursor, int32_t* remaining, FingerTemplate** out);

// zlib's CRC-32 of the payload.
uint32_t PayloadCrc(const uint8_t* data, int32_t length);

}  // namespace fpm

#endif
