"""liblantern.so and the types of every function in include/lantern/lantern.h."""

import ctypes
import ctypes.util
import os

SAMPLE_RATE = 44100

OK = 0
NO_DEVICE = 1
NO_SONG = 2
BAD_SONG = 3
TABLE_FULL = 4
BAD_ARGUMENT = 5


class LanternError(RuntimeError):
    """A call into liblantern failed; the message is the library's own."""


class EventListEntry(ctypes.Structure):
    _fields_ = [("message", ctypes.c_uint32), ("time", ctypes.c_float)]


class LevelTriggerRecord(ctypes.Structure):
    pass


TapCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_float), ctypes.c_int, ctypes.c_void_p)
TriggerCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(LevelTriggerRecord), ctypes.c_float)

LevelTriggerRecord._fields_ = [
    ("userData", ctypes.c_void_p),
    ("frequency", ctypes.c_float),
    ("q", ctypes.c_float),
    ("expansion", ctypes.c_float),
    ("attackTime", ctypes.c_float),
    ("releaseTime", ctypes.c_float),
    ("threshold", ctypes.c_float),
    ("holdTime", ctypes.c_float),
    ("monitorGain", ctypes.c_float),
    ("reserved", ctypes.c_int32),
    ("callback", TriggerCallback),
    ("low1", ctypes.c_float),
    ("low2", ctypes.c_float),
    ("band1", ctypes.c_float),
    ("band2", ctypes.c_float),
    ("spare", ctypes.c_float),
    ("envelope", ctypes.c_float),
    ("nextAllowed", ctypes.c_int64),
]

_int, _float, _void_p, _size_t = ctypes.c_int, ctypes.c_float, ctypes.c_void_p, ctypes.c_size_t

# Every function of the header: (name, result type, argument types).
FUNCTIONS = [
    ("lantern_openDevice", _int, [_void_p, _void_p]),
    ("lantern_closeDevice", _int, []),
    ("lantern_loadSong", _int, [_void_p]),
    ("lantern_loadSongBytes", _int, [_void_p, _size_t]),
    ("lantern_play", _int, [_int, _float]),
    ("lantern_setStopped", _int, []),
    ("lantern_togglePlaying", _int, []),
    ("lantern_setPaused", _int, [_int]),
    ("lantern_isPaused", _int, []),
    ("lantern_fadeOut", _int, [_float]),
    ("lantern_isFadedOut", _int, []),
    ("lantern_hasEnded", _int, []),
    ("lantern_getFadeGain", _float, []),
    ("lantern_seek", _int, [_float]),
    ("lantern_getPosition", _float, []),
    ("lantern_getLength", _float, []),
    ("lantern_setTempo", _int, [_float]),
    ("lantern_getTempo", _float, []),
    ("lantern_getMeter", _float, [_int]),
    ("lantern_listEvents", _int, [ctypes.POINTER(ctypes.POINTER(EventListEntry)), _float]),
    ("lantern_freeEventList", None, [ctypes.POINTER(EventListEntry)]),
    ("lantern_addTrigger", _int, [ctypes.POINTER(LevelTriggerRecord)]),
    ("lantern_removeTrigger", _int, [ctypes.POINTER(LevelTriggerRecord)]),
    ("lantern_addTap", _int, [TapCallback, _void_p]),
    ("lantern_removeTap", _int, [TapCallback]),
    ("lantern_version", ctypes.c_char_p, []),
    ("lantern_lastError", ctypes.c_char_p, []),
    ("lantern_songOpen", _void_p, [_void_p, _size_t]),
    ("lantern_songRender", _int, [_void_p, ctypes.POINTER(ctypes.c_float), _int]),
    ("lantern_songSeek", _int, [_void_p, _float]),
    ("lantern_songLength", _float, [_void_p]),
    ("lantern_songClose", None, [_void_p]),
]

_library = None


def _find():
    path = os.environ.get("LANTERN_LIBRARY")
    if path:
        return path
    return ctypes.util.find_library("lantern") or "liblantern.so.0"


def library():
    """liblantern, loaded once, with every function's argument and result types declared."""
    global _library
    if _library is None:
        try:
            loaded = ctypes.CDLL(_find())
        except OSError as e:
            raise LanternError(
                "liblantern.so cannot be loaded (%s): install lantern, or set LANTERN_LIBRARY "
                "to the library's path" % e
            ) from None
        for name, result, arguments in FUNCTIONS:
            function = getattr(loaded, name)
            function.restype = result
            function.argtypes = arguments
        _library = loaded
    return _library


def check(code):
    """Raises LanternError with the library's message unless `code` is OK."""
    if code != OK:
        raise LanternError(library().lantern_lastError().decode() or "error %d" % code)
    return code


def song_bytes(song):
    """The bytes of a song given as bytes or as the path of a .song file."""
    if isinstance(song, (bytes, bytearray, memoryview)):
        return bytes(song)
    with open(os.fspath(song), "rb") as file:
        return file.read()
