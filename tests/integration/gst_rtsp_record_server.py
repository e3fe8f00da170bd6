#!/usr/bin/python3
"""A GStreamer RTSP server that takes pushed streams (the RECORD form) on
127.0.0.1 at /stream.sdp, decodes what arrives and writes it as a WAV file.

Usage: gst_rtsp_record_server.py PORT OUT.wav SECONDS
Prints "ready" once it listens and ends after SECONDS.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
port, out, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
factory.set_launch(
    "( decodebin name=depay0 ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=%s )" % out)
# TEARDOWN ends the media with EOS, so the WAV header is complete.
factory.set_eos_shutdown(True)
server.get_mount_points().add_factory("/stream.sdp", factory)
if server.attach(None) == 0:
    sys.exit("cannot listen on port " + port)
loop = GLib.MainLoop()
GLib.timeout_add(int(seconds * 1000), loop.quit)
print("ready", flush=True)
loop.run()
