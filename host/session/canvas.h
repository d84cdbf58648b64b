// The host's canvas as far as the plug-in can see it: ghost segments drawn and
// erased by script commands, and the background it reports.
#ifndef VITRELLE_CANVAS_H
#define VITRELLE_CANVAS_H

#include <array>
#include <string>
#include <vector>

namespace vitrelle::host {

struct GhostSegment {
    double x1, y1, x2, y2;
    bool operator==(const GhostSegment &) const = default;
};

struct Background {
    enum Kind { kColor, kCheck };
    Kind kind = kCheck;
    std::array<int, 3> first{255, 255, 255};
    std::array<int, 3> second{204, 204, 204};
};

// "color:R,G,B" or "check:R,G,B,R,G,B", components 0 to 255; false on anything else.
bool ParseBackground(const std::string &text, Background *out, std::string *error);

class Canvas {
  public:
    // Runs one script command and returns its answer text.
    std::string Run(const std::string &command);
    const std::vector<GhostSegment> &segments() const { return segments_; }
    void Clear() { segments_.clear(); }
    Background background;

  private:
    std::vector<GhostSegment> segments_;
};

}  // namespace vitrelle::host

#endif
