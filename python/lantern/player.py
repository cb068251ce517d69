"""The process-wide player: a song on the audio device, with taps and level triggers."""

import ctypes
from dataclasses import dataclass
from typing import Callable

import numpy as np

from ._library import (
    LevelTriggerRecord,
    TapCallback,
    TriggerCallback,
    check,
    library,
    song_bytes,
)


@dataclass
class LevelTrigger:
    """Calls `callback(time)` when the level in a band around `frequency` rises above
    `threshold` (see docs/host-api.md for each setting)."""

    callback: Callable[[float], None]
    frequency: float
    q: float = 1.0
    expansion: float = 0.0
    attack_time: float = 0.001
    release_time: float = 0.05
    threshold: float = -6.0
    hold_time: float = 0.1
    monitor_gain: float = 0.0


class Player:
    """The audio device and the song it plays. There is one per process, as in the C interface;
    LANTERN_AUDIO=null plays on a silent clock. Use it as a context manager, or call close()."""

    def __init__(self):
        self._taps = {}
        self._triggers = {}
        check(library().lantern_openDevice(None, None))

    def load(self, song):
        """Loads a song from its bytes or the path of a .song file; a malformed one raises
        LanternError and the song loaded before stays."""
        data = song_bytes(song)
        check(library().lantern_loadSongBytes(data, len(data)))

    def play(self, loop=True, offset=0.0):
        """Plays from the start; `offset` seconds of silence first."""
        check(library().lantern_play(1 if loop else 0, float(offset)))

    @property
    def paused(self):
        return library().lantern_isPaused() == 1

    @paused.setter
    def paused(self, value):
        check(library().lantern_setPaused(1 if value else 0))

    def seek(self, seconds):
        check(library().lantern_seek(float(seconds)))

    @property
    def position(self):
        return library().lantern_getPosition()

    @property
    def length(self):
        return library().lantern_getLength()

    @property
    def tempo(self):
        return library().lantern_getTempo()

    @tempo.setter
    def tempo(self, factor):
        check(library().lantern_setTempo(float(factor)))

    def has_ended(self):
        return library().lantern_hasEnded() == 1

    def fade_out(self, seconds):
        check(library().lantern_fadeOut(float(seconds)))

    def add_tap(self, tap):
        """Calls `tap(buffer)` on the streaming thread for every rendered buffer: a float32
        array of shape (frames, 2) that the tap may change in place."""

        def call(buffer, frames, _user):
            tap(np.ctypeslib.as_array(buffer, shape=(frames, 2)))

        callback = TapCallback(call)
        check(library().lantern_addTap(callback, None))
        self._taps.setdefault(tap, []).append(callback)

    def remove_tap(self, tap):
        callbacks = self._taps.get(tap)
        if callbacks:
            check(library().lantern_removeTap(callbacks.pop(0)))

    def add_trigger(self, trigger):
        record = LevelTriggerRecord()
        record.frequency = trigger.frequency
        record.q = trigger.q
        record.expansion = trigger.expansion
        record.attackTime = trigger.attack_time
        record.releaseTime = trigger.release_time
        record.threshold = trigger.threshold
        record.holdTime = trigger.hold_time
        record.monitorGain = trigger.monitor_gain
        record.callback = TriggerCallback(lambda _record, time: trigger.callback(time))
        check(library().lantern_addTrigger(ctypes.byref(record)))
        self._triggers[id(trigger)] = record

    def remove_trigger(self, trigger):
        record = self._triggers.pop(id(trigger), None)
        if record is not None:
            check(library().lantern_removeTrigger(ctypes.byref(record)))

    def close(self):
        """Closes the device; taps and triggers are removed first."""
        lib = library()
        for callbacks in self._taps.values():
            for callback in callbacks:
                lib.lantern_removeTap(callback)
        for record in self._triggers.values():
            lib.lantern_removeTrigger(ctypes.byref(record))
        self._taps.clear()
        self._triggers.clear()
        lib.lantern_closeDevice()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
