// State of the tag facts beyond texts and pictures: the gapless values of
// an iTunSMPB comment and the chapter book of CHAP and CTOC frames. Reset
// with the tags of a stream.
#pragma once

#include <sonivo/sonivo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonivo {

// Encoder delay, padding and length in samples from an iTunSMPB text.
struct ItunesGapless {
    int64_t delay = 0;
    int64_t padding = 0;
    int64_t total = 0;
};

// One CHAP frame: texts in UTF-8 (title and subtitle from the embedded
// TIT2 and TIT3 frames, empty when absent).
struct ChapterFrame {
    std::string id;
    uint32_t start_ms = 0;
    uint32_t end_ms = 0;
    uint32_t start_offset = 0xffffffff;
    uint32_t end_offset = 0xffffffff;
    std::string title;
    std::string subtitle;
    bool has_title = false;
    bool has_subtitle = false;
};

// One CTOC frame.
struct TocFrame {
    std::string id;
    bool top_level = false;
    bool ordered = false;
    std::vector<std::string> children;
    std::string title;
    bool has_title = false;
};

// The chapters of a stream and the public records that point into them
// (rebuilt whenever a frame is added, handed out by sonivo_get_chapters).
struct ChapterBook {
    std::vector<ChapterFrame> chapters;
    std::vector<TocFrame> tocs;
    std::vector<sonivo_chapter> shown_chapters;
    std::vector<sonivo_chapter_toc> shown_tocs;
    std::vector<std::vector<const char*>> shown_children;
};

struct TagExtras {
    bool has_itunes = false;
    ItunesGapless itunes;
    ChapterBook book;
};

}  // namespace sonivo
