; poly16 for Csound (bench/peers/run.sh passes --ksmps). The voices add into
; a stereo bus; instr 100 runs after them and applies the effects.
; instr 1 is a voice of the full workload, instr 2 of the dry half (two saws
; and the envelope only, into both channels); instr 100 and 101 are their
; output stages. p4 = frequency in Hz, p5 = pan.
sr = 44100
nchnls = 2
0dbfs = 1

gaLeft init 0
gaRight init 0

instr 1
  idetune = 2 ^ (7 / 1200)
  aLow phasor p4 / idetune
  aHigh phasor p4 * idetune
  aSum = 0.5 * ((2 * aLow - 1) + (2 * aHigh - 1))
  ; RBJ low-pass, 2 kHz, Q 2; biquad divides by a0 itself.
  iw0 = 2 * $M_PI * 2000 / sr
  ialpha = sin(iw0) / (2 * 2)
  icos = cos(iw0)
  aFiltered biquad aSum, (1 - icos) / 2, 1 - icos, (1 - icos) / 2, 1 + ialpha, -2 * icos, 1 - ialpha
  kEnv madsr 0.01, 0.2, 0.6, 0.3
  aVoice = 0.1 * kEnv * aFiltered
  itheta = (p5 + 1) * $M_PI / 4
  gaLeft = gaLeft + aVoice * cos(itheta)
  gaRight = gaRight + aVoice * sin(itheta)
endin

instr 2
  idetune = 2 ^ (7 / 1200)
  aLow phasor p4 / idetune
  aHigh phasor p4 * idetune
  kEnv madsr 0.01, 0.2, 0.6, 0.3
  aVoice = 0.1 * kEnv * 0.5 * ((2 * aLow - 1) + (2 * aHigh - 1))
  gaLeft = gaLeft + aVoice
  gaRight = gaRight + aVoice
endin

instr 100
  ; Feedback delay: w = x + 0.4 d, d = w 0.375 s back; y = 0.7 x + 0.3 d.
  aDelayedLeft delayr 0.375
  delayw gaLeft + 0.4 * aDelayedLeft
  aDelayedRight delayr 0.375
  delayw gaRight + 0.4 * aDelayedRight
  aLeft = 0.7 * gaLeft + 0.3 * aDelayedLeft
  aRight = 0.7 * gaRight + 0.3 * aDelayedRight
  aWetLeft, aWetRight freeverb aLeft, aRight, 0.8, 0.5
  outs 0.75 * aLeft + 0.25 * aWetLeft, 0.75 * aRight + 0.25 * aWetRight
  clear gaLeft, gaRight
endin

instr 101
  outs gaLeft, gaRight
  clear gaLeft, gaRight
endin

; Ends the performance at 60 s, cutting off the notes still sounding.
instr 200
  event_i "e", 0, 0
endin
