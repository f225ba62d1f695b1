"""The benchmark's reference point: faster-whisper (CTranslate2, int8) on the
same clip. Prints one line: load_ms, the run times in ms, peak RSS in KiB and
the text, tab-separated.

    faster_whisper_anchor.py MODEL_DIR AUDIO.f32 THREADS RUNS LANGUAGE
"""
import resource
import sys
import time

import numpy as np
from faster_whisper import WhisperModel


def main():
    model_dir, audio_path, threads, runs, language = sys.argv[1:6]
    audio = np.fromfile(audio_path, dtype=np.float32)
    t = time.perf_counter()
    model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=int(threads))
    load_ms = (time.perf_counter() - t) * 1000
    times, text = [], ""
    for _ in range(int(runs) + 1):  # the first run warms up
        t = time.perf_counter()
        segments, _ = model.transcribe(audio, language=language, beam_size=1, best_of=1, temperature=0.0,
                                       condition_on_previous_text=False, vad_filter=False)
        text = "".join(s.text for s in segments).strip()
        times.append((time.perf_counter() - t) * 1000)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{load_ms:.1f}\t{' '.join(f'{x:.1f}' for x in times[1:])}\t{peak}\t{text}")


if __name__ == "__main__":
    main()
