/*
 * Turns a transfer's state and its failure into the short words the download list shows. It also
 * maps the system error number of a failed write to a failure kind. stateWord and failureReason
 * are plain switches over their enums.
 */
#include "download/transfer.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace lyrobin {

QString stateWord(TransferState state, int attempt, int of)
{
    switch (state) {
    case TransferState::Waiting:
        return u"等待中"_s;
    case TransferState::Connecting:
    case TransferState::Renewing:
        return u"连接中..."_s;
    case TransferState::Downloading:
        return u"下载中"_s;
    case TransferState::Retrying:
        // Only the retrying word uses attempt and of: attempt 2 of 5 reads "重试中 (2/5)". Every
        // other state ignores them.
        return u"重试中 (%1/%2)"_s.arg(attempt).arg(of);
    case TransferState::Done:
        return u"完毕"_s;
    case TransferState::Failed:
        return u"错误"_s;
    case TransferState::Stopped:
        return u"已停止"_s;
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return {};
}

QString failureReason(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::NetworkLost:
        return u"网络中断"_s;
    case FailureKind::TimedOut:
        return u"网络超时"_s;
    case FailureKind::Refused:
        return u"服务器拒绝 (%1)"_s.arg(failure.httpStatus);
    case FailureKind::AnswerMismatch:
        return u"服务器应答不符"_s;
    case FailureKind::DiskFull:
        return u"磁盘已满"_s;
    case FailureKind::NoPermission:
        return u"没有写入权限"_s;
    case FailureKind::WriteFailed:
        return u"无法写入文件"_s;
    case FailureKind::TempUnreadable:
        return u"无法读取临时文件"_s;
    case FailureKind::NotAudio:
        return u"文件不是音频"_s;
    case FailureKind::FileExists:
        return u"文件已存在"_s;
    case FailureKind::SaveFailed:
        return u"无法保存文件"_s;
    case FailureKind::BadAddress:
        return u"地址无效"_s;
    case FailureKind::SiteRefused:
        // The site's text is shown as it came, with no words of its own added.
        return failure.siteText;
    case FailureKind::NotResolved:
        return u"单曲解析失败"_s;
    case FailureKind::Stopped:
        return u"已停止"_s;
    }
    // Reached only for a kind outside the enum, which gives an empty string.
    return {};
}

FailureKind writeFailureKind(int error)
{
    // Running out of space and going over a quota both count as a full disk.
    if (error == ENOSPC || error == EDQUOT)
        return FailureKind::DiskFull;
    if (error == EACCES || error == EPERM || error == EROFS)
        return FailureKind::NoPermission;
    // Any other error number, zero included, is a plain write failure.
    return FailureKind::WriteFailed;
}

} // namespace lyrobin
