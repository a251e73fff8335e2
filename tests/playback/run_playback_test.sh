#!/usr/bin/env bash
# The player on a real sound path: a private PulseAudio server with a null
# sink stands in for the sound card, PortAudio reaches it through ALSA's
# pulse plugin, parec records the sink, and the recording is compared with
# the WAV file the same run wrote. Before that, with no server running, the
# player must find no device, only render, and write the same file as
# --render-only. `duvidize-song play` goes the same way: no device first,
# then the song's source played through the server and recorded.
#   run_playback_test.sh PLAYER PLAYBACK_CHECK SONG_TOOL
set -euo pipefail
player=$1
check=$2
song_tool=$3
song_seconds=3

fail() {
  echo "playback test: $*" >&2
  exit 1
}
for tool in pulseaudio pactl pacat parec timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done
[ -e /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so ] ||
  fail "ALSA's pulse plugin is missing (package libasound2-plugins)"

work=$(mktemp -d /tmp/duvidize-playback.XXXXXX)
server_pid=""
keepalive_pid=""
recorder_pid=""
# Stops a process of ours: politely, then after 5 s outright.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}
cleanup() {
  stop "$recorder_pid"
  stop "$keepalive_pid"
  stop "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Everything the server, the clients and ALSA read or write stays in $work.
mkdir -p "$work/home" "$work/run" "$work/state"
chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run PULSE_STATE_PATH=$work/state
export PULSE_SERVER=unix:$work/run/native
echo "autospawn = no" >"$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf
# ALSA sees nothing but the pulse plugin, whatever sound cards the machine has.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/alsa.conf"
export ALSA_CONFIG_PATH=$work/alsa.conf

cd "$work"
"$check" make-song song.dvz "$song_seconds"

echo "== no server: the player only renders"
timeout 60 "$player" --song song.dvz -o no-device.wav >no-device.out 2>no-device.err ||
  fail "exit status $? without a device; stderr: $(cat no-device.err)"
grep -q "^duvidize: no audio device (.*); the song is only rendered$" no-device.err ||
  fail "no 'no audio device' line; stderr was: $(cat no-device.err)"
[ "$(wc -l <no-device.err)" -eq 1 ] || fail "more than one line on stderr: $(cat no-device.err)"
timeout 60 "$player" --render-only --song song.dvz -o render-only.wav >/dev/null
cmp no-device.wav render-only.wav || fail "the file without a device differs from --render-only"

echo "== no server: duvidize-song play says so and ends with status 0"
"$song_tool" disasm song.dvz >song.dvs
status=0
timeout 60 "$song_tool" play song.dvs </dev/null >play-no-device.out 2>play-no-device.err || status=$?
[ "$status" -eq 0 ] || fail "play exit status $status without a device; stderr: $(cat play-no-device.err)"
grep -qx "duvidize-song play: no audio device (.*)" play-no-device.err ||
  fail "no 'no audio device' line from play; stderr was: $(cat play-no-device.err)"
[ "$(wc -l <play-no-device.err)" -eq 1 ] || fail "play wrote more than one line: $(cat play-no-device.err)"

echo "== private sound server with a null sink"
cat >server.pa <<PA
load-module module-null-sink sink_name=duvidize rate=44100 channels=2 format=float32le
load-module module-native-protocol-unix socket=$work/run/native auth-anonymous=1
set-default-sink duvidize
PA
pulseaudio --daemonize=no -n -F server.pa --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  --realtime=no --high-priority=no --log-target=file:"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the sound server did not come up: $(cat server.log)"

# An idle null sink stalls new streams for up to 2 s: keep it running with
# a silent stream, and record its monitor from before the player starts.
format=(--raw --format=float32le --rate=44100 --channels=2 --latency-msec=100)
pacat --playback "${format[@]}" /dev/zero &
keepalive_pid=$!
parec --device=duvidize.monitor "${format[@]}" >recording.raw &
recorder_pid=$!
for _ in $(seq 100); do
  [ "$(pactl list short sink-inputs | wc -l)" -ge 1 ] && [ "$(pactl list short source-outputs | wc -l)" -ge 1 ] && break
  sleep 0.1
done
[ "$(pactl list short source-outputs | wc -l)" -ge 1 ] || fail "the recorder did not start"

echo "== playing (10 s head start, then ${song_seconds} s of song)"
status=0
timeout 60 "$player" --song song.dvz -o played.wav >played.out 2>played.err || status=$?
[ "$status" -eq 0 ] || fail "exit status $status; stderr: $(cat played.err)"
[ ! -s played.err ] || fail "the player wrote to stderr: $(head -5 played.err)"
# The progress line, then the levels line of the written file.
progress=$(tail -n 2 played.out | head -n 1)
marks=$(printf '%s' "$progress" | tr -cd '#' | wc -c)
printf '%s\n' "$progress" | grep -q "^PlayPos: #*$" ||
  fail "the progress line is not 'PlayPos: ###...': $progress"
tail -n 1 played.out | grep -q "^peak .* beyond full scale, DC offset .* right$" ||
  fail "no levels line after the marks: $(tail -n 1 played.out)"
[ "$marks" -ge 10 ] && [ "$marks" -le 70 ] || fail "$marks progress marks for a ${song_seconds} s song"
echo "$marks progress marks"
cmp played.wav render-only.wav || fail "the played run wrote another file than --render-only"

sleep 0.5
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=""
"$check" compare recording.raw played.wav

echo "== duvidize-song play of the song's source"
parec --device=duvidize.monitor "${format[@]}" >play-recording.raw &
recorder_pid=$!
for _ in $(seq 100); do [ "$(pactl list short source-outputs | wc -l)" -ge 1 ] && break; sleep 0.1; done
status=0
timeout 60 "$song_tool" play song.dvs </dev/null >play.out 2>play.err || status=$?
[ "$status" -eq 0 ] || fail "play exit status $status; stderr: $(cat play.err)"
[ ! -s play.err ] || fail "play wrote to stderr: $(head -5 play.err)"
sleep 0.5
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=""
"$check" compare play-recording.raw played.wav
