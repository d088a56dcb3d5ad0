#!/usr/bin/env python3
"""Draws the courier pigeon and its props as SVG, one file per image slot.

Every picture is built from the same parts (body, head, cap, wings, tail,
legs) in one coordinate system: origin on the ground between the feet, y
down, the standing bird about 300 units tall, facing right. A slot picks a
pose and its props; fit.py-style placement then scales the drawing into the
slot's canvas (see render.py).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace

# Palette: the token sheet's brand colours plus the bird's own greys.
INK = "#22222a"
INK2 = "#565461"
PAPER = "#fffdf8"
PAPER3 = "#efe9d9"
CREAM = "#f4efe3"
LINE = "#ddd5c2"
NAVY = "#1b2a4a"
RED = "#d94f3d"
RED_DEEP = "#c03e2e"
BLUE = "#3d6bd9"
BLUE_TINT = "#eef2fd"
IRID_FROM = "#7b4dd6"
IRID_TO = "#3ec98a"

BODY = "#c9cbd9"
BODY_SHADE = "#b0b2c6"
BELLY = "#e9e8f0"
WING = "#a6a8bd"
WING_FAR = "#8d8fa6"
WING_BAR = "#5f5d70"
TAIL = "#8f91a8"
BEAK = "#f0a94e"
FOOT = "#ee8b6b"
BLUSH = "#f2a2a0"
STEEL = "#d8dbe4"
WOOD = "#c89a62"
WOOD_DARK = "#a77b47"
COAT = "#c7a36a"
COAT_DARK = "#a9854e"
LEAF = "#4e9e5a"
LEAF_DARK = "#3a7d45"

SW = 6.5  # outline width in bird units


def f(v: float) -> str:
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def pts(*p: tuple[float, float]) -> str:
    return " ".join(f"{f(x)},{f(y)}" for x, y in p)


def attrs(**a) -> str:
    out = []
    for k, v in a.items():
        if v is None:
            continue
        k = k.rstrip("_").replace("_", "-")
        out.append(f'{k}="{v if isinstance(v, str) else f(v)}"')
    return " ".join(out)


def path(d: str, fill="none", stroke=INK, sw=None, **a) -> str:
    sw = SW if sw is None else sw
    return f'<path d="{d}" {attrs(fill=fill, stroke=stroke, stroke_width=sw if stroke != "none" else None, stroke_linejoin="round", stroke_linecap="round", **a)}/>'


def circle(cx, cy, r, fill="none", stroke=INK, sw=None, **a) -> str:
    sw = SW if sw is None else sw
    return f'<circle {attrs(cx=cx, cy=cy, r=r, fill=fill, stroke=stroke, stroke_width=sw if stroke != "none" else None, **a)}/>'


def ellipse(cx, cy, rx, ry, fill="none", stroke=INK, sw=None, **a) -> str:
    sw = SW if sw is None else sw
    return f'<ellipse {attrs(cx=cx, cy=cy, rx=rx, ry=ry, fill=fill, stroke=stroke, stroke_width=sw if stroke != "none" else None, **a)}/>'


def g(content: str | list[str], transform: str | None = None, **a) -> str:
    if isinstance(content, list):
        content = "\n".join(content)
    return f"<g {attrs(transform=transform, **a)}>\n{content}\n</g>"


def rot(deg: float, x: float = 0, y: float = 0) -> str:
    return f"rotate({f(deg)} {f(x)} {f(y)})"


# ---------------------------------------------------------------- the bird

@dataclass
class Pose:
    near_wing: str = "fold"  # fold | open | none
    near_angle: float = 0.0  # degrees, for open wings; 0 points back along -x
    near_len: float = 1.0
    far_wing: str = "none"  # none | open | fold
    far_angle: float = 0.0
    far_len: float = 1.0
    eyes: str = "open"  # open | closed | happy | heart | dizzy | wide | shades | squint
    look: tuple[float, float] = (3.0, 0.0)  # pupil offset
    beak_open: bool = False
    legs: str = "stand"  # stand | tuck | run | none | hop
    cap: bool = True
    cap_tilt: float = 0.0
    blush: bool = True
    brow: str = "none"  # none | raised | worried
    lean: float = 0.0  # whole-body rotation about the feet, degrees
    puff: float = 1.0  # body width factor (roosting birds puff up)
    tail_angle: float = 0.0
    coat: bool = False
    satchel: bool = False
    head_tilt: float = 0.0
    extra_front: list[str] = field(default_factory=list)  # drawn over the near wing
    near_prop: str = ""  # drawn at the near wing tip, in wing space
    arm: bool = False  # the near wing gestures from the side of the breast, like an arm
    wing_fill: str = ""  # sleeves, for a bird in a coat


BODY_C = (0.0, -118.0)
HEAD_C = (50.0, -214.0)
HEAD_R = 57.0
SHOULDER = (-4.0, -160.0)


def body_path(puff: float) -> str:
    cx, cy = BODY_C
    rx, ry = 96 * puff, 86
    # plump egg with the breast pushed forward
    return (
        f"M {f(cx - rx)},{f(cy + 4)} "
        f"C {f(cx - rx)},{f(cy - ry * 0.9)} {f(cx + rx * 0.2)},{f(cy - ry * 1.08)} {f(cx + rx * 0.72)},{f(cy - ry * 0.62)} "
        f"C {f(cx + rx * 1.08)},{f(cy - ry * 0.2)} {f(cx + rx * 1.02)},{f(cy + ry * 0.62)} {f(cx + rx * 0.42)},{f(cy + ry * 0.9)} "
        f"C {f(cx - rx * 0.05)},{f(cy + ry * 1.08)} {f(cx - rx * 0.95)},{f(cy + ry * 0.78)} {f(cx - rx)},{f(cy + 4)} Z"
    )


def neck_path() -> str:
    hx, hy = HEAD_C
    return f"M {f(hx - 52)},{f(hy + 10)} C {f(hx - 60)},{f(hy + 60)} {f(hx - 40)},{f(hy + 90)} {f(hx - 10)},{f(hy + 96)} L {f(hx + 46)},{f(hy + 80)} C {f(hx + 60)},{f(hy + 50)} {f(hx + 52)},{f(hy + 20)} {f(hx + 40)},{f(hy + 10)} Z"


def tail_path(angle: float) -> str:
    d = "M -62,-112 L -158,-92 C -170,-90 -172,-66 -160,-62 L -58,-64 Z"
    return d


def tail(p: Pose) -> str:
    t = rot(p.tail_angle, -60, -88)
    band = path("M -142,-96 L -158,-92 C -170,-90 -172,-66 -160,-62 L -145,-63 Z", fill=INK2, stroke="none")
    return g([path(tail_path(0), fill=TAIL), band, path(tail_path(0))], transform=t)


WING_TIPS = [(1.0, -0.18), (0.9, 0.28), (0.77, 0.55), (0.62, 0.72), (0.47, 0.8), (0.32, 0.82), (0.17, 0.78)]


def _wing_edge(L: float, w: float):
    tips = [(x * L, y * w) for x, y in WING_TIPS]
    notches = []
    for (x0, y0), (x1, y1) in zip(tips, tips[1:]):
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2
        # notch pulled in toward the wing's root line
        notches.append((mx - 0.06 * L, my - 0.16 * w))
    return tips, notches


def open_wing_path(length: float, fingers: bool = True) -> str:
    """A spread wing along +x from the shoulder, leading edge on -y."""
    L = 185 * length
    w = 64
    if not fingers:
        # smooth edge with two broad scallops, for line marks shown tiny
        return (f"M 0,{f(-w * 0.42)} C {f(L * 0.3)},{f(-w * 0.75)} {f(L * 0.72)},{f(-w * 0.7)} {f(L)},{f(-w * 0.18)} "
                f"C {f(L * 0.96)},{f(w * 0.4)} {f(L * 0.8)},{f(w * 0.6)} {f(L * 0.62)},{f(w * 0.5)} "
                f"C {f(L * 0.5)},{f(w * 0.86)} {f(L * 0.2)},{f(w * 0.86)} 0,{f(w * 0.4)} Z")
    tips, notches = _wing_edge(L, w)
    d = f"M 0,{f(-w * 0.42)} C {f(L * 0.3)},{f(-w * 0.75)} {f(L * 0.72)},{f(-w * 0.7)} {f(tips[0][0])},{f(tips[0][1])} "
    for i, (nx, ny) in enumerate(notches):
        tx, ty = tips[i]
        d += f"Q {f(tx + 0.02 * L)},{f(ty + 0.2 * w)} {f(nx)},{f(ny)} "
        ux, uy = tips[i + 1]
        d += f"Q {f(ux + 0.06 * L)},{f(uy + 0.04 * w)} {f(ux)},{f(uy)} "
    d += f"C {f(L * 0.08)},{f(w * 0.76)} 0,{f(w * 0.6)} 0,{f(w * 0.4)} Z"
    return d


ARM = (30.0, -146.0)


def open_wing(angle: float, length: float, fill: str, prop: str = "", pivot: tuple[float, float] = SHOULDER) -> str:
    L = 185 * length
    w = 64
    tips, notches = _wing_edge(L, w)
    coverts = (f"M 0,{f(-w * 0.42)} C {f(L * 0.3)},{f(-w * 0.75)} {f(L * 0.62)},{f(-w * 0.68)} {f(L * 0.74)},{f(-w * 0.4)} "
               f"C {f(L * 0.6)},{f(w * 0.2)} {f(L * 0.3)},{f(w * 0.36)} 0,{f(w * 0.26)} Z")
    lines = [path(f"M {f(nx)},{f(ny)} L {f(nx - 0.07 * L)},{f(ny - 0.28 * w)}", stroke=INK, sw=SW * 0.6) for nx, ny in notches[:3]]
    bars = [
        path(f"M {f(L * 0.2)},{f(-w * 0.05)} Q {f(L * 0.36)},{f(w * 0.12)} {f(L * 0.5)},{f(-w * 0.02)}", stroke=WING_BAR, sw=SW * 0.85),
        path(f"M {f(L * 0.16)},{f(w * 0.22)} Q {f(L * 0.32)},{f(w * 0.4)} {f(L * 0.46)},{f(w * 0.28)}", stroke=WING_BAR, sw=SW * 0.85),
    ]
    light = {WING: "#bfc1d2", WING_FAR: "#9fa1b6"}.get(fill, fill)
    tip = g(prop, transform=f"translate({f(L * 0.86)} 6)") if prop else ""
    # angle 0 points the wing back (-x); positive swings it down, negative up
    return g([path(open_wing_path(length), fill=fill), path(coverts, fill=light, stroke="none"), *lines, *bars,
              path(open_wing_path(length)), tip],
             transform=f"translate({f(pivot[0])} {f(pivot[1])}) rotate({f(180 - angle)}) scale(1 -1)")


def folded_wing(fill: str = WING) -> str:
    d = ("M 8,-170 C -40,-176 -96,-140 -126,-84 C -128,-78 -122,-74 -116,-78 "
         "C -96,-86 -84,-84 -78,-80 C -60,-74 -36,-74 -12,-84 C 30,-100 46,-150 8,-170 Z")
    bars = [
        path("M -30,-138 Q -50,-118 -70,-112", stroke=WING_BAR, sw=SW * 0.85),
        path("M -18,-116 Q -40,-98 -62,-94", stroke=WING_BAR, sw=SW * 0.85),
    ]
    return g([path(d, fill=fill), *bars])


def legs(kind: str) -> str:
    if kind in ("none",):
        return ""

    def leg(x0, y0, x1, y1, toe_dir=1.0):
        toes = (f"M {f(x1)},{f(y1)} l {f(16 * toe_dir)},2 M {f(x1)},{f(y1)} l {f(9 * toe_dir)},8 "
                f"M {f(x1)},{f(y1)} l {f(-9 * toe_dir)},3")
        return [path(f"M {f(x0)},{f(y0)} L {f(x1)},{f(y1)}", stroke=INK, sw=SW * 2.6),
                path(toes, stroke=INK, sw=SW * 2.4),
                path(f"M {f(x0)},{f(y0)} L {f(x1)},{f(y1)}", stroke=FOOT, sw=SW * 1.3),
                path(toes, stroke=FOOT, sw=SW * 1.1)]

    if kind == "stand":
        return g(leg(-20, -40, -22, -6) + leg(24, -40, 26, -6))
    if kind == "hop":
        return g(leg(-20, -40, -30, -14) + leg(24, -40, 30, -12))
    if kind == "run":
        return g(leg(-10, -40, -58, -20, -1) + leg(20, -40, 40, -4))
    if kind == "tuck":
        return g([path("M -34,-44 q -18,6 -30,4", stroke=INK, sw=SW * 2.4), path("M -34,-44 q -18,6 -30,4", stroke=FOOT, sw=SW * 1.1),
                  path("M -6,-38 q -18,8 -30,6", stroke=INK, sw=SW * 2.4), path("M -6,-38 q -18,8 -30,6", stroke=FOOT, sw=SW * 1.1)])
    raise ValueError(kind)


def heart(cx: float, cy: float, s: float, fill=RED, sw=None) -> str:
    sw = SW * 0.6 if sw is None else sw
    d = (f"M {f(cx)},{f(cy + s * 0.9)} C {f(cx - s * 1.6)},{f(cy - s * 0.1)} {f(cx - s * 0.9)},{f(cy - s * 1.4)} {f(cx)},{f(cy - s * 0.5)} "
         f"C {f(cx + s * 0.9)},{f(cy - s * 1.4)} {f(cx + s * 1.6)},{f(cy - s * 0.1)} {f(cx)},{f(cy + s * 0.9)} Z")
    return path(d, fill=fill, sw=sw)


def spiral(cx: float, cy: float, r: float) -> str:
    d = []
    for i in range(60):
        t = i / 59 * 2.6 * 2 * math.pi
        rr = r * i / 59
        d.append((cx + rr * math.cos(t), cy + rr * math.sin(t)))
    return path("M " + " L ".join(f"{f(x)},{f(y)}" for x, y in d), sw=SW * 0.6)


def eyes(p: Pose) -> str:
    ex, ey = HEAD_C[0] + 22, HEAD_C[1] - 10
    k = p.eyes
    out = []
    if k in ("open", "wide", "squint"):
        r = 19 if k == "wide" else 17
        out.append(ellipse(ex, ey, r, r * 1.08, fill=PAPER, sw=SW * 0.8))
        px, py = ex + p.look[0], ey + p.look[1]
        out.append(circle(px, py, 10 if k != "wide" else 8, fill=INK, stroke="none"))
        out.append(circle(px + 3.5, py - 4, 3.4, fill=PAPER, stroke="none"))
        if k == "squint":
            out.append(path(f"M {f(ex - 20)},{f(ey - 12)} Q {f(ex)},{f(ey - 4)} {f(ex + 20)},{f(ey - 12)} L {f(ex + 20)},{f(ey - 24)} L {f(ex - 20)},{f(ey - 24)} Z",
                            fill=BODY, stroke="none"))
            out.append(path(f"M {f(ex - 19)},{f(ey - 10)} Q {f(ex)},{f(ey - 3)} {f(ex + 19)},{f(ey - 10)}", sw=SW * 0.8))
    elif k == "closed":
        out.append(path(f"M {f(ex - 15)},{f(ey)} Q {f(ex)},{f(ey + 11)} {f(ex + 15)},{f(ey)}", sw=SW * 0.9))
    elif k == "happy":
        out.append(path(f"M {f(ex - 15)},{f(ey + 4)} Q {f(ex)},{f(ey - 16)} {f(ex + 15)},{f(ey + 4)}", sw=SW * 0.9))
    elif k == "heart":
        out.append(heart(ex + 2, ey + 1, 15))
        out.append(path(f"M {f(ex - 4)},{f(ey - 6)} q 4,-4 8,-3", stroke=PAPER, sw=SW * 0.5))
    elif k == "dizzy":
        out.append(circle(ex, ey, 18, fill=PAPER, sw=SW * 0.8))
        out.append(spiral(ex, ey, 14))
    elif k == "shades":
        pass  # the glasses prop covers the eyes
    else:
        raise ValueError(k)
    if p.brow == "raised":
        out.append(path(f"M {f(ex - 16)},{f(ey - 30)} Q {f(ex)},{f(ey - 42)} {f(ex + 16)},{f(ey - 32)}", sw=SW * 0.8))
    elif p.brow == "worried":
        out.append(path(f"M {f(ex - 16)},{f(ey - 26)} Q {f(ex)},{f(ey - 36)} {f(ex + 14)},{f(ey - 34)}", sw=SW * 0.8))
    return g(out)


def beak(open_: bool) -> str:
    bx, by = HEAD_C[0] + 50, HEAD_C[1] + 4
    cere = ellipse(bx - 2, by - 9, 9, 6, fill=PAPER, sw=SW * 0.6)
    if not open_:
        d = f"M {f(bx - 6)},{f(by - 12)} C {f(bx + 14)},{f(by - 12)} {f(bx + 28)},{f(by - 4)} {f(bx + 32)},{f(by + 4)} C {f(bx + 20)},{f(by + 10)} {f(bx + 2)},{f(by + 12)} {f(bx - 6)},{f(by + 10)} Z"
        return g([path(d, fill=BEAK, sw=SW * 0.8), path(f"M {f(bx - 2)},{f(by + 1)} L {f(bx + 24)},{f(by + 3)}", sw=SW * 0.55), cere])
    top = f"M {f(bx - 6)},{f(by - 12)} C {f(bx + 14)},{f(by - 14)} {f(bx + 28)},{f(by - 8)} {f(bx + 32)},{f(by - 2)} L {f(bx - 4)},{f(by + 0)} Z"
    low = f"M {f(bx - 6)},{f(by + 2)} L {f(bx + 24)},{f(by + 8)} C {f(bx + 18)},{f(by + 20)} {f(bx + 2)},{f(by + 22)} {f(bx - 6)},{f(by + 16)} Z"
    mouth = f"M {f(bx - 6)},{f(by - 2)} L {f(bx + 28)},{f(by + 0)} L {f(bx + 22)},{f(by + 10)} L {f(bx - 6)},{f(by + 6)} Z"
    return g([path(mouth, fill="#7a2e2a", stroke="none"), path(low, fill=BEAK, sw=SW * 0.8), path(top, fill=BEAK, sw=SW * 0.8), cere])


def cap(tilt: float) -> str:
    hx, hy = HEAD_C
    top = hy - HEAD_R + 6
    crown = (f"M {f(hx - 46)},{f(top + 14)} C {f(hx - 50)},{f(top - 22)} {f(hx - 30)},{f(top - 42)} {f(hx + 6)},{f(top - 42)} "
             f"C {f(hx + 44)},{f(top - 42)} {f(hx + 60)},{f(top - 22)} {f(hx + 52)},{f(top + 8)} Z")
    band = (f"M {f(hx - 47)},{f(top + 2)} C {f(hx - 20)},{f(top - 8)} {f(hx + 30)},{f(top - 12)} {f(hx + 54)},{f(top - 4)} "
            f"L {f(hx + 52)},{f(top + 10)} C {f(hx + 30)},{f(top + 2)} {f(hx - 20)},{f(top + 6)} {f(hx - 46)},{f(top + 16)} Z")
    visor = (f"M {f(hx + 18)},{f(top + 8)} C {f(hx + 50)},{f(top + 0)} {f(hx + 82)},{f(top + 4)} {f(hx + 92)},{f(top + 16)} "
             f"C {f(hx + 74)},{f(top + 22)} {f(hx + 44)},{f(top + 20)} {f(hx + 18)},{f(top + 20)} Z")
    badge = circle(hx + 18, top - 20, 8.5, fill=PAPER, sw=SW * 0.6)
    envelope_mark = path(f"M {f(hx + 13)},{f(top - 22)} L {f(hx + 18)},{f(top - 18)} L {f(hx + 23)},{f(top - 22)}", sw=SW * 0.4)
    shine = path(f"M {f(hx - 28)},{f(top - 20)} Q {f(hx - 18)},{f(top - 34)} {f(hx)},{f(top - 36)}", stroke="#7d9be6", sw=SW * 0.9)
    return g([path(visor, fill=NAVY), path(crown, fill=BLUE), shine, path(band, fill=RED), badge, envelope_mark],
             transform=rot(tilt, hx, top))


def silhouette_parts(p: Pose) -> list[str]:
    return [body_path(p.puff), neck_path(), f"M {f(HEAD_C[0] - HEAD_R)},{f(HEAD_C[1])} a {f(HEAD_R)},{f(HEAD_R)} 0 1 0 {f(2 * HEAD_R)},0 a {f(HEAD_R)},{f(HEAD_R)} 0 1 0 {f(-2 * HEAD_R)},0 Z"]


_uid = [0]


def uid(prefix: str) -> str:
    _uid[0] += 1
    return f"{prefix}{_uid[0]}"


def coat(p: Pose) -> str:
    """A belted trench coat: the body's own outline, a flared hem and a raised collar."""
    cx, cy = BODY_C
    hem = "M -98,-100 C -104,-60 -100,-30 -92,-18 L 92,-18 C 104,-40 106,-80 96,-110 Z"
    skirt = path(hem, fill=COAT)
    shell = path(body_path(p.puff * 1.02), fill=COAT)
    fold = path("M 4,-200 L 40,-120 L 30,-18", stroke=COAT_DARK, sw=SW * 0.9)
    lapel = path("M 0,-206 L 44,-126 L 84,-178 C 70,-200 40,-214 0,-206 Z", fill=COAT_DARK)
    belt = path("M -97,-74 C -40,-64 40,-64 102,-78 L 102,-60 C 40,-48 -40,-48 -98,-58 Z", fill=COAT_DARK)
    buckle = path("M 30,-72 h 20 v 22 h -20 Z", fill="none", sw=SW * 0.7)
    buttons = [circle(60, -102, 4.5, fill=INK, stroke="none"), circle(62, -32, 4.5, fill=INK, stroke="none")]
    collar = path("M -6,-208 C -30,-226 -60,-222 -76,-204 L -40,-170 Z M 92,-186 C 110,-206 124,-204 128,-190 L 100,-160 Z", fill=COAT)
    return g([skirt, shell, fold, lapel, belt, buckle, *buttons, collar])


