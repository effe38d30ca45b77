// Message formatting, class names and persistent assignment.
#include "platform/core/Core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

namespace rx {

std::string Format(const char* Pattern, long long Value) {
  char Buffer[256];
  // The patterns are the platform's and the program's own, with one integer slot.
  std::string Fixed(Pattern);
  for (const char* Conv : {"%d", "%.2x", "%x"}) {
    const auto At = Fixed.find(Conv);
    if (At == std::string::npos) continue;
    std::string Wide = Conv;
    Wide.insert(Wide.size() - 1, "ll");
    if (Wide.back() == 'x') Wide.back() = 'X'; // hexadecimal in upper case
    Fixed.replace(At, std::string(Conv).size(), Wide);
    break;
  }
  std::snprintf(Buffer, sizeof Buffer, Fixed.c_str(), Value);
  return Buffer;
}

// Replaces the first %s only. The inserted text is not scanned again, so percent signs in Value
// stay literal.
std::string Format(const char* Pattern, const std::string& Value) {
  std::string Result(Pattern);
  const auto At = Result.find("%s");
  if (At != std::string::npos) Result.replace(At, 2, Value);
  return Result;
}

std::string TObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

std::string ClassNameOf(const std::type_info& Type) {
  const char* Mangled = Type.name();
  int Status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Demangled ? Demangled.get() : Mangled;
  const auto Colon = Name.rfind("::");
  return Colon == std::string::npos ? Name : Name.substr(Colon + 2);
}

// Fallback for sources the target's own Assign does not handle: the source is asked to write
// itself into the target through AssignTo. The null case throws first, so Source is valid below.
void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) AssignError(nullptr);
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  // Called on Dest, not on this, so that the message names the source first and the target second.
  Dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* Source) {
  const std::string SourceName = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + SourceName + " to a " + ClassName());
}

// ---------------------------------------------------------------- class registry

namespace {

struct TClassRegistry {
  std::mutex Lock;
  std::vector<const TPersistentClass*> Classes;
};

TClassRegistry& ClassRegistry() {
  // Built on first use, so classes can already be registered during static initialization,
  // whatever its order.
  static TClassRegistry Instance;
  return Instance;
}

// Passing both end iterators makes different lengths compare unequal. The casts are needed because
// tolower is undefined for negative char values.
bool SameName(const std::string& A, const std::string& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
    return std::tolower(static_cast<unsigned char>(X)) ==
           std::tolower(static_cast<unsigned char>(Y));
  });
}

} // namespace

// Stores the pointers, not copies, so a descriptor must stay alive as long as FindClass may return
// it. The first class under a name wins; later ones that differ only in case are skipped, also
// within one call.
void RegisterClasses(std::initializer_list<const TPersistentClass*> Classes) {
  TClassRegistry& R = ClassRegistry();
  std::lock_guard Guard(R.Lock);
  for (const TPersistentClass* Class : Classes) {
    if (!Class) continue;
    const bool Known = std::any_of(R.Classes.begin(), R.Classes.end(), [&](const auto* Other) {
      return SameName(Other->Name, Class->Name);
    });
    if (!Known) R.Classes.push_back(Class);
  }
}

const TPersistentClass* FindClass(const std::string& Name) {
  TClassRegistry& R = ClassRegistry();
  std::lock_guard Guard(R.Lock);
  for (const TPersistentClass* Class : R.Classes)
    if (SameName(Class->Name, Name)) return Class;
  return nullptr;
}

// ---------------------------------------------------------------- components

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Owned components go last first, so that later ones may still use earlier ones.
  while (!FComponents.empty()) {
    TComponent* Last = FComponents.back();
    FComponents.pop_back();
    // The child is unlinked before it is freed, so its destructor does not call RemoveComponent on
    // this owner. The loop looks at the list afresh on each pass, so a child may delete its
    // siblings on the way.
    Last->FOwner = nullptr;
    Free(Last);
  }
  // A component deleted directly must leave its owner's list, or the owner would delete it a
  // second time.
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) RaiseListIndexError(Index);
  return FComponents[static_cast<std::size_t>(Index)];
}

// Component must not be null. Inserting it again under the same owner moves it to the end of the
// list, which makes it the first to be destroyed.
void TComponent::InsertComponent(TComponent* Component) {
  if (Component->FOwner) Component->FOwner->RemoveComponent(Component);
  FComponents.push_back(Component);
  Component->FOwner = this;
}

// Only ends the ownership: the component is not deleted, and one that is not in the list keeps its
// owner.
void TComponent::RemoveComponent(TComponent* Component) {
  const auto It = std::find(FComponents.begin(), FComponents.end(), Component);
  if (It == FComponents.end()) return;
  FComponents.erase(It);
  Component->FOwner = nullptr;
}

void TComponent::Destroying() {
  // A marked component ends the walk here, so the nested calls made through Free do not go over
  // the same subtree again.
  if (FComponentState & csDestroying) return;
  FComponentState |= csDestroying;
  for (TComponent* Owned : FComponents)
    Owned->Destroying();
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading | csReading;
}

void TComponent::Loaded() {
  FComponentState &= ~(csLoading | csReading);
}

void TComponent::SetDesigning(bool Value) {
  FComponentState = Value ? (FComponentState | csDesigning) : (FComponentState & ~csDesigning);
}

void Free(TComponent* Component) {
  if (!Component) return;
  // Marks the whole owned tree while its objects are still complete, before the first destructor
  // runs.
  Component->Destroying();
  delete Component;
}

// ---------------------------------------------------------------- lists

void RaiseListIndexError(int Index) {
  throw EListError(Format(msg::ListIndex, Index));
}

const std::string& TStringList::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) throw EStringListError(Format(msg::ListIndex, Index));
  return FStrings[static_cast<std::size_t>(Index)];
}

void TStringList::SetStrings(int Index, const std::string& Value) {
  Strings(Index); // bounds check
  FStrings[static_cast<std::size_t>(Index)] = Value;
}

int TStringList::Add(const std::string& Value) {
  FStrings.push_back(Value);
  return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& Value) {
  // Index may equal Count(), which appends: with two strings, 2 is accepted and 3 throws.
  if (Index < 0 || Index > Count()) throw EStringListError(Format(msg::ListIndex, Index));
  FStrings.insert(FStrings.begin() + Index, Value);
}

void TStringList::Delete(int Index) {
  // Called only for its range check, which throws before erase can get a bad iterator.
  Strings(Index);
  FStrings.erase(FStrings.begin() + Index);
}

// Finds the first exact match, case included, or gives -1.
int TStringList::IndexOf(const std::string& Value) const {
  const auto It = std::find(FStrings.begin(), FStrings.end(), Value);
  return It == FStrings.end() ? -1 : static_cast<int>(It - FStrings.begin());
}

// The last line gets a line break too: "a" and "b" give "a\r\nb\r\n", while an empty list gives an
// empty string.
std::string TStringList::Text() const {
  std::string Result;
  for (const auto& Line : FStrings)
    Result += Line + "\r\n";
  return Result;
}

void TStringList::Assign(TPersistent* Source) {
  // A null or foreign source fails the cast and goes to the inherited Assign, which throws for
  // null and otherwise tries the source's AssignTo.
  if (auto* List = dynamic_cast<TStringList*>(Source)) {
    if (List != this) FStrings = List->FStrings;
    return;
  }
  TPersistent::Assign(Source);
}

} // namespace rx
