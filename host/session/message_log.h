// Every message the plug-in sends and every entry point the host calls, in
// order, so tests and dumps can show exact sequences.
#ifndef VITRELLE_MESSAGE_LOG_H
#define VITRELLE_MESSAGE_LOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "vitrelle/host_api.h"

namespace vitrelle::host {

struct LoggedMessage {
    enum Kind { kHostService, kEntryPoint, kParamSet };
    Kind kind = kHostService;
    std::string name;                  // "HS_LOC_OPEN", "RQ_SET_TEXT", "PI_Msg", "setValue", "unknown 77"
    int32_t code = 0;                  // message code, the PI_Msg code, or the parameter id of a set's slot
    std::vector<int64_t> words;        // block words (event words for PI_Msg)
    std::map<int, std::string> texts;  // decoded text words, by word index
    std::vector<double> values;        // the value a setValue stored
    int64_t result = 0;
};

// The most recent entries, at most capacity of them, and how many older ones made room; so a long
// session's memory stays bounded.
class MessageLog {
  public:
    static constexpr size_t kDefaultCapacity = 100000;
    explicit MessageLog(size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    // The entry's number, counting every entry ever added from 0.
    uint64_t Add(LoggedMessage message);
    const std::deque<LoggedMessage> &entries() const { return entries_; }
    // Forgets every entry, and the count of those dropped.
    void Clear();
    // Sets the result of the entry with that number; nothing when it was dropped meanwhile.
    void SetResult(uint64_t number, int64_t result);
    // Drops the entries held after the first `count`; numbering goes on from the last one kept.
    void Truncate(size_t count);
    // Entries dropped to make room since the last Clear.
    uint64_t dropped() const { return dropped_; }
    size_t capacity() const { return capacity_; }
    // Host-service entries only, in order.
    std::vector<LoggedMessage> HostMessages() const;
    // Host-service entries with this code.
    std::vector<LoggedMessage> WithCode(int32_t code) const;

  private:
    std::deque<LoggedMessage> entries_;
    size_t capacity_;
    uint64_t dropped_ = 0;
    uint64_t added_ = 0;  // the number the next entry gets
};

// Name of a host message code (HS_REQUESTER entries are named by their sub-operation).
std::string HostMessageName(int32_t code, int32_t sub);

}  // namespace vitrelle::host

#endif
