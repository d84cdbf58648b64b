#include "host/session/preferences.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/base/input_file.h"
#include "host/base/output_file.h"

namespace vitrelle::host {

namespace {

// Values are escaped so that any text survives the INI syntax: comment
// characters, line breaks and surrounding blanks.
std::string EscapeValue(const std::string &value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool edge = i == 0 || i + 1 == value.size();
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case ';':
                out += "\\;";
                break;
            case '#':
                out += "\\#";
                break;
            case ' ':
                out += edge ? "\\s" : " ";
                break;
            case '\t':
                out += "\\t";
                break;
            // The reader strips every kind of white space from the ends.
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeValue(const char *value) {
    std::string out;
    for (const char *p = value; *p != '\0'; ++p) {
        if (*p == '\\' && p[1] != '\0') {
            ++p;
            switch (*p) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 's':
                    out += ' ';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'f':
                    out += '\f';
                    break;
                default:
                    out += *p;
            }
            continue;
        }
        out += *p;
    }
    return out;
}

constexpr size_t kMaxLine = 190;

// The reader strips white space from both ends of a name, and a line that
// starts with white space continues the value before it.
bool Unpadded(const std::string &name) {
    return !name.empty() && std::isspace(static_cast<unsigned char>(name.front())) == 0 &&
           std::isspace(static_cast<unsigned char>(name.back())) == 0;
}

bool StorableName(const std::string &name) {
    return Unpadded(name) && name.size() <= kMaxLine / 2 &&
           name.find_first_of("[]=;#\r\n") == std::string::npos;
}

// A key also ends at the first ':', which the reader takes for '='.
bool StorableKey(const std::string &key) {
    return StorableName(key) && key.find(':') == std::string::npos;
}

int Handler(void *user, const char *section, const char *name, const char *value) {
    auto *values = static_cast<std::map<std::string, std::map<std::string, std::string>> *>(user);
    if (name != nullptr && value != nullptr) {
        (*values)[section][name] = UnescapeValue(value);
    }
    return 1;
}

// One line of an INI text as the reader sees it.
struct IniLine {
    enum Kind { kBlank, kComment, kSection, kKey, kContinuation, kOther };
    Kind kind = kOther;
    std::string name;  // the section or the key
};

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string Trimmed(const std::string &text) {
    size_t first = 0, last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The same reading the INI reader makes: comments start a line with ';' or '#', a line indented after a
// key continues its value, "[name]" opens a section, "name = value" or "name : value" is a key.
IniLine ClassifyLine(const std::string &line, bool afterKey) {
    IniLine out;
    const std::string start = Trimmed(line);
    if (start.empty()) {
        out.kind = IniLine::kBlank;
    } else if (start[0] == ';' || start[0] == '#') {
        out.kind = IniLine::kComment;
    } else if (afterKey && IsSpace(line[0])) {
        out.kind = IniLine::kContinuation;
    } else if (start[0] == '[') {
        const size_t end = start.find(']');
        if (end != std::string::npos) {
            out.kind = IniLine::kSection;
            out.name = start.substr(1, end - 1);
        }
    } else {
        const size_t end = start.find_first_of("=:");
        if (end != std::string::npos) {
            out.kind = IniLine::kKey;
            out.name = Trimmed(start.substr(0, end));
        }
    }
    return out;
}

}  // namespace

std::string ReplacePreferenceLine(const std::string &text, const std::string &section, const std::string &key,
                                  const std::string &storedValue) {
    // Lines with their endings, so that what is not touched is copied byte for byte.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    std::string current;
    bool afterKey = false;
    std::optional<size_t> keyLine, keyEnd, sectionEnd;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const IniLine parsed = ClassifyLine(line, afterKey);
        if (parsed.kind == IniLine::kSection) {
            current = parsed.name;
            afterKey = false;
        } else if (parsed.kind == IniLine::kKey) {
            afterKey = true;
        } else if (parsed.kind != IniLine::kContinuation && parsed.kind != IniLine::kBlank &&
                   parsed.kind != IniLine::kComment) {
            afterKey = false;
        }
        if (current != section || parsed.kind == IniLine::kBlank || parsed.kind == IniLine::kComment)
            continue;
        sectionEnd = i + 1;
        if (parsed.kind == IniLine::kKey && parsed.name == key) {
            keyLine = i;
            keyEnd = i + 1;
        } else if (parsed.kind == IniLine::kContinuation && keyEnd && *keyEnd == i) {
            keyEnd = i + 1;
        }
    }
    std::string newLine = key + " = " + storedValue;
    if (keyLine) {
        const std::string &old = lines[*keyLine];
        newLine += old.size() >= 2 && old.compare(old.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";
        lines.erase(lines.begin() + std::ptrdiff_t(*keyLine), lines.begin() + std::ptrdiff_t(*keyEnd));
        lines.insert(lines.begin() + std::ptrdiff_t(*keyLine), newLine);
    } else {
        if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
        if (sectionEnd) {
            std::string &before = lines[*sectionEnd - 1];
            if (before.back() != '\n') before += '\n';
            lines.insert(lines.begin() + std::ptrdiff_t(*sectionEnd), newLine + "\n");
        } else {
            lines.push_back("[" + section + "]\n" + newLine + "\n");
        }
    }
    std::string out;
    for (const std::string &line : lines) out += line;
    return out;
}

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
    Load();
}

Preferences::~Preferences() {
    // A caller that needs to hear of a failure flushes first.
    if (!waiting_.empty()) Flush();
    if (!unsynced_) return;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

std::filesystem::path Preferences::DefaultDirectory() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "vitrelle-host";
    }
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / "vitrelle-host";
    }
    return std::filesystem::current_path() / ".vitrelle-host";
}

