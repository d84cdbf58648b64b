// Localisation files: the host's parser, then the plug-in naming itself,
// showing its About text and laying out its requester from the strings.
#include <cstring>
#include <fstream>

#include "host/session/localisation.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string content(reinterpret_cast<const char *>(data), size);
    // The result is dropped: this call only shows that the parser gets through arbitrary bytes,
    // embedded NULs included.
    host::ParseLocalisation(content);
    {
        // The enclosing block closes the stream, so the whole text is on disk before the session
        // starts; truncating removes what a longer earlier input left.
        std::ofstream out(fuzz::ScratchDirectory() / "vitrelle.loc", std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
    }
    auto session = fuzz::StartSession(fuzz::SessionOptions(), 20, 12, 3);
    if (!session) return 0;
    const int32_t opened = session->Open();
    // Checked before looking at the result of Open, so a refused open must leave a terminated name
    // too.
    fuzz::Check(
        std::memchr(session->record().filterName, '\0', sizeof(session->record().filterName)) != nullptr,
        "the filter name is not terminated inside its field");
    if (opened == 0) return 0;
    session->About();
    for (const std::string &text : session->shownMessages()) {
        fuzz::Check(text.size() < 256, "the About text overran its buffer");
    }
    session->Parameters(nullptr);
    session->UserClosesRequester(true);
    session->Parameters(nullptr);
    fuzz::EndSession(std::move(session));
    return 0;
}