def satchel() -> str:
    strap = path("M 68,-180 C 40,-140 -10,-90 -40,-62", stroke=INK, sw=SW * 3.2) + path("M 68,-180 C 40,-140 -10,-90 -40,-62", stroke=NAVY, sw=SW * 1.8)
    bag = path("M -86,-88 L -10,-88 C -4,-88 0,-84 0,-78 L 0,-30 C 0,-24 -4,-20 -10,-20 L -86,-20 C -92,-20 -96,-24 -96,-30 L -96,-78 C -96,-84 -92,-88 -86,-88 Z", fill=NAVY)
    flap = path("M -96,-80 C -96,-86 -92,-88 -86,-88 L -10,-88 C -4,-88 0,-86 0,-80 L 0,-60 L -96,-60 Z", fill="#243866")
    stripe = path("M -96,-66 L 0,-66", stroke=RED, sw=SW * 1.1)
    letter = path("M -72,-88 L -64,-110 L -24,-104 L -28,-88 Z", fill=PAPER, sw=SW * 0.7)
    return g([strap, letter, bag, flap, stripe])


def bird(p: Pose) -> str:
    """The whole bird, outline drawn once around the merged silhouette."""
    sil_id = uid("sil")
    parts = silhouette_parts(p)
    out: list[str] = []
    # far wing and tail sit behind the body
    if p.far_wing == "open":
        out.append(g(open_wing(p.far_angle, p.far_len, WING_FAR), transform="translate(-16 -8)"))
    out.append(tail(p))
    out.append(legs(p.legs))
    # silhouette: thick ink under, fills over, so no seams show between head and body
    out.append(g([path(d, fill=INK, stroke=INK, sw=SW * 2) for d in parts]))
    out.append(g([path(d, fill=BODY, stroke="none") for d in parts]))
    clip = f'<clipPath id="{sil_id}">' + "".join(path(d, fill="#000", stroke="none") for d in parts) + "</clipPath>"
    shade = ellipse(BODY_C[0] - 40, BODY_C[1] + 60, 130, 60, fill=BODY_SHADE, stroke="none")
    belly = ellipse(BODY_C[0] + 34, BODY_C[1] + 20, 66, 58, fill=BELLY, stroke="none")
    grad_id = uid("irid")
    grad = (f'<linearGradient id="{grad_id}" x1="0" y1="0" x2="1" y2="0.4">'
            f'<stop offset="0" stop-color="{IRID_FROM}"/><stop offset="1" stop-color="{IRID_TO}"/></linearGradient>')
    hx, hy = HEAD_C
    collar = path(f"M {f(hx - 30)},{f(hy + 44)} C {f(hx - 40)},{f(hy + 66)} {f(hx + 20)},{f(hy + 76)} {f(hx + 64)},{f(hy + 44)} "
                  f"C {f(hx + 76)},{f(hy + 70)} {f(hx + 70)},{f(hy + 96)} {f(hx + 56)},{f(hy + 106)} "
                  f"C {f(hx + 10)},{f(hy + 124)} {f(hx - 30)},{f(hy + 112)} {f(hx - 44)},{f(hy + 80)} Z",
                  fill=f"url(#{grad_id})", stroke="none", opacity=0.7)
    out.append(f"<defs>{clip}{grad}</defs>")
    out.append(g([shade, belly, collar], clip_path=f"url(#{sil_id})"))
    if p.coat:
        out.append(coat(p))
    if p.satchel:
        out.append(satchel())
    # face
    face = [eyes(p), beak(p.beak_open)]
    if p.blush:
        face.append(ellipse(HEAD_C[0] + 14, HEAD_C[1] + 20, 12, 7, fill=BLUSH, stroke="none", opacity=0.8))
    head_group = face
    if p.cap:
        head_group.append(cap(p.cap_tilt))
    out.append(g(head_group, transform=rot(p.head_tilt, HEAD_C[0], HEAD_C[1] + 40)))
    # near wing in front
    if p.near_wing == "fold":
        out.append(folded_wing(p.wing_fill or WING))
    elif p.near_wing == "open":
        out.append(open_wing(p.near_angle, p.near_len, p.wing_fill or WING, p.near_prop, ARM if p.arm else SHOULDER))
    out.extend(p.extra_front)
    return g(out, transform=rot(p.lean, 0, 0) if p.lean else None)


