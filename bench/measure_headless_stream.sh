#!/usr/bin/env bash
# Streams the test tone headless to a private icecast2 on loopback and reports
# the whole process's CPU time per second of audio and its peak resident
# memory. Usage: bench/measure_headless_stream.sh [BUILD_DIR] [SECONDS]
# Default settings: HE-AAC v2, 32 kbps, 44.1 kHz (Stream Method 5, Icecast2).
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
program=$(realpath "$build/vantrel-pc")
work=$(mktemp -d /tmp/vantrel-measure-XXXXXX)
chmod 755 "$work"
trap 'kill $ice_pid $prog_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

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
icecast2 -c "$work/icecast.xml" >/dev/null 2>&1 &
ice_pid=$!
sleep 1

# Positions in the Audio page lists: 32 kbps, aacPlus, 44.1 kHz, Stereo v2.
sets=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" "$program" --dump-settings \
  --set "Bitrate=13" --set "Encoder=0" --set "Sample Rate=1" --set "Channel=0" | grep -E '^(Bitrate|Codec|Sample Rate|Channel) Text=')
echo "$sets" | sed 's/^/  /'

HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
  "$program" --headless --input tone --set "Stream Method=5" --set "URL=http://127.0.0.1" --set "Port=$port" \
  --set "Pass=hackme" --set "Filename=bench.aac" --set "Bitrate=13" --set "Encoder=0" --set "Sample Rate=1" \
  --set "Channel=0" > "$work/program.out" 2>&1 &
prog_pid=$!
sleep 3  # start-up and connection, not counted
read -r -a stat0 < "/proc/$prog_pid/stat"
sleep "$seconds"
read -r -a stat1 < "/proc/$prog_pid/stat"
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$prog_pid/status")
kill -TERM $prog_pid
wait $prog_pid || true
ticks=$(getconf CLK_TCK)
cpu_ticks=$(( (stat1[13] + stat1[14]) - (stat0[13] + stat0[14]) ))
echo "streamed:        $seconds s of audio"
echo "retries:         $(grep -c "Retrying" "$work/program.out" || true)"
awk -v t="$cpu_ticks" -v hz="$ticks" -v s="$seconds" \
  'BEGIN { printf "CPU:             %.1f ms per second of audio (%.2f %% of one core)\n", t*1000/hz/s, t*100/hz/s }'
echo "peak memory:     $((hwm / 1024)) MiB resident (VmHWM $hwm kB)"
