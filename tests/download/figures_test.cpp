// The figures the README gives, written here as the README states them: a figure changed
// in the code fails this table until the README (and this table) say the same.
#include "download/downloader.h"
#include "download/downloadlist.h"
#include "download/downloadrecord.h"
#include "download/partialfolder.h"
#include "sources/siteapi.h"
#include "sources/sitelists.h"
#include "download/songjobqueue.h"
#include "parse/linkintake.h"

#include <gtest/gtest.h>

namespace lyrobin {
namespace {

// Each row of the table is checked the same way, so adding a figure to the README takes one more
// row here and no other test code.
TEST(ReadmeFigures, AreTheProgramsOwn)
{
    // Rows are held in qint64, so int constants and byte counts such as the 4 MiB limit compare in
    // one type.
    const struct
    {
        // Printed only when its row fails, so the message names which figure differs.
        const char *figure;
        // Read from the program's own constant, so changing that constant changes this row with no
        // edit here.
        qint64 inCode;
        // Typed as the README states it: 4 * 1024 * 1024 stands for 4194304 bytes.
        qint64 inReadme;
    } figures[] = {
        {"transfers at once", DownloadList::DefaultMaxTransfers, 4},
        {"retries", Downloader::MaxRetries, 3},
        {"first retry pause, ms", Downloader::DefaultRetryPausesMs[0], 1000},
        {"second retry pause, ms", Downloader::DefaultRetryPausesMs[1], 4000},
        {"third retry pause, ms", Downloader::DefaultRetryPausesMs[2], 10000},
        {"longest Retry-After, ms", Downloader::MaxRetryAfterMs, 60000},
        {"redirects followed", Downloader::MaxRedirects, 20},
        {"stall timeout, ms", Downloader::DefaultStallTimeoutMs, 60000},
        {"bytes that count as progress in a stall period", Downloader::MinBytesPerStallTimeout, 1024},
        {"largest answer of the site's API", MaxApiAnswerBytes, 4 * 1024 * 1024},
        {"days kept bytes are kept", PartialFolder::KeptDays, 7},
        {"short-link redirects", MaxShortLinkRedirects, 5},
        {"songs of a list read", MaxListSongs, 2000},
        {"gap between songs, ms", SongJobQueue::DefaultSubmissionGapMs, 1000},
        {"answer timeout, ms", SongJobQueue::AnswerTimeoutMs, 15000},
        {"network loss window, ms", DownloadList::NetworkLossWindowMs, 5000},
        {"network probe interval, ms", DownloadList::DefaultNetworkProbeMs, 10000},
        {"network probes before the rows go on", DownloadList::MaxNetworkProbes, 30},
        {"ended rows in the record", DownloadRecord::MaxHistory, 1000},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing figure,
    // not just the first.
    for (const auto &f : figures)
        EXPECT_EQ(f.inCode, f.inReadme) << f.figure;
}

} // namespace
} // namespace lyrobin
