// Saving, conversions between pictures, frames and other graphics, and the
// clipboard are not built yet: each raises until its turn comes.
#include "gif/gif_internal.h"

namespace rx {

namespace {

[[noreturn]] void NotAvailable() {
  throw EInvalidGraphicOperation("GIF writing is not available yet");
}

} // namespace

void TGIFImage::SaveToStream(TStream&) {
  NotAvailable();
}
void TGIFImage::WriteData(TStream&) {
  NotAvailable();
}
void TGIFImage::AssignTo(TPersistent*) {
  NotAvailable();
}
void TGIFImage::AssignFromImage(TGIFImage&) {
  NotAvailable();
}
void TGIFImage::AssignFromFrame(TGIFFrame&) {
  NotAvailable();
}
void TGIFImage::LoadFromClipboardFormat(unsigned, THandle, HPALETTE) {
  NotAvailable();
}
void TGIFImage::SaveToClipboardFormat(unsigned&, THandle&, HPALETTE&) {
  NotAvailable();
}

void TGIFFrame::AssignTo(TPersistent*) {
  NotAvailable();
}
void TGIFFrame::AssignFromFrame(TGIFFrame&) {
  NotAvailable();
}
void TGIFFrame::AssignFromGraphic(TGraphic&) {
  NotAvailable();
}

} // namespace rx
