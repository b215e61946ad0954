/*
 * Decodes a baseline TIFF with one uncompressed 8-bit grey plane, in either byte order. It reads
 * the header and the first directory, gathers every SHORT or LONG tag into a map, checks size,
 * depth, compression, photometric and strips, and then copies each strip into a Mat. Every offset
 * taken from the file is checked with Has before Reader reads at it. ReadTiff8 loads the whole
 * file and hands the bytes to DecodeTiff8.
 */
#include "tiff_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace fptest {
namespace {

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, bool little) : b_(bytes), little_(little) {}
    // The length is compared with what is left after the offset instead of adding the two, so a
    // huge offset cannot wrap around.
    bool Has(uint64_t offset, uint64_t length) const { return offset <= b_.size() && length <= b_.size() - offset; }
    uint32_t U16(uint64_t at) const {
        // No bounds check is made here; each caller checks with Has first. Example: little-endian
        // bytes 2A 00 read as 42.
        return little_ ? b_[at] | (b_[at + 1] << 8) : (b_[at] << 8) | b_[at + 1];
    }
    uint32_t U32(uint64_t at) const {
        // Big-endian bytes 00 00 00 08 read as 8; in either order the two halves come from U16.
        return little_ ? U16(at) | (U16(at + 2) << 16) : (U16(at) << 16) | U16(at + 2);
    }

private:
    const std::vector<uint8_t>& b_;
    bool little_;
};

// TIFF field type codes; every other type is skipped when the directory is read.
constexpr uint32_t kShort = 3;
constexpr uint32_t kLong = 4;

}  // namespace

cv::Mat DecodeTiff8(const std::vector<uint8_t>& file, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr) *error = why;
        return cv::Mat();
    };
    // Eight bytes hold the byte-order mark, the number 42 and the offset of the first directory.
    if (file.size() < 8) return fail("shorter than a header");
    const bool little = file[0] == 'I' && file[1] == 'I';
    if (!little && !(file[0] == 'M' && file[1] == 'M')) return fail("no byte-order mark");
    const Reader r(file, little);
    if (r.U16(2) != 42) return fail("not a TIFF");
    const uint64_t ifd = r.U32(4);
    // Only the first directory is read; its next-directory link is ignored.
    if (!r.Has(ifd, 2)) return fail("directory outside the file");
    const uint32_t entries = r.U16(ifd);
    // Each entry is 12 bytes: tag, type, count, then the value or an offset to it. The product is
    // taken in 64 bits so it cannot overflow.
    if (!r.Has(ifd + 2, uint64_t{entries} * 12)) return fail("directory runs past the file");

    // Each tag's values (SHORT or LONG), read from the entry or its offset.
    std::map<uint32_t, std::vector<uint32_t>> tags;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t e = ifd + 2 + uint64_t{i} * 12;
        const uint32_t tag = r.U16(e);
        const uint32_t type = r.U16(e + 2);
        const uint32_t count = r.U32(e + 4);
        if (type != kShort && type != kLong) continue;
        const uint64_t size = type == kShort ? 2 : 4;
        // The cap of 2^20 values bounds how much a single tag can allocate.
        if (count == 0 || count > (1u << 20)) return fail("bad value count");
        uint64_t at = e + 8;
        // Values that fit in 4 bytes, such as two SHORTs, sit inside the entry itself; larger ones
        // are read at the offset the entry holds.
        if (size * count > 4) {
            at = r.U32(e + 8);
            if (!r.Has(at, size * count)) return fail("values outside the file");
        }
        // A repeated tag appends its values, and one() reads only the first value.
        std::vector<uint32_t>& values = tags[tag];
        for (uint32_t k = 0; k < count; ++k) values.push_back(type == kShort ? r.U16(at + 2 * k) : r.U32(at + 4 * k));
    }
    auto one = [&](uint32_t tag, uint32_t fallback) {
        const auto it = tags.find(tag);
        return it == tags.end() ? fallback : it->second[0];
    };
    // These are the standard TIFF tag numbers: 256 and 257 for width and height, 258 for bits per
    // sample, 277 for samples per pixel, 259 for compression, 262 for photometric, 278 for rows
    // per strip, 273 for strip offsets and 279 for strip byte counts.
    const uint32_t width = one(256, 0);
    const uint32_t height = one(257, 0);
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return fail("bad size");
    if (one(258, 1) != 8 || one(277, 1) != 1) return fail("not 8-bit grey");
    if (one(259, 1) != 1) return fail("compressed");
    const uint32_t photometric = one(262, 1);
    if (photometric > 1) return fail("not a grey image");
    // With no rows-per-strip tag the whole image is one strip.
    const uint32_t rowsPerStrip = std::min(one(278, height), height);
    const auto offsets = tags.find(273);
    const auto counts = tags.find(279);
    if (offsets == tags.end() || counts == tags.end() || rowsPerStrip == 0) return fail("no strips");
    // This is a ceiling division: 300 rows at 8 rows per strip give 38 strips, and the last one
    // holds 4 rows.
    const uint64_t strips = (uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip;
    if (offsets->second.size() != strips || counts->second.size() != strips) return fail("strip count");

    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
    for (uint64_t s = 0; s < strips; ++s) {
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, height - s * rowsPerStrip);
        const uint64_t bytes = rows * width;
        // A strip may declare more bytes than it needs; the extra bytes are ignored. The new Mat
        // is continuous, so each strip's rows land one after another.
        if (counts->second[s] < bytes || !r.Has(offsets->second[s], bytes)) return fail("strip outside the file");
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offsets->second[s]), bytes,
                    image.ptr<uint8_t>(static_cast<int>(s * rowsPerStrip)));
    }
    // WhiteIsZero images are inverted so that every image returned has black as zero.
    if (photometric == 0) image = 255 - image;  // white is zero
    return image;
}

cv::Mat ReadTiff8(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "cannot open " + path;
        return cv::Mat();
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeTiff8(file, error);
}

}  // namespace fptest
