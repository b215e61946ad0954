/*
 * Implements the calibration and verification C API over two process-wide maps, sessions and
 * chessboard image sets, keyed by ids from one counter and guarded by one mutex. A calibration
 * runs create set, add pairs, locate memory, camera calibration, optimization, getParams and
 * release, and each step needs the flag the previous one set in the session. Session and
 * verification calls count themselves and may return an armed failure before checking anything.
 * OpenCV work runs unlocked on copies through Guarded; the lock is then retaken and the handle
 * looked up again.
 */
#include "rigcheck.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include <opencv2/core.hpp>

#include "rigcheck_test.h"
#include "stereo_fit.h"

namespace {

using rigcheck::ImagePairs;

// calibrated gates StereoOptimization and optimized gates RGCK_getParams; a camera calibration
// that gets past its checks clears both flags and the stored fit.
struct Session {
    bool calibrated = false;
    bool optimized = false;
    rigcheck::StereoViews views;
    rigcheck::StereoModel model;
};

// Indexed by RgckCall; a zero failure means run normally. RgckResetControls replaces it whole and
// leaves the maps alone.
struct Controls {
    int32_t failure[RGCK_CALL_KINDS] = {};
    int32_t calls[RGCK_CALL_KINDS] = {};
    bool zeroHandle = false;
    RgckVerificationArgs lastVerification{};
};

// One lock guards the sessions, the image sets and the controls. The OpenCV
// work runs outside it on copies.
std::mutex g_lock;
std::map<uint32_t, Session> g_sessions;
std::map<uint32_t, ImagePairs> g_imageSets;
uint32_t g_lastId = 0;
Controls g_controls;

// Ids are never 0, which callers read as "none". Caller holds g_lock.
template <typename Map>
uint32_t NextId(const Map& map) {
    // g_lastId is shared by both maps, so ids rise across them: set 1, session 2, set 3. Zero is
    // skipped on wraparound, as is any id still in use in the given map.
    do {
        ++g_lastId;
    } while (g_lastId == 0 || map.count(g_lastId) != 0);
    return g_lastId;
}

// Counts the call and returns the failure armed for it (0: run normally).
// Caller holds g_lock.
int32_t Enter(RgckCall call) {
    // Counted before the armed failure and before any argument check, so RgckCallCount includes
    // failed and rejected calls.
    ++g_controls.calls[call];
    return g_controls.failure[call];
}

// The luma of a grey, NV12 or NV21 image as a grey picture of its own.
bool LumaOf(const OSIM_OFFSCREEN* image, cv::Mat* luma) {
    // A pitch below the width is refused because the Mat wrapped below uses it as its row step.
    if (image == nullptr || image->plane[0] == nullptr || image->width <= 0 ||
        image->height <= 0 || image->pitch[0] < image->width) {
        return false;
    }
    // Only the first plane is read, so the chroma plane of NV12 and NV21 is ignored; the Mat wraps
    // the caller's pixels without copying, which is why AddImagePair clones.
    switch (image->format) {
        case OSIM_FMT_GRAY8:
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            break;
        default:
            return false;
    }
    *luma = cv::Mat(image->height, image->width, CV_8UC1, image->plane[0],
                    static_cast<size_t>(image->pitch[0]));
    return true;
}

// Runs OpenCV work, turning its exceptions into the library's codes.
template <typename Work>
int32_t Guarded(Work&& work) {
    // cv::Exception derives from std::exception, so OpenCV failures become RGCK_ERR_SOLVE; a
    // thrown type outside std::exception passes through.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return RGCK_ERR_MEMORY;
    } catch (const std::exception&) {
        return RGCK_ERR_SOLVE;
    }
}

}  // namespace

int32_t RGCK_CreateImageSet(uint32_t* setId) {
    if (setId == nullptr) {
        return RGCK_ERR_PARAM;
    }
    return Guarded([&] {
        std::lock_guard<std::mutex> hold(g_lock);
        const uint32_t id = NextId(g_imageSets);
        g_imageSets[id];
        *setId = id;
        return RGCK_OK;
    });
}

