#pragma once

// Whether a lossless file's audio looks like a lossy copy: the spectrum of a few stretches
// of the song, and the sharp low-pass a lossy encoder leaves in it.

#include <atomic>
#include <chrono>
#include <span>
#include <QString>

namespace lyrobin {

struct LosslessCheck
{
    enum class Verdict
    {
        Passed,     // no sign of a lossy encoder's low-pass
        Suspect,    // the content stops at `cutoffHz`, with nothing above it
        Unreadable, // the file could not be decoded, or holds too little audio to tell
        TimedOut    // the decoder took longer than the budget
    };
    Verdict verdict = Verdict::Unreadable;
    double cutoffHz = 0; // Suspect: where the content stops
    int sampleRate = 0;
    QString detail; // Unreadable, TimedOut: why, for the error log

    bool operator==(const LosslessCheck &) const = default;
};

// Where a lossy encoder's low-pass may sit: cut-offs outside this range are not taken as one
// (below it the content is too thin to tell; above it sit the anti-alias filters of
// genuine 44.1 kHz recordings).
inline constexpr double LowestLossyCutoffHz = 10000;
inline constexpr double HighestLossyCutoffHz = 20800;
// How far the level must fall across the cut-off, from the content below it to the most
// of what is above it (decibels).
inline constexpr double MinCliffDb = 24;

// The cut-off of a lossy encoder's low-pass in the mean power spectrum `power` (bins
// 0..n/2 of an n-point transform of audio at `sampleRate`), or 0 when there is none: the
// level falls by MinCliffDb or more within a few hundred hertz and stays down up to the
// top of the band.
double lossyCutoff(std::span<const float> power, int sampleRate);

// Decodes a few stretches of the song at `path` (any format FFmpeg reads) and judges its
// spectrum. Gives up, TimedOut, after `budget`, or as soon as `stop` is set. Safe to call on
// any thread.
LosslessCheck checkLosslessFile(const QString &path, std::chrono::milliseconds budget,
                                const std::atomic<bool> *stop = nullptr);

// Whether `path` names a format that claims to be lossless and is worth checking (FLAC, APE).
bool claimsLossless(const QString &path);

// The verdict's name where it is stored: "passed", "suspect", "unreadable", "timed-out".
QString losslessVerdictName(LosslessCheck::Verdict verdict);

// The words for the list's 信息 column: "疑似有损转码 (约 16 kHz)", "无法检查", or empty
// when nothing is to be said.
QString losslessNote(const LosslessCheck &check);

} // namespace lyrobin
