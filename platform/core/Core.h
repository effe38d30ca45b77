// The platform's core classes: exceptions, streams, lists, the string table,
// persistent objects with assignment, components with ownership, and zeroed
// working blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- geometry

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
  return {Left, Top, Right, Bottom};
}
inline TRect Bounds(int Left, int Top, int Width, int Height) {
  return {Left, Top, Left + Width, Top + Height};
}
inline bool IsRectEmpty(const TRect& R) {
  return R.Left >= R.Right || R.Top >= R.Bottom;
}
// The rectangle and stream arithmetic below is inline: a decoder calls it on
// every frame, and a program that only decodes then runs no platform code.

// The intersection of two rectangles; false (and an empty result) when they do not meet.
inline bool IntersectRect(TRect& Result, const TRect& A, const TRect& B) {
  Result = {A.Left > B.Left ? A.Left : B.Left, A.Top > B.Top ? A.Top : B.Top,
            A.Right < B.Right ? A.Right : B.Right, A.Bottom < B.Bottom ? A.Bottom : B.Bottom};
  if (IsRectEmpty(Result)) {
    Result = {};
    return false;
  }
  return true;
}
// The smallest rectangle holding both; an empty one takes no part.
inline TRect UnionRect(const TRect& A, const TRect& B) {
  if (IsRectEmpty(A)) return B;
  if (IsRectEmpty(B)) return A;
  return {A.Left < B.Left ? A.Left : B.Left, A.Top < B.Top ? A.Top : B.Top,
          A.Right > B.Right ? A.Right : B.Right, A.Bottom > B.Bottom ? A.Bottom : B.Bottom};
}

// ---------------------------------------------------------------- exceptions

class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// The silent exception: the message loop reports nothing for it.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

#define RX_EXCEPTION(Name, Base)                                                                   \
  class Name : public Base {                                                                       \
  public:                                                                                          \
    using Base::Base;                                                                              \
  };
RX_EXCEPTION(EStreamError, Exception)
RX_EXCEPTION(EReadError, EStreamError)
RX_EXCEPTION(EWriteError, EStreamError)
RX_EXCEPTION(EFOpenError, EStreamError)
RX_EXCEPTION(EFCreateError, EStreamError)
RX_EXCEPTION(EListError, Exception)
RX_EXCEPTION(EStringListError, Exception)
RX_EXCEPTION(EConvertError, Exception)
RX_EXCEPTION(EAbstractError, Exception)
RX_EXCEPTION(EOutOfMemory, Exception)
RX_EXCEPTION(EOutOfResources, Exception)
RX_EXCEPTION(EInvalidGraphic, Exception)
RX_EXCEPTION(EInvalidGraphicOperation, Exception)
#undef RX_EXCEPTION

// The platform's own message texts.
namespace msg {
inline constexpr const char* StreamRead = "Stream read error";
inline constexpr const char* StreamWrite = "Stream write error";
inline constexpr const char* ListIndex = "List index out of bounds (%d)";
inline constexpr const char* OutOfMemory = "Out of memory";
inline constexpr const char* OutOfResources = "Out of system resources";
inline constexpr const char* AbstractCall = "Abstract Error";
inline constexpr const char* InvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* InvalidIcon = "Icon image is not valid";
inline constexpr const char* UnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* FOpen = "Cannot open file \"%s\"";
inline constexpr const char* FCreate = "Cannot create file \"%s\"";
} // namespace msg

// printf-style formatting of a message with one argument ("%d", "%s", "%.2x").
std::string Format(const char* Pattern, long long Value);
std::string Format(const char* Pattern, const std::string& Value);

// ---------------------------------------------------------------- string table

// Texts of the program's string table, by identifier; empty for an unknown one.
std::string LoadStr(int Ident);

// ---------------------------------------------------------------- objects

class TObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The name of a class without its namespace.
std::string ClassNameOf(const std::type_info& Type);

class TObject {
public:
  virtual ~TObject() = default;
  // The class's own name without namespace, as reported by errors.
  std::string ClassName() const;
};

