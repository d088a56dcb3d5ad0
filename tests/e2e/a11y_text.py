"""Prints, as JSON, the text of every editable text object of the application
with the given pid, read over the session's accessibility bus.

    a11y_text.py PID

Runs under the system's Python, which has the AT-SPI bindings; exits 3 when no
application with that pid is on the bus yet."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def texts(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        states = node.get_state_set()
        text = node.get_text_iface()
    except Exception:  # an object gone while it was walked
        return
    if text is not None and states.contains(Atspi.StateType.EDITABLE):
        out.append(Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)))
    for i in range(node.get_child_count()):
        texts(node.get_child_at_index(i), out, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            out = []
            texts(app, out)
            print(json.dumps(out))
            return 0
    return 3


if __name__ == "__main__":
    sys.exit(main())
