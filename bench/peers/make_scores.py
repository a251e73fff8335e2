#!/usr/bin/env python3
"""Writes the poly16 scores for the other engines into OUTDIR, from the note
list (poly16-notes.csv: index,onset_s,gate_s,midi,freq_hz,pan):

  poly16.sco, poly16-dry.sco   Csound scores for poly16.orc
  poly16.osc, poly16-dry.osc   scsynth non-realtime scores (OSC bundles), each
                               carrying its SynthDefs (SynthDef file format 2)

SuperCollider's language is not needed: the SynthDefs are written here as
bytes. Usage: make_scores.py NOTES.csv OUTDIR
"""
import csv
import math
import os
import struct
import sys

LENGTH_S = 60.0


def read_notes(path):
    with open(path, newline="") as f:
        return [(float(r["onset_s"]), float(r["gate_s"]), float(r["freq_hz"]), float(r["pan"]))
                for r in csv.DictReader(f)]


# ---------------------------------------------------------------- Csound

def csound_score(notes, voice_instr, output_instr):
    lines = [f"i {output_instr} 0 {LENGTH_S + 1}", f"i 200 {LENGTH_S} 0"]
    lines += [f"i {voice_instr} {onset:.4f} {gate:.4f} {freq:.6f} {pan:.2f}" for onset, gate, freq, pan in notes]
    return "\n".join(lines) + "\ne\n"


# --------------------------------------------------------------- SynthDefs

SCALAR, CONTROL, AUDIO = 0, 1, 2
ADD, MUL = 0, 2  # BinaryOpUGen selectors


def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


class Graph:
    """A SynthDef under construction: constants, controls and UGens in order."""

    def __init__(self, name, controls):
        self.name = name
        self.constants = []
        self.controls = controls  # [(name, default)]
        self.ugens = []
        if controls:
            self.ugens.append(("Control", CONTROL, [], len(controls), 0))

    def control(self, name):
        return (0, [c[0] for c in self.controls].index(name))

    def const(self, value):
        value = struct.unpack(">f", struct.pack(">f", value))[0]
        if value not in self.constants:
            self.constants.append(value)
        return (-1, self.constants.index(value))

    def ugen(self, name, rate, inputs, outputs=1, special=0):
        inputs = [self.const(i) if isinstance(i, (int, float)) else i for i in inputs]
        self.ugens.append((name, rate, inputs, outputs, special))
        index = len(self.ugens) - 1
        return [(index, k) for k in range(outputs)] if outputs > 1 else (index, 0)

    def binop(self, op, rate, a, b):
        return self.ugen("BinaryOpUGen", rate, [a, b], special=op)

    def encode(self):
        out = pstring(self.name)
        out += struct.pack(">i", len(self.constants)) + b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">i", len(self.controls)) + b"".join(struct.pack(">f", d) for _, d in self.controls)
        out += struct.pack(">i", len(self.controls))
        out += b"".join(pstring(n) + struct.pack(">i", k) for k, (n, _) in enumerate(self.controls))
        out += struct.pack(">i", len(self.ugens))
        for name, rate, inputs, outputs, special in self.ugens:
            out += pstring(name) + struct.pack(">biih", rate, len(inputs), outputs, special)
            out += b"".join(struct.pack(">ii", u, k) for u, k in inputs)
            out += bytes([rate]) * outputs
        return out + struct.pack(">h", 0)  # no variants


