// Every message the plug-in sends and every entry point the host calls, in
// order, so tests and dumps can show exact sequences.
#ifndef VITRELLE_MESSAGE_LOG_H
#define VITRELLE_MESSAGE_LOG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vitrelle/host_api.h"

namespace vitrelle::host {

struct LoggedMessage {
    enum Kind { kHostService, kEntryPoint, kParamSet };
    Kind kind = kHostService;
    std::string name;             // "HS_LOC_OPEN", "RQ_SET_TEXT", "PI_Msg", "setValue", "unknown 77"
    int32_t code = 0;             // message code, the PI_Msg code, or the parameter id of a set's slot
    std::vector<int64_t> words;   // block words (event words for PI_Msg)
    std::map<int, std::string> texts;  // decoded text words, by word index
    std::vector<double> values;        // the value a setValue stored
    int64_t result = 0;
};

class MessageLog {
public:
    void Add(LoggedMessage message) { entries_.push_back(std::move(message)); }
    const std::vector<LoggedMessage> &entries() const { return entries_; }
    void Clear() { entries_.clear(); }
    // Drops the entries after the first `count`.
    void Truncate(size_t count) { if (count < entries_.size()) entries_.resize(count); }
    void SetResult(size_t index, int64_t result) { entries_.at(index).result = result; }
    // Host-service entries only, in order.
    std::vector<LoggedMessage> HostMessages() const;
    // Host-service entries with this code.
    std::vector<LoggedMessage> WithCode(int32_t code) const;

private:
    std::vector<LoggedMessage> entries_;
};

// Name of a host message code (HS_REQUESTER entries are named by their sub-operation).
std::string HostMessageName(int32_t code, int32_t sub);

}  // namespace vitrelle::host

#endif
