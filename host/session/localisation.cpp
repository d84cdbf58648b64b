/*
 * Reads files of numbered strings and hands them out by file handle and number. ParseLocalisation
 * turns each usable line into an entry and notes a warning for a malformed one.
 * LocalisationStore::Open loads a file on first request and remembers its handle, and Lookup turns
 * that handle back into an index into the loaded files, giving null for an unknown handle or
 * number.
 */
#include "host/session/localisation.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "host/base/input_file.h"

namespace vitrelle::host {

namespace {

std::string Unescape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An unknown escape or a final backslash is kept as it stands. Pairs are taken from the
        // left, so two backslashes and an n give one backslash and an n.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsPlainFileName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

LocalisationFile ParseLocalisation(const std::string &given) {
    LocalisationFile file;
    std::string content = given;
    // With the byte order mark left in, the first line would not begin with a number or # and
    // would be lost.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    std::istringstream in(content);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // A string cannot hold a NUL byte; the line is not taken cut short.
        if (line.find('\0') != std::string::npos) {
            file.warnings.push_back("line " + std::to_string(lineNumber) + ": a NUL byte");
            continue;
        }
        size_t digits = 0;
        if (line[0] == '-') {
            digits = 1;
        }
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
            ++digits;
        }
        bool hasDigits = digits > (line[0] == '-' ? 1u : 0u);
        bool separated = digits == line.size() || line[digits] == '\t' || line[digits] == ' ';
        // The count includes the minus sign. The limit of 12 keeps the number well inside int64_t,
        // so strtoll cannot overflow.
        if (!hasDigits || !separated || digits > 12) {
            file.warnings.push_back("line " + std::to_string(lineNumber) + ": no string number");
            continue;
        }
        int64_t number = std::strtoll(line.substr(0, digits).c_str(), nullptr, 10);
        // One separator is dropped and further ones stay in the text. A bare number gives an empty
        // string, which Lookup tells apart from null.
        std::string text = digits < line.size() ? line.substr(digits + 1) : std::string();
        file.strings[number] = Unescape(text);
    }
    return file;
}

int64_t LocalisationStore::Open(const std::string &fileName) {
    if (!IsPlainFileName(fileName)) {
        return 0;
    }
    auto known = handles_.find(fileName);
    if (known != handles_.end()) {
        return known->second;
    }
    // A FIFO or device in its place is refused at once rather than waited on.
    std::string content, error;
    if (!ReadInputFile((directory_ / fileName).string(), &content, &error)) {
        return 0;
    }
    files_.push_back(std::make_unique<LocalisationFile>(ParseLocalisation(content)));
    // Handles start at a value no plug-in would mistake for "none".
    int64_t handle = 0x4C00 + int64_t(files_.size());
    handles_[fileName] = handle;
    return handle;
}

const char *LocalisationStore::Lookup(int64_t handle, int64_t number) const {
    // Undoes the sum in Open: the first file has handle 0x4C01, and 0x4C01 - 0x4C00 - 1 is index
    // 0.
    int64_t index = handle - 0x4C00 - 1;
    if (index < 0 || index >= int64_t(files_.size())) {
        return nullptr;
    }
    const auto &strings = files_[size_t(index)]->strings;
    auto found = strings.find(number);
    return found == strings.end() ? nullptr : found->second.c_str();
}

}  // namespace vitrelle::host