class TPersistent : public TObject {
public:
  // Fills this object from Source; the default lets Source try (AssignTo) and
  // otherwise raises the conversion error.
  virtual void Assign(TPersistent* Source);

protected:
  // Fills Dest from this object; the default raises the conversion error.
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

// ---------------------------------------------------------------- class registry

// A persistent class as the streaming registry knows it: by its name.
struct TPersistentClass {
  std::string Name;
};
template <class T> const TPersistentClass* PersistentClassOf() {
  static const TPersistentClass Class{ClassNameOf(typeid(T))};
  return &Class;
}
// Makes classes known by name for streaming; a class registered again, or
// another class of a name already known, changes nothing.
void RegisterClasses(std::initializer_list<const TPersistentClass*> Classes);
// The registered class of that name, compared without regard to case; nullptr
// when there is none.
const TPersistentClass* FindClass(const std::string& Name);

// ---------------------------------------------------------------- components

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};
using TComponentState = unsigned;

class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  // Frees the owned components (last first) and leaves the owner's list.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;
  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag Flag) const { return (FComponentState & Flag) != 0; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

  void InsertComponent(TComponent* Component);
  void RemoveComponent(TComponent* Component);

  // Marks the component and everything it owns as being destroyed; called
  // before the destructors run (see Free).
  virtual void Destroying();
  // Streaming brackets: csLoading and csReading from BeginLoading until
  // Loaded, which a derived class overrides to act once its properties are in.
  void BeginLoading();
  virtual void Loaded();
  void SetDesigning(bool Value);

protected:
  void SetComponentState(TComponentState Value) { FComponentState = Value; }

private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  TComponentState FComponentState = 0;
  std::string FName;
};

// Destroys a component the way its owner does: csDestroying first, then delete.
void Free(TComponent* Component);
struct ComponentDeleter {
  void operator()(TComponent* Component) const { Free(Component); }
};
template <class T> using ComponentPtr = std::unique_ptr<T, ComponentDeleter>;

// ---------------------------------------------------------------- lists

[[noreturn]] void RaiseListIndexError(int Index);

// A list of pointers it does not own, with bounds-checked access.
template <class T> class TList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  T* Items(int Index) const {
    Check(Index);
    return FItems[static_cast<std::size_t>(Index)];
  }
  int Add(T* Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }
  void Insert(int Index, T* Item) {
    if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
    FItems.insert(FItems.begin() + Index, Item);
  }
  void Delete(int Index) {
    Check(Index);
    FItems.erase(FItems.begin() + Index);
  }
  int IndexOf(const T* Item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == Item) return static_cast<int>(i);
    return -1;
  }
  int Remove(const T* Item) {
    const int Index = IndexOf(Item);
    if (Index >= 0) Delete(Index);
    return Index;
  }
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  void Check(int Index) const {
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  }
  std::vector<T*> FItems;
};

// A list of strings; each string holds any bytes.
class TStringList : public TPersistent {
public:
  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& Strings(int Index) const;
  void SetStrings(int Index, const std::string& Value);
  int Add(const std::string& Value);
  void Insert(int Index, const std::string& Value);
  void Delete(int Index);
  void Clear() { FStrings.clear(); }
  int IndexOf(const std::string& Value) const;
  // The lines joined, each ended by CR LF.
  std::string Text() const;
  void Assign(TPersistent* Source) override;
  auto begin() const { return FStrings.begin(); }
  auto end() const { return FStrings.end(); }

private:
  std::vector<std::string> FStrings;
};

// ---------------------------------------------------------------- streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Where a seek by Offset from Origin leads, from Position in data of Size
// bytes: the arithmetic of every stream that holds its data in memory.
inline std::int64_t SeekTarget(std::int64_t Position, std::int64_t Size, std::int64_t Offset,
                               TSeekOrigin Origin) {
  switch (Origin) {
  case TSeekOrigin::soBeginning:
    return Offset;
  case TSeekOrigin::soCurrent:
    return Position + Offset;
  case TSeekOrigin::soEnd:
    return Size + Offset;
  }
  return Position;
}

