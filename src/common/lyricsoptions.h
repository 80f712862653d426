#pragma once

namespace lyrobin {

// What is done with a song's lyrics.
enum class LyricsMode
{
    None,  // 不下载
    File,  // 保存 .lrc 文件
    Embed, // 写入歌曲文件
    Both   // 两者都要
};

// The text encoding of a lyrics file (the lyrics inside a song file are always Unicode).
enum class LyricsEncoding
{
    Utf8, // without a byte-order mark
    Gbk   // what many car stereos read
};

struct LyricsOptions
{
    LyricsMode mode = LyricsMode::Both;
    LyricsEncoding encoding = LyricsEncoding::Utf8;
    bool translation = false; // translated lines after their original line

    bool file() const { return mode == LyricsMode::File || mode == LyricsMode::Both; }
    bool embed() const { return mode == LyricsMode::Embed || mode == LyricsMode::Both; }

    bool operator==(const LyricsOptions &) const = default;
};

} // namespace lyrobin
