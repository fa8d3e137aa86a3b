"""speech_dsp demo: draws the nine analysis windows and prints a table of them."""

import argparse
import math
import pathlib

import speech_dsp_py as sd


def window_table(length):
    rows = []
    for kind in sd.WindowType:
        w = sd.window(kind, length)
        coherent_gain = sum(w) / length
        energy = sum(v * v for v in w) / length
        enbw = energy / (coherent_gain * coherent_gain)  # equivalent noise bandwidth, bins
        rows.append((kind.name, w[0], max(w), coherent_gain, enbw))
    return rows


def plot_windows(path, length):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 5))
    for kind in sd.WindowType:
        ax.plot(sd.window(kind, length), label=kind.name)
    ax.set_title(f"speech_dsp analysis windows, {length} points")
    ax.set_xlabel("sample")
    ax.set_ylabel("weight")
    ax.legend(ncol=3, fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("out"))
    parser.add_argument("--length", type=int, default=512)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    print(f"{'window':<10} {'first':>8} {'peak':>8} {'gain':>8} {'ENBW':>8}")
    for name, first, peak, gain, enbw in window_table(args.length):
        print(f"{name:<10} {first:8.4f} {peak:8.4f} {gain:8.4f} {enbw:8.4f}")
    png = args.out / "windows.png"
    plot_windows(png, args.length)
    print(f"wrote {png}")


if __name__ == "__main__":
    main()
