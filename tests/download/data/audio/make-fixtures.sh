#!/bin/sh
# Makes the one-second silent song files that the tagging tests download. Run once from
# this folder; the results are committed. Needs ffmpeg, flac, lame and python3.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=stereo -t 1 -c:a pcm_s16le "$tmp/silence.wav"
ffmpeg -v error -y -i "$tmp/silence.wav" -ar 8000 -ac 1 -c:a pcm_u8 -map_metadata -1 -fflags +bitexact silence.wav
flac -s -f --best -o silence.flac "$tmp/silence.wav"
lame --quiet -b 32 "$tmp/silence.wav" silence.mp3
ffmpeg -v error -y -i "$tmp/silence.wav" -c:a aac -b:a 32k -map_metadata -1 silence.m4a
# The same with its moov in front of its mdat, as streaming servers send it.
ffmpeg -v error -y -i silence.m4a -c copy -movflags +faststart -map_metadata -1 silence-faststart.m4a
ffmpeg -v error -y -i "$tmp/silence.wav" -c:a libvorbis -q:a 0 -map_metadata -1 silence.ogg

# Monkey's Audio has no encoder in Debian: the file is written from the format's header
# layout (descriptor and header of version 3.99), with one frame whose flags mark both
# channels as silent, so a decoder needs no coded samples.
python3 - <<'PY'
import struct, zlib
rate, channels, bits, blocks = 44100, 2, 16, 44100
pcm = bytes(blocks * channels * bits // 8)
crc = zlib.crc32(pcm) >> 1
frame = struct.pack('<II', crc | 0x80000000, 3) + bytes(8)  # left and right silent
descriptor_bytes, header_bytes, seek_bytes = 52, 24, 4
frame_at = descriptor_bytes + header_bytes + seek_bytes
descriptor = b'MAC ' + struct.pack('<HHIIIIIII', 3990, 0, descriptor_bytes, header_bytes, seek_bytes,
                                   0, len(frame), 0, 0) + bytes(16)
header = struct.pack('<HHIIIHHI', 2000, 0x20, 73728, blocks, 1, bits, channels, rate)
with open('silence.ape', 'wb') as f:
    f.write(descriptor + header + struct.pack('<I', frame_at) + frame)
PY

# A small cover picture for the tags.
ffmpeg -v error -y -f lavfi -i "color=c=0x2050c0:s=96x64" -frames:v 1 -q:v 3 cover.jpg
