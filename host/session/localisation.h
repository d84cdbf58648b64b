// Localisation files: one string a line, "NUMBER<tab>TEXT". The text runs to
// the end of the line; \n, \t and \\ stand for newline, tab and backslash;
// every other byte, Latin-1 ones included, is kept as it is. Blank lines and
// lines starting with '#' are skipped.
#ifndef VITRELLE_LOCALISATION_H
#define VITRELLE_LOCALISATION_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vitrelle::host {

struct LocalisationFile {
    std::map<int64_t, std::string> strings;
    std::vector<std::string> warnings;  // lines that were skipped, with their numbers
};

LocalisationFile ParseLocalisation(const std::string &content);

// Opens files by plain name from one directory and hands out handles.
class LocalisationStore {
  public:
    explicit LocalisationStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
    // 0 when the name is not a plain file name or the file cannot be read.
    int64_t Open(const std::string &fileName);
    // nullptr when the handle or the number is unknown; the text lives as long as the store.
    const char *Lookup(int64_t handle, int64_t number) const;
    const std::filesystem::path &directory() const { return directory_; }

  private:
    std::filesystem::path directory_;
    std::map<std::string, int64_t> handles_;
    std::vector<std::unique_ptr<LocalisationFile>> files_;
};

}  // namespace vitrelle::host

#endif
