// A hash of everything a frame shows: the windows' view trees (frames, hidden,
// alpha, colours, content, scroll offsets), their alerts and the focused view.
// The presenter draws again only when it changes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/uikit/window.h"

namespace host {

std::uint64_t UIFrameSignature(const std::vector<UIWindowRef>& windows, const UIView* focused);

}  // namespace host
