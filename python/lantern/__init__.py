"""Play and render lantern songs from Python, through liblantern.so and ctypes.

A song is a score plus the synthesizer that plays it. `Song` renders one offline into numpy
arrays; `Player` plays one on the audio device (one per process), with taps and level triggers
as Python callables.
"""

from ._library import SAMPLE_RATE, LanternError, library
from .player import LevelTrigger, Player
from .song import Song

__all__ = ["SAMPLE_RATE", "LanternError", "LevelTrigger", "Player", "Song", "library", "version"]


def version():
    """The version of the loaded liblantern, "MAJOR.MINOR.PATCH"."""
    return library().lantern_version().decode()