def flying(angle: float, far_delta: float = -10.0, near_len: float = 1.0, far_len: float = 0.9) -> Pose:
    return Pose(near_wing="open", near_angle=angle, near_len=near_len, far_wing="open", far_angle=angle + far_delta,
                far_len=far_len, legs="tuck", lean=16, tail_angle=-10, look=(4, 1))


# ---------------------------------------------------------------- props

def scissors(s: float = 1.0, open_deg: float = 24) -> str:
    """Red-handled scissors pointing +x, pivot at the origin."""
    blade = "M -6,-5 C 30,-9 70,-6 100,0 C 70,4 30,6 -6,5 Z"
    handle = circle(-34, 0, 17, fill="none", stroke=INK, sw=SW * 2.4) + circle(-34, 0, 17, fill="none", stroke=RED, sw=SW * 1.1)
    arm = path("M -18,0 L 0,0", stroke=INK, sw=SW * 2.4) + path("M -18,0 L 0,0", stroke=RED, sw=SW * 1.1)
    one = lambda d: g([handle, arm, path(blade, fill=STEEL, sw=SW * 0.8)], transform=rot(d))
    return g([one(-open_deg / 2), one(open_deg / 2), circle(0, 0, 5, fill=INK2, sw=SW * 0.5)], transform=f"scale({f(s)})")


