// The host's preference store: an INI file with one section per filter name.
// Every write is saved at once, through a temporary file and a rename.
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
    std::optional<std::string> Get(const std::string &section, const std::string &key) const;
    // False when the section or key cannot be stored (empty, or holding line breaks or brackets).
    bool Set(const std::string &section, const std::string &key, const std::string &value);
    const std::filesystem::path &file() const { return file_; }
    const std::string &lastError() const { return lastError_; }
    const std::map<std::string, std::map<std::string, std::string>> &all() const { return values_; }

    // The user's configuration directory for the host: $XDG_CONFIG_HOME or ~/.config, then vitrelle-host.
    static std::filesystem::path DefaultDirectory();

private:
    void Load();
    bool Save();

    std::filesystem::path file_;
    std::map<std::string, std::map<std::string, std::string>> values_;
    std::string lastError_;
};

}  // namespace vitrelle::host

#endif
