// What the bridge makes of bytes the fingerprint client hands it: words read
// from the bytes present only, and text made fit for the Java VM.
#ifndef FINGERPRINT_JNI_PAYLOAD_H
#define FINGERPRINT_JNI_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fpjni {

// The little-endian 32-bit word at byte `offset` of the `size` bytes at
// `bytes`; bytes beyond `size` count 0 (and are not read).
int32_t WordAt(const void* bytes, size_t size, size_t offset);

// True when the zero-terminated `text` is modified UTF-8, the encoding the
// VM's NewStringUTF takes: one- to three-byte sequences, no overlong forms but
// C0 80 for U+0000, surrogates encoded one by one.
bool IsModifiedUtf8(const char* text);

// `text` with each maximal part of an ill-formed sequence replaced by U+FFFD
// (EF BF BD); well-formed sequences are kept as they are.
std::string ToModifiedUtf8(const char* text);

}  // namespace fpjni

#endif
