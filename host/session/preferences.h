// The host's preference store: an INI file with one section per filter name.
// Every write is saved at once (and synced to the disk once, when the store closes): under an advisory lock
// on the file, the file is read again, only the changed key's line is rewritten (comments, unknown lines and
// other sections stay byte for byte) and the result is put in place through a temporary file and a rename.
#ifndef VITRELLE_PREFERENCES_H
#define VITRELLE_PREFERENCES_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vitrelle::host {

class Preferences {
  public:
    // An empty path keeps preferences in memory only.
    explicit Preferences(std::filesystem::path file);
    // Syncs the file to the disk once, when anything was saved.
    ~Preferences();
    Preferences(const Preferences &) = default;
    Preferences &operator=(const Preferences &) = default;
    std::optional<std::string> Get(const std::string &section, const std::string &key) const;
    // False when the section or key cannot be stored (empty, or holding line breaks or brackets), or when
    // the file could not be written (writeFailed() then). The values then stay those on disk.
    bool Set(const std::string &section, const std::string &key, const std::string &value);
    bool writeFailed() const { return writeFailed_; }
    const std::filesystem::path &file() const { return file_; }
    const std::string &lastError() const { return lastError_; }
    const std::map<std::string, std::map<std::string, std::string>> &all() const { return values_; }

    // The user's configuration directory for the host: $XDG_CONFIG_HOME or ~/.config, then vitrelle-host.
    static std::filesystem::path DefaultDirectory();

  private:
    void Load();
    bool Save(const std::string &section, const std::string &key, const std::string &value);

    std::filesystem::path file_;
    std::map<std::string, std::map<std::string, std::string>> values_;
    std::string lastError_;
    bool writeFailed_ = false;
    bool unsynced_ = false;
};

// text with the key's line in the section set to "key = value" (value as stored in the file), every other
// byte kept; the section is added at the end when the text has none.
std::string ReplacePreferenceLine(const std::string &text, const std::string &section, const std::string &key,
                                  const std::string &storedValue);

}  // namespace vitrelle::host

#endif
