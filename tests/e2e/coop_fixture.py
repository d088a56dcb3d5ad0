"""A generated Coop on disk, as a long-running user's data folder holds one:
`n` waiting image snips, each with its picture and thumbnail of one colour,
the newest last in the index."""
import json
import os
import struct
import time
import zlib


def png(w, h, rgb):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_coop(env, n, rgb, settings=None):
    """Writes the Coop and settings.json (the welcome already seen) under the
    session's data folder. Answers the data folder."""
    data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
    active = os.path.join(data, "Coop", "active")
    os.makedirs(active, exist_ok=True)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"seen_welcome": True, **(settings or {})}, f)
    now = int(time.time() * 1000)
    pic = png(160, 100, rgb)
    waiting = []
    for i in range(n):
        sid = f"{now - n + i}-{i}"
        for name in (sid + ".png", sid + ".thumb.png"):
            with open(os.path.join(active, name), "wb") as f:
                f.write(pic)
        waiting.append({"id": sid, "kind": "image", "source": "gedit",
                        "image_path": os.path.join(active, sid + ".png"),
                        "thumb_path": os.path.join(active, sid + ".thumb.png"),
                        "timestamp_ms": now - n + i, "state": "waiting",
                        "outcome": "gathered", "method": "fast"})
    with open(os.path.join(data, "Coop", "index.json"), "w") as f:
        json.dump({"waiting": waiting, "archived": [], "trashed": []}, f)
    return data
