#!/usr/bin/env bash
# The cost of capturing through the desktop sound server: the same Icecast2
# stream (HE-AAC v2, 32 kbps, 44.1 kHz, Stream Method 5) once from the test
# tone and once from the monitor of an output of a private PipeWire (with
# pipewire-pulse and WirePlumber, as the end-to-end tests start it) that
# plays a 1 kHz tone, in turns, ROUNDS times each. Reports the whole
# process's CPU time per second of audio for both, their ratio, the
# fragment size the server granted the program's record stream and the
# latency it reports for it.
# Then build/bench/sound_server_latency_bench measures the latency the
# sound server and the record stream add, with clicks on a second output.
# Usage: [QUANTUM=4096] bench/measure_sound_server_stream.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# QUANTUM is the sound server's graph quantum (the tests use 4096, which a
# loaded two-core machine plays without dropouts; desktops run 1024 or less).
set -euo pipefail
quantum=${QUANTUM:-4096}
build=${1:-build}
seconds=${2:-30}
rounds=${3:-2}
program=$(realpath "$build/vantrel-pc")
work=$(mktemp -d /tmp/vantrel-measure-pw-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  # Last started first: the players before the server they play to.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the sound server, in folders of its own -------------------------------
run="$work/pw/run"
mkdir -p "$run" "$work/pw/home" "$work/pw/config/wireplumber/main.lua.d" \
  "$work/pw/config/wireplumber/bluetooth.lua.d" "$work/pw/config/pipewire/pipewire.conf.d"
chmod 700 "$run"
cat > "$work/pw/config/wireplumber/main.lua.d/80-bench.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
LUA
echo 'bluez_monitor.enabled = false' > "$work/pw/config/wireplumber/bluetooth.lua.d/80-bench.lua"
echo "context.properties = { default.clock.quantum = $quantum default.clock.min-quantum = $quantum }" \
  > "$work/pw/config/pipewire/pipewire.conf.d/10-bench-quantum.conf"
pw_env=(env XDG_RUNTIME_DIR="$run" PIPEWIRE_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run/pulse"
  PULSE_SERVER="unix:$run/pulse/native" HOME="$work/pw/home" XDG_CONFIG_HOME="$work/pw/config")
"${pw_env[@]}" pipewire > "$work/pipewire.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$run/pipewire-0" ] && break; sleep 0.1; done
"${pw_env[@]}" wireplumber > "$work/wireplumber.out" 2>&1 &
pids+=($!)
"${pw_env[@]}" pipewire-pulse > "$work/pipewire-pulse.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do "${pw_env[@]}" pactl info > /dev/null 2>&1 && break; sleep 0.1; done
"${pw_env[@]}" pactl load-module module-null-sink sink_name=bench > /dev/null
"${pw_env[@]}" pactl load-module module-null-sink sink_name=probe > /dev/null
ffmpeg -v error -y -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=$((seconds * rounds + 60))" \
  -af "volume=6dB,pan=stereo|c0=c0|c1=c0" -c:a pcm_s16le "$work/tone.wav"
"${pw_env[@]}" paplay -d bench "$work/tone.wav" &
pids+=($!)

# --- the server the stream goes to -----------------------------------------
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/log" "$work/home/config" "$work/home/runtime"
chmod 700 "$work/home/runtime"
security=""
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$work/log"
  security="<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
fi
cat > "$work/icecast.xml" <<XML
<icecast><location>bench</location><admin>bench@localhost</admin>
<limits><clients>10</clients><sources>2</sources></limits>
<authentication><source-password>hackme</source-password><admin-user>admin</admin-user><admin-password>adminpw</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$work/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
$security
</icecast>
XML
icecast2 -c "$work/icecast.xml" > /dev/null 2>&1 &
pids+=($!)
sleep 1

ticks=$(getconf CLK_TCK)
# One run: prints the CPU ticks the program used over $seconds of streaming.
measure() {
  local input=$1
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
    PULSE_SERVER="unix:$run/pulse/native" \
    "$program" --headless -v --input "$input" --set "Stream Method=5" --set "URL=http://127.0.0.1" \
    --set "Port=$port" --set "Pass=hackme" --set "Filename=bench.aac" --set "Bitrate=13" --set "Encoder=0" \
    --set "Sample Rate=1" --set "Channel=0" > "$work/program.out" 2>&1 &
  local pid=$!
  sleep 3 # start-up and connection, not counted
  local stat0 stat1
  read -r -a stat0 < "/proc/$pid/stat"
  sleep "$seconds"
  read -r -a stat1 < "/proc/$pid/stat"
  kill -TERM "$pid"
  wait "$pid" || true
  # What the server granted the record stream and the latency it reports.
  grep -E "pulse: (recording from|the server's latency)" "$work/program.out" | sed 's/^.*pulse: /  /' >&2 || true
  if grep -q "Retrying\|Sound input lost" "$work/program.out"; then
    echo "  the $input run was not clean:" >&2
    grep "Retrying\|Sound input lost" "$work/program.out" | head -3 >&2
  fi
  echo $(((stat1[13] + stat1[14]) - (stat0[13] + stat0[14])))
}

tone_total=0
pulse_total=0
for r in $(seq "$rounds"); do
  t=$(measure tone)
  p=$(measure pulse:bench.monitor)
  awk -v t="$t" -v p="$p" -v hz="$ticks" -v s="$seconds" -v r="$r" \
    'BEGIN { printf "round %d: tone %.1f ms/s, sound server %.1f ms/s of audio\n", r, t*1000/hz/s, p*1000/hz/s }'
  tone_total=$((tone_total + t))
  pulse_total=$((pulse_total + p))
done
awk -v t="$tone_total" -v p="$pulse_total" -v hz="$ticks" -v s="$((seconds * rounds))" \
  'BEGIN { printf "test tone:       %.1f ms CPU per second of audio\n", t*1000/hz/s;
           printf "sound server:    %.1f ms CPU per second of audio\n", p*1000/hz/s;
           if (t > 0) printf "ratio:           %.2fx\n", p/t }'

echo "graph quantum:   $quantum frames at 48 kHz"
"${pw_env[@]}" "$(realpath "$build/bench/sound_server_latency_bench")" probe 20
