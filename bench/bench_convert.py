"""Sample-vector conversion: the module's fast paths against nanobind's
element-wise sequence conversion, side by side in one run.

Run: bash scripts/bench.sh convert  (or PYTHONPATH=build python bench/bench_convert.py)
"""

import argparse
import array
import time

import numpy as np

import speech_dsp_convert_probe as probe


def best_of(fn, arg, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    repeats = 3 if args.quick else args.repeats

    values = np.random.default_rng(0).standard_normal(args.n)
    inputs = {
        "list of float": values.tolist(),
        "tuple of float": tuple(values.tolist()),
        "numpy float64": values,
        "numpy float32": values.astype(np.float32),
        "array.array('d')": array.array("d", values),
    }
    enabled = [name for name, on in zip(("float value", "list items", "tuple items"), probe.object_layout()) if on]
    print("Direct reads the layout probe enabled:", ", ".join(enabled) or "none")
    print(f"Input conversion of {args.n} values (best of {repeats}), ms")
    print(f"{'input':<20} {'fast':>10} {'element-wise':>14} {'speed-up':>10} {'API calls':>10} {'direct/API':>11}")
    for name, data in inputs.items():
        fast = best_of(probe.fast_samples_in, data, repeats)
        stock = best_of(probe.stock_samples_in, data, repeats)
        line = f"{name:<20} {fast * 1e3:10.2f} {stock * 1e3:14.2f} {stock / fast:9.1f}x"
        if isinstance(data, (list, tuple)):
            # The same read through the API calls only (the probe's fallback).
            api = best_of(probe.api_samples_in, data, repeats)
            line += f" {api * 1e3:10.2f} {api / fast:10.1f}x"
        print(line)

    fast = best_of(probe.fast_samples_out, args.n, repeats)
    stock = best_of(probe.stock_samples_out, args.n, repeats)
    print(f"\nOutput of {args.n} values as a new list, ms")
    print(f"{'list out':<20} {fast * 1e3:10.2f} {stock * 1e3:14.2f} {stock / fast:9.1f}x")


if __name__ == "__main__":
    main()
