// The public tag calls: the ID3v1 and ID3v2 records and the chapter book
// of the handle's stream, as the tag units stored them.
#include <sonivo/sonivo.h>

#include "handle.h"
#include "id3.h"

using namespace sonivo;

// sonivo_get_id3 casts the handle's raw tag bytes to this record without parsing them, so any
// padding would shift the fields.
static_assert(sizeof(sonivo_id3v1) == 128, "the ID3v1 record is the 128 stored bytes");

extern "C" {

int sonivo_get_id3(sonivo_handle* h, sonivo_id3v1** v1, sonivo_id3v2** v2)
{
    // Cleared ahead of the handle check, so failure and "no tag" both leave null in the outputs
    // passed.
    if (v1) *v1 = nullptr;
    if (v2) *v2 = nullptr;
    if (!h) return SONIVO_FAILURE;
    if (!(h->meta_flags & (META_NEW_ID3 | META_ID3))) return SONIVO_SUCCESS;
    id3v2_link_fields(h->tags.id3v2);
    if (v1 && (h->rd.flags & RD_TRAILING_TAG)) *v1 = reinterpret_cast<sonivo_id3v1*>(h->id3v1);
    if (v2) *v2 = &h->tags.id3v2;
    // Trades the new mark for META_ID3, which the test above also accepts, so later calls still
    // return the tag.
    h->meta_flags = (h->meta_flags & ~META_NEW_ID3) | META_ID3;
    return SONIVO_SUCCESS;
}

int sonivo_get_chapters(sonivo_handle* h, const sonivo_chapter** chapters, size_t* count,
                        const sonivo_chapter_toc** tocs, size_t* toc_count)
{
    if (!h) return SONIVO_FAILURE;
    // Only the chapter outputs are required; the table-of-contents pair may be null.
    if (!chapters || !count) {
        h->err = SONIVO_ERR_NULL_POINTER;
        return SONIVO_FAILURE;
    }
    // The results point into the book's own storage, not copies; an empty list gives null and 0
    // with success.
    const ChapterBook& book = h->tags.extras.book;
    *chapters = book.shown_chapters.empty() ? nullptr : book.shown_chapters.data();
    *count = book.shown_chapters.size();
    if (tocs) *tocs = book.shown_tocs.empty() ? nullptr : book.shown_tocs.data();
    if (toc_count) *toc_count = book.shown_tocs.size();
    return SONIVO_SUCCESS;
}

}  // extern "C"
