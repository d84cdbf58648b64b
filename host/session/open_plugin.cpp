/*
 * Creates a session, hands it the images and frame, and only then opens the plug-in. A failed
 * creation returns early with the error; a refused opening still returns the session.
 */
#include "host/session/open_plugin.h"

#include <utility>

namespace vitrelle::host {

OpenedPlugin OpenPlugin(const HostOptions &options, PluginImages images) {
    OpenedPlugin result;
    result.session = HostSession::Create(options, &result.error);
    if (!result.session) return result;
    HostSession &session = *result.session;
    if (images.image) session.SetImage(std::move(images.image));
    session.SetLayerBelow(std::move(images.below));
    session.SetLayerAbove(std::move(images.above));
    session.SetCurrentFrame(images.frame);
    result.opened = session.Open() != 0;
    return result;
}

}  // namespace vitrelle::host