def envelope(w: float = 200, h: float = 130, stamp: bool = True, stripes: bool = True) -> str:
    x, y = -w / 2, -h / 2
    out = []
    if stripes:
        sid = uid("airmail")
        pat = (f'<pattern id="{sid}" width="36" height="36" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">'
               f'<rect width="36" height="36" fill="{PAPER}"/><rect width="9" height="36" fill="{RED}"/><rect x="18" width="9" height="36" fill="{BLUE}"/></pattern>')
        out.append(f"<defs>{pat}</defs>")
        out.append(f'<rect {attrs(x=x, y=y, width=w, height=h, rx=10, fill=f"url(#{sid})", stroke=INK, stroke_width=SW)}/>')
        out.append(f'<rect {attrs(x=x + 12, y=y + 12, width=w - 24, height=h - 24, rx=5, fill=PAPER, stroke="none")}/>')
    else:
        out.append(f'<rect {attrs(x=x, y=y, width=w, height=h, rx=10, fill=PAPER, stroke=INK, stroke_width=SW)}/>')
    # the address side: three lines of address, a stamp and its postmark
    for i, frac in enumerate((0.5, 0.42, 0.3)):
        ly = y + h * (0.5 + 0.15 * i)
        out.append(path(f"M {f(x + w * 0.18)},{f(ly)} l {f(w * frac)},0", stroke=INK2, sw=SW * 0.9))
    if stamp:
        sx = -x - 52
        for i in range(3):
            out.append(path(f"M {f(sx - 64)},{f(y + 30 + i * 10)} q 8,-6 16,0 t 16,0 t 16,0", stroke=NAVY, sw=SW * 0.5))
    if stamp:
        sx, sy = -x - 52, y + 22
        out.append(f'<rect {attrs(x=sx, y=sy, width=32, height=38, rx=3, fill=BLUE_TINT, stroke=INK, stroke_width=SW * 0.6, stroke_dasharray="3 3")}/>')
        out.append(heart(sx + 16, sy + 20, 8, fill=RED, sw=SW * 0.4))
    out.append(f'<rect {attrs(x=x, y=y, width=w, height=h, rx=10, fill="none", stroke=INK, stroke_width=SW)}/>')
    return g(out)


