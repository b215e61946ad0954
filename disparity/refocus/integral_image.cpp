#include "integral_image.h"

#include <cstdint>
#include <cstring>

namespace {

template <class T, int32_t K>
void IntegrateRows(const cv::Mat& source, cv::Mat& integral) {
    std::memset(integral.ptr<int32_t>(0), 0, sizeof(int32_t) * static_cast<size_t>(integral.cols) * K);
    for (int32_t y = 0; y < source.rows; ++y) {
        const T* in = source.ptr<T>(y);
        const uint32_t* above = reinterpret_cast<const uint32_t*>(integral.ptr<int32_t>(y));
        uint32_t* out = reinterpret_cast<uint32_t*>(integral.ptr<int32_t>(y + 1));
        uint32_t s[K] = {};
        for (int32_t c = 0; c < K; ++c) out[c] = 0;
        for (int32_t x = 0; x < source.cols; ++x) {
            for (int32_t c = 0; c < K; ++c) {
                s[c] += static_cast<uint32_t>(in[x * K + c]);
                out[(x + 1) * K + c] = s[c] + above[(x + 1) * K + c];
            }
        }
    }
}

template <class T>
void Integrate(const cv::Mat& source, cv::Mat& integral) {
    const int32_t k = source.channels();
    if (source.depth() != cv::DataType<T>::depth || integral.type() != CV_MAKETYPE(CV_32S, k) ||
        integral.rows != source.rows + 1 || integral.cols != source.cols + 1) {
        return;
    }
    switch (k) {
        case 1: IntegrateRows<T, 1>(source, integral); break;
        case 2: IntegrateRows<T, 2>(source, integral); break;
        case 3: IntegrateRows<T, 3>(source, integral); break;
        case 4: IntegrateRows<T, 4>(source, integral); break;
        default: break;
    }
}

}  // namespace

void IntegralImage16(const cv::Mat& source, cv::Mat& integral) { Integrate<int16_t>(source, integral); }

void IntegralImage32(const cv::Mat& source, cv::Mat& integral) { Integrate<int32_t>(source, integral); }

void RunIntegralTask(void* arg) {
    const IntegralTask* task = static_cast<const IntegralTask*>(arg);
    if (task->source->channels() != task->channels) return;
    if (task->depth == CV_16S) IntegralImage16(*task->source, *task->integral);
    if (task->depth == CV_32S) IntegralImage32(*task->source, *task->integral);
}
