"""What the reader comparisons share: the benchmark program writes its large
drawing into a scratch folder and reads it back with our reader a few times;
the best run stands for ours."""
import contextlib
import pathlib
import subprocess
import sys
import tempfile


@contextlib.contextmanager
def best_of_ours(default_bench, write_option, file_name, runs=3):
    """Yields (drawing, its size in bytes, the fastest run's fields) while the
    scratch folder lasts. The program is the script's first argument, else
    default_bench; a run prints "name value" pairs, among them "seconds"."""
    bench = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else default_bench)
    with tempfile.TemporaryDirectory() as folder:
        drawing = pathlib.Path(folder) / file_name
        subprocess.run([bench, write_option, drawing], check=True)
        size = drawing.stat().st_size
        ours = []
        for _ in range(runs):
            line = subprocess.run([bench, "--read-file", drawing], check=True,
                                  capture_output=True, text=True).stdout.split()
            ours.append(dict(zip(line[::2], map(float, line[1::2]))))
        yield drawing, size, min(ours, key=lambda run: run["seconds"])
