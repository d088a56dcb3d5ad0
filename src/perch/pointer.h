#pragma once
// The session's own arrow, hand and I-beam: red shapes with a paper-white
// outline that fades out at its edge, drawn at run time from small outlines.
#include "app/app.h"
#include "platform/desktop.h"

namespace tarvo::perch {

enum class SessionShape { Arrow, Hand, IBeam };

// One 32x32 cursor, straight (not premultiplied) alpha, with its hotspot.
platform::CursorImage draw_session_cursor(SessionShape shape);

// Draws the three cursors and puts them in place of the system's, for the
// whole desktop. Any failure leaves that cursor as it was; nothing is
// reported, since the session goes on either way.
void install_session_pointer(app::App& app);

}  // namespace tarvo::perch