def broom(length: float = 260) -> str:
    """Handle along -y from the origin (the bristles' top)."""
    handle = path(f"M 0,0 L 0,{f(-length)}", stroke=INK, sw=SW * 3) + path(f"M 0,0 L 0,{f(-length)}", stroke=WOOD, sw=SW * 1.6)
    bristles = path("M -14,-4 L 14,-4 L 40,66 C 20,74 -20,74 -40,66 Z", fill="#e7c15e")
    ties = path("M -18,8 L 18,8", stroke=RED, sw=SW * 1.4)
    lines = path("M -8,20 L -18,64 M 0,20 L 0,68 M 8,20 L 18,64", stroke="#b89030", sw=SW * 0.6)
    return g([handle, bristles, lines, ties])


def magnifier(s: float = 1.0) -> str:
    return g([path("M 30,30 L 80,80", stroke=INK, sw=SW * 3.2), path("M 34,34 L 78,78", stroke=WOOD_DARK, sw=SW * 1.6),
              circle(0, 0, 40, fill="#dfeafc", sw=SW * 1.2, fill_opacity=0.7),
              path("M -22,-14 Q -18,-26 -4,-28", stroke=PAPER, sw=SW * 0.9)], transform=f"scale({f(s)})")


def question(x: float, y: float, s: float, fill=BLUE, angle=0.0) -> str:
    d = ("M -22,-30 C -22,-60 26,-62 26,-32 C 26,-14 6,-10 4,6 L 4,12 L -10,12 L -10,4 "
         "C -10,-18 10,-20 10,-32 C 10,-46 -8,-46 -8,-30 Z")
    return g([path(d, fill=fill, sw=SW * 0.8), circle(-3, 30, 9, fill=fill, sw=SW * 0.8)],
             transform=f"translate({f(x)} {f(y)}) rotate({f(angle)}) scale({f(s)})")


