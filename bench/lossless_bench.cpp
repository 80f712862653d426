// What the check of a lossless file costs: CPU time for a four-minute FLAC, and the time the
// thread that asks for the check spends on it while the check runs elsewhere.

#include "download/savedfilechecker.h"
#include "library/losslesscheck.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <random>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace Qt::StringLiterals;

namespace {

// Writes `seconds` of stereo 44.1 kHz noise, tilted toward the low end as music is, as a FLAC
// through FFmpeg's own encoder. False when any step fails.
bool writeFlac(const QString &path, int seconds)
{
    AVFormatContext *out = nullptr;
    const QByteArray name = path.toUtf8();
    if (avformat_alloc_output_context2(&out, nullptr, "flac", name.constData()) < 0)
        return false;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    AVCodecContext *encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = encoder != nullptr;
    if (ok) {
        encoder->sample_fmt = AV_SAMPLE_FMT_S16;
        encoder->sample_rate = 44100;
        av_channel_layout_default(&encoder->ch_layout, 2);
        encoder->time_base = {1, 44100};
        ok = avcodec_open2(encoder, codec, nullptr) >= 0;
    }
    AVStream *stream = ok ? avformat_new_stream(out, nullptr) : nullptr;
    ok = ok && stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
         avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    float low[2] = {0, 0};
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = ok && av_interleaved_write_frame(out, packet) >= 0;
        }
    };
    const int64_t total = int64_t(seconds) * 44100;
    for (int64_t at = 0; ok && at < total; at += encoder->frame_size) {
        frame->nb_samples = int(std::min<int64_t>(encoder->frame_size, total - at));
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        ok = av_frame_get_buffer(frame, 0) >= 0;
        auto *samples = reinterpret_cast<int16_t *>(frame->data[0]);
        for (int i = 0; ok && i < frame->nb_samples; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float white = noise(random);
                low[c] = 0.9f * low[c] + 0.1f * white;
                samples[2 * i + c] = int16_t(std::clamp(2.0f * low[c] + 0.2f * white, -32767.0f, 32767.0f));
            }
        }
        frame->pts = at;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        drain();
        av_frame_unref(frame);
    }
    ok = ok && avcodec_send_frame(encoder, nullptr) >= 0;
    if (ok)
        drain();
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

const QString &song()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString p = folder.filePath(u"four-minutes.flac"_s);
        if (!writeFlac(p, 240))
            qFatal("cannot write the benchmark's FLAC");
        return p;
    }();
    return path;
}

// The check itself, on this thread: its CPU time per song.
void BM_CheckFourMinuteFlac(benchmark::State &state)
{
    const QString &path = song();
    for (auto _ : state) {
        const lyrobin::LosslessCheck check = lyrobin::checkLosslessFile(path, std::chrono::seconds(60));
        if (check.verdict != lyrobin::LosslessCheck::Verdict::Passed)
            state.SkipWithError("the check did not pass the generated song");
        benchmark::DoNotOptimize(check);
    }
}
BENCHMARK(BM_CheckFourMinuteFlac)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The checker as the list uses it: the CPU time of the asking thread (the window's, in the
// program) from the request to the answer, while the check runs on the checker's thread.
void BM_AskingThreadDuringACheck(benchmark::State &state)
{
    const QString &path = song();
    lyrobin::SavedFileChecker checker;
    double askingMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        const QMetaObject::Connection done =
            QObject::connect(&checker, &lyrobin::SavedFileChecker::checked, &loop, &QEventLoop::quit);
        const double before = threadCpuMs();
        checker.check(u"key"_s, path, true);
        loop.exec();
        askingMs += threadCpuMs() - before;
        QObject::disconnect(done);
    }
    state.counters["asking_thread_cpu_ms"] =
        benchmark::Counter(askingMs / double(state.iterations()));
}
BENCHMARK(BM_AskingThreadDuringACheck)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
