// The backend in use and the message boxes it shows.
#include "platform/ui/Backend.h"
#include "platform/ui/ui_internal.h"

namespace rx {

namespace {

struct TBackendSlot {
  TUIBackend BuiltIn;
  std::unique_ptr<TUIBackend> Installed;
  TUIBackend* Current = &BuiltIn;
};

TBackendSlot& Slot() {
  // Never destroyed: threads ending during exit may still wake the loop.
  static TBackendSlot* Instance = new TBackendSlot;
  return *Instance;
}

} // namespace

TUIBackend& UIBackend() {
  return *Slot().Current;
}

std::unique_ptr<TUIBackend> SetUIBackend(std::unique_ptr<TUIBackend> Backend) {
  auto Former = std::move(Slot().Installed);
  Slot().Installed = std::move(Backend);
  Slot().Current = Slot().Installed ? Slot().Installed.get() : &Slot().BuiltIn;
  return Former;
}

int MessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Flags) {
  if (ui::IsInterfaceThread()) return UIBackend().MessageBox(Owner, Text, Caption, Flags);
  int Result = 0;
  try {
    TThread::Synchronize(TThread::CurrentThread(),
                         [&] { Result = UIBackend().MessageBox(Owner, Text, Caption, Flags); });
  } catch (const EAbort&) {
    return 0; // the interface thread no longer serves: nobody could answer
  }
  return Result;
}

} // namespace rx