class TStream : public TObject {
public:
  // Plain reads and writes move up to Count bytes and return how many moved.
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(std::int64_t NewSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  std::int64_t Size() {
    const std::int64_t Here = Position();
    const std::int64_t End = Seek(0, TSeekOrigin::soEnd);
    Seek(Here, TSeekOrigin::soBeginning);
    return End;
  }

  // Exact reads and writes: too few bytes raise EReadError / EWriteError.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  void WriteBuffer(const void* Buffer, std::int64_t Count);
  // Copies Count bytes from Source's position, or all of Source from its
  // start when Count is 0; returns the number copied.
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

// Allocates storage without filling it, so that memory about to be written
// whole (pixel rows, a stream's bytes) is not zero-filled first.
template <class T> struct UnfilledAllocator : std::allocator<T> {
  template <class U> struct rebind { using other = UnfilledAllocator<U>; };
  UnfilledAllocator() = default;
  template <class U> UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U> void construct(U* P) noexcept { ::new (static_cast<void*>(P)) U; }
  template <class U, class... Args> void construct(U* P, Args&&... A) {
    ::new (static_cast<void*>(P)) U(std::forward<Args>(A)...);
  }
};

class TMemoryStream : public TStream {
public:
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  // Raises EOutOfMemory when the size cannot be held.
  void SetSize(std::int64_t NewSize) override;
  // As SetSize, but bytes beyond the old size are not zero-filled: for a
  // caller that writes all of them before they are read.
  void SetSizeUnfilled(std::int64_t NewSize);

  void Clear();
  std::uint8_t* Memory() { return FData.data(); }
  const std::uint8_t* Memory() const { return FData.data(); }
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);

private:
  // Sizes the storage without filling it; raises EOutOfMemory.
  void Resize(std::int64_t NewSize);

  std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> FData;
  std::int64_t FPosition = 0;
};

// ---------------------------------------------------------------- little-endian numbers

// Numbers as bitmap files and GIF streams store them, least significant byte
// first. The readers read 2 or 4 bytes at At; the caller checks they are there.
inline std::uint16_t GetLE16(const std::uint8_t* At) {
  return static_cast<std::uint16_t>(At[0] | At[1] << 8);
}
inline std::uint32_t GetLE32(const std::uint8_t* At) {
  return GetLE16(At) | static_cast<std::uint32_t>(GetLE16(At + 2)) << 16;
}
// Store at At and return the address just after the number.
inline std::uint8_t* PutLE16(std::uint8_t* At, std::uint16_t Value) {
  At[0] = static_cast<std::uint8_t>(Value);
  At[1] = static_cast<std::uint8_t>(Value >> 8);
  return At + 2;
}
inline std::uint8_t* PutLE32(std::uint8_t* At, std::uint32_t Value) {
  return PutLE16(PutLE16(At, static_cast<std::uint16_t>(Value)),
                 static_cast<std::uint16_t>(Value >> 16));
}
// Exact writes to a stream, as WriteBuffer.
inline void WriteLE16(TStream& Stream, std::uint16_t Value) {
  std::uint8_t Bytes[2];
  PutLE16(Bytes, Value);
  Stream.WriteBuffer(Bytes, 2);
}
} // namespace rx

// ---------------------------------------------------------------- memory blocks

namespace rx {

// A zero-filled working block of Size bytes; nullptr for a Size of 0 or less.
// Raises EOutOfMemory when the memory cannot be had.
void* AllocZeroedBlock(std::int64_t Size);
// Frees the block Block names, if any, and leaves Block nullptr.
void FreeBlockAndClear(void*& Block);
// Makes Size bytes of allocated memory at Memory, about to be written whole,
// ready for writing in one go where the system allows (large blocks only);
// the contents are unchanged.
void PrepareForWriting(void* Memory, std::size_t Size);

} // namespace rx