def voice_def(name, dry):
    g = Graph(name, [("freq", 440.0), ("pan", 0.0), ("gate", 1.0)])
    freq, pan, gate = g.control("freq"), g.control("pan"), g.control("gate")
    detune = 2 ** (7 / 1200)
    low = g.ugen("LFSaw", AUDIO, [g.binop(MUL, CONTROL, freq, 1 / detune), 0])
    high = g.ugen("LFSaw", AUDIO, [g.binop(MUL, CONTROL, freq, detune), 0])
    s = g.binop(MUL, AUDIO, g.binop(ADD, AUDIO, low, high), 0.5)
    if not dry:
        s = g.ugen("BLowPass", AUDIO, [s, 2000, 0.5])
    # Env.adsr(0.01, 0.2, 0.6, 0.3, curve: \lin): levels 0 1 0.6 0, release node 2.
    envelope = [0, 3, 2, -99, 1, 0.01, 1, 0, 0.6, 0.2, 1, 0, 0, 0.3, 1, 0]
    env = g.ugen("EnvGen", CONTROL, [gate, 1, 0, 1, 2] + envelope)  # doneAction 2 frees the voice
    v = g.binop(MUL, AUDIO, s, g.binop(MUL, CONTROL, env, 0.1))
    left, right = (v, v) if dry else g.ugen("Pan2", AUDIO, [v, pan, 1], outputs=2)
    g.ugen("Out", AUDIO, [0, left, right], outputs=0)
    return g


def fx_def(name, dry):
    g = Graph(name, [])
    x = g.ugen("In", AUDIO, [0], outputs=2)
    if dry:
        g.ugen("ReplaceOut", AUDIO, [0, x[0], x[1]], outputs=0)
        return g
    y = []
    for channel in x:
        # CombN: d[n] = x[n - D] + 0.4 d[n - D] (decay 2.827 s gives 0.4 at 0.375 s).
        d = g.ugen("CombN", AUDIO, [channel, 0.375, 0.375, 0.375 * 3 / -math.log10(0.4)])
        y.append(g.ugen("MulAdd", AUDIO, [d, 0.3, g.binop(MUL, AUDIO, channel, 0.7)]))
    z = g.ugen("FreeVerb2", AUDIO, [y[0], y[1], 0.25, 0.8, 0.5], outputs=2)
    g.ugen("ReplaceOut", AUDIO, [0, z[0], z[1]], outputs=0)
    return g


def synthdef_file(defs):
    return b"SCgf" + struct.pack(">ih", 2, len(defs)) + b"".join(d.encode() for d in defs)


# ------------------------------------------------------------ OSC scores

def osc_string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            data += osc_string(a)
        elif isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        else:
            tags += "f"
            data += struct.pack(">f", a)
    return osc_string(address) + osc_string(tags) + data


def bundle(seconds, messages):
    whole = int(seconds)
    fraction = round((seconds - whole) * 2**32)
    if fraction == 2**32:
        whole, fraction = whole + 1, 0
    body = b"#bundle\0" + struct.pack(">II", whole, fraction)
    body += b"".join(struct.pack(">i", len(m)) + m for m in messages)
    return struct.pack(">i", len(body)) + body


def scsynth_score(notes, dry):
    voice, fx = ("poly16dryvoice", "poly16dryfx") if dry else ("poly16voice", "poly16fx")
    defs = synthdef_file([voice_def(voice, dry), fx_def(fx, dry)])
    events = [(0.0, 0, osc_message("/d_recv", defs)), (0.0, 1, osc_message("/s_new", fx, 999, 1, 0))]
    for k, (onset, gate, freq, pan) in enumerate(notes):
        node = 1000 + k
        events.append((onset, 2, osc_message("/s_new", voice, node, 0, 0, "freq", freq, "pan", pan)))
        if onset + gate < LENGTH_S:
            events.append((onset + gate, 2, osc_message("/n_set", node, "gate", 0.0)))
    events.append((LENGTH_S, 3, osc_message("/c_set", 0, 0.0)))  # the score ends here
    events.sort(key=lambda e: (e[0], e[1]))
    out, k = b"", 0
    while k < len(events):
        t = events[k][0]
        same = [m for when, _, m in events[k:] if when == t]
        out += bundle(t, same)
        k += len(same)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_scores.py NOTES.csv OUTDIR")
    notes = read_notes(sys.argv[1])
    outdir = sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    files = {
        "poly16.sco": csound_score(notes, 1, 100).encode(),
        "poly16-dry.sco": csound_score(notes, 2, 101).encode(),
        "poly16.osc": scsynth_score(notes, dry=False),
        "poly16-dry.osc": scsynth_score(notes, dry=True),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
