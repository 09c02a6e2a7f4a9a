"""What the sound fixture scripts share: running the tools that make the fixtures."""
import subprocess


def run(*args):
    """Runs a tool quietly; a failure ends the script.

    sox dithers what it writes with a seed of its own each run unless told to be repeatable, and the
    Ogg encoders pick a stream serial number at random: the fixtures, and what the tests find in their
    bytes, are then the same in every build."""
    if args[0] == "sox":
        args = ("sox", "-R") + args[1:]
    elif args[0] in ("oggenc", "opusenc"):
        args = (args[0], "--serial", "1") + args[1:]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
