#pragma once

// Where the privacy cover draws its notice. Portable, tested in both lanes.

namespace velmora::win {

struct Rect {
    int left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

// The primary monitor in the cover's client coordinates, where the notice is
// centred: the cover starts at the virtual screen's corner.
Rect coverNoticeRect(int virtualLeft, int virtualTop, int primaryWidth, int primaryHeight);

} // namespace velmora::win