def zee(x: float, y: float, s: float) -> str:
    d = "M -14,-14 L 14,-14 L 14,-8 L -4,10 L 14,10 L 14,16 L -16,16 L -16,10 L 2,-8 L -14,-8 Z"
    return g(path(d, fill=NAVY, sw=SW * 0.5, stroke=INK), transform=f"translate({f(x)} {f(y)}) scale({f(s)})")


def sparkle(x: float, y: float, s: float, fill=PAPER) -> str:
    d = "M 0,-20 C 3,-5 5,-3 20,0 C 5,3 3,5 0,20 C -3,5 -5,3 -20,0 C -5,-3 -3,-5 0,-20 Z"
    return g(path(d, fill=fill, sw=SW * 0.6), transform=f"translate({f(x)} {f(y)}) scale({f(s)})")


def star(x: float, y: float, s: float, fill="#f5c84c", angle=0.0) -> str:
    p = []
    for i in range(10):
        r = 20 if i % 2 == 0 else 9
        a = -math.pi / 2 + i * math.pi / 5
        p.append((r * math.cos(a), r * math.sin(a)))
    return g(path("M " + " L ".join(f"{f(a)},{f(b)}" for a, b in p) + " Z", fill=fill, sw=SW * 0.6),
             transform=f"translate({f(x)} {f(y)}) rotate({f(angle)}) scale({f(s)})")


def confetti(x: float, y: float, angle: float, colour: str, kind: int = 0) -> str:
    if kind == 0:
        shape = f'<rect {attrs(x=-7, y=-4, width=14, height=8, rx=2, fill=colour, stroke=INK, stroke_width=SW * 0.45)}/>'
    else:
        shape = path("M -10,0 Q -5,-8 0,0 T 10,0", stroke=colour, sw=SW * 0.9)
    return g(shape, transform=f"translate({f(x)} {f(y)}) rotate({f(angle)})")


def speed_lines(x: float, y: float, n: int = 3, length: float = 90) -> str:
    return g([path(f"M {f(x - i * 10)},{f(y + i * 30)} l {f(-length + i * 16)},0", stroke=INK2, sw=SW * 0.9) for i in range(n)])


def shades() -> str:
    hx, hy = HEAD_C
    ex, ey = hx + 22, hy - 10
    lens = (f"M {f(ex - 26)},{f(ey - 10)} L {f(ex + 26)},{f(ey - 12)} C {f(ex + 28)},{f(ey + 6)} {f(ex + 18)},{f(ey + 16)} {f(ex + 4)},{f(ey + 14)} "
            f"C {f(ex - 10)},{f(ey + 14)} {f(ex - 24)},{f(ey + 8)} {f(ex - 26)},{f(ey - 10)} Z")
    arm = path(f"M {f(ex - 26)},{f(ey - 8)} L {f(hx - 40)},{f(ey - 14)}", sw=SW * 1.1)
    glare = path(f"M {f(ex - 12)},{f(ey - 4)} L {f(ex - 4)},{f(ey - 5)}", stroke="#6f7fa8", sw=SW * 0.9)
    return g([arm, path(lens, fill=NAVY, sw=SW * 0.8), glare])


def moustache() -> str:
    bx, by = HEAD_C[0] + 50, HEAD_C[1] + 18
    d = (f"M {f(bx - 14)},{f(by)} C {f(bx - 4)},{f(by - 10)} {f(bx + 8)},{f(by - 8)} {f(bx + 12)},{f(by - 2)} "
         f"C {f(bx + 18)},{f(by - 8)} {f(bx + 32)},{f(by - 10)} {f(bx + 40)},{f(by + 2)} "
         f"C {f(bx + 30)},{f(by + 4)} {f(bx + 20)},{f(by + 8)} {f(bx + 12)},{f(by + 4)} "
         f"C {f(bx + 2)},{f(by + 10)} {f(bx - 8)},{f(by + 8)} {f(bx - 14)},{f(by)} Z")
    return path(d, fill="#4a3a2e", sw=SW * 0.6)


def frond(length: float = 300, angle: float = 0) -> str:
    """A fern frond rising along -y from the origin."""
    out = [path(f"M 0,0 C 8,{f(-length * 0.4)} 4,{f(-length * 0.75)} -10,{f(-length)}", stroke=INK, sw=SW * 2.2),
           path(f"M 0,0 C 8,{f(-length * 0.4)} 4,{f(-length * 0.75)} -10,{f(-length)}", stroke=LEAF_DARK, sw=SW)]
    leaves = []
    n = 9
    for i in range(n):
        t = 0.12 + 0.86 * i / (n - 1)
        y = -length * t
        x = 6 * math.sin(t * 3)
        size = 64 * (1 - t * 0.7)
        for side in (-1, 1):
            a = side * (62 - 20 * t)
            leaf = (f"M 0,0 C {f(size * 0.3)},{f(-size * 0.22)} {f(size * 0.8)},{f(-size * 0.2)} {f(size)},0 "
                    f"C {f(size * 0.8)},{f(size * 0.2)} {f(size * 0.3)},{f(size * 0.22)} 0,0 Z")
            leaves.append(g(path(leaf, fill=LEAF if side > 0 else LEAF_DARK, sw=SW * 0.6),
                            transform=f"translate({f(x)} {f(y)}) rotate({f(-90 + a)})"))
    tip = path(f"M -10,{f(-length)} c -6,-14 4,-26 12,-30 c -2,12 -4,20 -12,30 Z", fill=LEAF, sw=SW * 0.6)
    return g(leaves[::-1] + out + [tip], transform=rot(angle))


