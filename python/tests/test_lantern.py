"""The Python module against the real liblantern and lantern program (paths from ctest)."""

import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import lantern

PROGRAM = os.environ.get("LANTERN_PROGRAM", "lantern")
SOURCE = os.environ.get("LANTERN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


@pytest.fixture(scope="module")
def song_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("songs") / "example.song"
    example = os.path.join(SOURCE, "songs", "example", "example.json")
    subprocess.run([PROGRAM, "build", example, "-o", str(path)], check=True, capture_output=True)
    return path


def test_every_function_of_the_header_is_declared():
    with open(os.path.join(SOURCE, "include", "lantern", "lantern.h")) as header:
        declared = set(re.findall(r"LANTERN_API[^;]*?\b(lantern_\w+)\(", header.read()))
    typed = {name for name, _, _ in lantern._library.FUNCTIONS}
    assert declared == typed
    assert re.fullmatch(r"\d+\.\d+\.\d+", lantern.version())


def test_song_renders_what_the_program_renders(song_file):
    info = json.loads(subprocess.run([PROGRAM, "info", str(song_file), "--json"], check=True,
                                     capture_output=True).stdout)
    raw = subprocess.run([PROGRAM, "render", str(song_file), "--seconds", "2", "-o", "-",
                          "--format", "raw"], check=True, capture_output=True).stdout
    expected = np.frombuffer(raw, dtype="<f4").reshape(-1, 2)
    for source in (song_file, song_file.read_bytes()):
        with lantern.Song(source) as song:
            assert song.length == pytest.approx(info["length_seconds"], abs=1e-3)
            audio = song.render(seconds=2)
            assert audio.shape == (2 * lantern.SAMPLE_RATE, 2) and audio.dtype == np.float32
            np.testing.assert_array_equal(audio, expected)


def test_seek_moves_the_song_as_the_program_starts_it(song_file):
    raw = subprocess.run([PROGRAM, "render", str(song_file), "--start", "2.5", "--seconds", "1",
                          "-o", "-", "--format", "raw"], check=True, capture_output=True).stdout
    with lantern.Song(song_file) as song:
        song.seek(2.5)
        audio = song.render(frames=lantern.SAMPLE_RATE)
    assert np.abs(audio).max() > 0.01
    np.testing.assert_array_equal(audio, np.frombuffer(raw, dtype="<f4").reshape(-1, 2))


def test_malformed_songs_and_closed_songs_raise(song_file):
    with pytest.raises(lantern.LanternError, match="byte"):
        lantern.Song(song_file.read_bytes()[:-3])
    song = lantern.Song(song_file)
    song.close()
    with pytest.raises(lantern.LanternError, match="closed"):
        song.render(frames=10)


def test_player_calls_taps_and_holds_its_position_while_paused(song_file, monkeypatch):
    monkeypatch.setenv("LANTERN_AUDIO", "null")
    peaks = []
    fired = threading.Event()
    with lantern.Player() as player:
        player.load(song_file)
        player.add_tap(lambda buffer: peaks.append(float(np.abs(buffer).max())))
        player.add_trigger(lantern.LevelTrigger(lambda t: fired.set(), frequency=60.0,
                                                threshold=-40.0))
        player.play(loop=True)
        time.sleep(1.0)
        assert max(peaks) > 0.01
        assert fired.wait(2.0)
        player.paused = True
        time.sleep(0.1)
        held = player.position
        time.sleep(0.3)
        assert player.position == held and player.paused
        player.paused = False
        with pytest.raises(lantern.LanternError, match="cannot be used"):
            player.load(b"not a song at all")


def test_installs_with_pip_without_network(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(os.path.join(SOURCE, "python"), source,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info", "build"))
    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(environment)],
                   check=True)
    python = str(environment / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index",
                    "--no-build-isolation", str(source)], check=True)
    check = "import lantern, os; print(os.path.dirname(lantern.__file__)); print(lantern.version())"
    result = subprocess.run([python, "-c", check], check=True, capture_output=True, text=True,
                            cwd=tmp_path, env={**os.environ, "PYTHONPATH": "", "LANTERN_LIBRARY":
                                               os.path.abspath(os.environ["LANTERN_LIBRARY"])})
    location, version = result.stdout.split()
    assert location.startswith(str(environment)) and version == lantern.version()
