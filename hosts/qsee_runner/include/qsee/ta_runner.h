// Boots a trusted application built as a shared object, as the secure world
// would: a fresh copy of the object's file at every boot (so its static state
// starts anew even where the loader keeps an old copy), its application name
// bound for every call into it, tz_app_init, then requests one at a time.
#ifndef QSEE_TA_RUNNER_H
#define QSEE_TA_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

namespace qsee_test {

// A request: byte 0 the command id, then the parameters packed little-endian.
class TaRequest {
public:
    explicit TaRequest(uint8_t command) { bytes_.push_back(command); }
    TaRequest& U8(uint8_t v);
    TaRequest& U16(uint16_t v);
    TaRequest& U32(uint32_t v);
    TaRequest& U64(uint64_t v);
    TaRequest& Bytes(const std::vector<uint8_t>& v);
    TaRequest& Text(const std::string& v);  // with its NUL
    TaRequest& Zeros(size_t n);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class TaRunner {
public:
    TaRunner(std::string object_path, std::string app_name);
    ~TaRunner();  // shuts the application down if it runs
    TaRunner(const TaRunner&) = delete;
    TaRunner& operator=(const TaRunner&) = delete;

    // Loads a fresh copy and calls tz_app_init; false when the object cannot
    // be loaded or lacks an entry. Power comes back at boot.
    bool Boot();
    // One request in a buffer of exactly the request's size, answered in a
    // zeroed buffer of exactly `response_size` bytes (the sanitizers see any
    // access past either). *result: the handler's result.
    std::vector<uint8_t> Send(const std::vector<uint8_t>& request, size_t response_size, int32_t* result = nullptr);
    std::vector<uint8_t> Send(const TaRequest& request, size_t response_size, int32_t* result = nullptr) {
        return Send(request.bytes(), response_size, result);
    }
    // As Send, answered in a buffer that holds `response` first (a client
    // that reuses its buffer).
    std::vector<uint8_t> SendInto(const std::vector<uint8_t>& request, const std::vector<uint8_t>& response,
                                  int32_t* result = nullptr);
    // tz_app_shutdown, then unload.
    void Shutdown();
    // tz_app_shutdown, keeping the object loaded, and tz_app_init on it again
    // (its statics as the shutdown left them, as in a restart in the same
    // process): for a fuzzer, which keeps the coverage counters of every
    // object it has seen and must not see one unloaded.
    void StopLoaded();
    void StartLoaded();
    // Stops without tz_app_shutdown (the heap is released all the same).
    void PowerCut();
    bool Reboot();
    // A setting the application reads with qsee_get_setting (kept across
    // boots; absent settings leave the application to its own defaults).
    void SetSetting(const std::string& name, const std::vector<uint8_t>& value);

    bool running() const { return handle_ != nullptr; }
    const std::string& app_name() const { return app_name_; }
    // Heap blocks the application still held when it was last unloaded (they
    // were released then).
    int64_t blocks_left_at_unload() const { return blocks_left_; }

private:
    void Unload();

    std::string object_path_;
    std::string app_name_;
    std::string copy_path_;
    void* handle_ = nullptr;
    void (*init_)() = nullptr;
    int32_t (*handler_)(void*, uint32_t, void*, uint32_t) = nullptr;
    void (*shutdown_)() = nullptr;
    int64_t blocks_left_ = 0;
};

}  // namespace qsee_test

#endif
