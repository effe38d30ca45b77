// The player as a viewer of any picture: a GIF or bitmap file from the command
// line or dropped on the window, a picture pasted from another program, and
// the keys that steer playback.
#pragma once

#include "app/Unit1.h"
#include "gif/RxGIF.h"

#include <cstddef>
#include <memory>
#include <string>

namespace rx {

// Reads a GIF file, or a bitmap file made into a one-frame GIF (told apart by
// their first bytes). Raises EFOpenError naming the file and the system's
// reason when it cannot be opened or holds no frame, or the codec's error when
// it is damaged.
std::unique_ptr<TGIFImage> LoadPictureFile(const std::string& FileName);

// Why a file that loaded without frames shows nothing, from its size.
std::string NoPictureReason(std::size_t Size);

// Puts a copy of Picture in the window's control, which from then on fills the
// client area. The client area takes the picture's logical size, scaled down
// with its aspect kept (and Stretch turned on) when the screen is smaller, and
// the window moves back onto the screen when it would leave it.
// FileName is the file the picture came from, where E writes the frame on
// screen; empty for a pasted picture.
void ShowPicture(TForm1& Form, TGIFImage& Picture, const std::string& Caption,
                 const std::string& FileName = {});

// Gives the window's client area a picture's size, scaled down with its aspect
// kept when the screen is smaller (then true), and at least room for the
// caption; the window moves back onto the screen when it would leave it.
bool FitWindowTo(TForm& Form, int PictureWidth, int PictureHeight);

// The caption for a picture from a file: the file's name.
std::string PictureCaption(const std::string& FileName);

// Replaces the window's picture by the file's, the caption naming the file.
// On failure the current picture stays and the error propagates.
void OpenPictureFile(TForm1& Form, const std::string& FileName);

// Connects the keys and dropped files of the main window:
//   Space pause or resume, Right and Left one frame while paused, Home the
//   first frame, S C T L toggle Stretch, Center, Transparent and Loop,
//   Ctrl+C copy, Ctrl+V paste, Escape close; for a picture shown by
//   ShowPicture, S L + - B [ ] = and E as the README tells.
void AttachViewer(TForm1& Form);

// The clipboard format of plain GIF files, as other programs offer them
// ("image/gif"); registered by AttachViewer.
unsigned GIFFileClipboardFormat();

} // namespace rx