def pop_burst(cx: float, cy: float, r0: float, r1: float, n: int = 8, start: float = -90) -> str:
    out = []
    for i in range(n):
        a = math.radians(start + i * 360 / n)
        out.append(path(f"M {f(cx + r0 * math.cos(a))},{f(cy + r0 * math.sin(a))} L {f(cx + r1 * math.cos(a))},{f(cy + r1 * math.sin(a))}",
                        stroke=RED, sw=SW * 1.6))
    return g(out)


def exclamation(h: float = 300, fill=RED) -> str:
    """Upright '!' standing on the origin, about 90 wide and h tall."""
    bar_h = h * 0.7
    bar = (f"M -30,{f(-h)} C -30,{f(-h - 14)} 30,{f(-h - 14)} 30,{f(-h)} "
           f"L 16,{f(-h + bar_h)} C 14,{f(-h + bar_h + 8)} -14,{f(-h + bar_h + 8)} -16,{f(-h + bar_h)} Z")
    dot = circle(0, -30, 26, fill=fill)
    shine = path(f"M -12,{f(-h + 4)} L -8,{f(-h + bar_h * 0.5)}", stroke="#f2927f", sw=SW * 1.2)
    return g([path(bar, fill=fill), shine, dot])


def tray(w: float = 380, h: float = 120) -> str:
    """An open letter tray (the Coop's drawer), front face on the origin line."""
    back = path(f"M {f(-w / 2 + 30)},{f(-h - 40)} L {f(w / 2 - 30)},{f(-h - 40)} L {f(w / 2)},{f(-h)} L {f(-w / 2)},{f(-h)} Z", fill=WOOD_DARK)
    inside = path(f"M {f(-w / 2 + 40)},{f(-h - 30)} L {f(w / 2 - 40)},{f(-h - 30)} L {f(w / 2 - 16)},{f(-h - 4)} L {f(-w / 2 + 16)},{f(-h - 4)} Z", fill="#8c6436", stroke="none")
    front = f'<rect {attrs(x=-w / 2, y=-h, width=w, height=h, rx=12, fill=WOOD, stroke=INK, stroke_width=SW)}/>'
    label = f'<rect {attrs(x=-56, y=-h * 0.68, width=112, height=h * 0.36, rx=6, fill=PAPER, stroke=INK, stroke_width=SW * 0.7)}/>'
    grain = path(f"M {f(-w / 2 + 24)},{f(-h * 0.28)} q 60,-10 110,0 M {f(w / 2 - 140)},{f(-h * 0.8)} q 60,-8 110,0", stroke=WOOD_DARK, sw=SW * 0.7)
    pull = path(f"M -24,{f(-h * 0.5)} L 24,{f(-h * 0.5)}", sw=SW * 0.8)
    return g([back, inside, front, grain, label, pull])


def basket(w: float = 170, h: float = 190) -> str:
    """An empty wire waste basket standing on the origin."""
    body = path(f"M {f(-w / 2)},{f(-h)} L {f(w / 2)},{f(-h)} L {f(w / 2 - 20)},0 L {f(-w / 2 + 20)},0 Z", fill="#dfe3ec")
    inner = ellipse(0, -h, w / 2, 16, fill="#7d8397")
    wires = [path(f"M {f(-w / 2 + i * w / 6)},{f(-h + 10)} L {f(-w / 2 + 20 + i * (w - 40) / 6)},-4", stroke=INK2, sw=SW * 0.6) for i in range(1, 6)]
    rings = [path(f"M {f(-w / 2 + 6 + 20 * t)},{f(-h + h * t)} L {f(w / 2 - 6 - 20 * t)},{f(-h + h * t)}", stroke=INK2, sw=SW * 0.6) for t in (0.35, 0.7)]
    rim = ellipse(0, -h, w / 2, 16, fill="none", sw=SW)
    return g([body, *wires, *rings, inner, rim])


def perch_bar(w: float = 380) -> str:
    return g([path(f"M {f(-w / 2)},0 L {f(w / 2)},0", stroke=INK, sw=34), path(f"M {f(-w / 2)},0 L {f(w / 2)},0", stroke=WOOD, sw=34 - SW * 2),
              path(f"M {f(-w / 2 + 40)},-4 l 60,0 M {f(w / 2 - 150)},5 l 70,0", stroke=WOOD_DARK, sw=SW * 0.7)])


def postmark(x: float, y: float, s: float, colour=NAVY, angle=0.0) -> str:
    out = [circle(0, 0, 34, fill="none", stroke=colour, sw=SW * 0.9), circle(0, 0, 24, fill="none", stroke=colour, sw=SW * 0.5)]
    for i in range(4):
        yy = -18 + i * 12
        out.append(path(f"M 44,{f(yy)} q 15,-8 30,0 t 30,0 t 30,0", stroke=colour, sw=SW * 0.8))
    return g(out, transform=f"translate({f(x)} {f(y)}) rotate({f(angle)}) scale({f(s)})")


def dust(x: float, y: float, s: float, opacity: float = 1.0) -> str:
    d = "M -30,0 C -40,-18 -20,-30 -8,-22 C -2,-38 24,-36 26,-18 C 42,-20 44,0 30,4 Z"
    return g(path(d, fill="#e4ddcb", stroke=INK2, sw=SW * 0.6), transform=f"translate({f(x)} {f(y)}) scale({f(s)})", opacity=opacity)


def snip_scrap(x: float, y: float, angle: float, w: float = 46, h: float = 34, tint: str = BLUE_TINT) -> str:
    return g([f'<rect {attrs(x=-w / 2, y=-h / 2, width=w, height=h, rx=3, fill=tint, stroke=INK, stroke_width=SW * 0.6)}/>',
              path(f"M {f(-w / 2 + 7)},{f(-h / 2 + 9)} l {f(w * 0.5)},0 M {f(-w / 2 + 7)},{f(-h / 2 + 18)} l {f(w * 0.34)},0", stroke=INK2, sw=SW * 0.5)],
             transform=f"translate({f(x)} {f(y)}) rotate({f(angle)})")


def ground(w: float, y: float = 0) -> str:
    return ellipse(0, y + 2, w / 2, 12, fill="#22222a", stroke="none", opacity=0.12)


# ---------------------------------------------------------------- icon head

