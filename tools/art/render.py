#!/usr/bin/env python3
"""Writes the SVG source of every mascot slot and icon, then renders them.

    tools/art/render.py            # sources into tools/art/svg/, pictures into web/mascot/ and icons/
    tools/art/render.py --only stand,envelope

Needs python3, rsvg-convert (librsvg2-bin) and ImageMagick. The output is
reproducible: the same sources give the same bytes.
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import mascot as m  # noqa: E402
from mascot import Pose, g, f  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SVG_DIR = ROOT / "tools/art/svg"
MASCOT_DIR = ROOT / "web/mascot"
ICON_DIR = ROOT / "icons"


@dataclass
class Slot:
    name: str  # output file, relative to the repository
    size: tuple[int, int]
    draw: object  # () -> SVG content in bird units
    anchor: str = "bottom"  # bottom | center
    margin: float = 0.04  # of the smaller side


def svg_doc(w: float, h: float, body: str, view: str | None = None) -> str:
    view = view or f"0 0 {f(w)} {f(h)}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{f(w)}" height="{f(h)}" viewBox="{view}">\n'
            f"{body}\n</svg>\n")


def run(*cmd: str) -> str:
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"render: {' '.join(cmd)} failed: {r.stderr.strip()}")
    return r.stdout


PROBE = 2400  # probe canvas, in bird units, around the origin


def measure(body: str) -> tuple[float, float, float, float]:
    """The drawn box of a body in bird units, found by rendering and trimming."""
    left, top = -PROBE / 2, -PROBE * 0.75
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "probe.svg"
        png = Path(tmp) / "probe.png"
        src.write_text(svg_doc(PROBE, PROBE, body, f"{f(left)} {f(top)} {PROBE} {PROBE}"))
        run("rsvg-convert", "-o", str(png), str(src))
        geo = run("convert", str(png), "-alpha", "extract", "-threshold", "2%", "-format", "%@", "info:").strip()
    wh, x, y = geo.split("+")
    w, h = (int(v) for v in wh.split("x"))
    x, y = int(x), int(y)
    if x <= 0 or y <= 0 or x + w >= PROBE or y + h >= PROBE:
        raise SystemExit("render: a drawing runs off the probe canvas")
    return left + x, top + y, left + x + w, top + y + h


def fit(size: tuple[int, int], box: tuple[float, float, float, float], anchor: str, margin: float) -> str:
    W, H = size
    x0, y0, x1, y1 = box
    pad = margin * min(W, H)
    s = min((W - 2 * pad) / (x1 - x0), (H - 2 * pad) / (y1 - y0))
    cx = (x0 + x1) / 2
    tx = W / 2 - s * cx
    ty = (H - pad - s * y1) if anchor == "bottom" else (H / 2 - s * (y0 + y1) / 2)
    return f"translate({f(tx)} {f(ty)}) scale({f(s, 5) if False else s:.5f})"


def placed(slot: Slot, body: str) -> str:
    box = measure(body)
    return svg_doc(*slot.size, g(body, transform=fit(slot.size, box, slot.anchor, slot.margin)))


# ---------------------------------------------------------------- slots

def stand():
    return g([m.ground(240), m.bird(Pose(look=(4, 1)))])


FLIGHT_ANGLES = (-78, -42, 0, 36, 70)  # wings up, three-quarter, level, half down, full flap
FLIGHT_LEN = (1.0, 0.96, 0.72, 0.92, 1.0)


def flight_frame(i: int) -> str:
    return m.bird(m.flying(FLIGHT_ANGLES[i], near_len=FLIGHT_LEN[i], far_len=FLIGHT_LEN[i] * 0.9))


def flight_strip() -> str:
    """Five square cells at one common scale, each bird bottom-centred in its cell."""
    cell = 256
    frames = [flight_frame(i) for i in range(5)]
    boxes = [measure(fr) for fr in frames]
    x0 = min(b[0] for b in boxes); y0 = min(b[1] for b in boxes)
    x1 = max(b[2] for b in boxes); y1 = max(b[3] for b in boxes)
    # one transform for every frame: the body never moves within its cell
    t = fit((cell, cell), (x0, y0, x1, y1), "bottom", 0.03)
    return svg_doc(cell * 5, cell, "\n".join(g(g(fr, transform=t), transform=f"translate({i * cell} 0)") for i, fr in enumerate(frames)))


def tilted(body: str, deg: float) -> str:
    return g(body, transform=m.rot(deg))


def coop_hero():
    env = g(m.envelope(110, 72, stamp=False), transform="rotate(-12)")
    p = Pose(near_wing="open", near_angle=-58, near_len=0.72, beak_open=True, eyes="open", look=(5, -1), satchel=True,
             near_prop=g(env, transform="translate(24 -18)"))
    return g([m.ground(250), m.bird(p)])


def welcome_hero():
    p = Pose(near_wing="open", near_angle=-72, near_len=0.74, beak_open=True, eyes="happy", look=(4, 0))
    waves = g([m.path("M 0,0 q 10,-18 0,-36", sw=m.SW * 0.9), m.path("M 18,6 q 14,-26 0,-52", sw=m.SW * 0.9)],
              transform="translate(-120 -330) rotate(-20)")
    return g([m.ground(240), m.bird(p), waves])


def celebrate():
    p = Pose(near_wing="open", near_angle=-60, near_len=0.95, far_wing="open", far_angle=-86, far_len=0.85,
             legs="hop", eyes="happy", beak_open=True, lean=-4)
    bits = []
    cols = [m.RED, m.BLUE, m.IRID_FROM, m.IRID_TO, "#f5c84c"]
    spots = [(-210, -300, 20), (-160, -380, -35), (-60, -420, 60), (130, -400, 15), (220, -330, -50), (250, -220, 35),
             (-250, -190, 70), (180, -150, -20), (-200, -80, 40), (60, -460, -10), (230, -430, 80), (-110, -460, 25)]
    for i, (x, y, a) in enumerate(spots):
        bits.append(m.confetti(x, y, a, cols[i % len(cols)], i % 3 == 2))
    bits += [m.star(-120, -330, 0.9), m.star(200, -270, 0.7, angle=18), m.sparkle(150, -470, 0.8, fill="#f5c84c")]
    body = g(m.bird(p), transform="translate(0 -26)")
    return g([m.ground(220), body, *bits])


def fastlane_runner():
    sc = m.scissors(0.8, 30)
    p = Pose(near_wing="open", near_angle=176, near_len=0.7, arm=True, legs="run", lean=18, eyes="open", look=(6, 0), cap_tilt=-8,
             beak_open=False, near_prop=g(sc, transform="rotate(-16) translate(26 0)"))
    lines = [m.speed_lines(-200, -200, 3, 110), m.speed_lines(-230, -80, 2, 80)]
    puffs = [m.dust(-150, -10, 0.9), m.dust(-220, -2, 0.6, 0.8)]
    return g([m.ground(260), *puffs, *lines, m.bird(p)])


def coop_empty():
    p = Pose(near_wing="open", near_angle=160, near_len=0.62, arm=True, eyes="open", look=(5, 6), brow="worried", lean=8)
    return g([g(m.tray(330, 110), transform="translate(250 0)"), m.ground(300, 0), g(m.bird(p), transform="translate(-60 0)"),
              g(m.question(380, -250, 0.8, fill=m.BLUE_TINT, angle=14))])


def coop_swept():
    br = g(m.broom(300), transform="translate(150 -70) rotate(-28)")
    p = Pose(near_wing="open", near_angle=140, near_len=0.62, arm=True, eyes="happy", beak_open=True, look=(4, 0))
    pile = [m.dust(250, -12, 0.9), m.snip_scrap(232, -20, -14), m.snip_scrap(268, -14, 22, tint=m.PAPER)]
    sparkles = [m.sparkle(-170, -320, 1.0), m.sparkle(-120, -400, 0.6), m.sparkle(210, -330, 0.8)]
    return g([m.ground(360), *pile, br, m.bird(p), *sparkles])


def dlo_empty():
    p = Pose(near_wing="fold", eyes="closed", legs="none", puff=1.06, head_tilt=10, cap_tilt=12, blush=True)
    zs = [m.zee(150, -320, 0.9), m.zee(196, -372, 0.7), m.zee(232, -412, 0.5)]
    return g([m.ground(420), g(m.basket(160, 180), transform="translate(250 0)"), g(m.bird(p), transform="translate(-40 22)"), *zs])


def postmarks_confused():
    mag = m.magnifier(0.9)
    p = Pose(near_wing="open", near_angle=158, near_len=0.66, arm=True, eyes="open", look=(-2, -5), brow="raised", head_tilt=-8,
             near_prop=g(mag, transform="translate(40 0) rotate(-40)"))
    qs = [m.question(-150, -380, 1.2, angle=-14), m.question(170, -430, 1.5, fill=m.RED, angle=10), m.question(-10, -470, 0.9, fill=m.IRID_FROM)]
    stamps = [m.postmark(-250, -20, 0.7, angle=-8), m.postmark(120, -14, 0.6, colour=m.RED, angle=12)]
    return g([m.ground(380), *stamps, m.bird(p), *qs])


def privacy_trench():
    mag = m.magnifier(0.8)
    p = Pose(near_wing="open", near_angle=160, near_len=0.64, arm=True, eyes="shades", coat=True, blush=False, cap_tilt=8,
             wing_fill=m.COAT, near_prop=g(mag, transform="translate(34 -6) rotate(-60)"))
    b = m.bird(p)
    return g([m.ground(250), b, m.shades()])


def egg_hearteyes():
    p = Pose(near_wing="fold", eyes="heart", beak_open=True, head_tilt=-6)
    hearts = [m.heart(-110, -330, 22), m.heart(170, -340, 16), m.heart(-170, -250, 12), m.heart(120, -420, 12)]
    return g([m.ground(240), m.bird(p), *hearts])


def dumbbell() -> str:
    return g([m.path("M -40,0 L 40,0", stroke=m.INK, sw=m.SW * 2.6), m.path("M -40,0 L 40,0", stroke=m.STEEL, sw=m.SW * 1.2),
              f'<rect x="-62" y="-26" width="22" height="52" rx="6" fill="{m.NAVY}" stroke="{m.INK}" stroke-width="{m.SW}"/>',
              f'<rect x="40" y="-26" width="22" height="52" rx="6" fill="{m.NAVY}" stroke="{m.INK}" stroke-width="{m.SW}"/>'])


def egg_flexing():
    p = Pose(near_wing="open", near_angle=-70, near_len=0.7, eyes="squint", look=(4, 0), beak_open=True,
             near_prop=g(dumbbell(), transform="translate(6 0) rotate(80)"))
    flex = m.path("M -40,-236 q -26,-16 -36,10", sw=m.SW * 0.8)
    return g([m.ground(240), m.bird(p), m.sparkle(-150, -300, 0.8), m.sparkle(160, -120, 0.6)])


def egg_dizzy():
    p = Pose(near_wing="fold", eyes="dizzy", beak_open=True, cap_tilt=-24, lean=-6, head_tilt=8, legs="stand")
    hx, hy = m.HEAD_C
    orbit = m.ellipse(hx - 6, hy - 96, 110, 28, fill="none", stroke=m.INK2, sw=m.SW * 0.6, stroke_dasharray="10 12")
    stars = [m.star(hx - 96, hy - 100, 0.8), m.star(hx + 86, hy - 84, 0.7, fill=m.BLUE, angle=20), m.star(hx + 10, hy - 126, 0.6, fill=m.RED, angle=-14)]
    return g([m.ground(240), m.bird(p), orbit, *stars])


def egg_frondle():
    p = Pose(near_wing="fold", eyes="open", look=(6, 0), blush=False, cap_tilt=0)
    b = m.bird(p)
    fr = g(m.frond(330, -4), transform="translate(20 0)")
    return g([m.ground(240), b, m.moustache(), m.shades(), fr])


def roost():
    p = Pose(near_wing="fold", eyes="closed", legs="none", puff=1.16, cap_tilt=10, head_tilt=8, tail_angle=-14)
    toes = "M -34,2 q 12,4 10,18 M -20,2 q 10,6 6,20 M 22,2 q 12,4 10,18 M 36,2 q 10,6 6,20"
    feet = [m.path(toes, stroke=m.INK, sw=m.SW * 2.2), m.path(toes, stroke=m.FOOT, sw=m.SW * 1.0)]
    return g([g(m.perch_bar(330), transform="translate(0 18)"), g(m.bird(p), transform="translate(0 34)"), *feet,
              m.zee(150, -270, 0.7), m.zee(186, -310, 0.5)])


def envelope_art():
    return g(m.envelope(200, 132), transform="rotate(0)")


def excl():
    return m.exclamation(300)


def excl_pop():
    e = g(m.exclamation(300), transform="rotate(14)")
    burst = m.pop_burst(40, -170, 118, 150, n=7, start=-150)
    return g([burst, e])


def session_mark(colour: str):
    p = m.flying(FLIGHT_ANGLES[4], near_len=FLIGHT_LEN[4], far_len=FLIGHT_LEN[4] * 0.9)
    return lambda: m.mark(p, colour, 26)


def icon(alert: bool, size: int):
    def draw():
        return svg_doc(size, size, m.head_icon(alert), view="0 0 512 512")
    return draw


def sweep_frames() -> list[str]:
    frames = []
    for i in range(SWEEP_FRAMES):
        t = i / SWEEP_FRAMES
        a = math.sin(t * 2 * math.pi)
        br = g(m.broom(300), transform=f"translate({f(170 + 30 * a)} -66) rotate({f(-30 - 14 * a)})")
        p = Pose(near_wing="open", near_angle=138 + 8 * a, near_len=0.62, arm=True, eyes="happy" if a > 0.6 else "open",
                 look=(6, 5), beak_open=a > 0.3, lean=4 + 3 * a)
        bob = 4 * abs(a)
        scraps = []
        for k in range(5):
            u = (t + k / 5) % 1.0
            x = 260 + 520 * u
            scraps.append(g(m.snip_scrap(x, -22 - 50 * math.sin(u * math.pi), -30 + 300 * u,
                                         tint=(m.BLUE_TINT, m.PAPER, "#fdeae6")[k % 3]), opacity=f(min(1.0, (1 - u) * 5))))
        puffs = []
        for k in range(3):
            u = (t * 2 + k / 3) % 1.0
            puffs.append(m.dust(250 + 300 * u, -10 - 40 * u, 0.6 + 0.7 * u, opacity=max(0.0, 1 - u)))
        sparkle = m.sparkle(-180, -330 + 10 * a, 0.6 + 0.3 * abs(a))
        pan = g(m.dustpan(), transform="translate(850 0)")
        frames.append(g([m.ground(360), *puffs, *scraps, pan, br, g(m.bird(p), transform=f"translate(0 {f(-bob)})"), sparkle]))
    return frames


SWEEP_FRAMES = 20


def slots() -> list[Slot]:
    mascot = [
        Slot("web/mascot/stand.png", (421, 414), stand),
        Slot("web/mascot/flight-strip.png", (1280, 256), flight_strip, anchor="raw"),
        Slot("web/mascot/session-mark.png", (96, 90), session_mark(m.NAVY), anchor="center", margin=0.05),
        Slot("web/mascot/session-mark-paper.png", (96, 90), session_mark(m.PAPER), anchor="center", margin=0.05),
        Slot("web/mascot/coop-hero.png", (435, 565), coop_hero),
        Slot("web/mascot/alert-excl.png", (94, 308), excl, margin=0.06),
        Slot("web/mascot/alert-excl-pop.png", (223, 337), excl_pop, anchor="center"),
        Slot("web/mascot/coop-empty.png", (620, 575), coop_empty),
        Slot("web/mascot/coop-swept.png", (505, 620), coop_swept),
        Slot("web/mascot/dlo-empty.png", (490, 386), dlo_empty),
        Slot("web/mascot/postmarks-confused.png", (690, 720), postmarks_confused),
        Slot("web/mascot/celebrate.png", (500, 450), celebrate),
        Slot("web/mascot/welcome-hero.png", (349, 483), welcome_hero),
        Slot("web/mascot/fastlane-runner.png", (480, 380), fastlane_runner),
        Slot("web/mascot/privacy-trench.png", (370, 456), privacy_trench),
        Slot("web/mascot/egg-hearteyes.png", (430, 426), egg_hearteyes),
        Slot("web/mascot/egg-flexing.png", (420, 416), egg_flexing),
        Slot("web/mascot/egg-dizzy.png", (375, 360), egg_dizzy),
        Slot("web/mascot/egg-frondle.png", (360, 416), egg_frondle),
        Slot("web/mascot/roost.png", (474, 512), roost),
        Slot("web/mascot/envelope.png", (213, 144), envelope_art, anchor="center", margin=0.03),
        Slot("web/mascot/tray-icon.png", (32, 32), icon(False, 32), anchor="raw"),
        Slot("web/mascot/tray-icon-alert.png", (32, 32), icon(True, 32), anchor="raw"),
        Slot("web/mascot/taskbar-icon-alert.png", (512, 512), icon(True, 512), anchor="raw"),
    ]
    icons = [
        Slot("icons/32x32.png", (32, 32), icon(False, 32), anchor="raw"),
        Slot("icons/128x128.png", (128, 128), icon(False, 128), anchor="raw"),
        Slot("icons/128x128@2x.png", (256, 256), icon(False, 256), anchor="raw"),
        Slot("icons/512x512.png", (512, 512), icon(False, 512), anchor="raw"),
    ]
    return mascot + icons


# the same picture under two names, byte for byte
COPIES = {"web/mascot/settings-hero.png": "web/mascot/roost.png"}


def render_sweep() -> None:
    size = (1562, 739)
    frames = sweep_frames()
    boxes = [measure(fr) for fr in frames]
    box = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))
    t = fit(size, box, "bottom", 0.04)
    out = ROOT / "web/mascot/sweep.gif"
    with tempfile.TemporaryDirectory() as tmp:
        pngs = []
        for i, fr in enumerate(frames):
            svg = SVG_DIR / "sweep" / f"frame-{i:02d}.svg"
            svg.parent.mkdir(parents=True, exist_ok=True)
            svg.write_text(svg_doc(*size, g(fr, transform=t)))
            png = Path(tmp) / f"f{i:02d}.png"
            render_png(svg, png)
            pngs.append(str(png))
        # GIF keeps one transparent colour: cut alpha at half so edges fall on the ink outline
        run("convert", "-delay", "17", "-loop", "0", "-dispose", "background", *pngs,
            "-channel", "A", "-threshold", "50%", "+channel", "-layers", "OptimizeTransparency", str(out))
    print(f"render: web/mascot/sweep.gif {size[0]}x{size[1]}, {len(frames)} frames")


def render_png(svg: Path, png: Path) -> None:
    png.parent.mkdir(parents=True, exist_ok=True)
    run("rsvg-convert", "-o", str(png), str(svg))


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", default="", help="comma-separated slot stems")
    args = ap.parse_args()
    only = {s for s in args.only.split(",") if s}
    SVG_DIR.mkdir(parents=True, exist_ok=True)
    for slot in slots():
        stem = Path(slot.name).stem
        if only and stem not in only:
            continue
        svg = SVG_DIR / (Path(slot.name).parent.name + "-" + stem.replace("@", "-") + ".svg")
        svg.write_text(slot.draw() if slot.anchor == "raw" else placed(slot, slot.draw()))
        render_png(svg, ROOT / slot.name)
        print(f"render: {slot.name} {slot.size[0]}x{slot.size[1]}")
    for dst, src in COPIES.items():
        if not only or Path(src).stem in only:
            shutil.copyfile(ROOT / src, ROOT / dst)
    if not only or "sweep" in only:
        render_sweep()
    return 0


if __name__ == "__main__":
    sys.exit(main())
