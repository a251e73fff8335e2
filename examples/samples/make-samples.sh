#!/usr/bin/env bash
# Makes the drum and tone recordings that examples/voices.dvs brings in,
# synthesised with sox (Debian package sox), so the project downloads no
# sound. The WAV files are kept in the repository; run this to make them
# again (-R keeps the noise the same from run to run).
set -euo pipefail
cd "$(dirname "$0")"
# A kick: a sine falling from 160 to 45 Hz with a quick decay.
sox -R -n -r 22050 -c 1 -b 16 kick.wav synth 0.35 sine 160:45 fade q 0.002 0.35 0.3 gain -2
# A snare: a short body tone under band-limited noise.
sox -R -n -r 22050 -c 1 -b 16 snare.wav synth 0.22 noise synth 0.22 sine mix 185 \
  highpass 300 lowpass 7000 fade q 0.001 0.22 0.2 gain -4
# A bright tone for the wavetable: a saw sweeping its filter open.
sox -R -n -r 22050 -c 1 -b 16 tone.wav synth 1.0 sawtooth 110 lowpass 800 gain -6
