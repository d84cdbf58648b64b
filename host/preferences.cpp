/*
 * Keeps text values by section and key in a map backed by an INI file. The constructor loads the
 * file, Get reads only the map, and Set checks the names and length, updates the map and has Save
 * rewrite the whole file. Values are escaped on writing and unescaped in the parser's callback. An
 * empty file path keeps everything in memory, and failures leave their text in lastError_.
 */
#include "host/preferences.h"

#include <ini.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vitrelle::host {

namespace {

// Values are escaped so that any text survives the INI syntax: comment
// characters, line breaks and surrounding blanks.
std::string EscapeValue(const std::string &value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Only blanks at the ends are at risk, so " a b " becomes "\sa b\s" and inner blanks stay
        // readable.
        bool edge = i == 0 || i + 1 == value.size();
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // The reader starts a comment at a ';' that follows white space. In "a \;b" the
            // backslash stands between the two.
            case ';': out += "\\;"; break;
            case '#': out += "\\#"; break;
            case ' ': out += edge ? "\\s" : " "; break;
            case '\t': out += "\\t"; break;
            // The reader strips every kind of white space from the ends.
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeValue(const char *value) {
    std::string out;
    for (const char *p = value; *p != '\0'; ++p) {
        // One pass from left to right, so an escaped backslash followed by n stays a backslash and
        // an n. A lone backslash at the end is kept.
        if (*p == '\\' && p[1] != '\0') {
            ++p;
            switch (*p) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 's': out += ' '; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'f': out += '\f'; break;
                // Covers the backslash, ';' and '#', which stand for themselves. Any new letter in
                // EscapeValue needs its own case above.
                default: out += *p;
            }
            continue;
        }
        out += *p;
    }
    return out;
}

// Limit for key, " = " and escaped value together: a key of 10 leaves 177 bytes, and a line break
// in the value counts as two.
constexpr size_t kMaxLine = 190;

// The reader strips white space from both ends of a name, and a line that
// starts with white space continues the value before it.
bool Unpadded(const std::string &name) {
    // The casts matter because isspace is undefined for negative char values.
    return !name.empty() && std::isspace(static_cast<unsigned char>(name.front())) == 0 &&
           std::isspace(static_cast<unsigned char>(name.back())) == 0;
}

bool StorableName(const std::string &name) {
    // The refused characters would end a section or key early, start a comment or break the line;
    // names are not escaped, so they cannot be stored.
    return Unpadded(name) && name.size() <= kMaxLine / 2 && name.find_first_of("[]=;#\r\n") == std::string::npos;
}

// A key also ends at the first ':', which the reader takes for '='.
bool StorableKey(const std::string &key) {
    return StorableName(key) && key.find(':') == std::string::npos;
}

// Called by the parser for each setting; a repeated key keeps its last value. Returning 1 reports
// success.
int Handler(void *user, const char *section, const char *name, const char *value) {
    auto *values = static_cast<std::map<std::string, std::map<std::string, std::string>> *>(user);
    if (name != nullptr && value != nullptr) {
        (*values)[section][name] = UnescapeValue(value);
    }
    return 1;
}

}  // namespace

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
    Load();
}

std::filesystem::path Preferences::DefaultDirectory() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts, so an empty or relative XDG_CONFIG_HOME falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "vitrelle-host";
    }
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / "vitrelle-host";
    }
    return std::filesystem::current_path() / ".vitrelle-host";
}

void Preferences::Load() {
    if (file_.empty()) {
        return;
    }
    int result = ini_parse(file_.c_str(), &Handler, &values_);
    // A positive result is the number of the first bad line. A file that cannot be opened gives -1
    // and is no error here, so a first run starts empty.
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
    if (!StorableName(section) || !StorableKey(key)) {
        lastError_ = "preference name cannot be stored: [" + section + "] " + key;
        return false;
    }
    // The INI reader takes lines of at most 200 bytes; refuse what it could not read back.
    if (key.size() + 3 + EscapeValue(value).size() > kMaxLine) {
        lastError_ = "preference value too long: [" + section + "] " + key;
        return false;
    }
    // The map changes before the save, so after a failed write Get still returns the new value.
    values_[section][key] = value;
    return Save();
}

bool Preferences::Save() {
    if (file_.empty()) {
        return true;
    }
    std::error_code error;
    // The result is not tested here; without the directory, opening the temporary fails and is
    // reported below.
    std::filesystem::create_directories(file_.parent_path(), error);
    std::filesystem::path temporary = file_;
    // The process number keeps two running hosts from writing the same temporary.
    temporary += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto &[section, keys] : values_) {
            out << '[' << section << "]\n";
            for (const auto &[key, value] : keys) {
                out << key << " = " << EscapeValue(value) << '\n';
            }
        }
        // Pushes buffered bytes out so that a full disk shows in the test below. The block then
        // closes the stream before the rename.
        out.flush();
        if (!out) {
            lastError_ = "cannot write " + temporary.string();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        // The message is built before remove, which overwrites error.
        lastError_ = "cannot write " + file_.string() + ": " + error.message();
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace vitrelle::host
