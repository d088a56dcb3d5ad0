"""A generated Coop on disk, as a long-running user's data folder holds one:
`n` waiting image snips, each with its picture and thumbnail of one colour,
the newest last in the index; optionally older archived and trashed ones
beside them."""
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


def write_coop(env, n, rgb, settings=None, archived=0, trashed=0, oldest_rgb=None):
    """Writes the Coop and settings.json (the welcome already seen) under the
    session's data folder: `n` waiting, and `archived` and `trashed` snips
    older than all of them (the trashed deleted within the last hour); the
    oldest waiting one (the Coop's last tile) in `oldest_rgb` when given.
    Answers the data folder."""
    data = os.path.join(env["XDG_DATA_HOME"], "com.tarvo.desktop")
    with open_settings(data) as f:
        json.dump({"seen_welcome": True, **(settings or {})}, f)
    now = int(time.time() * 1000)
    pic = png(160, 100, rgb)
    oldest = png(160, 100, oldest_rgb) if oldest_rgb else pic
    lists = {}
    total = n + archived + trashed
    at = 0
    for key, state, sub, count in (("trashed", "trashed", "trash", trashed),
                                   ("archived", "archived", "archive", archived),
                                   ("waiting", "waiting", "active", n)):
        folder = os.path.join(data, "Coop", sub)
        os.makedirs(folder, exist_ok=True)
        lists[key] = []
        for i in range(count):
            stamp = now - total + at
            sid = f"{stamp}-{at}"
            at += 1
            for name in (sid + ".png", sid + ".thumb.png"):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(oldest if state == "waiting" and i == 0 else pic)
            rec = {"id": sid, "kind": "image", "source": "gedit",
                   "image_path": os.path.join(folder, sid + ".png"),
                   "thumb_path": os.path.join(folder, sid + ".thumb.png"),
                   "timestamp_ms": stamp, "state": state,
                   "outcome": "gathered", "method": "fast"}
            if state == "trashed":
                rec["deleted_at_ms"] = now - 3600 * 1000 + i
            lists[key].append(rec)
    with open(os.path.join(data, "Coop", "index.json"), "w") as f:
        json.dump({"waiting": lists["waiting"], "archived": lists["archived"],
                   "trashed": lists["trashed"]}, f)
    return data


def open_settings(data):
    os.makedirs(data, exist_ok=True)
    return open(os.path.join(data, "settings.json"), "w")
