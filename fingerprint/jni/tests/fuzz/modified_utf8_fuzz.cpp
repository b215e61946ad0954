// The text and the words the bridge takes from the fingerprint client's
// bytes: the text made for the VM is always modified UTF-8, keeps text that
// already was, and changes nothing when made again; the words read only the
// bytes present and match a zero-padded copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text up to the first zero byte, in a buffer of exactly its size.
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';

    const std::string out = fpjni::ToModifiedUtf8(text.get());
    if (!fpjni::IsModifiedUtf8(out.c_str())) std::abort();
    if (out.find('\0') != std::string::npos || out.size() > 3 * length) std::abort();
    if (fpjni::IsModifiedUtf8(text.get()) && out != text.get()) std::abort();
    if (fpjni::ToModifiedUtf8(out.c_str()) != out) std::abort();

    // Words of the whole input, from an exact-size copy.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    for (size_t offset : {size_t{0}, size_t{4}, size > 2 ? size - 2 : size_t{0}}) {
        uint8_t padded[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4 && offset + i < size; ++i) padded[i] = data[offset + i];
        const uint32_t expected = padded[0] | padded[1] << 8 | padded[2] << 16 | static_cast<uint32_t>(padded[3]) << 24;
        if (static_cast<uint32_t>(fpjni::WordAt(bytes.get(), size, offset)) != expected) std::abort();
    }
    return 0;
}
