#pragma once

#include <QMetaType>
#include <QString>

namespace lyrobin {

// Where one transfer of the download list stands.
enum class TransferState : quint8
{
    Waiting,     // for a place among the transfers at once
    Connecting,  // asked, nothing received yet
    Downloading, // receiving
    Retrying,    // failed for a network reason, tried again after a pause
    Renewing,    // a failed song tried again: waiting for its fresh address
    Done,
    Failed,
    Stopped // by the user; it can be tried again
};

// Why a transfer ended without its file.
enum class FailureKind : quint8
{
    NetworkLost,    // the connection broke, or the body came short
    TimedOut,       // no answer, or too slow
    Refused,        // an HTTP status of 400 or more
    AnswerMismatch, // a resume answered with another file or another range
    DiskFull,
    NoPermission,
    WriteFailed,
    TempUnreadable, // the finished temporary file could not be read back
    NotAudio,
    FileExists,  // a file of that name came meanwhile; it is never replaced
    SaveFailed,  // the finished file could not be moved into place
    BadAddress,  // not an http or https address
    SiteRefused, // the site gave no address, in its own words
    NotResolved, // the resolver gave no fresh address
    Stopped
};

struct Failure
{
    Failure() = default;
    Failure(FailureKind kind, int httpStatus = 0, QString siteText = {}, QString detail = {})
        : kind(kind), httpStatus(httpStatus), siteText(std::move(siteText)), detail(std::move(detail))
    {}

    FailureKind kind = FailureKind::NetworkLost;
    int httpStatus = 0; // Refused
    QString siteText;   // SiteRefused: the site's own words
    QString detail;     // in full: for the tooltip, "复制错误信息" and the error log

    bool operator==(const Failure &) const = default;
};

// The words of the list's state column: "等待中", "连接中...", "下载中", "重试中 (n/m)",
// "完毕", "错误", "已停止".
QString stateWord(TransferState state, int attempt = 0, int of = 0);
// A failure in a few words: "网络中断", "服务器拒绝 (403)", the site's own words...
QString failureReason(const Failure &failure);
// A write that failed with the system's error number `error`.
FailureKind writeFailureKind(int error);

} // namespace lyrobin

Q_DECLARE_METATYPE(lyrobin::Failure)
