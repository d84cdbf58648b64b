// The host's preference store: an INI file with one section per filter name.
// A write is saved under an advisory lock on the file: the file is read again, only the changed keys' lines
// are rewritten (comments, unknown lines and other sections stay byte for byte) and the result is put in
// place through a temporary file and a rename; the file is synced to the disk once, when the store closes.
// Every write is saved at once unless saves are batched (BatchSaves): then the first save is written at
// once, which shows whether the file can be written, and later ones within the interval wait, the newest
// value of each key, for the next save past it or for Flush.
#ifndef VITRELLE_PREFERENCES_H
#define VITRELLE_PREFERENCES_H

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vitrelle::host {

class Preferences {
  public:
    // An empty path keeps preferences in memory only.
    explicit Preferences(std::filesystem::path file);
    // Writes the saves still waiting, then syncs the file to the disk once, when anything was saved.
    ~Preferences();
    Preferences(const Preferences &) = default;
    Preferences &operator=(const Preferences &) = default;
    std::optional<std::string> Get(const std::string &section, const std::string &key) const;
    // False when the section or key cannot be stored (empty, or holding line breaks or brackets), or when
    // the file could not be written (writeFailed() then). The values then stay those on disk.
    bool Set(const std::string &section, const std::string &key, const std::string &value);
    bool writeFailed() const { return writeFailed_; }
    // Saves made within interval of the last write that succeeded wait; zero writes every save at once.
    void BatchSaves(std::chrono::milliseconds interval) { batch_ = interval; }
    // Writes the saves that wait. False with lastError() when the file could not be written; the values
    // are then those on disk.
    bool Flush();
    bool savesWaiting() const { return !waiting_.empty(); }
    const std::filesystem::path &file() const { return file_; }
    const std::string &lastError() const { return lastError_; }
    const std::map<std::string, std::map<std::string, std::string>> &all() const { return values_; }

    // The user's configuration directory for the host: $XDG_CONFIG_HOME or ~/.config, then vitrelle-host.
    static std::filesystem::path DefaultDirectory();

  private:
    void Load();
    struct Change {
        std::string section, key, value;
    };
    bool Save(const std::vector<Change> &changes);

    std::filesystem::path file_;
    std::map<std::string, std::map<std::string, std::string>> values_;
    std::string lastError_;
    bool writeFailed_ = false;
    bool unsynced_ = false;
    std::chrono::milliseconds batch_{0};
    std::vector<Change> waiting_;  // in the order first saved, each key once
    std::optional<std::chrono::steady_clock::time_point> lastWrite_;
};

// text with the key's line in the section set to "key = value" (value as stored in the file), every other
// byte kept; the section is added at the end when the text has none.
std::string ReplacePreferenceLine(const std::string &text, const std::string &section, const std::string &key,
                                  const std::string &storedValue);

}  // namespace vitrelle::host

#endif
