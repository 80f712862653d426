#pragma once

#include "download/songfile.h"

class QImage;

namespace lyrobin {

// Covers are stored in tags at most this wide and high.
inline constexpr int MaxTagCoverSide = 800;

// `picture` as a tag's cover: scaled down (never up) to fit MaxTagCoverSide, as JPEG.
// Empty for a null picture.
CoverPicture coverForTags(const QImage &picture);

} // namespace lyrobin
