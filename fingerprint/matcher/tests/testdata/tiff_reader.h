// A small reader of uncompressed 8-bit grey TIFF files (the test fingerprints),
// so that tests read them where the build has no image codecs.
#ifndef FP_TESTDATA_TIFF_READER_H
#define FP_TESTDATA_TIFF_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fptest {

// Decodes a whole TIFF file: one 8-bit grey plane in strips, uncompressed,
// either byte order. An empty Mat and the reason in *error otherwise.
cv::Mat DecodeTiff8(const std::vector<uint8_t>& file, std::string* error);
cv::Mat ReadTiff8(const std::string& path, std::string* error);

}  // namespace fptest

#endif
