"""What the real-music evaluations share: the Debian soundtrack they read,
the raw sample layout they cut excerpts in, and the ffmpeg calls."""
import os
import subprocess

MUSIC = "/usr/share/games/warzone2100/music"
RAW = ["-f", "s16le", "-ac", "2", "-ar", "44100"]


def ensure_packages():
    """Installs warzone2100-music and ffmpeg when missing (sudo unless root)."""
    missing = [p for p in ("warzone2100-music", "ffmpeg")
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True)


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + args, check=True)


def duration(path):
    """The length of PATH in seconds, 0.0 when ffprobe cannot tell."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return float(out) if out else 0.0