namespace {

std::map<std::string, std::map<std::string, std::string>> ParseValues(const std::string &text, int *badLine) {
    std::map<std::string, std::map<std::string, std::string>> values;
    // A line holding a NUL byte is not a preference; the parser, reading a C string, would stop there.
    std::string clean = text;
    int nulLine = 0, line = 1;
    for (size_t at = 0; at < clean.size(); ++at) {
        if (clean[at] == '\n') ++line;
        if (clean[at] != '\0') continue;
        if (nulLine == 0) nulLine = line;
        size_t start = clean.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = clean.find('\n', at);
        end = end == std::string::npos ? clean.size() : end;
        clean.replace(start, end - start, "");
        at = start;
        if (at < clean.size() && clean[at] == '\n') ++line;
    }
    *badLine = ini_parse_string(clean.c_str(), &Handler, &values);
    if (nulLine > 0 && (*badLine == 0 || nulLine < *badLine)) *badLine = nulLine;
    return values;
}

// What the file holds now: empty when there is none yet.
bool ReadCurrent(const std::filesystem::path &file, std::string *text, std::string *error) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 && errno == ENOENT) {
        text->clear();
        return true;
    }
    return ReadInputFile(file.string(), text, error);
}

}  // namespace

void Preferences::Load() {
    if (file_.empty()) {
        return;
    }
    std::string text, error;
    if (!ReadCurrent(file_, &text, &error)) {
        lastError_ = error;
        return;
    }
    int result = 0;
    values_ = ParseValues(text, &result);
    if (result > 0) {
        lastError_ = file_.string() + ": line " + std::to_string(result) + " is not a preference";
    }
}

std::optional<std::string> Preferences::Get(const std::string &section, const std::string &key) const {
    auto s = values_.find(section);
    if (s == values_.end()) {
        return std::nullopt;
    }
    auto k = s->second.find(key);
    if (k == s->second.end()) {
        return std::nullopt;
    }
    return k->second;
}

bool Preferences::Set(const std::string &section, const std::string &key, const std::string &value) {
    writeFailed_ = false;
    if (!StorableName(section) || !StorableKey(key)) {
        lastError_ = "preference name cannot be stored: [" + section + "] " + key;
        return false;
    }
    // The INI reader takes lines of at most 200 bytes; refuse what it could not read back.
    if (key.size() + 3 + EscapeValue(value).size() > kMaxLine) {
        lastError_ = "preference value too long: [" + section + "] " + key;
        return false;
    }
    if (file_.empty()) {
        values_[section][key] = value;
        return true;
    }
    bool known = false;
    for (Change &change : waiting_) {
        if (change.section != section || change.key != key) continue;
        change.value = value;
        known = true;
    }
    if (!known) waiting_.push_back({section, key, value});
    const auto now = std::chrono::steady_clock::now();
    if (batch_.count() > 0 && lastWrite_ && now - *lastWrite_ < batch_) {
        values_[section][key] = value;
        return true;
    }
    return Flush();
}

bool Preferences::Flush() {
    if (waiting_.empty()) return true;
    const std::vector<Change> changes = std::move(waiting_);
    waiting_.clear();
    writeFailed_ = !Save(changes);
    if (!writeFailed_) {
        lastWrite_ = std::chrono::steady_clock::now();
        return true;
    }
    // The saves that waited are not pretended either.
    const std::string reason = lastError_;
    values_.clear();
    Load();
    lastError_ = reason;
    return false;
}

bool Preferences::Save(const std::vector<Change> &changes) {
    auto fail = [&](const std::string &reason) {
        lastError_ = "cannot write " + file_.string() + ": " + reason;
        return false;
    };
    std::error_code made;
    std::filesystem::create_directories(file_.parent_path(), made);
    if (made) return fail(made.message());
    // The lock is on the file itself; a writer that renamed a new file into place meanwhile leaves the
    // locked one behind, so the lock is taken again on the file that is there now.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) return fail(std::strerror(errno));
        struct stat locked {
        }, named{};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &locked) != 0) {
            const int reason = errno;
            ::close(fd);
            return fail(std::strerror(reason));
        }
        if (::stat(file_.c_str(), &named) != 0 || named.st_ino != locked.st_ino ||
            named.st_dev != locked.st_dev) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return fail("the file kept changing under its lock");
    std::string text, error;
    bool ok = ReadCurrent(file_, &text, &error);
    if (ok) {
        std::string updated = text;
        for (const Change &change : changes)
            updated = ReplacePreferenceLine(updated, change.section, change.key, EscapeValue(change.value));
        // Synced once when the store closes: a session of thousands of saves would otherwise wait on
        // as many syncs, while the rename alone keeps every reader's view whole.
        ok = WriteFileAtomically(file_.string(), updated.data(), updated.size(), &error, false);
        if (ok) {
            text = updated;
            unsynced_ = true;
        }
    }
    ::close(fd);  // releases the lock
    int badLine = 0;
    values_ = ParseValues(text, &badLine);
    if (!ok) lastError_ = error;
    return ok;
}

}  // namespace vitrelle::host