int32_t RGCK_AddImagePair(uint32_t setId, const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right) {
    cv::Mat l;
    cv::Mat r;
    if (!LumaOf(left, &l) || !LumaOf(right, &r)) {
        // A null descriptor is a parameter error; a present but unreadable one is a format error.
        return left == nullptr || right == nullptr ? RGCK_ERR_PARAM : RGCK_ERR_FORMAT;
    }
    if (l.size() != r.size()) {
        return RGCK_ERR_FORMAT;
    }
    return Guarded([&] {
        // Cloned before taking the lock, so the set owns its pixels and the caller may release its
        // images.
        std::pair<cv::Mat, cv::Mat> pair(l.clone(), r.clone());
        std::lock_guard<std::mutex> hold(g_lock);
        auto set = g_imageSets.find(setId);
        if (set == g_imageSets.end()) {
            return static_cast<int32_t>(RGCK_ERR_HANDLE);
        }
        // Every pair must match the first pair's size, since CollectViews takes the image size
        // from the first pair only.
        if (!set->second.empty() && set->second.front().first.size() != l.size()) {
            return static_cast<int32_t>(RGCK_ERR_FORMAT);
        }
        set->second.push_back(std::move(pair));
        return static_cast<int32_t>(RGCK_OK);
    });
}

int32_t RGCK_DestroyImageSet(uint32_t setId) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_imageSets.erase(setId) != 0 ? RGCK_OK : RGCK_ERR_HANDLE;
}

int32_t RGCK_StereoLocateMemory(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, uint32_t* handle) {
    if (handle == nullptr) {
        return RGCK_ERR_PARAM;
    }
    // The handle is cleared under the lock before any other check, so an armed failure or the
    // zero-handle switch leaves 0 there.
    std::lock_guard<std::mutex> hold(g_lock);
    *handle = 0;
    if (const int32_t failure = Enter(RGCK_CALL_LOCATE_MEMORY)) {
        return failure;
    }
    // The switch still counts the call, makes no session and reports no memory.
    if (g_controls.zeroHandle) {
        return RGCK_ERR_MEMORY;
    }
    return Guarded([&] {
        const uint32_t id = NextId(g_sessions);
        g_sessions[id];
        *handle = id;
        return RGCK_OK;
    });
}

int32_t RGCK_StereoCameraCalibration(int32_t w0, int32_t w1, int32_t w2, int32_t w3, int32_t,
                                     int32_t, int32_t, int32_t, uint32_t handle) {
    ImagePairs pairs;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (const int32_t failure = Enter(RGCK_CALL_CAMERA_CALIBRATION)) {
            return failure;
        }
        if (g_sessions.count(handle) == 0) {
            return RGCK_ERR_HANDLE;
        }
        auto set = g_imageSets.find(static_cast<uint32_t>(w0));
        if (set == g_imageSets.end()) {
            return RGCK_ERR_HANDLE;
        }
        if (w1 < 2 || w2 < 2 || w3 <= 0) {
            return RGCK_ERR_PARAM;
        }
        pairs = set->second;  // shares the pixels, which are never written
    }
    rigcheck::StereoViews views;
    rigcheck::StereoModel model;
    // w3 is in micrometres: 25000 becomes a 25 mm square, so grid and translation come out in
    // millimetres.
    const rigcheck::Board board{cv::Size(w1, w2), w3 / 1000.0};
    const int32_t result = Guarded([&] {
        const int32_t found = rigcheck::CollectViews(pairs, board, &views);
        return found != RGCK_OK ? found : rigcheck::CalibrateCameras(views, &model);
    });
    std::lock_guard<std::mutex> hold(g_lock);
    // Looked up again because the lock was dropped during the fit and the session may have been
    // released meanwhile.
    auto session = g_sessions.find(handle);
    if (session == g_sessions.end()) {
        return RGCK_ERR_HANDLE;
    }
    // Reset whatever the result, so a failed calibration also drops an earlier fit and leaves both
    // flags false.
    session->second = Session();
    if (result == RGCK_OK) {
        session->second.calibrated = true;
        session->second.views = std::move(views);
        session->second.model = model;
    }
    return result;
}

