/*
 * Keeps Android log lines in an in-memory list and system properties in an in-memory map, both
 * guarded by the one mutex, so components can log and read properties while tests inspect and set
 * them.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <cutils/properties.h>

#include "android_test.h"

namespace {

std::mutex g_mutex;
std::vector<AndroidLogLine> g_lines;
std::map<std::string, std::string> g_properties;

// Copies at most PROPERTY_VALUE_MAX - 1 bytes and always terminates: a 200-byte value copies 91
// bytes, filling the 92-byte buffer.
int CopyValue(const std::string& source, char* value) {
    const size_t n = std::min(source.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    std::memcpy(value, source.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

int __android_log_write(int priority, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null tag or text is kept as an empty string.
    g_lines.push_back({priority, tag != nullptr ? tag : "", text != nullptr ? text : ""});
    return 1;
}

int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[1024] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // Formatted text longer than the buffer is cut to 1023 characters.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    return __android_log_write(priority, tag, text);
}

int __system_property_get(const char* name, char* value) {
    if (value == nullptr) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null name reads as an unset property, giving an empty value.
    const auto it = name != nullptr ? g_properties.find(name) : g_properties.end();
    return CopyValue(it != g_properties.end() ? it->second : std::string(), value);
}

int property_get(const char* key, char* value, const char* default_value) {
    const int n = __system_property_get(key, value);
    // Falls back to the default whenever nothing was copied, so a property set to the empty string
    // also gets the default.
    if (n > 0 || value == nullptr) return n;
    return CopyValue(default_value != nullptr ? default_value : "", value);
}

std::vector<AndroidLogLine> AndroidLogLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void AndroidLogClear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

void AndroidSetProperty(const char* name, const char* value) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (value == nullptr) {
        g_properties.erase(name);
    } else {
        g_properties[name] = value;
    }
}

void AndroidClearProperties() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_properties.clear();
}
