"""The program inside a terminal in the real-X runs: it puts the terminal in
raw mode and appends every byte the terminal sends it to a file, so a test
sees exactly what a shell or an editor running there would have received
(a Ctrl+C as byte 3 rather than a dead program, a Ctrl+V as byte 22).

    raw_reader.py OUT READY [--signals] [--bracketed] [--show TEXT]

READY is written once raw mode is on: the pid, then the terminal's window id
when the terminal gives one ($WINDOWID). --signals keeps Ctrl+C and Ctrl+Z as
signals (the program dies as a shell's foreground job would); --bracketed asks
the terminal for bracketed paste, as shells do; --show fills the screen with
TEXT, one copy a line, for a grab to select."""
import argparse
import os
import select
import signal
import sys
import termios
import tty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("ready")
    ap.add_argument("--signals", action="store_true")
    ap.add_argument("--bracketed", action="store_true")
    ap.add_argument("--show", default="")
    a = ap.parse_args()

    fd = sys.stdin.fileno()
    tty.setraw(fd)
    if a.signals:
        mode = termios.tcgetattr(fd)
        mode[3] |= termios.ISIG
        termios.tcsetattr(fd, termios.TCSANOW, mode)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    screen = sys.stdout.fileno()
    if a.bracketed:
        os.write(screen, b"\x1b[?2004h")
    if a.show:
        rows = os.get_terminal_size(screen).lines
        os.write(screen, b"\x1b[2J\x1b[H" + (a.show.encode() + b"\r\n") * (rows - 1))
        # The terminal answers a cursor report only once it has taken in all
        # the text before it: ready means the text is there to be selected.
        os.write(screen, b"\x1b[6n")
        answer = b""
        while not answer.endswith(b"R"):
            if not select.select([fd], [], [], 60)[0]:
                sys.exit("the terminal never answered the cursor report")
            answer += os.read(fd, 1)

    out = os.open(a.out, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    # The ready file appears whole: written aside, then renamed.
    tmp = a.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{os.getpid()} {os.environ.get('WINDOWID', '')}\n")
    os.rename(tmp, a.ready)
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal went away
            break
        if not chunk:
            break
        os.write(out, chunk)
        if not a.show:  # what came, visibly, for a screenshot of the run
            os.write(screen, repr(chunk)[2:-1].encode() + b"\r\n")


if __name__ == "__main__":
    main()
