// The clipboard and global memory blocks.
//
// Global memory: numbered blocks of a known size, zero-filled when made. A
// reader asks GlobalSize and never goes past it; blocks that came from another
// program hold whatever bytes it offered, of whatever size.
//
// Clipboard: the process keeps its own content, one item per format; the
// backend offers it to other programs and, while another program holds the
// clipboard, reads that program's content instead. A data handle given to
// SetClipboardData belongs to the clipboard from then on (a global block, or an
// HBITMAP for CF_BITMAP); a handle given by GetClipboardData stays the
// clipboard's and is valid until the clipboard is next emptied or closed.
// Interface thread only, apart from the global memory functions.
#pragma once

#include "platform/graphics/Graphics.h"
#include "platform/ui/Messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rx {

using HANDLE = std::uintptr_t;
using HGLOBAL = HANDLE;

// ---------------------------------------------------------------- global memory

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// The largest block GlobalAlloc makes.
inline constexpr std::size_t MaxGlobalBlock = std::size_t{1} << 31;

// A new block of Bytes bytes, zero-filled; 0 when it cannot be had.
HGLOBAL GlobalAlloc(UINT Flags, std::size_t Bytes);
// The block's bytes (nullptr for an unknown handle or an empty block); counts
// one lock. Any thread.
void* GlobalLock(HGLOBAL Block);
// Drops one lock; true while locks remain.
bool GlobalUnlock(HGLOBAL Block);
// The block's size in bytes; 0 for an unknown handle.
std::size_t GlobalSize(HGLOBAL Block);
// Frees the block: 0 on success, the handle itself when it is unknown.
HGLOBAL GlobalFree(HGLOBAL Block);

// ---------------------------------------------------------------- clipboard

inline constexpr UINT CF_TEXT = 1;
// CF_BITMAP (2) is defined with the graphics classes.

// The process-wide number of a named format (0xC000 and up): the same name, in
// any case, gives the same number. 0 for an empty name.
UINT RegisterClipboardFormat(const std::string& Name);
// The name of a registered format; empty for any other number.
std::string GetClipboardFormatName(UINT Format);

// false when the clipboard is open already.
bool OpenClipboard(HWND Owner);
bool CloseClipboard();
// Drops the content; the clipboard must be open.
bool EmptyClipboard();
// Puts Data in the clipboard under Format (replacing an item of that format) and
// returns it; 0 when the clipboard is not open or Data is not a global block
// (an HBITMAP for CF_BITMAP). The content reaches other programs when the
// clipboard is closed.
HANDLE SetClipboardData(UINT Format, HANDLE Data);
// The data of the format, or 0; the clipboard must be open. Data offered by
// another program arrives as a new global block holding its bytes (CF_BITMAP: a
// bitmap made from the bitmap file it offers; 0 when that is not valid). Raises
// EReadError when another program's data does not come within the paste's time.
HANDLE GetClipboardData(UINT Format);
bool IsClipboardFormatAvailable(UINT Format);

} // namespace rx
