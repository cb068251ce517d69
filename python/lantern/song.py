"""Offline rendering of a song, without an audio device."""

import ctypes

import numpy as np

from ._library import SAMPLE_RATE, LanternError, check, library, song_bytes


class Song:
    """A song opened for offline rendering: from its bytes or the path of a .song file.

    Use it as a context manager, or call close() when done.
    """

    def __init__(self, song):
        data = song_bytes(song)
        lib = library()
        self._handle = lib.lantern_songOpen(data, len(data))
        if not self._handle:
            raise LanternError(lib.lantern_lastError().decode())

    @property
    def length(self):
        """The song's length in seconds (up to its last event)."""
        return library().lantern_songLength(self._live())

    def seek(self, seconds):
        """Moves to `seconds` from the start; notes that were sounding stop."""
        check(library().lantern_songSeek(self._live(), float(seconds)))

    def render(self, frames=None, seconds=None):
        """The next `frames` (or `seconds` of) frames as a float32 array of shape (frames, 2)."""
        if (frames is None) == (seconds is None):
            raise ValueError("give frames or seconds")
        if frames is None:
            frames = round(seconds * SAMPLE_RATE)
        frames = int(frames)
        if frames < 0:
            raise ValueError("frames cannot be negative")
        audio = np.zeros((frames, 2), dtype=np.float32)
        pointer = audio.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        check(library().lantern_songRender(self._live(), pointer, frames))
        return audio

    def close(self):
        if self._handle:
            library().lantern_songClose(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _live(self):
        if not self._handle:
            raise LanternError("the song is closed")
        return self._handle