def head_icon(alert: bool) -> str:
    """The application icon on a 512 box: the courier's head in a ring.

    Drawn with few, heavy shapes so that it still reads at 32 px (the tray
    and the default window icon)."""
    out = []
    ring_w = 40
    r_in = 236 - ring_w / 2
    if alert:
        # tucked behind the ring at the upper left, well clear of the face
        out.append(circle(100, 100, 92, fill=RED, stroke=INK, sw=ring_w * 0.7))
    out.append(circle(256, 256, r_in, fill=BLUE_TINT, stroke="none"))
    cid = uid("iconclip")
    out.append(f'<defs><clipPath id="{cid}"><circle cx="256" cy="256" r="{f(r_in)}"/></clipPath></defs>')
    out.append(g(small_head(), clip_path=f"url(#{cid})"))
    out.append(circle(256, 256, r_in, fill="none", stroke=NAVY, sw=ring_w))
    return "\n".join(out)


def small_head() -> str:
    """The head of the icon in a few bold shapes (512 box, lines of about 1.3 px at 32 px)."""
    w = 22
    shoulders = ellipse(200, 600, 240, 190, fill=BODY, stroke=INK, sw=w)
    collar = path("M 90,440 C 180,490 300,490 380,440 L 400,540 L 80,540 Z", fill=IRID_TO, stroke="none", opacity=0.7)
    head = circle(236, 316, 132, fill=BODY, stroke=INK, sw=w)
    head_fill = circle(236, 316, 132 - w / 2, fill=BODY, stroke="none")
    neck = path("M 130,390 L 340,390 L 330,450 L 140,450 Z", fill=BODY, stroke="none")
    eye = [circle(298, 304, 56, fill=PAPER, stroke=INK, sw=w * 0.65), circle(312, 306, 29, fill=INK, stroke="none"),
           circle(321, 293, 10, fill=PAPER, stroke="none")]
    beak = path("M 360,318 C 396,316 432,332 450,356 C 420,370 388,372 360,366 Z", fill=BEAK, stroke=INK, sw=w * 0.7)
    dome = "M 112,262 C 104,166 168,108 248,108 C 330,108 380,160 372,248"
    crown = path(dome + " Z", fill=BLUE, stroke="none")
    band = path("M 110,214 C 200,194 300,192 376,204 L 372,256 C 300,244 200,246 112,266 Z", fill=RED, stroke="none")
    visor = path("M 290,246 C 360,232 430,240 470,268 C 420,284 350,284 290,278 Z", fill=NAVY, stroke=INK, sw=w * 0.8)
    return g([shoulders, collar, head, neck, head_fill, crown, band, path(dome + " C 300,246 180,248 112,262 Z", stroke=INK, sw=w),
              visor, *eye, beak])


def mark(p: Pose, colour: str, width: float) -> str:
    """A one-colour line mark of a pose: the outline of the whole figure,
    the near wing's edge, a solid cap and the eye. Made to stay legible
    when shown a dozen pixels tall."""
    mid = uid("mark")
    shapes = silhouette_parts(p) + [tail_path(0)]
    wing_t = f"translate({f(SHOULDER[0])} {f(SHOULDER[1])}) rotate({f(180 - p.near_angle)}) scale(1 -1)"
    near = open_wing_path(p.near_len, fingers=False)
    hx, hy = HEAD_C
    top = hy - HEAD_R + 6
    crown = (f"M {f(hx - 46)},{f(top + 14)} C {f(hx - 50)},{f(top - 22)} {f(hx - 30)},{f(top - 42)} {f(hx + 6)},{f(top - 42)} "
             f"C {f(hx + 44)},{f(top - 42)} {f(hx + 60)},{f(top - 22)} {f(hx + 52)},{f(top + 8)} Z "
             f"M {f(hx + 18)},{f(top + 8)} C {f(hx + 50)},{f(top + 0)} {f(hx + 82)},{f(top + 4)} {f(hx + 92)},{f(top + 16)} "
             f"C {f(hx + 74)},{f(top + 22)} {f(hx + 44)},{f(top + 20)} {f(hx + 18)},{f(top + 20)} Z")
    bx, by = hx + 50, hy + 4
    bk = f"M {f(bx - 6)},{f(by - 12)} C {f(bx + 14)},{f(by - 12)} {f(bx + 28)},{f(by - 4)} {f(bx + 32)},{f(by + 4)} C {f(bx + 20)},{f(by + 10)} {f(bx + 2)},{f(by + 12)} {f(bx - 6)},{f(by + 10)} Z"

    def all_shapes(fill, stroke, sw):
        return "".join([
            *[path(d, fill=fill, stroke=stroke, sw=sw) for d in shapes],
            path(bk, fill=fill, stroke=stroke, sw=sw),
            g(path(near, fill=fill, stroke=stroke, sw=sw), transform=wing_t),
            path(crown, fill=fill, stroke=stroke, sw=sw),
        ])

    mask = (f'<mask id="{mid}" maskUnits="userSpaceOnUse" x="-600" y="-800" width="1200" height="1200">'
            f'{all_shapes("#fff", "#fff", width)}{all_shapes("#000", "none", 0)}</mask>')
    ring = f'<rect x="-600" y="-800" width="1200" height="1200" fill="{colour}" mask="url(#{mid})"/>'
    ex, ey = hx + 22, hy - 10
    details = [
        g(path(near, fill="none", stroke=colour, sw=width * 0.5), transform=wing_t),
        path(crown, fill=colour, stroke=colour, sw=width * 0.5),
        circle(ex + 2, ey, width * 0.5, fill=colour, stroke="none"),
    ]
    return g([f"<defs>{mask}</defs>", ring, *details], transform=rot(p.lean))


def dustpan() -> str:
    """A dustpan on the ground, mouth to the left, at the origin."""
    pan = path("M -70,-4 L 40,-4 L 60,-70 L -20,-70 Z", fill=RED)
    lip = path("M -78,-2 L 44,-2", sw=SW * 1.4)
    handle = path("M 50,-40 L 110,-70", stroke=INK, sw=SW * 3) + path("M 50,-40 L 110,-70", stroke=RED_DEEP, sw=SW * 1.5)
    shine = path("M -30,-54 L 30,-54", stroke="#ee8a7c", sw=SW * 0.9)
    return g([handle, pan, shine, lip])
