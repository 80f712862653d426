// The lossless check: the verdict on real files made through a lossy encoder and not, the
// cut-off rule on drawn spectra, and files it cannot read.
#include "library/losslesscheck.h"
#include "testutil.h"

#include <cmath>
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace lyrobin {
namespace {

using Verdict = LosslessCheck::Verdict;

// Paths are taken relative to the tests folder, so cases can name files under library/ and
// download/ alike.
QString fixture(const QString &name)
{
    return QDir(QStringLiteral(LYROBIN_TESTS_DIR)).filePath(name);
}

// Each real file is checked with a ten-second budget. A Suspect verdict must place its cut-off
// within the case's bounds, and the note must match exactly; it is empty for a Passed file.
TEST(LosslessCheck, EachFixtureGetsItsVerdict)
{
    const struct
    {
        const char *file;
        Verdict verdict;
        double lowestHz = 0; // Suspect: where the cut-off may be found
        double highestHz = 0;
        const char *note = "";
    } cases[] = {
        {"library/data/lossless/wideband.flac", Verdict::Passed},
        {"library/data/lossless/from-mp3-128.flac", Verdict::Suspect, 16300, 17300, "疑似有损转码 (约 17 kHz)"},
        {"library/data/lossless/from-mp3-320.flac", Verdict::Suspect, 19900, 20800, "疑似有损转码 (约 20 kHz)"},
        {"library/data/lossless/quiet.flac", Verdict::Passed},
        {"library/data/lossless/wideband-48k.flac", Verdict::Passed},
        {"library/data/lossless/wideband-96k.flac", Verdict::Passed},
        {"download/data/audio/silence.ape", Verdict::Passed}, // decoded as APE; nothing to see
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const LosslessCheck check = checkLosslessFile(fixture(QString::fromUtf8(c.file)), 10s);
        // On failure, the cut-off found and the check's detail are printed beside the verdict.
        EXPECT_EQ(check.verdict, c.verdict) << check.cutoffHz << " Hz " << check.detail.toStdString();
        if (c.verdict == Verdict::Suspect) {
            EXPECT_GE(check.cutoffHz, c.lowestHz);
            EXPECT_LE(check.cutoffHz, c.highestHz);
        }
        EXPECT_EQ(losslessNote(check), QString::fromUtf8(c.note));
    }
}

// Empty, non-audio, truncated and corrupted files, and a missing path, must come back Unreadable
// rather than Suspect. Each gets some detail and the same short note that a time-out gets.
TEST(LosslessCheck, WhatCannotBeReadIsNotCalledSuspect)
{
    QTemporaryDir folder;
    // The valid FLAC is cut or padded to make two of the damaged cases, so they start like real
    // audio.
    const QByteArray flac = test::readFileBytes(fixture(u"library/data/lossless/wideband.flac"_s));
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty.flac", {}},
        {"text.flac", "<html>not a song</html>"},
        {"head-only.flac", flac.left(300)},          // the stream's head, no audio
        {"broken.flac", flac.left(8000) + QByteArray(60000, 'x')}, // a start, then garbage
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(folder.path()).filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(test::writeFileBytes(path, c.bytes));
        const LosslessCheck check = checkLosslessFile(path, 10s);
        EXPECT_EQ(check.verdict, Verdict::Unreadable);
        EXPECT_FALSE(check.detail.isEmpty());
        EXPECT_EQ(losslessNote(check), u"无法检查"_s);
    }
    EXPECT_EQ(checkLosslessFile(QDir(folder.path()).filePath(u"missing.flac"_s), 10s).verdict, Verdict::Unreadable);
    // A decoder that takes longer than its budget gives up on the file.
    const LosslessCheck late = checkLosslessFile(fixture(u"library/data/lossless/wideband.flac"_s), 0ms);
    // With a zero budget the check gives up and reports TimedOut, a verdict apart from Unreadable,
    // though it shows the same note.
    EXPECT_EQ(late.verdict, Verdict::TimedOut);
    EXPECT_EQ(losslessNote(late), u"无法检查"_s);
}

// A drawn mean power spectrum of an n-point transform at `rate`: `level(hz)` in decibels.
template <typename Level>
std::vector<float> drawn(int rate, Level level)
{
    // 4096 points give 2049 bins from 0 Hz up to half the rate. At 44100 Hz, bin i lies at i ×
    // 10.77 Hz, so bin 2048 is 22050 Hz.
    constexpr int Points = 4096;
    std::vector<float> power(Points / 2 + 1);
    for (size_t i = 0; i < power.size(); ++i)
        power[i] = float(std::pow(10.0, level(double(i) * rate / Points) / 10.0));
    return power;
}

TEST(LossyCutoff, SpectraWithAndWithoutACliff)
{
    // cliffAt(at, depth) falls 1 dB per 2 kHz from −20 dB, then drops by `depth` at `at` and stays
    // flat. For example, at 16 kHz with depth 60 the level is −28 dB just below the cliff and −88
    // dB above it.
    const auto cliffAt = [](double at, double depth) {
        return [=](double hz) { return hz < at ? -20.0 - hz / 2000 : -20.0 - at / 2000 - depth; };
    };
    const struct
    {
        const char *name;
        int rate;
        // std::function lets lambdas of different types share one array of cases.
        std::function<double(double)> level;
        double lowestHz; // 0: no cut-off
        // A lowestHz of 0 demands a cut-off of exactly 0.
        double highestHz;
    } cases[] = {
        {"flat to the top", 44100, [](double) { return -30.0; }, 0, 0},
        {"a cliff at 16 kHz", 44100, cliffAt(16000, 60), 15800, 16300},
        {"a cliff at 11 kHz", 44100, cliffAt(11000, 60), 10800, 11300},
        {"a shallow step at 16 kHz", 44100, cliffAt(16000, 10), 0, 0},
        {"the anti-alias filter of a genuine recording (21.5 kHz)", 44100, cliffAt(21500, 60), 0, 0},
        {"a 44.1 kHz recording upsampled to 96 kHz", 96000, cliffAt(21800, 80), 0, 0},
        {"a lossy copy upsampled to 96 kHz", 96000, cliffAt(16000, 80), 15800, 16300},
        {"a steady roll-off of 12 dB an octave", 44100,
         [](double hz) { return -20.0 - 12 * std::log2(std::max(hz, 100.0) / 100); }, 0, 0},
        {"silence", 44100, [](double) { return -400.0; }, 0, 0},
        {"a cliff with one stray tone above it", 44100,
         [&](double hz) { return std::abs(hz - 19000) < 6 ? -30.0 : cliffAt(16000, 60)(hz); }, 15800, 16300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In the stray-tone case at 44100 Hz, only bin 1765 (19003 Hz) lies within 6 Hz of 19 kHz,
        // so one lone bin sits at −30 dB above the cliff.
        const std::vector<float> power = drawn(c.rate, c.level);
        const double cutoff = lossyCutoff(power, c.rate);
        if (c.lowestHz == 0) {
            EXPECT_EQ(cutoff, 0);
        } else {
            EXPECT_GE(cutoff, c.lowestHz);
            EXPECT_LE(cutoff, c.highestHz);
        }
    }
    // An empty spectrum and a rate of 0 both give 0 (no cut-off) rather than a failure.
    EXPECT_EQ(lossyCutoff({}, 44100), 0);
    EXPECT_EQ(lossyCutoff(drawn(44100, cliffAt(16000, 60)), 0), 0);
}

} // namespace
} // namespace lyrobin
