// What the fuzz targets share: a reader of the fuzzer's bytes, and reference
// host sessions on the plug-in's entry points linked into the target, with
// the module state reset for every input as a fresh load would have it.
#ifndef VITRELLE_FUZZ_SUPPORT_H
#define VITRELLE_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/session/host_session.h"

namespace vitrelle::fuzz {

// Takes values from the front of the input; past its end every value is 0.
class Bytes {
  public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - position_; }
    uint8_t Byte() { return empty() ? 0 : data_[position_++]; }
    template <typename T>
    T Raw() {
        T value{};
        const size_t n = std::min(sizeof(T), left());
        if (n > 0) std::memcpy(&value, data_ + position_, n);
        position_ += n;
        return value;
    }
    // A value in 0..count-1.
    uint32_t Below(uint32_t count) { return count == 0 ? 0 : Raw<uint16_t>() % count; }
    // A double that is often one of the values that break arithmetic.
    double Number();
    // Up to maximum bytes; stops after a NUL or '\n' byte, which is dropped.
    std::string Text(size_t maximum);
    // All bytes that are left.
    std::string Rest();

  private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// The entry points of the plug-in objects linked into the target.
host::PluginEntryPoints LinkedPlugin();

// Back to the module state of a freshly loaded library.
void ResetModule();

// A directory of this process for files the targets write.
const std::filesystem::path &ScratchDirectory();

// Options of a session on the linked plug-in: preferences in memory,
// localisation files from the scratch directory, a small row loop.
host::HostOptions SessionOptions();

// A session on an image of this size (none when either side is 0) filled
// with test pixels; nullptr if the host could not start.
std::unique_ptr<host::HostSession> StartSession(const host::HostOptions &options, int32_t width,
                                                int32_t height, uint32_t seed);

// Ends a session as a host does and checks that the plug-in gave back its
// record, its parameter set and (buffersBack) every buffer it was given;
// aborts otherwise, so the fuzzer reports the input.
void EndSession(std::unique_ptr<host::HostSession> session, bool buffersBack = true);

// Aborts with the message when the condition does not hold.
void Check(bool condition, const char *what);

}  // namespace vitrelle::fuzz

#endif
