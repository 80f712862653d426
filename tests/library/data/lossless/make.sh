#!/bin/sh
# Makes the lossless-check fixtures (run once; the files are kept in the repository).
# Needs ffmpeg with libmp3lame. One second each: pink noise, a chirp up to 21 kHz.
set -eu
cd "$(dirname "$0")"
q="-hide_banner -loglevel error -y"
flac="-c:a flac -sample_fmt s16 -compression_level 12"
# Wideband, stereo, 44.1 kHz: content up to the top of the band.
ffmpeg $q -f lavfi -i "anoisesrc=c=pink:a=0.25:r=44100:d=1:seed=1" \
  -f lavfi -i "anoisesrc=c=pink:a=0.25:r=44100:d=1:seed=2" \
  -f lavfi -i "aevalsrc=0.2*sin(2*PI*(100*t+10450*t*t)):s=44100:d=1" \
  -filter_complex "[0][2]amix=inputs=2:normalize=0[l];[1][2]amix=inputs=2:normalize=0[r];[l][r]amerge=inputs=2" \
  $flac wideband.flac
# The same through an MP3 encoder (LAME's low-pass: 16.5-17.1 kHz at 128 kbit/s,
# 20.1-20.6 kHz at 320 kbit/s), then back to FLAC.
for rate in 128 320; do
  ffmpeg $q -i wideband.flac -c:a libmp3lame -b:a ${rate}k "/tmp/lossless-fixture-$rate.mp3"
  ffmpeg $q -i "/tmp/lossless-fixture-$rate.mp3" $flac "from-mp3-$rate.flac"
  rm -f "/tmp/lossless-fixture-$rate.mp3"
done
# A quiet song with little high content: its highs fade into the noise floor, no cliff.
ffmpeg $q -f lavfi -i "anoisesrc=c=pink:a=0.02:r=44100:d=1:seed=3" \
  -af "lowpass=f=2000:p=1,lowpass=f=4000:p=1" -ac 2 $flac quiet.flac
# Wideband at 48 kHz (16 bits) and 96 kHz (24 bits), mono.
ffmpeg $q -f lavfi -i "anoisesrc=c=pink:a=0.25:r=48000:d=1:seed=4" $flac wideband-48k.flac
ffmpeg $q -f lavfi -i "anoisesrc=c=pink:a=0.25:r=96000:d=1:seed=5" \
  -c:a flac -sample_fmt s32 -compression_level 12 wideband-96k.flac
