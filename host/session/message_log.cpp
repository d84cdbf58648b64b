/*
 * Keeps a bounded queue of messages in which an entry is known by a running number instead of its
 * position. The oldest entry held has number added_ - entries_.size(), and adding, clearing and
 * truncating all preserve that relation, so a result can be filled in long after its entry was
 * added. The last function turns message codes into the names shown in the log.
 */
#include "host/session/message_log.h"

namespace vitrelle::host {

uint64_t MessageLog::Add(LoggedMessage message) {
    // Room is made before the push, so the size never passes capacity_. The constructor raises a
    // capacity of 0 to 1, so there is always an entry to pop here.
    if (entries_.size() == capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back(std::move(message));
    return added_++;
}

// Numbers keep counting, so that a result set after a Clear finds no entry to change.
void MessageLog::Clear() {
    entries_.clear();
    dropped_ = 0;
}

void MessageLog::SetResult(uint64_t number, int64_t result) {
    // entries_.back() has number added_ - 1.
    const uint64_t first = added_ - entries_.size();
    // With added_ at 12 and 5 entries held, first is 7: number 9 lands at index 2, while 6
    // (already dropped) and 12 (not yet given out) are ignored.
    if (number < first || number >= added_) return;
    entries_[size_t(number - first)].result = result;
}

void MessageLog::Truncate(size_t count) {
    // Without this return the unsigned subtraction below would wrap and resize would append blank
    // entries.
    if (count >= entries_.size()) return;
    // Moves back with the tail: added_ 12 with 5 held, cut to 2, becomes 9, so 7 and 8 remain and
    // the next entry is 9.
    added_ -= entries_.size() - count;
    entries_.resize(count);
}

std::vector<LoggedMessage> MessageLog::HostMessages() const {
    std::vector<LoggedMessage> out;
    for (const auto &entry : entries_) {
        if (entry.kind == LoggedMessage::kHostService) {
            out.push_back(entry);
        }
    }
    return out;
}

std::vector<LoggedMessage> MessageLog::WithCode(int32_t code) const {
    std::vector<LoggedMessage> out;
    for (const auto &entry : entries_) {
        // The kind must be tested too, since code holds a parameter id in kParamSet entries and
        // could equal a message code by chance.
        if (entry.kind == LoggedMessage::kHostService && entry.code == code) {
            out.push_back(entry);
        }
    }
    return out;
}

std::string HostMessageName(int32_t code, int32_t sub) {
    switch (code) {
        case HS_APPLY_FILTER:
            return "HS_APPLY_FILTER";
        case HS_MESSAGE:
            return "HS_MESSAGE";
        case HS_UPDATE_RECT:
            return "HS_UPDATE_RECT";
        case HS_RUN_SCRIPT:
            return "HS_RUN_SCRIPT";
        case HS_READ_PIXELS:
            return "HS_READ_PIXELS";
        case HS_CLOSE_REQUESTER:
            return "HS_CLOSE_REQUESTER";
        case HS_OPEN_REQUESTER:
            return "HS_OPEN_REQUESTER";
        case HS_GRAB_SCREEN:
            return "HS_GRAB_SCREEN";
        case HS_RELEASE_SCREEN:
            return "HS_RELEASE_SCREEN";
        case HS_PREF_WRITE:
            return "HS_PREF_WRITE";
        case HS_PREF_READ:
            return "HS_PREF_READ";
        case HS_NEW_BUFFER:
            return "HS_NEW_BUFFER";
        case HS_FREE_BUFFER:
            return "HS_FREE_BUFFER";
        case HS_ROW_LOOP:
            return "HS_ROW_LOOP";
        case HS_LOC_OPEN:
            return "HS_LOC_OPEN";
        case HS_LOC_STRING:
            return "HS_LOC_STRING";
        case HS_NEW_PARAMSET:
            return "HS_NEW_PARAMSET";
        // The only code for which sub matters.
        case HS_REQUESTER:
            switch (sub) {
                case RQ_SET_TITLE:
                    return "RQ_SET_TITLE";
                case RQ_RAISE:
                    return "RQ_RAISE";
                case RQ_ADD_CONTROL:
                    return "RQ_ADD_CONTROL";
                case RQ_SET_FLAGS:
                    return "RQ_SET_FLAGS";
                case RQ_SET_HELP:
                    return "RQ_SET_HELP";
                case RQ_GET_TEXT:
                    return "RQ_GET_TEXT";
                case RQ_SET_TEXT:
                    return "RQ_SET_TEXT";
                case RQ_SET_SUFFIX:
                    return "RQ_SET_SUFFIX";
                case RQ_SET_IMAGE:
                    return "RQ_SET_IMAGE";
                case RQ_SET_LABEL:
                    return "RQ_SET_LABEL";
                case RQ_SET_DIAL:
                    return "RQ_SET_DIAL";
                case RQ_DIAL_VALUE:
                    return "RQ_DIAL_VALUE";
                case RQ_DIAL_DONE:
                    return "RQ_DIAL_DONE";
                default:
                    return "RQ unknown " + std::to_string(sub);
            }
        default:
            return "unknown " + std::to_string(code);
    }
}

}  // namespace vitrelle::host
