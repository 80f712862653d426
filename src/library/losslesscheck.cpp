// The check of a lossless file for a lossy encoder's low-pass: decoding a few stretches
// through FFmpeg's libraries, their mean spectrum, and the rule that reads a cut-off from it.

#include "library/losslesscheck.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

using namespace Qt::Literals::StringLiterals;

namespace lyrobin {

namespace {

// The spectrum is read in bands of about this width.
constexpr double BandHz = 100;
// The content below a cut-off is taken from this far below it, the rest from this far above
// it: a lossy low-pass falls within the gap (LAME's, at 128 kbit/s: 16.5 to 17.1 kHz).
constexpr double BelowFromHz = 1200;
constexpr double GapHz = 200;
// Above a cut-off, this much of the band may hold stray tones.
constexpr double StrayHz = 300;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The most of `values`, the `stray` highest aside (a lone tone is no content).
double mostOf(std::vector<double> values, size_t stray)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(std::min(stray, values.size() - 1));
    std::nth_element(values.begin(), at, values.end(), std::greater<>());
    return *at;
}

} // namespace

double lossyCutoff(std::span<const float> power, int sampleRate)
{
    constexpr size_t MinBins = 64;
    if (power.size() < MinBins || sampleRate <= 0)
        return 0;
    const double binHz = double(sampleRate) / (2.0 * double(power.size() - 1));
    const double nyquist = sampleRate / 2.0;
    const size_t perBand = std::max<size_t>(1, size_t(std::lround(BandHz / binHz)));
    const double bandHz = double(perBand) * binHz;
    std::vector<double> level;
    for (size_t from = 0; from < power.size(); from += perBand) {
        const size_t to = std::min(power.size(), from + perBand);
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += std::max(0.0f, power[i]);
        level.push_back(10.0 * std::log10(sum / double(to - from) + 1e-30));
    }
    const auto bandAt = [&](double hz) {
        return std::clamp<std::ptrdiff_t>(std::ptrdiff_t(hz / bandHz), 0, std::ptrdiff_t(level.size()) - 1);
    };
    const size_t stray = std::max<size_t>(1, size_t(std::lround(StrayHz / bandHz)));
    const auto levels = [&](double fromHz, double toHz) {
        return std::vector<double>(level.begin() + bandAt(fromHz), level.begin() + bandAt(toHz) + 1);
    };
    // The deepest fall anywhere from the lowest cut-off up: a fall that is deepest above the
    // range (the anti-alias filter of a genuine recording, upsampled) is no lossy encoder's.
    double deepest = 0;
    double at = 0;
    double below = 0;
    double above = 0;
    for (double f = LowestLossyCutoffHz; f + GapHz + bandHz <= nyquist - GapHz; f += bandHz) {
        const double content = median(levels(f - BelowFromHz, f - GapHz));
        const double rest = mostOf(levels(f + GapHz, nyquist - GapHz), stray);
        if (content - rest > deepest) {
            deepest = content - rest;
            at = f;
            below = content;
            above = rest;
        }
    }
    if (deepest < MinCliffDb)
        return 0;
    // The cut-off is where the level first falls half-way, near the deepest fall.
    const double halfWay = (below + above) / 2;
    double cutoff = 0;
    for (std::ptrdiff_t b = bandAt(at - BelowFromHz); b <= bandAt(at + BelowFromHz); ++b) {
        if (level[size_t(b)] < halfWay) {
            cutoff = (double(b) + 0.5) * bandHz;
            break;
        }
    }
    return cutoff >= LowestLossyCutoffHz && cutoff <= HighestLossyCutoffHz ? cutoff : 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// A few stretches across the song, this many transforms each.
constexpr int Stretches = 5;
constexpr int WindowsPerStretch = 8;
// Decoding errors in a row after which the file is taken as unreadable.
constexpr int MaxErrorsInARow = 50;
constexpr int MaxChannels = 8;

struct FormatCloser
{
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
struct CodecFreer
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketFreer
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameFreer
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TxFreer
{
    void operator()(AVTXContext *t) const { av_tx_uninit(&t); }
};
struct AvFreer
{
    void operator()(void *p) const { av_free(p); }
};

struct Deadline
{
    Clock::time_point at;
    const std::atomic<bool> *stop = nullptr;
    bool passed() const { return (stop && stop->load()) || Clock::now() >= at; }
};

int interruptWhenLate(void *deadline)
{
    return static_cast<const Deadline *>(deadline)->passed() ? 1 : 0;
}

// Sample `i` of `frame`'s channel `channel`, in -1..1.
float sampleOf(const AVFrame *frame, int channel, int i)
{
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const uint8_t *data = frame->extended_data[planar ? channel : 0];
    const int at = planar ? i : i * frame->ch_layout.nb_channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return float(int(data[at]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
        return float(reinterpret_cast<const int16_t *>(data)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
        return float(double(reinterpret_cast<const int32_t *>(data)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
        return float(double(reinterpret_cast<const int64_t *>(data)[at]) / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float *>(data)[at];
    case AV_SAMPLE_FMT_DBL:
        return float(reinterpret_cast<const double *>(data)[at]);
    default:
        return 0;
    }
}

// The mean power spectrum of the windows it is fed (the channels mixed to one).
class Spectrum
{
public:
    bool start(int sampleRate)
    {
        // Bins of about 10 Hz, whatever the rate.
        m_size = sampleRate <= 48000 ? 4096 : sampleRate <= 96000 ? 8192 : 16384;
        float scale = 1.0f;
        AVTXContext *tx = nullptr;
        if (av_tx_init(&tx, &m_transform, AV_TX_FLOAT_RDFT, 0, m_size, &scale, 0) < 0)
            return false;
        m_tx.reset(tx);
        m_in.reset(static_cast<float *>(av_malloc(sizeof(float) * size_t(m_size))));
        m_out.reset(static_cast<AVComplexFloat *>(av_malloc(sizeof(AVComplexFloat) * size_t(m_size / 2 + 1))));
        if (!m_in || !m_out)
            return false;
        m_window.resize(size_t(m_size));
        for (int i = 0; i < m_size; ++i)
            m_window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (m_size - 1)));
        m_sum.assign(size_t(m_size / 2 + 1), 0.0);
        m_samples.clear();
        return true;
    }

    // Takes the frame's samples; false once the stretch has all its windows.
    bool feed(const AVFrame *frame, int windowsWanted)
    {
        const int channels = std::clamp(frame->ch_layout.nb_channels, 1, MaxChannels);
        for (int i = 0; i < frame->nb_samples; ++i) {
            float mixed = 0;
            for (int c = 0; c < channels; ++c)
                mixed += sampleOf(frame, c, i);
            m_samples.push_back(mixed / float(channels));
            if (int(m_samples.size()) == m_size) {
                transform();
                if (++m_stretchWindows >= windowsWanted)
                    return false;
            }
        }
        return true;
    }

    // A new stretch: what was gathered of an unfinished window is dropped.
    void nextStretch()
    {
        m_samples.clear();
        m_stretchWindows = 0;
    }

    int windows() const { return m_windows; }
    std::vector<float> mean() const
    {
        std::vector<float> power(m_sum.size());
        for (size_t i = 0; i < m_sum.size(); ++i)
            power[i] = m_windows > 0 ? float(m_sum[i] / m_windows) : 0.0f;
        return power;
    }

private:
    void transform()
    {
        for (int i = 0; i < m_size; ++i)
            m_in.get()[i] = m_samples[size_t(i)] * m_window[size_t(i)];
        m_transform(m_tx.get(), m_out.get(), m_in.get(), sizeof(float));
        for (size_t i = 0; i < m_sum.size(); ++i) {
            const AVComplexFloat &c = m_out.get()[i];
            m_sum[i] += double(c.re) * c.re + double(c.im) * c.im;
        }
        m_samples.clear();
        ++m_windows;
    }

    int m_size = 0;
    std::unique_ptr<AVTXContext, TxFreer> m_tx;
    av_tx_fn m_transform = nullptr;
    std::unique_ptr<float, AvFreer> m_in;
    std::unique_ptr<AVComplexFloat, AvFreer> m_out;
    std::vector<float> m_window;
    std::vector<float> m_samples;
    std::vector<double> m_sum;
    int m_windows = 0;
    int m_stretchWindows = 0;
};

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

LosslessCheck unreadable(QString why)
{
    LosslessCheck check;
    check.verdict = LosslessCheck::Verdict::Unreadable;
    check.detail = std::move(why);
    return check;
}

} // namespace

LosslessCheck checkLosslessFile(const QString &path, std::chrono::milliseconds budget,
                                const std::atomic<bool> *stop)
{
    // FFmpeg's own messages about a broken file go nowhere: the verdict says what matters.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    Deadline deadline{Clock::now() + budget, stop};
    const auto late = [&] {
        LosslessCheck check;
        check.verdict = LosslessCheck::Verdict::TimedOut;
        check.detail = u"检查超时"_s;
        return check;
    };

    AVFormatContext *opened = avformat_alloc_context();
    if (!opened)
        return unreadable(u"内存不足"_s);
    opened->interrupt_callback = {interruptWhenLate, &deadline};
    if (const int error = avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr);
        error < 0) {
        return deadline.passed() ? late() : unreadable(errorText(error));
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (const int error = avformat_find_stream_info(format.get(), nullptr); error < 0)
        return deadline.passed() ? late() : unreadable(errorText(error));
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return unreadable(u"没有可解码的音频"_s);
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0)
        return unreadable(u"没有可解码的音频"_s);
    decoder->thread_count = 1;
    if (const int error = avcodec_open2(decoder.get(), codec, nullptr); error < 0)
        return unreadable(errorText(error));
    const int sampleRate = decoder->sample_rate;
    Spectrum spectrum;
    if (sampleRate <= 0 || !spectrum.start(sampleRate))
        return unreadable(u"没有可解码的音频"_s);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        return unreadable(u"内存不足"_s);
    const int64_t duration = format->duration;
    int errorsInARow = 0;
    for (int stretch = 0; stretch < Stretches; ++stretch) {
        spectrum.nextStretch();
        if (duration > 0 && duration != AV_NOPTS_VALUE) {
            // The middle of each fifth of the song; where seeking fails, the stretch follows on.
            const int64_t at = duration * (2 * stretch + 1) / (2 * Stretches);
            if (av_seek_frame(format.get(), -1, at, AVSEEK_FLAG_BACKWARD) >= 0)
                avcodec_flush_buffers(decoder.get());
        }
        bool wanted = true;
        while (wanted) {
            if (deadline.passed())
                return late();
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0)
                break; // the end, or nothing more can be read
            if (packet->stream_index != stream) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (++errorsInARow > MaxErrorsInARow)
                    return unreadable(errorText(sent));
                continue;
            }
            while (wanted && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                errorsInARow = 0;
                wanted = spectrum.feed(frame.get(), WindowsPerStretch);
                av_frame_unref(frame.get());
            }
        }
        if (deadline.passed())
            return late();
    }
    // Two windows at least: too little audio tells nothing.
    if (spectrum.windows() < 2)
        return unreadable(u"音频太短"_s);
    LosslessCheck check;
    check.sampleRate = sampleRate;
    const std::vector<float> power = spectrum.mean();
    check.cutoffHz = lossyCutoff(power, sampleRate);
    check.verdict = check.cutoffHz > 0 ? LosslessCheck::Verdict::Suspect : LosslessCheck::Verdict::Passed;
    return check;
}

bool claimsLossless(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"flac" || suffix == u"ape";
}

QString losslessVerdictName(LosslessCheck::Verdict verdict)
{
    switch (verdict) {
    case LosslessCheck::Verdict::Passed:
        return u"passed"_s;
    case LosslessCheck::Verdict::Suspect:
        return u"suspect"_s;
    case LosslessCheck::Verdict::Unreadable:
        return u"unreadable"_s;
    case LosslessCheck::Verdict::TimedOut:
        return u"timed-out"_s;
    }
    return {};
}

QString losslessNote(const LosslessCheck &check)
{
    switch (check.verdict) {
    case LosslessCheck::Verdict::Suspect:
        return u"疑似有损转码 (约 %1 kHz)"_s.arg(qRound(check.cutoffHz / 1000));
    case LosslessCheck::Verdict::Unreadable:
    case LosslessCheck::Verdict::TimedOut:
        return u"无法检查"_s;
    default:
        return {};
    }
}

} // namespace lyrobin
