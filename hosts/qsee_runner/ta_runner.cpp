/*
 * Runs a trusted application from a shared object. TaRequest appends fields to a byte vector, low
 * byte first. TaRunner copies the object to a fresh temporary file, opens it, resolves the three
 * tz_app entries and calls each inside an AppScope for the application's name. Shutdown, PowerCut
 * and a boot that lacks an entry all end in Unload, which closes the object, deletes the copy and
 * records how many heap blocks the application still held. StopLoaded and StartLoaded cycle the
 * application while keeping the object open.
 */
#include "qsee/ta_runner.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "qsee/qsee_test.h"

namespace qsee_test {

namespace {

template <typename T>
void PutLittleEndian(std::vector<uint8_t>& bytes, T v) {
    // Shifting emits the low byte first, so 0xA1B2 becomes B2 A1 whatever the host's byte order.
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A copy of the object under a name no earlier boot used.
std::string FreshCopy(const std::string& object_path, const std::string& app_name) {
    // The process id plus a process-wide counter gives every boot of every runner a distinct file
    // name, so dlopen never returns a copy that is already open.
    static std::atomic<uint64_t> boots{0};
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ta-" + app_name + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(++boots) + ".so";
    std::error_code error;
    std::filesystem::copy_file(object_path, path, std::filesystem::copy_options::overwrite_existing, error);
    // An empty path tells Boot that the copy failed.
    return error ? std::string() : path;
}

}  // namespace

TaRequest& TaRequest::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
TaRequest& TaRequest::U16(uint16_t v) {
    PutLittleEndian(bytes_, v);
    return *this;
}
TaRequest& TaRequest::U32(uint32_t v) {
    PutLittleEndian(bytes_, v);
    return *this;
}
TaRequest& TaRequest::U64(uint64_t v) {
    PutLittleEndian(bytes_, v);
    return *this;
}
TaRequest& TaRequest::Bytes(const std::vector<uint8_t>& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}
TaRequest& TaRequest::Text(const std::string& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    bytes_.push_back(0);
    return *this;
}
TaRequest& TaRequest::Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}

TaRunner::TaRunner(std::string object_path, std::string app_name)
    : object_path_(std::move(object_path)), app_name_(std::move(app_name)) {}

TaRunner::~TaRunner() {
    if (running()) Shutdown();
}

bool TaRunner::Boot() {
    // A second boot without unloading is refused, so the open handle is not overwritten.
    if (running()) return false;
    RestorePower();
    copy_path_ = FreshCopy(object_path_, app_name_);
    if (copy_path_.empty()) return false;
    {
        // Constructors of the object's statics run as the application.
        AppScope scope(app_name_);
        handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        std::fprintf(stderr, "TaRunner: %s\n", dlerror());
        // The copy is deleted here because Unload is not reached when nothing was opened.
        std::remove(copy_path_.c_str());
        return false;
    }
    init_ = reinterpret_cast<void (*)()>(dlsym(handle_, "tz_app_init"));
    handler_ = reinterpret_cast<int32_t (*)(void*, uint32_t, void*, uint32_t)>(dlsym(handle_, "tz_app_cmd_handler"));
    shutdown_ = reinterpret_cast<void (*)()>(dlsym(handle_, "tz_app_shutdown"));
    if (init_ == nullptr || handler_ == nullptr || shutdown_ == nullptr) {
        // Unload also removes the copy and releases any heap that static constructors took.
        Unload();
        return false;
    }
    AppScope scope(app_name_);
    init_();
    return true;
}

std::vector<uint8_t> TaRunner::Send(const std::vector<uint8_t>& request, size_t response_size, int32_t* result) {
    return SendInto(request, std::vector<uint8_t>(response_size, 0), result);
}

std::vector<uint8_t> TaRunner::SendInto(const std::vector<uint8_t>& request, const std::vector<uint8_t>& response,
                                        int32_t* result) {
    if (!running()) return {};
    const size_t response_size = response.size();
    // Heap blocks of exactly the client's sizes.
    std::unique_ptr<uint8_t[]> in(new uint8_t[request.size()]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[response_size]);
    // memcpy is skipped for empty vectors, whose data() may be null.
    if (!request.empty()) std::memcpy(in.get(), request.data(), request.size());
    if (response_size != 0) std::memcpy(out.get(), response.data(), response_size);
    int32_t r;
    {
        AppScope scope(app_name_);
        r = handler_(in.get(), static_cast<uint32_t>(request.size()), out.get(), static_cast<uint32_t>(response_size));
    }
    if (result != nullptr) *result = r;
    // The response is copied out before both heap buffers are freed on return.
    return std::vector<uint8_t>(out.get(), out.get() + response_size);
}

void TaRunner::Shutdown() {
    if (!running()) return;
    {
        AppScope scope(app_name_);
        shutdown_();
    }
    Unload();
}

void TaRunner::StopLoaded() {
    if (!running()) return;
    AppScope scope(app_name_);
    // handle_ stays set, so running() stays true and StartLoaded can call init_ again over the
    // same statics.
    shutdown_();
}

void TaRunner::StartLoaded() {
    if (!running()) return;
    RestorePower();
    AppScope scope(app_name_);
    init_();
}

void TaRunner::PowerCut() {
    // tz_app_shutdown is skipped, but Unload still counts and releases the heap.
    if (running()) Unload();
}

bool TaRunner::Reboot() {
    // Shutdown does nothing when not running, so Reboot also works as a plain boot.
    Shutdown();
    return Boot();
}

void TaRunner::SetSetting(const std::string& name, const std::vector<uint8_t>& value) {
    qsee_test::SetSetting(app_name_, name, value);
}

void TaRunner::Unload() {
    {
        AppScope scope(app_name_);
        // dlclose runs the object's static destructors, so it too runs under the application's
        // scope.
        dlclose(handle_);
    }
    handle_ = nullptr;
    init_ = nullptr;
    handler_ = nullptr;
    shutdown_ = nullptr;
    std::remove(copy_path_.c_str());
    copy_path_.clear();
    // Called after dlclose, so the static destructors have already run when the remaining blocks
    // are counted.
    blocks_left_ = ReleaseHeap(app_name_);
}

}  // namespace qsee_test