int32_t RGCK_StereoOptimization(uint32_t handle) {
    rigcheck::StereoViews views;
    rigcheck::StereoModel model;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (const int32_t failure = Enter(RGCK_CALL_OPTIMIZATION)) {
            return failure;
        }
        auto session = g_sessions.find(handle);
        if (session == g_sessions.end()) {
            return RGCK_ERR_HANDLE;
        }
        if (!session->second.calibrated) {
            return RGCK_ERR_STATE;
        }
        views = session->second.views;
        model = session->second.model;
    }
    const int32_t result = Guarded([&] { return rigcheck::FitStereo(views, &model); });
    std::lock_guard<std::mutex> hold(g_lock);
    auto session = g_sessions.find(handle);
    if (session == g_sessions.end()) {
        return RGCK_ERR_HANDLE;
    }
    // On failure the session keeps its earlier model and flags unchanged.
    if (result == RGCK_OK) {
        session->second.model = model;
        session->second.optimized = true;
    }
    return result;
}

int32_t RGCK_getParams(uint32_t handle, uint8_t* record) {
    if (record == nullptr) {
        return RGCK_ERR_PARAM;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // Zeroed before any check, so each failure after the null check leaves an all-zero record.
    std::memset(record, 0, RGCK_RECORD_BYTES);
    if (const int32_t failure = Enter(RGCK_CALL_GET_PARAMS)) {
        return failure;
    }
    auto session = g_sessions.find(handle);
    if (session == g_sessions.end()) {
        return RGCK_ERR_HANDLE;
    }
    if (!session->second.optimized) {
        return RGCK_ERR_STATE;
    }
    rigcheck::WriteRecord(rigcheck::ToRecord(session->second.model), record);
    return RGCK_OK;
}

int32_t RGCK_StereoReleaseMemory(uint32_t handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (const int32_t failure = Enter(RGCK_CALL_RELEASE_MEMORY)) {
        return failure;
    }
    return g_sessions.erase(handle) != 0 ? RGCK_OK : RGCK_ERR_HANDLE;
}

int32_t RGCK_ModeVerification(const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                              int32_t word0, int32_t word1, const uint8_t* record,
                              int32_t recordCount, double* result) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        RgckVerificationArgs& seen = g_controls.lastVerification;
        // Recorded before the armed failure and the validation, so tests can inspect even a
        // rejected call; only the first 256 bytes at record are copied.
        seen = RgckVerificationArgs();
        seen.seen = 1;
        seen.left = left;
        seen.right = right;
        if (left != nullptr) {
            seen.leftCopy = *left;
        }
        if (right != nullptr) {
            seen.rightCopy = *right;
        }
        seen.word0 = word0;
        seen.word1 = word1;
        if (record != nullptr) {
            std::memcpy(seen.record, record, RGCK_RECORD_BYTES);
        }
        seen.recordCount = recordCount;
        if (const int32_t failure = Enter(RGCK_CALL_VERIFICATION)) {
            return failure;
        }
    }
    // Only one record is accepted, and each board dimension needs at least 2 corners.
    if (left == nullptr || right == nullptr || record == nullptr || result == nullptr ||
        recordCount != 1 || word0 < 2 || word1 < 2) {
        return RGCK_ERR_PARAM;
    }
    cv::Mat l;
    cv::Mat r;
    if (!LumaOf(left, &l) || !LumaOf(right, &r) || l.size() != r.size()) {
        return RGCK_ERR_FORMAT;
    }
    return Guarded([&] {
        return rigcheck::MeasureVerticalOffsets(l, r, cv::Size(word0, word1),
                                                rigcheck::ReadRecord(record), result);
    });
}

// Out-of-range kinds are ignored rather than indexing past the arrays.
void RgckFailCall(RgckCall call, int32_t code) {
    if (call < 0 || call >= RGCK_CALL_KINDS) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_controls.failure[call] = code;
}

void RgckZeroHandle(int32_t on) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_controls.zeroHandle = on != 0;
}

int32_t RgckCallCount(RgckCall call) {
    if (call < 0 || call >= RGCK_CALL_KINDS) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    return g_controls.calls[call];
}

int32_t RgckLiveSessions(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<int32_t>(g_sessions.size());
}

void RgckLastVerification(RgckVerificationArgs* out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    *out = g_controls.lastVerification;
}

void RgckResetControls(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_controls = Controls();
}
